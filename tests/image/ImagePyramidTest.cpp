/*
 * Checks an image pyramid from the outside: AllocLevels fixes the level sizes and Gauss kernels,
 * the caller fills level 0, and ComputeLevels then derives each further level from the one before
 * it. Sizes, kernels and pixels are read back and compared with fixed numbers or with a
 * FilterImage job run here. Where messages matter, a CapturedLog is created before the calls so
 * that its counts cover them.
 */
#include "image/ImagePyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "image/CapturedLog.h"
#include "image/FilterImage.h"

namespace {

// Gives width and height of each level in turn, so one vector comparison checks the number of
// levels along with their sizes.
std::vector<unsigned> shape(const ImagePyramid& p) {
  std::vector<unsigned> sizes;
  for (unsigned i = 0; i < p.GetNumberOfLevels(); ++i) {
    sizes.push_back(p.GetCPicture(i)->GetNx());
    sizes.push_back(p.GetCPicture(i)->GetNy());
  }
  return sizes;
}

TEST(ImagePyramid, LevelsShrinkByTheFactors) {
  struct Case {
    unsigned w, h, n, fx, fy;
    std::vector<unsigned> sizes;
    float sigma_x, sigma_y;
  };
  // Each level is the previous one divided by the factor and truncated: 101 / 3 = 33, 33 / 3 = 11,
  // and 75 / 2 = 37, 37 / 2 = 18. The expected sigma is 0.9 times the factor.
  const Case cases[] = {
      {640, 480, 4, 2, 2, {640, 480, 320, 240, 160, 120, 80, 60}, 1.8f, 1.8f},
      {101, 75, 3, 3, 2, {101, 75, 33, 37, 11, 18}, 0.9f * 3, 1.8f},  // in single precision
      {5, 3, 4, 2, 2, {5, 3, 2, 1, 1, 0, 0, 0}, 1.8f, 1.8f},
  };
  for (const Case& c : cases) {
    ImagePyramid p;
    p.AllocLevels(c.w, c.h, c.n, c.fx, c.fy);
    EXPECT_EQ(shape(p), c.sizes) << c.w << "x" << c.h;
    EXPECT_EQ(p.GetKernelX().GetGaussSigma(), c.sigma_x);
    EXPECT_EQ(p.GetKernelY().GetGaussSigma(), c.sigma_y);
    p.ComputeLevels();  // zero-sized levels are simply empty
  }
}

TEST(ImagePyramid, BadFactorKeepsThePreviousOne) {
  // 0 and 33 lie just outside the accepted range. The good y factor is still taken, so the heights
  // go 64, 16, 4.
  for (unsigned bad : {0u, 33u}) {
    CapturedLog log;
    ImagePyramid p;
    p.AllocLevels(64, 64, 3, bad, 4);
    EXPECT_EQ(p.GetFactorX(), 2u);
    EXPECT_EQ(p.GetFactorY(), 4u);
    EXPECT_EQ(shape(p), (std::vector<unsigned>{64, 64, 32, 16, 16, 4}));
    EXPECT_EQ(log.Count("bad subsampling factor x: " + std::to_string(bad) +
                        ", must be in the range [1..32], keep old value: 2"),
              1)
        << log.All();
  }
}

TEST(ImagePyramid, SameShapeKeepsTheLevels) {
  ImagePyramid p;
  p.AllocLevels(40, 30, 3, 2, 2);
  p.GetCPicture(2)->Fill(3.0f);
  const float* data = p.GetCPicture(2)->GetMap(0).GetData();
  p.AllocLevels(40, 30, 3, 2, 2);
  // An unchanged address and the surviving 3.0 in the last pixel of the 10 x 7 level show that a
  // repeated call neither reallocates nor clears.
  EXPECT_EQ(p.GetCPicture(2)->GetMap(0).GetData(), data);
  EXPECT_EQ(p.GetCPicture(2)->GetElementQ(9, 6, 0), 3.0f);
  p.AllocLevels(40, 30, 2, 2, 2);
  EXPECT_EQ(p.GetNumberOfLevels(), 2u);
}

TEST(ImagePyramid, LevelsAreFilteredAndSubsampledFromTheLevelBefore) {
  ImagePyramid p;
  p.AllocLevels(70, 50, 3, 2, 2);
  Array<float, 1u>& base = *p.GetCPicture(0);
  for (unsigned y = 0; y < 50; ++y)
    for (unsigned x = 0; x < 70; ++x)
      base.SetElementQ(static_cast<float>((x * 7 + y * 13) % 31), x, y, 0);
  p.ComputeLevels();
  // Level i is the filter job of level i - 1 with the pyramid's kernels and factors.
  Array<float, 1u> expected;
  for (unsigned level = 1; level < 3; ++level) {
    // The source is the pyramid's own previous level, so each level is checked by itself and an
    // error does not carry over into the next comparison.
    const Array<float, 1u>& src = *p.GetCPicture(level - 1);
    const Array<float, 1u>& got = *p.GetCPicture(level);
    expected.Resize(got.GetNx(), got.GetNy());
    FilterImage filter;
    filter.AddFilterJob(FilterImage::FilterJob(expected.GetMap(0), src.GetMap(0), 0, 0,
                                               p.GetKernelX(), p.GetKernelY(), 2, 2));
    filter.Execute();
    for (unsigned y = 0; y < got.GetNy(); ++y)
      for (unsigned x = 0; x < got.GetNx(); ++x)
        ASSERT_EQ(got.GetElementQ(x, y, 0), expected.GetElementQ(x, y, 0))
            << "level " << level << " at " << x << "," << y;
  }
  // A constant image stays constant (the Gauss taps sum to 1).
  base.Fill(10.0f);
  p.ComputeLevels();
  EXPECT_NEAR(p.GetCPicture(2)->GetElementQ(8, 6, 0), 10.0f, 1e-4f);
}

TEST(ImagePyramid, UnallocatableLevelsAreReportedNotThrown) {
  CapturedLog log;
  ImagePyramid p;
  p.AllocLevels(0xffffffffu, 0xffffffffu, 2, 2, 2);
  // A failed allocation leaves no levels, yet the same object can be allocated again with a
  // smaller size.
  EXPECT_EQ(p.GetNumberOfLevels(), 0u);
  EXPECT_EQ(log.Count("memory allocation failed"), 1) << log.All();
  p.AllocLevels(8, 8, 2, 2, 2);
  EXPECT_EQ(p.GetNumberOfLevels(), 2u);
}

TEST(ImagePyramid, ReportsMissingLevels) {
  CapturedLog log;
  ImagePyramid p;
  p.ComputeLevels();
  EXPECT_EQ(log.Count("call AllocLevels first"), 1) << log.All();
  p.AllocLevels(16, 16, 1, 2, 2);
  p.ComputeLevels();  // one level: nothing to do, nothing said
  p.AllocLevels(16, 16, 3, 2, 2);
  // Index 3 is one past the last of three levels.
  EXPECT_EQ(p.GetCPicture(3), nullptr);
  EXPECT_EQ(log.Count("level 3 out of range"), 1) << log.All();
  // Two lines in total prove that ComputeLevels on a single level logged nothing.
  EXPECT_EQ(log.Lines().size(), 2u) << log.All();
}

TEST(ImagePyramid, SameSizeComparesEveryLevel) {
  CapturedLog log;
  ImagePyramid a, b, c, empty1, empty2;
  a.AllocLevels(64, 48, 3, 2, 2);
  b.AllocLevels(64, 48, 4, 2, 2);
  c.AllocLevels(64, 48, 3, 2, 3);
  EXPECT_FALSE(a.HasSameSize(b));
  EXPECT_EQ(log.Lines().size(), 0u) << log.All();
  EXPECT_FALSE(a.HasSameSize(c));
  // Level 0 agrees; at level 1 the y factors give 48 / 2 = 24 against 48 / 3 = 16.
  EXPECT_EQ(log.Count("level 1 have different image sizes: (32x24x1) - (32x16x1)"), 1) << log.All();
  EXPECT_TRUE(empty1.HasSameSize(empty2));
  ImagePyramid a2;
  a2.AllocLevels(64, 48, 3, 2, 2);
  EXPECT_TRUE(a.HasSameSize(a2));
  a2.SetName("frame.png");
  a2.SetIndex(7);
  EXPECT_STREQ(a2.GetName(), "frame.png");
  EXPECT_EQ(a2.GetIndex(), 7);
  EXPECT_EQ(a.GetIndex(), -1);
}

}  // namespace
