/*
 * Tests a box that grows to take in points and reports its width and height as unsigned spans.
 */
#include "core/Box2D.h"

#include <gtest/gtest.h>

#include <climits>

TEST(Box2D, UpdateGrowsOnlyWhereThePointLiesOutside) {
  qelm::Box2D box(10, 20, 5, 5);
  box.Update(3, 40);
  EXPECT_EQ(box.GetX0(), 3);
  EXPECT_EQ(box.GetX1(), 15);
  EXPECT_EQ(box.GetY0(), 20);
  EXPECT_EQ(box.GetY1(), 40);
  EXPECT_EQ(box.GetWidth(), 12u);
  EXPECT_EQ(box.GetHeight(), 20u);
  box.Update(12, 30);  // inside: nothing changes
  EXPECT_EQ(box.GetWidth(), 12u);
  EXPECT_EQ(box.GetHeight(), 20u);
}

TEST(Box2D, ExtremeCornersGiveTheFullSpan) {
  qelm::Box2D box(0, 0, 0, 0);
  box.Update(LONG_MIN, LONG_MAX);
  // The distance from LONG_MIN to 0 is LONG_MAX + 1, too large for a signed long.
  EXPECT_EQ(box.GetWidth(), static_cast<unsigned long>(LONG_MAX) + 1);
  EXPECT_EQ(box.GetHeight(), static_cast<unsigned long>(LONG_MAX));
}
