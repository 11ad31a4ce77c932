// The dialog's tracking settings: the prior focal length, the key frames, the detector and the
// minimum track length reach the objects a tracking run uses, and a run in progress keeps its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "image/SequenceFiles.h"
#include "model/FeatureTrack.h"
#include "model/TrackingFixture.h"
#include "pipeline/SettingsFacade.h"
#include "plugin/HeldTracker.h"
#include "plugin/PluginFixture.h"
#include "viewer/UndoMgr.h"

namespace {

using DetectorSettings = FeatureCorrelatorOpticalFlow::Settings;

// The detector fields of a record: points, distance (with "auto" when automatic), minimum
// eigenvalue, point type, consistency check.
std::string summary(const DetectorSettings& s) {
  char text[128];
  std::snprintf(text, sizeof text, "%u %u%s %g %d %d", s.m_num_features, s.m_min_distance,
                s.m_auto_min_distance ? " auto" : "", static_cast<double>(s.m_min_eigenvalue),
                s.m_subpel_detection ? 1 : 0, static_cast<int>(s.m_consistency_check));
  return text;
}

class SettingsFixture : public SequenceDialogTest {
 protected:
  double Real(long gadget) const {
    double value = -1;
    EXPECT_TRUE(Dialog().GetReal(gadget, value)) << gadget;
    return value;
  }
  // The pending record of the pool's optical-flow correlator, the one runs reset from.
  std::string Detector() const {
    return summary(m_tracker->GetCameraTrackingPool().m_correlator_optical_flow->GetSettings());
  }
  const FeatureMapMove& FreeMove() const { return *FreeMove_(); }
  const FeatureMapMove* FreeMove_() const {
    return m_tracker->GetCameraTrackingPool().m_fmap_move.GetPtr();
  }
  const KeyFrameSelect::Parameter& KeyFrames() const {
    return FreeMove().GetParameter().m_keyframe_param;
  }
  static bool Logged(const std::string& text) {
    for (const std::string& line : host::GetConsole())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // Every track of at least two points in the tracker's frames.
  std::size_t Tracks() const {
    std::vector<FeatureTrack> tracks;
    FeatureTrack::GetFeatureTracksByTrackLength(m_tracker->GetFeatureImageList(), 0, 1000, &tracks);
    return tracks.size();
  }
  // One track over the frames first..last of the tracker.
  void AddTrack(long first, long last) {
    const auto& frames = m_tracker->GetFeatureImageList();
    make_track(
        std::vector<SharedPtr<FeatureImage>>(frames.begin() + first, frames.begin() + last + 1));
  }
};

using DialogSettings = SettingsFixture;

TEST_F(DialogSettings, EitherPriorFieldShowsTheOtherAndSetsThePrior) {
  const double fov50 = 2.0 * std::atan(0.36);  // 36 mm film behind a 50 mm lens
  const auto prior = [] { return uic::GetMetaCTrackerSettings().m_priorFocal35mm; };
  Set(10034, 35);
  EXPECT_EQ(prior(), 35.0f);
  EXPECT_NEAR(Real(10033), 2.0 * std::atan(18.0 / 35.0), 1e-12);

  Set(10033, fov50);
  EXPECT_NEAR(Real(10034), 50.0, 1e-9);
  EXPECT_EQ(prior(), 50.0f);

  Set(10034, 80);
  Set(10034, 50);
  EXPECT_NEAR(Real(10033), fov50, 1e-12);

  // The reset shows the standard lens, and the run gets the lens shown.
  Set(10034, 80);
  Press(10035);
  EXPECT_EQ(Real(10034), 50.0);
  EXPECT_NEAR(Real(10033), fov50, 1e-12);
  EXPECT_EQ(prior(), 50.0f);
}

TEST_F(DialogSettings, DetectorFieldsWriteTheCorrelatorAndShowWhatItKeeps) {
  DetectorSettings automatic = uic::GetFeatureCorrelatorSettings();
  automatic.m_auto_min_distance = true;
  uic::SetFeatureCorrelatorSettings(automatic);
  ASSERT_EQ(Detector(), "1000 12 auto 100 0 0");

  const struct {
    long gadget;
    double value;
    const char* kept;  // the correlator's record afterwards
    double shown;      // the field afterwards
  } rows[] = {
      {10040, 799.5, "800 12 auto 100 0 0", 800},
      {10041, 7.9, "800 7 100 0 0", 7},  // a distance typed in ends the automatic one
      {10042, 0.5, "800 7 100 0 0", 0.5},
      {10042, 0.0, "800 7 14841 0 0", 0.0},
      {10042, 0.6, "800 7 37 0 0", 0.5 - std::log(0.37) / 10},
      {10043, 1, "800 7 37 1 0", 1},
      {10043, 5, "800 7 37 1 0", 1},  // not in the list: kept, and shown again
      {10044, 3, "800 7 37 1 3", 3},
      {10044, 4, "800 7 37 1 3", 3},
  };
  for (const auto& r : rows) {
    Set(r.gadget, r.value);
    EXPECT_EQ(Detector(), r.kept) << r.gadget << " = " << r.value;
    EXPECT_NEAR(Real(r.gadget), r.shown, 1e-4) << r.gadget << " = " << r.value;
  }
  EXPECT_TRUE(Logged("consistency check 4"));

  Press(10046);
  EXPECT_EQ(Detector(), "1000 12 100 0 0");
  const double defaults[][2] = {{10040, 1000}, {10041, 12}, {10042, 0.5}, {10043, 0}, {10044, 0}};
  for (const auto& d : defaults) EXPECT_EQ(Real(static_cast<long>(d[0])), d[1]) << d[0];
}

TEST_F(DialogSettings, KeyFrameListAndFieldsChooseTheFreeMovePair) {
  Load(20);
  Set(10037, 4);
  Set(10038, 9);
  EXPECT_EQ(KeyFrames().m_method, KeyFrameSelect::gric);  // the fields set the keys only
  EXPECT_EQ(KeyFrames().m_first_keyframe, 4u);
  EXPECT_EQ(KeyFrames().m_second_keyframe, 9u);

  const struct {
    long entry;
    int method;
  } entries[] = {{1, KeyFrameSelect::manual},
                 {0, KeyFrameSelect::gric},
                 {1, KeyFrameSelect::manual},
                 {3, KeyFrameSelect::manual}};
  for (const auto& e : entries) {
    Set(10036, static_cast<double>(e.entry));
    EXPECT_EQ(KeyFrames().m_method, e.method) << e.entry;
    // The selector the reconstruction searches with has the same record.
    EXPECT_EQ(FreeMove().GetKeyFrameSelect().GetParameter().m_method, e.method) << e.entry;
  }

  // The run's frame list begins at the range's start: frame 12 of a range from 3 is position 9.
  Set(10005, 3);
  Set(10038, 12);
  EXPECT_EQ(KeyFrames().m_first_keyframe, 1u);
  EXPECT_EQ(KeyFrames().m_second_keyframe, 9u);
}

TEST_F(DialogSettings, ApplyingTheMinimumTrackLengthRemovesShorterTracks) {
  Load(12);
  for (long last : {2, 5, 6, 11}) AddTrack(0, last);
  ASSERT_EQ(Tracks(), 4u);
  Set(10047, 5);
  Press(10048);
  EXPECT_EQ(Tracks(), 2u);  // lengths 6 and 11 stay
  EXPECT_TRUE(Logged("apply min track length 5"));
  // The removal is undoable; the dialog takes its undo step with it when it goes.
  ASSERT_NE(uic::UndoMgr::GetNextCommand(false), nullptr);
  m_dialog.reset();
  EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), nullptr);
}

