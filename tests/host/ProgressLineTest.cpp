#include "job/ProgressLine.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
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

// What the job writes of the lines, on a terminal or into a file. A line "+N" moves the clock N
// seconds on.
std::string show(bool terminal, const std::vector<std::string>& lines = kShortJob,
                 std::vector<int> numbers = {11, 12, 13}) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    job::ProgressLine progress(out, terminal, [&] { return now; });
    job::HostTranscript transcript(std::move(numbers));
    for (const std::string& line : lines) {
      if (line.starts_with("+")) {
        now += std::chrono::seconds(std::atoi(line.c_str() + 1));
        progress.Tick();
        continue;
      }
      switch (transcript.Take(line)) {
        case job::HostTranscript::Event::kStep:
          progress.Start(transcript.Step());
          if (transcript.Past() > 0)
            progress.Update(transcript.Frame(), transcript.Frames(), transcript.Percent(),
                            transcript.Past());
          break;
        case job::HostTranscript::Event::kProgress:
          progress.Update(transcript.Frame(), transcript.Frames(), transcript.Percent(),
                          transcript.Past());
          break;
        case job::HostTranscript::Event::kMessage:
          progress.Say("message: " + transcript.Messages().back());
          break;
        case job::HostTranscript::Event::kNone:
          break;
      }
    }
  }
  std::fclose(out);
  std::string shown(text, size);
  std::free(text);
  return shown;
}

TEST(ProgressLine, OneLineAStepRedrawnOnATerminalWrittenAsItBeginsAndEndsElsewhere) {
  // Frames count from the sequence's first (file index 11); the tracker's frame is an index into
  // it.
  EXPECT_EQ(show(false),
            "== loading the sequence\n"
            "== tracking\n"
            "== tracking: frame 3 of 3, 100%\n"
            "== writing the undistorted frames\n"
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
  job::HostTranscript transcript({11, 12, 13});
  for (const std::string& line : kShortJob) transcript.Take(line);
  EXPECT_EQ(transcript.FinalError(), "0.1329 pel");
  EXPECT_EQ(transcript.HostFailure(), "the dialog said: Writing the undistorted images failed");
}

// A run past its estimate: the bar stands at its cap while the dialog counts the steps beyond it.
// The line counts with it, so that it never stands still while the run works.
const std::vector<std::string> kPastTheEstimate = {
    "> press 10023",
    "  10146: 50%",
    "  10007: 1",
    "  10146: 99%",
    "  10010: Still working: step 1 beyond the estimate.",
    "  10010: Still working: step 2 beyond the estimate.",
    // A note held before it stays in front.
    "  10010: The last step cannot be undone: too large. Still working: step 3 beyond the "
    "estimate.",
    "  10010: Still working: step 3 beyond the estimate.",
    "  10010: The run ended.",
    "  10146: 100%",
    "> press 20004",
    "> press 10058",
    // The writer's status line is no tracking run's count.
    "  10010: Still working: step 9 beyond the estimate.",
};

TEST(ProgressLine, ARunPastItsEstimateCountsItsStepsOnTheLine) {
  EXPECT_EQ(show(true, kPastTheEstimate),
            "== tracking"
            "\r== tracking: 50%\r== tracking: frame 2 of 3, 50%\r== tracking: frame 2 of 3, 99%\n"
            "== refining\r== refining: step 1 past the estimate"
            "\r== refining: step 2 past the estimate"
            "\r== refining: step 3 past the estimate\n"
            "== saving the project\n"
            "== writing the undistorted frames\n");
  EXPECT_EQ(show(false, kPastTheEstimate),
            "== tracking\n"
            "== tracking: frame 2 of 3, 99%\n"
            "== refining\n"
            "== refining: step 3 past the estimate\n"
            "== saving the project\n"
            "== writing the undistorted frames\n");
  for (const char* line : {"  10010: Still working: step beyond the estimate.",
                           "  10010: Still working: step 4 of the estimate.",
                           "  10010: Still working: step -4 beyond the estimate."}) {
    job::HostTranscript transcript({1, 2});
    transcript.Take("> press 10023");
    EXPECT_EQ(transcript.Take(line), job::HostTranscript::Event::kNone) << line;
    EXPECT_EQ(transcript.Past(), 0u) << line;
  }
}

// A long step whose count stands still: on a terminal its line counts the seconds it has run, so
// that a user sees the work go on; off a terminal the lines keep their pace and texts.
TEST(ProgressLine, OnATerminalARunningStepsLineCountsItsSeconds) {
  const std::vector<std::string> lines = {
      "> press 10023",
      "  10146: 99%",
      "  10010: Still working: step 507 beyond the estimate.",
      "+1",
      "  10010: Still working: step 507 beyond the estimate.",
      "+13",
      "> press 20004",
      "+2",
  };
  EXPECT_EQ(show(true, lines),
            "== tracking\r== tracking: 99%\n"
            "== refining\r== refining: step 507 past the estimate"
            "\r== refining: step 507 past the estimate, 1 s"
            "\r== refining: step 507 past the estimate, 14 s\n"
            "== saving the project\r== saving the project: 2 s\n");
  EXPECT_EQ(show(false, lines),
            "== tracking\n== tracking: 99%\n"
            "== refining\n== refining: step 507 past the estimate\n"
            "== saving the project\n");
}

// On a terminal narrower than the line (a split pane) the running step's line is cut to one
// column less than its width, read at each redraw: a line that wrapped would leave a line behind
// at every redraw. A message above it and the step's last state, which are not redrawn, stay whole.
TEST(ProgressLine, OnANarrowTerminalTheRunningLineFitsItsWidth) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  int width = 45;
  const auto written = [&] { return std::string(text, size); };
  {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    job::ProgressLine progress(
        out, true, [&] { return now; }, nullptr, [&] { return width; });
    progress.Start("writing the undistorted frames");
    std::size_t seen = 0;
    for (int frame = 1; frame <= 120; ++frame) {
      if (frame == 80) width = 30;  // the pane made narrower
      now += std::chrono::seconds(1);
      progress.Update(frame, 120, frame * 100 / 120);
      if (frame == 100) progress.Say("   the dialog says: a message longer than the pane is wide");
      progress.Tick();
      // Each redraw since the last look: back to the line's start, then at most width - 1
      // columns (a message's line ends at its newline).
      const std::string redraws = written().substr(seen);
      seen = written().size();
      std::size_t start = 0;
      for (std::size_t end; start < redraws.size(); start = end + 1) {
        end = std::min(redraws.find('\r', start), redraws.find('\n', start));
        if (end == std::string::npos) end = redraws.size();
        if (end < redraws.size() && redraws[end] == '\n') continue;
        EXPECT_LT(end - start, static_cast<std::size_t>(width))
            << "frame " << frame << ": \"" << redraws.substr(start, end - start) << "\"";
      }
    }
    EXPECT_NE(written().find("\r== writing the undistorted frames: frame 79 \r"),
              std::string::npos);
    progress.Finish();
  }
  std::fclose(out);
  const std::string shown(text, size);
  std::free(text);
  EXPECT_NE(shown.find("\r   the dialog says: a message longer than the pane is wide\n"),
            std::string::npos);
  EXPECT_TRUE(
      shown.ends_with("\r== writing the undistorted frames: frame 120 of 120, 100%, 120 s\n"))
      << shown.substr(shown.size() - 100);
}

