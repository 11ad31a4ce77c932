/*
 * Tests the uic functions that read, write and reset the settings of whichever tracker the
 * controller holds. Signals counts what the controller announces and LogCapture keeps the
 * warnings, so each test can check the stored record, the announcement and the log together. When
 * the owner of a record is absent or of another kind, the getters return defaults with a warning
 * and no signal is sent. The controller is a single instance shared by the whole process, so a
 * tracker registered by one test is still visible to the next; the first test therefore skips
 * itself if it finds one.
 */
#include "pipeline/SettingsFacade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/HasSlots.h"
#include "image/SequenceFiles.h"
#include "model/LogCapture.h"
#include "model/TrackingFixture.h"
#include "viewer/Controller.h"

namespace {

using uic::Controller;
using uic::MetaCTracker;

// Counts the controller's settings and sequence signals while it lives.
class Signals : public HasSlots {
 public:
  Signals() {
    Controller::GetInstance()->m_settingsSignal.connect(this, &Signals::OnSettings);
    Controller::GetInstance()->m_sequenceSignal.connect(this, &Signals::OnSequence);
  }
  void OnSettings() { ++settings; }
  void OnSequence() { ++sequences; }
  int settings = 0;
  int sequences = 0;
};

// A tracker registered with the controller, whose current reconstruction is the free-move one
// (rotation: the rotation-only one), with a loaded sequence.
MetaCTracker& register_tracker(sequence_files::Folder& folder, bool rotation = false) {
  // The controller receives the raw pointer below; callers only borrow the reference and must not
  // delete it.
  auto* tracker = new MetaCTracker();
  CameraTrackingPool& pool = tracker->GetCameraTrackingPoolRef();
  // The pool may come without a free-move map. It is allocated even for rotation, because a test
  // compares that map's parameters while the other one is current.
  if (pool.m_fmap_move.IsNull()) pool.m_fmap_move.AllocNew();
  if (rotation)
    tracker->SetFeatureMap(pool.m_fmap_sphere);
  else
    tracker->SetFeatureMap(pool.m_fmap_move);
  // Two images of 16 x 12 pixels. The folder belongs to the caller, so the files stay available
  // for the length of the test.
  EXPECT_EQ(tracker->SetSequence(folder.WriteSequence("s", 2, 16, 12)), 0);
  Controller::GetInstance()->SetCTracker(tracker);
  return *tracker;
}

// Runs alone in its process (as ctest runs every test): the controller has no tracker yet.
TEST(SettingsFacade, WithoutTrackerDefaultsAndWarnings) {
  if (Controller::GetInstance()->GetCTracker() != nullptr)
    GTEST_SKIP() << "needs a process of its own";
  Signals signals;
  LogCapture log;
  // The marks separate the two groups of identical warnings; without them all six would fold into
  // one line with a single repeat count. Warnings are logged without the part before the colon,
  // hence "Warning: start" in the expected list.
  logging::Message(logging::Warning, "SettingsFacadeTest::Mark: start");
  MetaCTracker::Settings tracker_settings = uic::GetMetaCTrackerSettings();
  EXPECT_EQ(tracker_settings.m_focalConstraint, MetaCTracker::Settings().m_focalConstraint);
  EXPECT_EQ(tracker_settings.m_priorFocal35mm, 50.0f);
  const FeatureCorrelatorOpticalFlow::Settings correlator = uic::GetFeatureCorrelatorSettings();
  EXPECT_EQ(correlator.m_num_features, FeatureCorrelatorOpticalFlow::Settings().m_num_features);
  logging::Message(logging::Warning, "SettingsFacadeTest::Mark: reset");
  uic::ResetAllSettingsToDefault();
  logging::Message(logging::Warning, "SettingsFacadeTest::Mark: end");
  // Identical lines fold: the two getters' warnings, and the reset's four (one per step), show as
  // one line and its repeats.
  const std::vector<std::string> expected = {
      "Warning: start",
      "Warning: camera tracker not set, return default settings",
      "Last message repeated 1 times",
      "Warning: reset",
      "Warning: camera tracker not set, return default settings",
      "Last message repeated 3 times",
      "Warning: end",
  };
  // Keeps only warnings and the fold lines, so messages of other levels do not disturb the
  // comparison.
  std::vector<std::string> got;
  for (const std::string& l : log.lines)
    if (l.rfind("Warning: ", 0) == 0 || l.rfind("Last message", 0) == 0) got.push_back(l);
  EXPECT_EQ(got, expected);
  // With no tracker the setters have nowhere to store a record. They must return quietly and
  // announce nothing; the counters only grow, so a sum of 0 means that both are 0.
  uic::SetMetaCTrackerSettings(MetaCTracker::Settings());
  uic::SetFeatureCorrelatorSettings(correlator);
  uic::SetFeatureMapMoveSettings(FeatureMapMove::Parameter());
  uic::SetSequenceSettings(MetaCTracker::SequenceSettings());
  EXPECT_EQ(signals.settings + signals.sequences, 0);
}

TEST(SettingsFacade, RecordsGoToTheirOwnersWithTheirSignals) {
  sequence_files::Folder folder;
  MetaCTracker& tracker = register_tracker(folder);
  CameraTrackingPool& pool = tracker.GetCameraTrackingPoolRef();
  Signals signals;

  MetaCTracker::Settings settings;
  settings.m_trackingDirection = 2;
  settings.m_priorFocal35mm = 24.0f;
  uic::SetMetaCTrackerSettings(settings);
  EXPECT_EQ(uic::GetMetaCTrackerSettings().m_trackingDirection, 2);
  EXPECT_EQ(tracker.GetSettings().m_priorFocal35mm, 24.0f);
  // Signals was created after the tracker was registered, so its counts cover only the calls made
  // in this test.
  EXPECT_EQ(signals.settings, 0);  // the tracker's own settings are not announced

  // The correlator keeps the record its check leaves: a minimum eigenvalue below 1 gives defaults.
  FeatureCorrelatorOpticalFlow::Settings correlator;
  correlator.m_num_features = 321;
  uic::SetFeatureCorrelatorSettings(correlator);
  EXPECT_EQ(uic::GetFeatureCorrelatorSettings().m_num_features, 321u);
  // The rejected record is replaced as a whole: m_num_features falls back to its default too,
  // although 321 was accepted a moment ago.
  correlator.m_min_eigenvalue = 0.5f;
  uic::SetFeatureCorrelatorSettings(correlator);
  EXPECT_EQ(uic::GetFeatureCorrelatorSettings().m_num_features,
            FeatureCorrelatorOpticalFlow::Settings().m_num_features);
  // One signal per call, including the call whose record was replaced by defaults.
  EXPECT_EQ(signals.settings, 2);

  FeatureMapMove::Parameter parameter;
  parameter.m_min_track_length = 7;
  uic::SetFeatureMapMoveSettings(parameter);
  EXPECT_EQ(pool.m_fmap_move->GetParameter().m_min_track_length, 7);
  EXPECT_EQ(signals.settings, 3);

  // Starts from the tracker's present record, so that only the frame rate differs when it is
  // written back.
  MetaCTracker::SequenceSettings sequence = tracker.GetSequenceSettings();
  sequence.m_frameRate = 50.0;
  uic::SetSequenceSettings(sequence);
  EXPECT_EQ(tracker.GetSequenceSettings().m_frameRate, 50.0);
  EXPECT_EQ(signals.sequences, 1);
}

TEST(SettingsFacade, ResetSignalsTheSequenceOnceAndTheSettingsTwice) {
  sequence_files::Folder folder;
  MetaCTracker& tracker = register_tracker(folder);
  CameraTrackingPool& pool = tracker.GetCameraTrackingPoolRef();
  MetaCTracker::Settings settings;
  settings.m_refinement = false;
  // The three records are written straight to their owners, bypassing the facade, and Signals is
  // created only afterwards, so the counts below belong to the reset alone.
  tracker.SetSettings(settings);
  FeatureCorrelatorOpticalFlow::Settings correlator;
  correlator.m_num_features = 55;
  pool.m_correlator_optical_flow->SetSettings(correlator);
  FeatureMapMove::Parameter parameter;
  parameter.m_min_track_length = 9;
  pool.m_fmap_move->SetParameter(parameter);

  Signals signals;
  uic::ResetAllSettingsToDefault();
  EXPECT_EQ(signals.sequences, 1);
  // Fits the setters: the correlator and the feature map announce their change, while the
  // tracker's own settings are reset without a signal.
  EXPECT_EQ(signals.settings, 2);
  EXPECT_TRUE(tracker.GetSettings().m_refinement);
  EXPECT_EQ(pool.m_correlator_optical_flow->GetSettings().m_num_features,
            FeatureCorrelatorOpticalFlow::Settings().m_num_features);
  EXPECT_EQ(pool.m_fmap_move->GetParameter().m_min_track_length,
            FeatureMapMove::Parameter().m_min_track_length);
}

TEST(SettingsFacade, OwnersOfAnotherKindAreLeftAlone) {
  sequence_files::Folder folder;
  MetaCTracker& tracker = register_tracker(folder, true);
  CameraTrackingPool& pool = tracker.GetCameraTrackingPoolRef();
  // The free-move map still exists in the pool but is not the tracker's current one. The setter
  // must look at the current map, so this value has to survive.
  const long move_before = pool.m_fmap_move->GetParameter().m_min_track_length;
  Signals signals;
  LogCapture log;
  FeatureMapMove::Parameter parameter;
  // Offset from the present value, so a write to the wrong map could not go unnoticed.
  parameter.m_min_track_length = move_before + 5;
  uic::SetFeatureMapMoveSettings(parameter);
  EXPECT_TRUE(log.Has("Warning: feature map not set, return default settings"));
  EXPECT_EQ(pool.m_fmap_move->GetParameter().m_min_track_length, move_before);

  // A correlator that is not the optical-flow one.
  pool.m_correlator = pool.m_correlator_syn;
  EXPECT_EQ(uic::GetFeatureCorrelatorSettings().m_num_features,
            FeatureCorrelatorOpticalFlow::Settings().m_num_features);
  // The reset follows the same rule as the getter: with a correlator of another kind it warns and
  // sends no signal.
  uic::ResetFeatureCorellatorSettings();
  EXPECT_TRUE(log.Has("Warning: correlator not set, return default settings"));
  EXPECT_EQ(signals.settings, 0);
}

}  // namespace
