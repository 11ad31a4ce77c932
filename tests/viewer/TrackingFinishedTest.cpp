/*
 * Calls the tracker's end-of-run step directly, with no tracking run, and checks the captured log
 * for track length statistics: exact lines at debug level, none at info level or without tracks.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/LogCapture.h"
#include "pipeline/TrackLengthScene.h"
#include "viewer/MetaCTracker.h"

namespace {

// Lengths 1, 3, 3 and 4 give mean 11 / 4 and squared deviations summing to 4.75; dividing by n - 1
// = 3 gives 19 / 12.
const std::string kAllLine =
    "Debug: MetaCTracker::TrackingFinished: FeatureTrackLengthStats(eAll2DFeatures) "
    "num/min/max/mean/stddev 4 1.000000 4.000000 2.750000 1.258306";  // sqrt(19 / 12)
const std::string kWith3DLine =
    "Debug: MetaCTracker::TrackingFinished: FeatureTrackLengthStats(eWith3DPoints) "
    "num/min/max/mean/stddev 2 1.000000 4.000000 2.500000 2.121320";  // sqrt(4.5)

// Matches on the shared name alone, so a statistics line of either kind counts, whatever its
// numbers.
bool has_statistics(const LogCapture& log) {
  for (const std::string& line : log.lines)
    if (line.find("FeatureTrackLengthStats") != std::string::npos) return true;
  return false;
}

// The end of a run reports the track lengths at debug level, and only there.
TEST(TrackingFinished, LogsTrackLengthStatistics) {
  uic::MetaCTracker tracker;
  const TrackLengthScene scene(tracker);
  {
    LogCapture log;
    tracker.TrackingFinished();
    EXPECT_TRUE(log.Has(kAllLine));
    EXPECT_TRUE(log.Has(kWith3DLine));
  }
  LogCapture log;
  // The scene still has its tracks here, so only the level can keep the lines out.
  logging::SetLoggingLevel(logging::Info);
  tracker.TrackingFinished();
  EXPECT_FALSE(has_statistics(log));
}

// Without tracks there is nothing to report.
TEST(TrackingFinished, NoTracksNoStatistics) {
  uic::MetaCTracker tracker;
  LogCapture log;
  tracker.TrackingFinished();
  EXPECT_FALSE(has_statistics(log));
}

}  // namespace
