// Starting, stopping and finishing a tracking run from the dialog, with the run's thread and the
// host's event queue in between.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/SequenceFiles.h"
#include "model/TrackingFixture.h"
#include "pipeline/SettingsFacade.h"
#include "plugin/HeldTracker.h"
#include "plugin/PluginFixture.h"
#include "program/HostScript.h"

namespace {

class TrackingControlConcurrency : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    m_folder.WriteSequence("img", 6, 16, 12);
    host::QueueFile(m_folder.Path("img0000.ppm"));
    ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
    // The held tracker in place of the dialog's, with the loaded frames and a reconstruction whose
    // steps do nothing; motion constraint 2 keeps that reconstruction for the run.
    m_held = new HeldTracker();
    // The display area shows a frame of the dialog's tracker, which goes now.
    uic::Controller::GetInstance()->ClearAllViewer();
    uic::Controller::GetInstance()->SetCTracker(m_held);
    m_tracker = m_held;
    ASSERT_EQ(m_held->SetSequence(m_folder.WriteSequence("img", 6, 16, 12)), 0);
    // A manual track over the frames, which 2-D runs keep: a camera run starts only on tracks.
    for (const auto& p : make_track(m_held->GetFeatureImageList())) p->SetManual(true);
    // The display area shows the new tracker's frame, not one of the tracker just deleted.
    uic::Controller::GetInstance()->SetCurrentFrame(0, true);
    m_map.AllocNew();
    m_held->KeepReconstruction(m_map);
  }

  void Boxes(unsigned steps) { Dialog().SetTrackingStepCheckboxes(BitMask(steps)); }
  // Presses start and waits until the run's thread holds.
  void Start() { ASSERT_TRUE(m_held->PressStartAndHold(Dialog())); }
  // The host's main loop until the dialog has taken the run's end in (or 20 s passed).
  void DeliverUntilFinished() {
    m_held->PumpUntilJoined();
    host::Pump();
  }

  sequence_files::Folder m_folder;
  HeldTracker* m_held = nullptr;  // owned by the controller
  SharedPtr<TestFeatureMap> m_map;
};

TEST_F(TrackingControlConcurrency, TheStepBoxesChooseTheRun) {
  // 1, 2, 4: 2-D tracks, camera, refine. The runs' passes tell them apart: the refinement alone
  // has only step 64, the 2-D run no camera step 16, the camera run no 2-D step 1.
  const struct {
    unsigned boxes;
    bool two_d, camera, refinement_only;
  } cases[] = {{4, false, false, true},     {1, true, false, false}, {1 | 4, true, true, false},
               {2 | 4, false, true, false}, {7, true, true, false},  {2, false, true, false}};
  for (const auto& c : cases) {
    Boxes(c.boxes);
    Start();
    EXPECT_EQ((m_held->Steps() & 1) != 0, c.two_d) << c.boxes;
    EXPECT_EQ((m_held->Steps() & 16) != 0, c.camera) << c.boxes;
    EXPECT_EQ(m_held->Steps() == 64, c.refinement_only) << c.boxes;
    EXPECT_EQ(m_held->GetSettings().m_refinement, (c.boxes & 4) != 0) << c.boxes;
    EXPECT_FALSE(host::FindGadget(Dialog(), 10015)->enabled);  // menu state 2
    ASSERT_TRUE(host::UserPress(Dialog(), 10024));             // stop
    DeliverUntilFinished();
    EXPECT_FALSE(m_held->HasTrackingThread()) << c.boxes;
  }
}

