// The dialog's verdict at the end of a solve, on rendered samples driven by the bundled main job's
// script as a user drives the dialog: a sound solve ends without a message; a solve the tracks do
// not fit, or frames too small to keep enough tracks, end with a message that says why; and a
// doubt goes with the reconstruction it was about.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "image/SequenceFiles.h"
#include "plugin/MainJobSample.h"
#include "plugin/PluginFixture.h"
#include "program/HostScript.h"
#include "synth/SyntheticSequence.h"

namespace {

const char* const kVerdictTurnOnly =
    "far more than the 2.6 pel their own error allows: they do not fit a camera that only turns; "
    "if the camera moved, choose the free-move motion. Check the cameras before using them.";

class SolveVerdictConcurrency : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    ASSERT_TRUE(PluginStart());
    std::size_t closing = 0;
    ASSERT_TRUE(read_main_job_script(m_script, closing));
  }

  // Renders a sample of the given size (a camera that only turns when turn_only) into folder and
  // runs the bundled script on it up to the end of tracking, the dialog's motion set to rotation
  // when rotation; with save, also the project's save. After a first run the dialog asks before
  // it loads over the tracks. The runner's result.
  bool Track(const sequence_files::Folder& folder, unsigned width, unsigned height, bool turn_only,
             bool rotation, bool save) {
    SyntheticSequence::Options options = main_job_sample_options();
    options.width = width;
    options.height = height;
    options.rotate_only = turn_only;
    return Track(folder, options, rotation ? "set 10030 1\n" : "", save);
  }

  // The same for a sample of the given options, with `settings` (script lines) set before the
  // tracking starts.
  bool Track(const sequence_files::Folder& folder, const SyntheticSequence::Options& options,
             const std::string& settings, bool save) {
    if (!write_main_job_sample(SyntheticSequence(options), folder, m_runner)) return false;
    std::string text;
    bool tracked = false;
    for (const std::string& line : m_script) {
      if (m_runs > 0 && line.rfind("press 20002", 0) == 0) text += "answer yes\n";
      if (line.rfind("press 10023", 0) == 0) text += settings;
      text += line + "\n";
      if (line.rfind("wait-new 10146", 0) == 0) tracked = true;
      if (tracked && (!save || line.rfind("press 20004", 0) == 0)) break;
    }
    ++m_runs;
    return Run(text);
  }

  bool Run(const std::string& text) {
    m_transcript.str("");
    std::istringstream in(text);
    return m_runner.Run(in);
  }

  std::vector<std::string> m_script;
  int m_runs = 0;
  std::ostringstream m_transcript;
  host::HostScript m_runner{m_transcript};
};

// The bundled sample's camera moves: solved as one that only turns, its tracks lie pixels away
// from where the cameras put them (before, the run ended as done, 32 px off). A camera that only
// turned is solved without a word, and its project, opened after the unreliable solve and
// refined, is not called unreliable for what the other solve left.
TEST_F(SolveVerdictConcurrency, ATurnOnlySolveOfAMovingCameraIsUnreliableAndTheDoubtGoesWithIt) {
  sequence_files::Folder pan, moving;
  ASSERT_TRUE(Track(pan, 320, 240, true, true, true)) << m_transcript.str();
  ASSERT_FALSE(Track(moving, 320, 240, false, true, false));
  const std::string said = m_transcript.str();
  EXPECT_NE(said.find("FAILED: the dialog said: The solve is unreliable: half the tracks lie "),
            std::string::npos)
      << said;
  EXPECT_NE(said.find(kVerdictTurnOnly), std::string::npos) << said;

  // The project goes on with its own motion: the list shows rotation once it is open, and the
  // refinement solves the turning camera again (before, it ran as a free move on an empty
  // reconstruction: "Only 0 of 16 frames were reconstructed").
  EXPECT_TRUE(Run("answer yes\nanswer file " + pan.Path("out/project.tpj") +
                  "\npress 20003\nprint 10030\nset 10025 off\nset 10026 off\nset 10027 on\n"
                  "press 10023\nwait-new 10146 100% 600000\nprint 10133\n"))
      << m_transcript.str();
  EXPECT_NE(m_transcript.str().find("10030 = 1"), std::string::npos) << m_transcript.str();
}

// Frames of 160x90 keep some twenty tracks each, too few for a key-frame pair: the message says
// so (before, it said no two frames shared enough tracks).
TEST_F(SolveVerdictConcurrency, FramesTooSmallForEnoughTracksSaySo) {
  sequence_files::Folder small;
  ASSERT_FALSE(Track(small, 160, 90, false, false, false));
  const std::string said = m_transcript.str();
  const std::string start =
      "FAILED: the dialog said: No camera was solved: the frames (160x90 pixels) keep at most ";
  const std::string end =
      " tracks, and no pair of them started a reconstruction; the frames are too small or too "
      "plain for more tracks.";
  EXPECT_NE(said.find(start), std::string::npos) << said;
  EXPECT_NE(said.find(end), std::string::npos) << said;
}

// A moving shot through an 18 mm lens: without its focal length every trial reconstruction of a
// pair with parallax starts from the standard lens and fails, and the message asks for the focal
// length (before, it said the estimation failed, or to try the rotation, which is then refused);
// given, the camera pass on the same tracks solves. Smaller or shorter renders of the shot do not
// show the fault (they solve, or show no parallax).
TEST_F(SolveVerdictConcurrency, AWideLensWithoutItsFocalLengthAsksForIt) {
  SyntheticSequence::Options options = main_job_sample_options();
  options.width = 640;
  options.height = 360;
  options.frames = 40;
  options.focal_35mm = 18.0;
  options.seed = 1;
  sequence_files::Folder wide;
  ASSERT_FALSE(Track(wide, options, "", false));
  EXPECT_NE(m_transcript.str().find(
                "FAILED: the dialog said: No camera was solved: pairs of frames showed parallax, "
                "but none started a reconstruction from the standard lens (50 mm, 35 mm "
                "equivalent), as with a wide-angle lens; give the lens's focal length"),
            std::string::npos)
      << m_transcript.str();
  EXPECT_TRUE(
      Run("set 10031 4\nset 10034 18\nset 10025 off\npress 10023\n"
          "wait-new 10146 100% 600000\nprint 10133\n"))
      << m_transcript.str();
  EXPECT_EQ(m_transcript.str().find("message:"), std::string::npos) << m_transcript.str();
  EXPECT_NE(m_transcript.str().find("10133 = 0."), std::string::npos) << m_transcript.str();
}

}  // namespace
