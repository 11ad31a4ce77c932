/*
 * Checks the frame timer's statistics as differences from a snapshot taken on entry, because the
 * counters are shared and may already hold frames.
 */
#include "core/MeasureTime.h"

#include <gtest/gtest.h>

namespace {

TEST(MeasureTime, FirstFrameIsNotAveraged) {
  const TimingStatistics initial = GetTimingStatistics();
  ResetTime();
  TakeTime("first");
  const TimingStatistics one = GetTimingStatistics();
  EXPECT_EQ(one.frame_count, initial.frame_count + 1);
  EXPECT_GE(one.seconds, 0);
  EXPECT_GE(one.microseconds, 0);
  EXPECT_LT(one.microseconds, 1000000);
  // The zero mean can be expected only when no frame came before this one.
  if (initial.frame_count == 0) {
    EXPECT_EQ(one.mean_fps, 0.0);
  }

  ResetTime();
  TakeTime("second");
  const TimingStatistics two = GetTimingStatistics();
  EXPECT_EQ(two.frame_count, initial.frame_count + 2);
  EXPECT_GE(two.mean_fps, one.mean_fps);
}

}  // namespace
