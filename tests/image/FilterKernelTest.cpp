/*
 * Pins down the taps FilterKernel produces for a filter type and a sigma: how many there are,
 * their values and their signs. A table drives the ordinary and the limiting sigmas, and separate
 * tests take vanishing derivative sigmas, an unknown type and the setters. The kernel is computed
 * on construction and again by a setter, so a test changes one and reads the result through
 * GetKernel.
 */
#include "image/FilterKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "image/CapturedLog.h"

namespace {

// Derivative taps mirror each other with opposite signs, so their plain sum is 0 whatever their
// scale. The sum of magnitudes shows the scale: for sigma 1 it is 2 * (0.02 + 0.15 + 0.33) = 1.
float abs_sum(const std::vector<float>& taps) {
  float sum = 0.0f;
  for (float t : taps) sum += std::fabs(t);
  return sum;
}

TEST(FilterKernel, DefaultIsFiveTapGauss) {
  FilterKernel k;
  EXPECT_EQ(k.GetFilterType(), FilterKernel::eGauss);
  EXPECT_FLOAT_EQ(k.GetGaussSigma(), 0.7f);
  ASSERT_EQ(k.GetKernelSize(), 5u);
  // exp(-4 / 0.98), exp(-1 / 0.98), 1, ... over their sum.
  const double raw[] = {std::exp(-4 / 0.98), std::exp(-1 / 0.98), 1.0, std::exp(-1 / 0.98),
                        std::exp(-4 / 0.98)};
  // 0.98 is 2 * 0.7 * 0.7, and 4 and 1 are the squared distances from the centre tap. The raw sum
  // is about 1.755, which gives 0.0096, 0.205 and 0.570.
  const double sum = std::accumulate(raw, raw + 5, 0.0);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(k.GetKernel()[i], raw[i] / sum, 1e-6) << "tap " << i;
  EXPECT_NEAR(k.GetKernel()[0], 0.01, 0.005);
  EXPECT_NEAR(k.GetKernel()[1], 0.21, 0.005);
  EXPECT_NEAR(k.GetKernel()[2], 0.57, 0.005);
}

TEST(FilterKernel, LengthFollowsTypeAndSigma) {
  struct Case {
    FilterKernel::FilterType type;
    float sigma;
    unsigned taps;
    std::vector<float> expected;  // approximate taps, left to right; empty: not checked
  };
  // The lengths are odd, so there is a centre tap, and 71 is the longest. Sigmas that would ask
  // for more, or for no usable number, end there for the block type.
  const Case cases[] = {
      {FilterKernel::eGauss, 0.5f, 3, {0.11f, 0.79f, 0.11f}},
      {FilterKernel::eGauss, 1.0f, 7, {}},
      {FilterKernel::eGauss, 2.0f, 13, {}},
      {FilterKernel::eGauss, 3.0f, 17, {}},
      {FilterKernel::eGauss, 20.0f, 71, {}},
      {FilterKernel::eDGauss, 0.8f, 7, {0.002f, 0.08f, 0.42f, 0.0f, -0.42f, -0.08f, -0.002f}},
      {FilterKernel::eDGauss, 1.0f, 7, {0.02f, 0.15f, 0.33f, 0.0f, -0.33f, -0.15f, -0.02f}},
      {FilterKernel::eBlock, 0.7f, 3, {1 / 3.0f, 1 / 3.0f, 1 / 3.0f}},
      {FilterKernel::eBlock, 1.5f, 5, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}},
      {FilterKernel::eBlock, 100.0f, 71, {}},
      {FilterKernel::eBlock, -3.0f, 71, {}},  // a negative length is limited like a long one
      {FilterKernel::eBlock, 1e20f, 71, {}},  // beyond the integers
      {FilterKernel::eBlock, NAN, 71, {}},
      {FilterKernel::eGauss, 0.0f, 1, {1.0f}},
      {FilterKernel::eDGauss, 0.0f, 1, {1.0f}},
      {FilterKernel::eBlock, 0.0f, 1, {1.0f}},
  };
  for (const Case& c : cases) {
    FilterKernel k(c.type, c.sigma);
    const auto& taps = k.GetKernel();
    // Must stop the test on a mismatch, because the checks below index the taps by the expected
    // length.
    ASSERT_EQ(k.GetKernelSize(), c.taps) << "type " << c.type << " sigma " << c.sigma;
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_NEAR(taps[i], c.expected[i], 0.006)
          << "type " << c.type << " sigma " << c.sigma << " tap " << i;
    // Sigma 0 has a single tap, which is both centre and edge and so cannot be greater than
    // itself.
    if (c.type == FilterKernel::eGauss && c.sigma > 0) {
      EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-5) << "sigma " << c.sigma;
      EXPECT_GT(taps[c.taps / 2], taps[0]);
    }
    if (c.type == FilterKernel::eDGauss && c.sigma > 0) {
      EXPECT_NEAR(abs_sum(taps), 1.0f, 1e-5f) << "sigma " << c.sigma;
      EXPECT_GT(taps[0], 0.0f) << "left taps positive";  // rising values answer positively
    }
  }
  EXPECT_NEAR(FilterKernel(FilterKernel::eGauss, 1.0f).GetKernel()[3], 0.4f, 0.01f);
  EXPECT_FLOAT_EQ(FilterKernel(FilterKernel::eBlock, 100.0f).GetKernel()[70], 1.0f / 71);
}

