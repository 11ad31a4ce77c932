#include "viewer/TrackingCallback.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/Preferences.h"
#include "viewer/FIFOBuffer.h"
#include "viewer/TrackerFixture.h"

namespace {

using Step = Callback::ProcessingStepType;

struct WeightCase {
  unsigned pass_steps;
  Step report;
  double fraction;  // of one report of a run of 100 frames per pass
};

// A run of 100 frames: a 2-D pass weighs 100 (1 a frame); a camera pass with outlier elimination
// and refinement 100 x 1.5 + 20 iterations x 5.5 = 260.
TEST(TrackingCallback, ReportsWeighTheirStepAgainstThePasses) {
  const WeightCase cases[] = {
      {1 | 2, Callback::eMatch, 1.0 / 100},
      {1 | 2, Callback::eNone, 1.0 / 100},
      {1 | 2, Callback::eOutlierElimination, 0.0},
      {8 | 16 | 32 | 64, Callback::eCameraEstimation, 1.5 / 260},
      {8 | 16 | 32 | 64, Callback::eFinalEstimation, 1.5 / 260},
      {8 | 16 | 32 | 64, Callback::eOptimizerIteration, 5.5 / 260},
      {1 | 2 | 8 | 16 | 32 | 64, Callback::eMatch, 1.0 / 360},
  };
  for (const WeightCase& c : cases) {
    TestTracker tracker;
    uic::TrackingCallback& callback = tracker.GetCallback();
    callback.Reset(100);
    callback.AddTrackingDuration(c.pass_steps, 100, 20);
    callback.UpdateVisualisation(c.report, 3);
    ASSERT_EQ(tracker.progress.size(), 1u) << c.pass_steps << " " << c.report;
    EXPECT_NEAR(tracker.progress[0], c.fraction, 1e-15) << c.pass_steps << " " << c.report;
  }
}

TEST(TrackingCallback, ProgressStopsAt099) {
  TestTracker tracker;
  uic::TrackingCallback& callback = tracker.GetCallback();
  callback.Reset(10);
  callback.AddTrackingDuration(1 | 2, 10, 20);
  for (int i = 0; i < 15; ++i) callback.UpdateVisualisation(Callback::eMatch, i);
  ASSERT_EQ(tracker.progress.size(), 15u);
  EXPECT_NEAR(tracker.progress[8], 0.9, 1e-15);
  for (double f : tracker.progress) EXPECT_LE(f, 0.99);
  EXPECT_EQ(tracker.progress.back(), 0.99);
  // The reports past the run's whole weight (the 11th on) are counted, each kind alike, so that
  // the run shows it goes on; a run that ends as estimated counts none, a new run counts afresh.
  EXPECT_EQ(tracker.beyond, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  callback.UpdateVisualisation(Callback::eOptimizerIteration, -1);
  EXPECT_EQ(tracker.beyond.back(), 6u);

  // Without any pass weight nothing is reported.
  callback.Reset(10);
  callback.UpdateVisualisation(Callback::eMatch, 1);
  EXPECT_EQ(tracker.progress.size(), 16u);
  EXPECT_EQ(tracker.beyond.size(), 6u);
  callback.Reset(10);
  callback.AddTrackingDuration(1 | 2, 10, 20);
  for (int i = 0; i < 10; ++i) callback.UpdateVisualisation(Callback::eMatch, i);
  EXPECT_EQ(tracker.beyond.size(), 6u);
  callback.UpdateVisualisation(Callback::eMatch, 10);
  EXPECT_EQ(tracker.beyond.back(), 1u);
}

// Without live frames the same frames go out by number only, for the progress.
TEST(TrackingCallback, ShowsTheFramesOfThePassDisplayType) {
  struct Case {
    uic::TrackingCallback::DisplayImageType type;
    bool live;
    std::vector<long> shown, tracked;
  };
  const Case cases[] = {
      {uic::TrackingCallback::eShowNothing, true, {}, {}},
      {uic::TrackingCallback::eShowMatched, true, {1, 2}, {}},
      {uic::TrackingCallback::eShowEstimated, true, {3, 4}, {}},
      {uic::TrackingCallback::eShowNothing, false, {}, {}},
      {uic::TrackingCallback::eShowMatched, false, {}, {1, 2}},
      {uic::TrackingCallback::eShowEstimated, false, {}, {3, 4}},
  };
  auto& live = uic::Preferences::GetGlobalParams()->m_live_update;
  for (const Case& c : cases) {
    live = c.live;
    TestTracker tracker;
    uic::TrackingCallback& callback = tracker.GetCallback();
    callback.Reset(10);
    callback.SetDisplayImageType(c.type);
    callback.UpdateVisualisation(Callback::eNone, 1);
    callback.UpdateVisualisation(Callback::eMatch, 2);
    callback.UpdateVisualisation(Callback::eMatch, -1);
    callback.UpdateVisualisation(Callback::eOutlierElimination, 7);
    callback.UpdateVisualisation(Callback::eCameraEstimation, 3);
    callback.UpdateVisualisation(Callback::eFinalEstimation, 4);
    callback.UpdateVisualisation(Callback::eOptimizerIteration, 5);
    EXPECT_EQ(tracker.shown, c.shown) << c.type << " " << c.live;
    EXPECT_EQ(tracker.tracked, c.tracked) << c.type << " " << c.live;
  }
  live = 1;
}

TEST(TrackingCallback, StopFlagLastsUntilTheNextReset) {
  TestTracker tracker;
  uic::TrackingCallback& callback = tracker.GetCallback();
  EXPECT_FALSE(callback.HasBeenStopped());
  tracker.StopTracking();
  EXPECT_TRUE(callback.HasBeenStopped());
  callback.Reset(5);
  EXPECT_FALSE(callback.HasBeenStopped());
}

TEST(FIFOBuffer, KeepsTheNewest16InOrder) {
  uic::FIFOBuffer<int> queue;
  EXPECT_EQ(queue.GetItem(), 0);
  for (int i = 1; i <= 17; ++i) queue.PutItem(i);
  for (int i = 2; i <= 17; ++i) EXPECT_EQ(queue.GetItem(), i);
  EXPECT_EQ(queue.GetItem(), 0);
  // Interleaved use wraps around the ring.
  for (int round = 0; round < 40; ++round) {
    queue.PutItem(100 + round);
    queue.PutItem(200 + round);
    EXPECT_EQ(queue.GetItem(), 100 + round);
    EXPECT_EQ(queue.GetItem(), 200 + round);
  }
}

}  // namespace
