// The main job's shot options and the command its last line gives, with a stand-in host program:
// options naming frames the sequence does not have are refused before the output folder is made;
// the others are set before tracking; a dialog's word naming a setting ends the job with the
// user's command that sets it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/MainJobRun.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a project, a build folder and a four-frame shot of its own under /tmp. A test
// calls Host before Run, since SetUp does not write the host program.
class MainJobRemedyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/camsolv_remedyXXXXXX";
    m_root = mkdtemp(name);
    fs::create_directories(m_root + "/project/host/scripts");
    // The job puts its own lines between these two presses, as the test of job.txt below shows.
    std::ofstream(m_root + "/project/host/scripts/main-job.txt") << "press 20002\npress 10023\n";
    fs::create_directories(m_root + "/build/src");
    std::ofstream(m_root + "/build/src/Camsolv.so") << "module";
    fs::create_directories(m_root + "/shot");
    // One digit is appended to "frame000", so the names keep their four digits only up to frame 9.
    for (int i = 1; i <= 4; ++i)
      std::ofstream(m_root + "/shot/frame000" + std::to_string(i) + ".png") << i;
    m_image = m_root + "/shot/frame0001.png";
    // Only named here, not created, so that a test can tell whether the job made it.
    m_out = m_root + "/out";
  }
  void TearDown() override { fs::remove_all(m_root); }

  // The host program writes the outputs, says `message` as the dialog's, and its final error.
  void Host(const std::string& message) const {
    // May be called again within a test: existing folders are no error, and the stream empties the
    // old program before writing the new one.
    const std::string path = m_root + "/build/host/camsolv_host";
    fs::create_directories(m_root + "/build/host");
    // The program finds its two folders by the OUT= and UNDIST= prefixes among its arguments,
    // wherever they stand. The message goes between single quotes in the shell text, so it must
    // not contain an apostrophe.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "for a; do case $a in OUT=*) out=${a#OUT=} ;; UNDIST=*) "
                           "undist=${a#UNDIST=} ;; esac; done\n"
                        << "echo p >\"$out/project.tpj\"; echo d >\"$out/document.txt\"\n"
                        << "echo 1 >\"$undist/undist00001.png\"\n"
                        << (message.empty() ? "" : "echo '  message: " + message + "'\n")
                        << "echo '  10133 = 0.1 pel'\n";
    // A file made through a stream has no execute permission, and the job could not start it
    // without this.
    fs::permissions(path, fs::perms::owner_all);
  }

  using Ran = RanJob;
  Ran Run(const std::vector<std::string>& args) const {
    // The last argument is the name under which the user's command appears in the job's closing
    // line.
    return run_main_job(m_root + "/project", m_root + "/build", args, "../bin/main-job");
  }

  std::string m_root, m_image, m_out;
};

// A file that cannot be opened gives an empty string, so a missing job.txt shows up as a failed
// comparison.
std::string text_of(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(MainJobRemedyTest, FramesTheSequenceDoesNotHaveAreRefusedBeforeTheOutputFolderIsMade) {
  Host("");
  struct Case {
    std::vector<std::string> options;
    std::string says;
  };
  // In the third case frame 1 exists, but the stretch starts at 2, so the message gives the
  // stretch's numbers and not the sequence's.
  const Case cases[] = {
      {{"--frames", "5-"},
       "main-job: --frames 5- holds fewer than two frames of the sequence: the sequence's frames "
       "are numbered 1 to 4\n"},
      {{"--frames", "-1"},
       "main-job: --frames -1 holds fewer than two frames of the sequence: the sequence's frames "
       "are numbered 1 to 4\n"},
      {{"--frames", "2-", "--key-frames", "1", "3"},
       "main-job: --key-frames 1 3: 1 is not a frame of the stretch tracked, whose frames are "
       "numbered 2 to 4\n"},
      {{"--key-frames", "2", "9"},
       "main-job: --key-frames 2 9: 9 is not a frame of the stretch tracked, whose frames are "
       "numbered 1 to 4\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {m_image, m_out});
    const Ran ran = Run(args);
    // Refused options end with status 2, unlike the 1 of a job ended by a dialog's word below.
    EXPECT_EQ(ran.status, 2) << ran.said;
    // The whole output is compared, so nothing else may be printed before the refusal.
    EXPECT_EQ(ran.said, c.says);
    EXPECT_FALSE(fs::exists(m_out)) << c.says;
  }
}

TEST_F(MainJobRemedyTest, TheOptionsAreSetBeforeTrackingAndNamedInTheSummary) {
  Host("");
  const Ran ran =
      Run({"--k3", "-0.05", "--frames", "2-", "--key-frames", "4", "2", m_image, m_out});
  ASSERT_EQ(ran.status, 0) << ran.said;
  // With frames 1 to 4, "2-" becomes indices 1 and 3, its open end being the last frame. The key
  // frames "4 2" become 1 and 3 too, lower first.
  EXPECT_EQ(text_of(m_out + "/job.txt"),
            "press 20002\n# the frame being tracked, for the job's progress\nshow 10007\n"
            "# the shot choices of scripts/main-job\nset 10051 -0.05\nset 10005 1\nset 10009 3\n"
            "set 10036 1\nset 10037 1\nset 10038 3\npress 10023\n");
  // The summary keeps the key frames in the order typed, 4 before 2, unlike the script.
  EXPECT_NE(ran.said.find("\nshot options:          --k3 -0.05 --frames 2- --key-frames 4 2\n"),
            std::string::npos)
      << ran.said;
  EXPECT_NE(ran.said.find("frames 2 to 4 are tracked"), std::string::npos) << ran.said;
}

// The word's command is the user's own, as typed, with the setting the word names; it comes last.
TEST_F(MainJobRemedyTest, AWordNamingASettingEndsWithTheCommandThatSetsIt) {
  struct Case {
    std::string message;
    int status;
    std::string last;
  };
  // The first message names field 10051 and suggests 0.052, which becomes "--k3 0.052"; the second
  // ends at frame0003.png, which becomes "--frames -3". The "--" in front of the names keeps a
  // name that starts with "-" from being read as an option.
  const Case cases[] = {
      {"The solve is unreliable: ... set the lens distortion (radial-distortion field 10051, "
       "normalised k3; the tracks suggest about 0.052) and track again.",
       1,
       "main-job: run: ../bin/main-job --rotation --k3 0.052 -- " + m_image + " " + m_out + "\n"},
      {"Only 3 of 4 frames were solved: the last frame, frame0004.png, holds no features to "
       "track, and the tracking stopped at it; track a sequence that ends before it, such as a "
       "folder of symbolic links to the frames up to frame0003.png.",
       1,
       "main-job: run: ../bin/main-job --rotation --frames -3 -- " + m_image + " " + m_out + "\n"},
  };
  for (const Case& c : cases) {
    Host(c.message);
    const Ran ran = Run({"--rotation", m_image, m_out});
    // The host program ends with an echo and so exits with 0; the 1 comes from the message alone.
    EXPECT_EQ(ran.status, c.status) << ran.said;
    // The sizes are unsigned: with a shorter output the subtraction below would wrap around and
    // substr would throw.
    ASSERT_GE(ran.said.size(), c.last.size()) << ran.said;
    EXPECT_EQ(ran.said.substr(ran.said.size() - c.last.size()), c.last) << ran.said;
  }
}

}  // namespace
