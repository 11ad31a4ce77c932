/*
 * Checks the running statistics: samples go in through Add, and count, extremes, mean, variance
 * and standard deviation are read back. The variance is the sample variance, divided by n - 1, and
 * an empty statistic reads 0 throughout.
 */
#include "model/Statistic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct MomentCase {
  std::vector<double> samples;
  double minimum, maximum, mean, variance;
};

TEST(Statistic, MomentsOfTheSamples) {
  const MomentCase cases[] = {
      {{}, 0.0, 0.0, 0.0, 0.0},
      {{3.0}, 3.0, 3.0, 3.0, 0.0},  // one sample has no spread
      {{-1.0, 1.0}, -1.0, 1.0, 0.0, 2.0},
      // sum 40, sum of squares 232: (232 - 1600 / 8) / 7
      {{2, 4, 4, 4, 5, 5, 7, 9}, 2.0, 9.0, 5.0, 32.0 / 7.0},
  };
  // The count is added to each message because it tells the cases apart.
  for (const MomentCase& c : cases) {
    Statistic stat;
    for (double v : c.samples) stat.Add(v);
    const auto n = c.samples.size();
    EXPECT_EQ(stat.GetNumberOfSamples(), n) << n << " samples";
    EXPECT_EQ(stat.GetMinimum(), c.minimum) << n << " samples";
    EXPECT_EQ(stat.GetMaximum(), c.maximum) << n << " samples";
    EXPECT_DOUBLE_EQ(stat.GetMean(), c.mean) << n << " samples";
    EXPECT_DOUBLE_EQ(stat.GetVariance(), c.variance) << n << " samples";
    EXPECT_DOUBLE_EQ(stat.GetStandardDeviation(), std::sqrt(c.variance)) << n << " samples";
  }
}

// Three samples of 0.1: the sums cancel to a tiny negative variance, which must read as 0.
TEST(Statistic, RoundingNeverGivesANegativeVariance) {
  double sum = 0.0, squares = 0.0;
  Statistic stat;
  for (int i = 0; i < 3; ++i) {
    sum += 0.1;
    squares += 0.1 * 0.1;
    stat.Add(0.1);
  }
  // Makes sure that the plain formula really goes below zero with these doubles; otherwise the
  // checks below would pass without any clamping.
  ASSERT_LT((squares - sum * sum / 3.0) / 2.0, 0.0);
  EXPECT_EQ(stat.GetVariance(), 0.0);
  EXPECT_EQ(stat.GetStandardDeviation(), 0.0);
  EXPECT_EQ(BasicStatistic::ClampZero(-1e-18), 0.0);
  EXPECT_EQ(BasicStatistic::ClampZero(2.5), 2.5);
}

// Clearing forgets the extremes too, also through the base class.
TEST(Statistic, ClearStartsAfresh) {
  Statistic stat;
  BasicStatistic& base = stat;
  base.Add(10.0);
  base.Add(-4.0);
  EXPECT_EQ(stat.GetMinimum(), -4.0);
  base.Clear();
  EXPECT_EQ(stat.GetNumberOfSamples(), 0u);
  // Had the old extremes survived, this sample would leave the minimum at -4 and the maximum at
  // 10.
  stat.Add(3.0);
  EXPECT_EQ(stat.GetMinimum(), 3.0);
  EXPECT_EQ(stat.GetMaximum(), 3.0);
  EXPECT_EQ(stat.GetMean(), 3.0);
}

}  // namespace