TEST_F(DialogSettings, FreeMoveResectionAsksFiveFramesAfterOpeningAndEveryReset) {
  const std::string line = "MainDialog::CreateLayout: min. no. of fpoints for resectioning 5";
  const auto logged = [&] {
    const auto console = host::GetConsole();
    return std::count_if(console.begin(), console.end(),
                         [&](const std::string& l) { return l.find(line) != std::string::npos; });
  };
  ASSERT_EQ(m_tracker->GetFeatureMap().GetPtr(), FreeMove_());
  EXPECT_EQ(FreeMove().GetParameter().m_min_track_length, 5);
  EXPECT_EQ(logged(), 1);
  // Loading a sequence resets every setting: the reconstruction's own 3 comes back, then 5 again.
  FeatureMapMove::Parameter parameter = FreeMove().GetParameter();
  parameter.m_min_track_length = 3;
  uic::SetFeatureMapMoveSettings(parameter);
  Load(4);
  EXPECT_EQ(FreeMove().GetParameter().m_min_track_length, 5);
  EXPECT_EQ(logged(), 2);
  EXPECT_EQ(FeatureMapMove::Parameter().m_min_track_length, 3);
}

// Loading a sequence resets the shot's motion and focal length: the lists show the reset, so the
// next run solves what the dialog shows (before, they kept showing rotation and a variable focal
// length while the run solved a free move with a constant one).
TEST_F(DialogSettings, LoadingASequenceShowsTheResetMotionAndFocalLength) {
  Set(10030, 1);
  Set(10031, 3);
  ASSERT_EQ(uic::GetMetaCTrackerSettings().m_motionConstraint, 1);
  ASSERT_EQ(uic::GetMetaCTrackerSettings().m_focalConstraint, 3);
  Load(4);
  EXPECT_EQ(uic::GetMetaCTrackerSettings().m_motionConstraint, 0);
  EXPECT_EQ(uic::GetMetaCTrackerSettings().m_focalConstraint, 1);
  EXPECT_EQ(Real(10030), 0);
  EXPECT_EQ(Real(10031), 0);
}

