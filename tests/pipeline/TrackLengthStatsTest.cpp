/*
 * Checks the track length statistics that CameraTrackingManager collects over the tracks of
 * TrackLengthScene, against the facts worked out by hand beside that scene. The scene's
 * constructor fills the manager, so the manager has to exist first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "model/Statistic.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/TrackLengthScene.h"

namespace {

// One selection of tracks with its expected facts; name labels a failing check.
struct StatsCase {
  const char* name;
  CameraTrackingManager::TrackLengthStatsType type;
  TrackLengthFacts facts;
};

TEST(CameraTrackingTrackLengthStats, LengthsOfTheChosenTracks) {
  CameraTrackingManager manager;
  const TrackLengthScene scene(manager);
  const StatsCase cases[] = {
      {"all 2-D tracks", CameraTrackingManager::eAll2DFeatures, kAllTrackLengths},
      {"tracks with 3-D points", CameraTrackingManager::eWith3DPoints, kTrackLengthsWith3D},
  };
  for (const StatsCase& c : cases) {
    Statistic stat;
    // If this sample survived, the maximum would be 100 instead of 4 and the count one too high.
    stat.Add(100.0);  // from before: cleared first
    EXPECT_EQ(manager.GetFeatureTrackLengthStats(&stat, c.type), c.facts.samples) << c.name;
    EXPECT_EQ(static_cast<long>(stat.GetNumberOfSamples()), c.facts.samples) << c.name;
    EXPECT_EQ(stat.GetMinimum(), c.facts.minimum) << c.name;
    EXPECT_EQ(stat.GetMaximum(), c.facts.maximum) << c.name;
    EXPECT_DOUBLE_EQ(stat.GetMean(), c.facts.mean) << c.name;
    EXPECT_DOUBLE_EQ(stat.GetVariance(), c.facts.variance) << c.name;
  }
}

TEST(CameraTrackingTrackLengthStats, NoStatisticOrUnknownTypeCollectsNothing) {
  CameraTrackingManager manager;
  const TrackLengthScene scene(manager);
  EXPECT_EQ(manager.GetFeatureTrackLengthStats(nullptr, CameraTrackingManager::eAll2DFeatures), 0);
  Statistic stat;
  stat.Add(3.0);
  // The value 2 is neither of the two selections used above.
  EXPECT_EQ(manager.GetFeatureTrackLengthStats(
                &stat, static_cast<CameraTrackingManager::TrackLengthStatsType>(2)),
            0);
  // The earlier 3.0 is gone: the statistic is cleared even when the type selects nothing.
  EXPECT_EQ(stat.GetNumberOfSamples(), 0u);
  CameraTrackingManager empty;
  EXPECT_EQ(empty.GetFeatureTrackLengthStats(&stat, CameraTrackingManager::eAll2DFeatures), 0);
}

}  // namespace
