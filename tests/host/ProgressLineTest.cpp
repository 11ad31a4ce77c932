#include "job/ProgressLine.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "job/HostTranscript.h"

namespace {

// The host program's output of a short main job, as it comes.
const std::vector<std::string> kShortJob = {
    "> open 1027701",
    "  Execute: true",
    "> show 10146 10010",
    "  10146: ",
    "  10010: ",
    "> press 20002",
    "> show 10007",
    "  10007: 0",
    "> press 10023",
    "  10146: 3%",
    "  10007: 1",
    "  10146: 40%",
    "  10007: 2",
    "  10146: 100%",
    "  10007: 0",
    "> print 10133",
    "  10133 = 0.1329 pel",
    "> press 10058",
    "  10010: Writing /tmp/out/undistorted/undist00012.png",
    "  10146: 33%",
    "  10010: Writing /tmp/out/undistorted/undist00013.png",
    "  10146: 66%",
    "  message: Writing the undistorted images failed: frame 2: No space left on device.",
    "FAILED: the dialog said: Writing the undistorted images failed"};

// What the job writes of it, on a terminal or into a file.
std::string show(bool terminal) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  {
    job::ProgressLine progress(out, terminal);
    job::HostTranscript transcript({11, 12, 13});
    for (const std::string& line : kShortJob) {
      switch (transcript.Take(line)) {
        case job::HostTranscript::Event::kStep:
          progress.Start(transcript.Step());
          break;
        case job::HostTranscript::Event::kProgress:
          progress.Update(transcript.Frame(), transcript.Frames(), transcript.Percent());
          break;
        case job::HostTranscript::Event::kMessage:
          progress.Say("message: " + transcript.Messages().back());
          break;
        case job::HostTranscript::Event::kNone:
          break;
      }
    }
    EXPECT_EQ(transcript.FinalError(), "0.1329 pel");
    EXPECT_EQ(transcript.HostFailure(), "the dialog said: Writing the undistorted images failed");
  }
  std::fclose(out);
  std::string shown(text, size);
  std::free(text);
  return shown;
}

TEST(ProgressLine, OneLineAStepRedrawnOnATerminalWrittenOnceElsewhere) {
  // Frames count from the sequence's first (file index 11); the tracker's frame is an index into
  // it.
  EXPECT_EQ(show(false),
            "== loading the sequence\n"
            "== tracking: frame 3 of 3, 100%\n"
            "== writing the undistorted frames: frame 3 of 3, 66%\n"
            "message: Writing the undistorted images failed: frame 2: No space left on device.\n");
  EXPECT_EQ(show(true),
            "== loading the sequence\n"
            "== tracking"
            "\r== tracking: 3%\r== tracking: frame 2 of 3, 3%\r== tracking: frame 2 of 3, 40%"
            "\r== tracking: frame 3 of 3, 40%\r== tracking: frame 3 of 3, 100%\n"
            "== writing the undistorted frames"
            "\r== writing the undistorted frames: frame 2 of 3"
            "\r== writing the undistorted frames: frame 2 of 3, 33%"
            "\r== writing the undistorted frames: frame 3 of 3, 33%"
            "\r== writing the undistorted frames: frame 3 of 3, 66%"
            "\rmessage: Writing the undistorted images failed: frame 2: No space left on device.\n"
            "== writing the undistorted frames: frame 3 of 3, 66%\n");
}

TEST(HostTranscript, TheConsoleTellsACameraThatOnlyTurns) {
  struct Case {
    std::vector<std::string> console;
    bool turns;
  };
  const Case cases[] = {
      {{"Info: KeyFrameSelect::AutoKeyFrame: GRIC_F 10",
        "Info: KeyFrameSelect::AutoKeyFrame: GRIC_H 9",
        "Info: KeyFrameSelect::AutoKeyFrame: GRIC_F 10",
        "Info: KeyFrameSelect::AutoKeyFrame: GRIC_H 12"},
       false},
      {{"Info: KeyFrameSelect::AutoKeyFrame: GRIC_F 10",
        "Info: KeyFrameSelect::AutoKeyFrame: GRIC_H 9",
        "Info: KeyFrameSelect::AutoKeyFrame: GRIC_H 10",
        "Info: KeyFrameSelect::AutoKeyFrame: GRIC_H 11"},
       true},
      {{"Warning: no parallax between the keyframes 0 and 5"}, true},
      {{}, false},
  };
  for (const Case& c : cases) {
    job::HostTranscript transcript({1, 2});
    for (const std::string& line : c.console) transcript.TakeConsole(line);
    EXPECT_EQ(transcript.OnlyTurns(), c.turns) << (c.console.empty() ? "" : c.console.back());
  }
}

}  // namespace
