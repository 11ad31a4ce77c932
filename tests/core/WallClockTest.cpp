#include "core/WallClock.h"

#include <gtest/gtest.h>

namespace {

TEST(WallClock, StartsAtZeroAtScaleOne) {
  const long before = js::WallClock::GetAbsoluteTimeTicks();
  js::WallClock clock;
  const long after = js::WallClock::GetAbsoluteTimeTicks();
  EXPECT_EQ(clock.GetScale(), 1.0);
  EXPECT_EQ(clock.GetTickLength(), 1e-6);
  // The offset is the construction time, so scaled time at `after` lies in [0, after - before].
  EXPECT_GE(clock.GetTicksAt(after), 0);
  EXPECT_LE(clock.GetTicksAt(after), after - before);
}

TEST(WallClock, ScaleChangeKeepsTimeContinuous) {
  js::WallClock clock;
  const long now = js::WallClock::GetAbsoluteTimeTicks() + 1000000;  // one second later
  const long before = clock.GetTicksAt(now);
  clock.SetScaleAt(2.0, now);
  EXPECT_NEAR(clock.GetTicksAt(now), before, 1);
  EXPECT_NEAR(clock.GetTicksAt(now + 500), before + 1000, 2);  // twice the rate from here

  clock.SetScaleAt(0.5, now + 500);
  EXPECT_NEAR(clock.GetTicksAt(now + 500), before + 1000, 2);
  EXPECT_NEAR(clock.GetTicksAt(now + 2500), before + 2000, 3);

  clock.SetScaleAt(0.0, now + 2500);  // refused: the scale must not be 0
  EXPECT_EQ(clock.GetScale(), 0.5);
}

}  // namespace
