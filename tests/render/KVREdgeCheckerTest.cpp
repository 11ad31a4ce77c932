/*
 * Exercises edge bookkeeping that ignores direction: (7, 3) and (3, 7) share one entry, held under
 * the smaller vertex number. The constructor argument or Init sets how many vertices can hold
 * entries. CheckAndAdd answers whether an edge is new, Add whether it was recorded, so the two
 * part ways once a vertex is full or lies outside the table.
 */
#include "render/KVREdgeChecker.h"

#include <gtest/gtest.h>

namespace {

TEST(KVREdgeChecker, AnEdgeIsNewOnceInEitherDirection) {
  KVREdgeChecker c(10);
  EXPECT_TRUE(c.CheckAndAdd(7, 3));
  EXPECT_FALSE(c.CheckAndAdd(3, 7));
  EXPECT_FALSE(c.CheckAndAdd(7, 3));
  EXPECT_TRUE(c.CheckAndAdd(3, 8));
  EXPECT_EQ(c.GetCount(3, 7), 1);
  EXPECT_EQ(c.GetCount(8, 3), 1);
  EXPECT_EQ(c.GetCount(3, 9), 0);

  c.Init(10);  // forgets everything
  EXPECT_TRUE(c.CheckAndAdd(3, 7));
}

TEST(KVREdgeChecker, SixteenEdgesFillAVertex) {
  KVREdgeChecker c(64);
  for (unsigned i = 0; i < 16; ++i) ASSERT_TRUE(c.Add(2, 20 + i));
  for (int repeat = 0; repeat < 3; ++repeat) {
    EXPECT_FALSE(c.Add(2, 40));
    EXPECT_TRUE(c.CheckAndAdd(2, 40)) << "not recorded, so new every time";
  }
  EXPECT_EQ(c.GetCount(2, 40), 0);
  EXPECT_FALSE(c.CheckAndAdd(2, 35)) << "the last slot still answers";
}

TEST(KVREdgeChecker, AddCountsRepeats) {
  KVREdgeChecker c(10);
  EXPECT_TRUE(c.Add(1, 5));
  EXPECT_TRUE(c.Add(5, 1));
  EXPECT_EQ(c.GetCount(5, 1), 2);
  EXPECT_EQ(c.GetCount(1, 6), 0);
}

TEST(KVREdgeChecker, SmallerEndOutsideTheTable) {
  KVREdgeChecker empty;
  EXPECT_TRUE(empty.CheckAndAdd(0, 1));
  EXPECT_FALSE(empty.Add(0, 1));
  KVREdgeChecker c(4);
  // Four vertices means 0 to 3, so an edge whose smaller end is 4 is never stored and stays new.
  for (int repeat = 0; repeat < 2; ++repeat) {
    EXPECT_TRUE(c.CheckAndAdd(4, 9));
    EXPECT_TRUE(c.CheckAndAdd(9, 4));
  }
  EXPECT_FALSE(c.Add(4, 5));
  EXPECT_EQ(c.GetCount(4, 5), 0);
  EXPECT_TRUE(c.CheckAndAdd(3, 100)) << "the larger end may be anything";
  EXPECT_FALSE(c.CheckAndAdd(100, 3));
}

}  // namespace
