#include "core/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/NormalDistribution.h"

namespace {

std::vector<std::uint32_t> raw_draws(Random& r, int n) {
  std::vector<std::uint32_t> v;
  for (int i = 0; i < n; ++i) v.push_back(r.randInt());
  return v;
}

}  // namespace

// Expected values come from an independent implementation of the seeding and stepping rules:
// seed 0 gives carry 0 and x0..x3 = 0x3039 (12345), 0xD3DC167E, 0xA70427DF, 0xD6651C2C.
TEST(Random, SeedFixesTheSequence) {
  Random zero(0);
  EXPECT_EQ(raw_draws(zero, 5), (std::vector<std::uint32_t>{0x5EF0A6E3, 0xFB5804EF, 0x01366E4E,
                                                            0x9C41E3F1, 0xED695691}));
  Random sampler(4783);  // carry starts at the seed
  EXPECT_EQ(raw_draws(sampler, 3),
            (std::vector<std::uint32_t>{0x5FF43E08, 0xE25E4615, 0x7AA917BF}));

  // Reseeding restarts; bits above the low 32 of the seed play no part.
  Random high(0x100000000ul);
  sampler.seed(0);
  EXPECT_EQ(raw_draws(high, 100), raw_draws(sampler, 100));
}

TEST(Random, DerivedDrawsFollowTheRawValue) {
  Random r(0);  // first raw value 0x5EF0A6E3 = 1592829667
  EXPECT_EQ(r.randInt(10u), 3u);
  r.seed(0);
  EXPECT_DOUBLE_EQ(r.rand(), (1592829667.0 + 0.5) / 4294967296.0);
  r.seed(0);
  EXPECT_DOUBLE_EQ(r.rand(2.0), 2.0 * (1592829667.0 + 0.5) / 4294967296.0);
  r.seed(0);
  EXPECT_DOUBLE_EQ(r(), (1592829667.0 + 0.5) / 4294967296.0);
}

TEST(Random, RangesHold) {
  Random r(1937);
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(r.randInt(1u), 0u);
    ASSERT_EQ(r.randInt(0u), 0u);
    ASSERT_LT(r.randInt(7u), 7u);
    const double u = r.rand();
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(NormalDistribution, MomentsMatchOverManyDraws) {
  struct Case {
    double mean, sigma;
  };
  for (const Case c : {Case{0.0, 1.0}, Case{5.0, 2.0}}) {
    Random r(4783);
    NormalDistribution<Random> normal(c.mean, c.sigma, r);
    const int n = 100000;
    double sum = 0.0, sum_sq = 0.0;
    for (int i = 0; i < n; ++i) {
      const double x = normal();
      ASSERT_TRUE(std::isfinite(x));
      sum += x;
      sum_sq += x * x;
    }
    const double mean = sum / n;
    const double variance = sum_sq / n - mean * mean;
    // Standard errors at n = 1e5: mean sigma/316, variance sigma^2/224; the bounds are ~6 of them.
    EXPECT_NEAR(mean, c.mean, 0.02 * c.sigma) << "mean " << c.mean;
    EXPECT_NEAR(variance / (c.sigma * c.sigma), 1.0, 0.03) << "sigma " << c.sigma;
  }
}

TEST(NormalDistribution, SpareValueSurvivesReseed) {
  Random a(7), b(7);
  NormalDistribution<Random> na(0.0, 1.0, a), nb(0.0, 1.0, b);
  const double first = na();
  const double second = na();
  EXPECT_EQ(nb(), first);
  b.seed(99);
  EXPECT_EQ(nb(), second);
  EXPECT_NE(first, second);
}