// A loaded sequence on a tracker whose runs hold until they are stopped; motion free move, so a
// run configures the pool's free-move reconstruction and resets its correlator.
class DialogSettingsConcurrency : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    Load(8);
    m_held = new HeldTracker();
    // The display area shows a frame of the dialog's tracker, which goes now.
    uic::Controller::GetInstance()->ClearAllViewer();
    uic::Controller::GetInstance()->SetCTracker(m_held);
    m_tracker = m_held;
    ASSERT_EQ(m_held->SetSequence(m_folder.WriteSequence("img", 8, 16, 12)), 0);
    // The display area shows the new tracker's frame, not one of the tracker just deleted.
    uic::Controller::GetInstance()->SetCurrentFrame(0, true);
    // A camera run: it holds before its first frame, and stopped it computes none.
    Dialog().SetTrackingStepCheckboxes(BitMask(2));
  }
  void TearDown() override {
    Stop();
    SettingsFixture::TearDown();
  }
  // Presses start and waits until the configured run holds.
  void Start() { ASSERT_TRUE(m_held->PressStartAndHold(Dialog())); }
  // Stops a run and lets the dialog take its end in.
  void Stop() {
    if (!m_held->HasTrackingThread()) return;
    m_held->StopTracking();
    m_held->PumpUntilJoined();
  }

  HeldTracker* m_held = nullptr;  // owned by the controller
};

TEST_F(DialogSettingsConcurrency, TheRunUsesTheDialogsSettings) {
  Set(10042, 0.6);
  Set(10044, 3);
  Set(10036, 1);
  Set(10005, 2);
  Set(10037, 3);
  Set(10038, 7);
  Set(10005, 1);   // the start moves after the keys were set: they still name frames 3 and 7
  AddTrack(0, 7);  // a camera run starts only on tracks
  Start();

  EXPECT_EQ(m_held->GetFeatureMap().GetPtr(), &FreeMove());
  const DetectorSettings& active =
      m_held->GetCameraTrackingPool().m_correlator_optical_flow->GetActiveSettings();
  EXPECT_EQ(active.m_min_eigenvalue, 37.0f);
  EXPECT_EQ(active.m_consistency_check, 3);
  const KeyFrameSelect::Parameter& used = FreeMove().GetKeyFrameSelect().GetParameter();
  EXPECT_EQ(used.m_method, KeyFrameSelect::manual);
  EXPECT_EQ(used.m_first_keyframe, 2u);
  EXPECT_EQ(used.m_second_keyframe, 6u);
}

TEST_F(DialogSettingsConcurrency, WhileARunGoesTheRowsChangeNothing) {
  Set(10044, 2);
  AddTrack(0, 7);  // over the whole range: a camera run starts only where every frame has tracks
  Start();
  const std::string detector = Detector();
  const KeyFrameSelect::Parameter keys = KeyFrames();
  const float prior = m_held->GetSettings().m_priorFocal35mm;

  const struct {
    long gadget;
    double value;  // negative: pressed
  } rows[] = {{10035, -1}, {10033, 1.0}, {10034, 80}, {10036, 1},   {10037, 4},
              {10038, 6},  {10040, 500}, {10041, 30}, {10042, 0.2}, {10043, 1},
              {10044, 3},  {10046, -1},  {10047, 5},  {10048, -1}};
  for (const auto& r : rows) {
    if (r.value < 0)
      Press(r.gadget);
    else
      Set(r.gadget, r.value);
    EXPECT_EQ(Detector(), detector) << r.gadget;
    EXPECT_EQ(KeyFrames().m_method, keys.m_method) << r.gadget;
    EXPECT_EQ(KeyFrames().m_first_keyframe, keys.m_first_keyframe) << r.gadget;
    EXPECT_EQ(m_held->GetSettings().m_priorFocal35mm, prior) << r.gadget;
  }
  EXPECT_EQ(Tracks(), 1u);
  // Refused by the dialog, key frames included, before the settings would refuse in silence.
  EXPECT_TRUE(Logged("tracking in progress, cannot change the settings"));
  EXPECT_FALSE(Logged("tracking in progress, settings unchanged"));
  EXPECT_TRUE(Logged("tracking in progress, tracks unchanged"));
  // The fields show what the run keeps.
  EXPECT_EQ(Real(10040), 1000.0);
  EXPECT_EQ(Real(10044), 2.0);
  EXPECT_EQ(Real(10034), static_cast<double>(prior));
  EXPECT_NEAR(Real(10033), 2.0 * std::atan(18.0 / prior), 1e-6);
}

}  // namespace