TEST(FilterKernel, TinyDerivativeSigmaKeepsTheCentreTap) {
  for (float sigma : {0.27f, 0.2f, 0.05f, 1e-30f}) {
    // Created before the kernel because the constructor itself logs, and anew for each sigma so
    // that each has to report.
    CapturedLog log;
    FilterKernel k(FilterKernel::eDGauss, sigma);
    EXPECT_EQ(k.GetKernelSize(), 1u) << "sigma " << sigma;
    EXPECT_GE(log.Count("failed (coeff. are null)"), 1) << "sigma " << sigma;
  }
  // Just above the limit the kernel is a central difference.
  FilterKernel k(FilterKernel::eDGauss, 0.3f);
  // With only one tap on either side, dividing by the sum of magnitudes gives one half for any
  // sigma.
  ASSERT_EQ(k.GetKernelSize(), 3u);
  EXPECT_FLOAT_EQ(k.GetKernel()[0], 0.5f);
  EXPECT_FLOAT_EQ(k.GetKernel()[2], -0.5f);
  // A vanishing Gauss sigma is the identity, not 0 / 0.
  FilterKernel g(FilterKernel::eGauss, 1e-30f);
  ASSERT_EQ(g.GetKernelSize(), 1u);
  EXPECT_EQ(g.GetKernel()[0], 1.0f);
}

TEST(FilterKernel, UnknownTypeLeavesAnEmptyKernel) {
  CapturedLog log;
  FilterKernel k;
  // The kernel starts with five taps, so a size of 0 shows that the old ones are not kept.
  k.SetStandardDeviation(static_cast<FilterKernel::FilterType>(3), 1.0f);
  EXPECT_EQ(k.GetKernelSize(), 0u);
  EXPECT_EQ(log.Count("unknown filter type 3"), 1) << log.All();
}

TEST(FilterKernel, SettersRebuildOnlyOnChange) {
  FilterKernel k;
  // 0.3 lies between the centre tap, 0.57, and its neighbours, 0.21.
  k.CutOff(0.3f);  // trims to the centre tap; a rebuild would bring back five taps
  ASSERT_EQ(k.GetKernelSize(), 1u);
  k.SetGaussSigma(0.7f);
  k.SetStandardDeviation(FilterKernel::eGauss, 0.7f);
  EXPECT_EQ(k.GetKernelSize(), 1u);
  k.SetStandardDeviation(FilterKernel::eDGauss, 0.8f);
  EXPECT_EQ(k.GetKernelSize(), 7u);
  EXPECT_GT(k.GetKernel()[0], 0.0f);
  k.SetGaussSigma(1.0f);  // keeps the derivative type
  EXPECT_EQ(k.GetFilterType(), FilterKernel::eDGauss);
  EXPECT_NEAR(k.GetKernel()[2], 0.33f, 0.005f);
  // NaN compares unequal even to itself, so a test for a changed sigma cannot filter it out.
  k.SetGaussSigma(NAN);  // a NaN always rebuilds, and leaves a kernel, not a hang
  EXPECT_TRUE(std::isnan(k.GetGaussSigma()));
  EXPECT_EQ(k.GetKernelSize(), 1u);
}

}  // namespace