// A held terminal (Ctrl-S) is never waited on: redraws it cannot take are left out, while a
// step's start and end and the dialog's messages wait, in order, until it takes them again.
TEST(ProgressLine, AHeldOutputLeavesOutRedrawsAndKeepsLinesUntilItTakesThem) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  const auto written = [&] {
    std::fflush(out);
    return std::string(text, size);
  };
  {
    bool ready = true;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    job::ProgressLine progress(
        out, true, [&] { return now; }, [&] { return ready; });
    progress.Start("tracking");
    ready = false;
    progress.Update(2, 3, 40);
    progress.Say("message: one");
    progress.Update(3, 3, 100);
    progress.Start("refining");
    progress.Update(0, 0, -1, 3);
    now += std::chrono::seconds(5);
    progress.Tick();
    EXPECT_EQ(written(), "== tracking");
    EXPECT_TRUE(progress.Pending());
    ready = true;
    progress.Flush();
    EXPECT_FALSE(progress.Pending());
    EXPECT_EQ(written(),
              "== tracking"
              "\rmessage: one\n== tracking: frame 2 of 3, 40%"
              "\r== tracking: frame 3 of 3, 100%\n"
              "== refining");
    progress.Tick();
    EXPECT_TRUE(written().ends_with("== refining\r== refining: step 3 past the estimate, 5 s"))
        << written();
    // Held long, the queue keeps the latest lines within its bound and says how many it let go.
    ready = false;
    for (int i = 0; i < 2000; ++i)
      progress.Say("message " + std::to_string(i) + std::string(90, '.'));
    ready = true;
    const std::size_t before = size;
    progress.Flush();
    const std::string flushed = written().substr(before);
    EXPECT_LE(flushed.size(), job::ProgressLine::kQueueLimit + 100);
    EXPECT_NE(flushed.find("lines not shown while the output took none)\n"), std::string::npos);
    EXPECT_NE(flushed.find("message 1999."), std::string::npos);
    EXPECT_EQ(flushed.find("message 0."), std::string::npos);
  }
  std::fclose(out);
  std::free(text);
}

// Off a terminal (a file that someone follows) a step's progress is written as it moves on, one
// line at most every ten seconds, and the step's last state when it ends.
TEST(ProgressLine, OffATerminalAStepsProgressIsWrittenAtAModestPace) {
  std::vector<std::string> lines = {"> press 10023"};
  for (int frame = 0; frame < 30; ++frame) {
    lines.push_back("+1");
    lines.push_back("  10007: " + std::to_string(frame));
  }
  lines.push_back("> press 20004");
  std::vector<int> numbers;
  for (int i = 1; i <= 30; ++i) numbers.push_back(i);
  EXPECT_EQ(show(false, lines, numbers),
            "== tracking\n"
            "== tracking: frame 10 of 30\n"
            "== tracking: frame 20 of 30\n"
            "== tracking: frame 30 of 30\n"
            "== saving the project\n");
  // A line is written when it says something new.
  EXPECT_EQ(show(false, {"> press 10023", "+5", "  10007: 0", "+20", "  10007: 0", "+20",
                         "  10007: 0", "> press 20004"}),
            "== tracking\n== tracking: frame 1 of 3\n== saving the project\n");
}

// The final error is the one the dialog last showed, printed or shown as it changed: a run the
// dialog fails after its solve has one.
TEST(HostTranscript, TheFinalErrorIsTheLastOneShown) {
  job::HostTranscript transcript({1, 2});
  for (const char* line : {"> show 10146 10010 10133", "  10133: --", "> press 10023",
                           "  10133: 0.5213 pel", "  message: The solve is unreliable: ...",
                           "FAILED: the dialog said: The solve is unreliable: ..."})
    transcript.Take(line);
  EXPECT_EQ(transcript.FinalError(), "0.5213 pel");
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