TEST_F(TrackingControlConcurrency, WithoutABoxNothingStarts) {
  Boxes(0);
  ASSERT_TRUE(host::UserPress(Dialog(), 10023));
  EXPECT_FALSE(m_held->HasTrackingThread());
  bool logged = false;
  for (const std::string& line : host::GetConsole())
    logged |= line.find("no step checked, do nothing!") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(TrackingControlConcurrency, TheEndOfARunIsShownAfterItsThreadIsJoined) {
  Boxes(1);
  Dialog().SetString(10146, String("5%"));
  Start();
  ASSERT_TRUE(host::UserPress(Dialog(), 10024));
  DeliverUntilFinished();
  EXPECT_FALSE(m_held->HasTrackingThread());
  EXPECT_EQ(Show(10146), "100%");
  EXPECT_EQ(Show(10007), std::to_string(Dialog().GetCurrentStart()));
  for (long box : {10025, 10026, 10027}) EXPECT_EQ(Show(box), "on") << box;
  EXPECT_TRUE(host::FindGadget(Dialog(), 10015)->enabled);  // menu state 1 again
  // The stopped run tracked none of the six frames, and says it was stopped.
  EXPECT_EQ(Messages(), std::vector<std::string>{
                            "Tracking was stopped at frame 0: 0 of 6 frames were tracked."});
}

// A reconstruction that solved its frames but saw reasons to doubt the solve.
class DoubtfulFeatureMap : public TestFeatureMap {
 public:
  std::vector<std::string> GetSolveDoubts() const override { return doubts; }
  std::vector<std::string> doubts;
};

TEST_F(TrackingControlConcurrency, ASolveWithDoubtsEndsWithAMessageSayingWhy) {
  SharedPtr<DoubtfulFeatureMap> map;
  map.AllocNew();
  map->doubts = {"the key-frame pair (frames 0 and 5) shares only 14 tracks",
                 "the refinement's bundle adjustment failed"};
  m_held->SetFeatureMap(SharedPtr<FeatureMap>(map));
  Boxes(7);
  Start();
  // While the run holds: every frame tracked, and a solved 3-D point (the run's start cleared the
  // frames' points).
  for (const auto& frame : m_held->GetFeatureImageList()) map->AppendFrame(frame);
  const SharedPtr<FeatureImage>& first = m_held->GetFeatureImageList().front();
  const SharedPtr<FeaturePoint2D> p = add_point(first, 4.0, 4.0);
  p->SetFeaturePoint3D(new_point3d(0.0, 0.0, 5.0));
  // Released without the dialog's stop: the run ends as a finished one.
  m_held->StopTracking();
  DeliverUntilFinished();
  ASSERT_TRUE(m_held->HasReconstructionInMemory());
  EXPECT_EQ(Messages(), std::vector<std::string>{
                            "The solve is unreliable: the key-frame pair (frames 0 and 5) shares "
                            "only 14 tracks; the refinement's bundle adjustment failed. Check the "
                            "cameras before using them."});
}

TEST_F(TrackingControlConcurrency, LoadingDuringARunStopsAndJoinsItFirst) {
  Boxes(7);
  Start();
  sequence_files::Folder other;
  other.WriteSequence("next", 4, 16, 12);
  host::QueueAnswer(true);
  host::QueueFile(other.Path("next0000.ppm"));
  ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
  EXPECT_FALSE(m_held->HasTrackingThread());
  EXPECT_EQ(m_held->GetNumImages(), 4);
  // The late end of the stopped run finishes nothing: no message, no progress, still idle.
  DeliverUntilFinished();
  EXPECT_TRUE(Messages().empty());
  EXPECT_NE(Show(10146), "100%");
  EXPECT_TRUE(host::FindGadget(Dialog(), 10015)->enabled);
}

TEST_F(TrackingControlConcurrency, SavingWaitsForTheRunAndClosingJoinsIt) {
  Boxes(7);
  Start();
  EXPECT_FALSE(Dialog().SaveProject());
  // Said in the user's words, on the status line as every refusal during a run.
  EXPECT_EQ(Show(10010), "Tracking is in progress: cannot save the project.");
  EXPECT_TRUE(Messages().empty());
  host::QueueAnswer(true);
  ASSERT_TRUE(host::CloseDialog(Dialog()));
  EXPECT_FALSE(m_held->HasTrackingThread());
}

// Frames of 320x180 cut from one flat textured strip, each `shift` pixels to the right of the one
// before. 110 pixels is farther than the tracker reaches: the features are lost between every two
// frames. 3 pixels are tracked, but a flat picture sliding shows no parallax.
void write_sliding_frames(const sequence_files::Folder& folder, unsigned shift, unsigned frames) {
  const auto texture = [shift](unsigned f, unsigned x, unsigned y) {
    // Blocks of 4x4 pixels of hashed grey: corners everywhere, each patch unlike the others.
    std::uint32_t h = ((x + shift * f) / 4) * 73856093u ^ (y / 4) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    const unsigned grey = h & 0xFFu;
    return (grey << 16) | (grey << 8) | grey;
  };
  folder.WriteSequence("img", frames, 320, 180, texture);
}

const char* const kLostBetweenTheFirstFrames =
    "No camera was solved: the features were lost between frames 0 and 1 (img0000.ppm and "
    "img0001.ppm): ";

class NoCameraConcurrency : public DialogTest {
 protected:
  // Loads the frames and runs every step, as the user does after a load.
  void Track(unsigned shift, unsigned frames) {
    write_sliding_frames(m_folder, shift, frames);
    host::QueueFile(m_folder.Path("img0000.ppm"));
    ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
    ASSERT_EQ(m_tracker->GetNumImages(), static_cast<int>(frames));
    ASSERT_TRUE(host::UserPress(Dialog(), 10023));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((m_tracker->GetTrackingFlag() || Show(10146) != "100%") &&
           std::chrono::steady_clock::now() < end)
      if (host::Pump() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Show(10146), "100%");
    ASSERT_FALSE(m_tracker->HasReconstructionInMemory());
    ASSERT_EQ(m_tracker->GetFeatureMap()->GetFeatureImageList().size(), frames);
  }

  sequence_files::Folder m_folder;
};

TEST_F(NoCameraConcurrency, ARunSaysWhereTheFeaturesWereLost) {
  Track(110, 4);
  // Every frame was tracked: the message is the reason alone, naming the first pair of frames with
  // the counts the run left.
  const auto& frames = m_tracker->GetFeatureMap()->GetFeatureImageList();
  EXPECT_GE(frames[0]->GetFPointList().size(), 100u);
  const std::string counts = std::to_string(frames[1]->GetNumCorrespondences(true)) + " of " +
                             std::to_string(frames[0]->GetFPointList().size());
  EXPECT_EQ(Messages(), std::vector<std::string>{std::string(kLostBetweenTheFirstFrames) + counts +
                                                 " points were tracked; the picture moved too far "
                                                 "or changed too much (also between 2 later pairs "
                                                 "of frames)."});
}

TEST_F(NoCameraConcurrency, ARunWithTracksButNoParallaxSaysSo) {
  Track(3, 8);
  // The frames slide over one flat picture: a homography explains every track of the widest pair.
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  const std::string& m = messages[0];
  const std::string start =
      "No camera was solved: the key-frame search found no pair of frames that a fundamental "
      "matrix explained better than a homography (for the widest pair, frames 0 and 7, the "
      "homography explains ";
  const std::string end =
      " tracks: a camera that only turns, or tracks mostly on one plane); for a camera that only "
      "turns choose the rotation motion, for one that moved choose two key frames far apart "
      "yourself, such as the widest pair (key-frame list 10036: manual, first key frame 10037 to "
      "0, second key frame 10038 to 7).";
  ASSERT_GT(m.size(), start.size() + end.size()) << m;
  EXPECT_EQ(m.substr(0, start.size()), start) << m;
  EXPECT_EQ(m.substr(m.size() - end.size()), end) << m;
  unsigned explained = 0, tracks = 0;
  EXPECT_EQ(std::sscanf(m.c_str() + start.size(), "%u of %u", &explained, &tracks), 2) << m;
  EXPECT_EQ(explained, tracks) << m;
}

class NoCameraMainJobConcurrency : public PluginTest {};

TEST_F(NoCameraMainJobConcurrency, TheJobStopsWithTheReason) {
  ASSERT_TRUE(PluginStart());
  sequence_files::Folder folder;
  write_sliding_frames(folder, 110, 4);
  // The bundled script up to its wait for the end of tracking.
  std::ifstream file(CAMSOLV_MAIN_JOB_SCRIPT);
  std::string script;
  for (std::string line; std::getline(file, line);) {
    script += line + "\n";
    if (line.rfind("wait-new 10146", 0) == 0) break;
  }
  std::ostringstream transcript;
  host::HostScript runner(transcript);
  runner.Define("IMAGE", folder.Path("img0000.ppm"));
  std::istringstream in(script);
  EXPECT_FALSE(runner.Run(in));
  EXPECT_NE(
      transcript.str().find(std::string("FAILED: the dialog said: ") + kLostBetweenTheFirstFrames),
      std::string::npos)
      << transcript.str();
}

}  // namespace
