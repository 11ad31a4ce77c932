/*
 * Builds the grey and gradient pyramids of small synthetic frames with ComputePyramid and compares
 * their pixels with the frame's own luminance. A test that needs other settings calls SetSettings,
 * Reset and Init in that order before it fills a slot. Expected pixels come from GetLumPicture,
 * either directly or after a second run of the same smoothing, and UnlockLumData follows once they
 * have been read.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "feature/OpticalFlowFixture.h"
#include "image/FilterImage.h"
#include "model/LogCapture.h"

namespace {

// Everything else stays at its default. Sigma 0 turns the low pass off, and the range sets the
// depth: 15 gives two levels, 4 gives one.
FeatureCorrelatorOpticalFlow::Settings settings_with(float sigma, unsigned range) {
  FeatureCorrelatorOpticalFlow::Settings s;
  s.m_image_filter_sigma = sigma;
  s.m_search_range = range;
  return s;
}

}  // namespace

TEST(OpticalFlowPyramid, RefusesABadSlotAndAFrameWithoutImage) {
  FrameFixture fixture({squares(96, 80)});
  FeatureCorrelatorOpticalFlow c;
  LogCapture log;
  EXPECT_FALSE(c.ComputePyramid(*fixture.frames[0], 2));
  EXPECT_TRUE(log.Has("Warning: bad index of pyramid buffer 2 !"));

  ASSERT_TRUE(c.ComputePyramid(*fixture.frames[0], 0));
  // This reference stays bound to slot 0 through the later calls, so the checks at the end see
  // whatever a refused build left there.
  const ImagePyramid& grey = *c.GetImagePyramid(0);
  EXPECT_EQ(grey.GetIndex(), 0);
  EXPECT_EQ(std::string(grey.GetName()), fixture.frames[0]->GetFileName());
  // The unnamed frame below shows the same image 0, so this pixel must survive that rebuild as
  // well as the refused one.
  const float probe = grey.GetCPicture(0)->GetElementQ(40, 40, 0);

  // A frame without file name builds normally; the pyramid keeps the name it had.
  const auto unnamed = make_frame(&fixture.manager, 0);
  ASSERT_TRUE(c.ComputePyramid(*unnamed, 0));
  EXPECT_EQ(std::string(grey.GetName()), fixture.frames[0]->GetFileName());

  // The refused frame has index 5, so a partly updated slot would show in the index as well as in
  // the pixel.
  CameraTrackingManager empty;  // its cache has no images
  const auto lost = make_frame(&empty, 5);
  EXPECT_FALSE(c.ComputePyramid(*lost, 0));
  EXPECT_EQ(grey.GetIndex(), 0);
  EXPECT_EQ(grey.GetCPicture(0)->GetNx(), 96u);
  EXPECT_EQ(grey.GetCPicture(0)->GetElementQ(40, 40, 0), probe);
}

// The ramp ends at 40 + 3 * 60 = 220, which still fits into eight bits without clipping.
TEST(OpticalFlowPyramid, LevelZeroHoldsTheLuminanceAndTheGradientsPointUphill) {
  // A width that is no multiple of 8; a ramp rising to the right, constant down the columns.
  FrameFixture fixture({GreyImage(61, 40, [](int x, int) { return 40 + 3 * x; })});
  FeatureCorrelatorOpticalFlow c;
  c.SetSettings(settings_with(0.0f, 15));
  // Reset makes the pending record the active one; Init then has to derive the levels from it.
  c.Reset();
  c.Init();
  LogCapture log;
  ASSERT_TRUE(c.ComputePyramid(*fixture.frames[0], 1));
  EXPECT_TRUE(has_line_ending(log, "ComputePyramid: skip low pass"));

  const FeatureImage& frame = *fixture.frames[0];
  const CPicture<const unsigned char>* lum = frame.GetLumPicture();
  ASSERT_NE(lum, nullptr);
  // Exact equality holds only because sigma 0 skips the smoothing.
  const Array<float, 1u>& level0 = *c.GetImagePyramid(1)->GetCPicture(0);
  for (unsigned y = 0; y < 40; ++y)
    for (unsigned x = 0; x < 61; ++x)
      ASSERT_EQ(level0.GetElementQ(x, y, 0), static_cast<float>(*lum->GetElementPtr(x, y, 0)))
          << x << "," << y;
  frame.UnlockLumData();

  ASSERT_EQ(c.GetGradXPyramid(1)->GetNumberOfLevels(), 2u);
  for (unsigned level = 0; level < 2; ++level) {
    const Array<float, 1u>& gx = *c.GetGradXPyramid(1)->GetCPicture(level);
    const Array<float, 1u>& gy = *c.GetGradYPyramid(1)->GetCPicture(level);
    // The centre, (30, 20) on level 0, keeps the gradient kernel clear of the borders, where
    // samples outside the picture would disturb the slope.
    const unsigned cx = gx.GetNx() / 2, cy = gx.GetNy() / 2;
    EXPECT_GT(gx.GetElementQ(cx, cy, 0), 0.0f) << level;
    EXPECT_NEAR(gy.GetElementQ(cx, cy, 0), 0.0f, 1e-4f) << level;
  }
}

TEST(OpticalFlowPyramid, OneLevelAndSmoothing) {
  FrameFixture fixture({squares(96, 80)});
  FeatureCorrelatorOpticalFlow c;
  c.SetSettings(settings_with(0.7f, 4));  // search range 4: one level
  c.Reset();
  c.Init();
  LogCapture log;
  ASSERT_TRUE(c.ComputePyramid(*fixture.frames[0], 0));
  EXPECT_TRUE(has_line_ending(log, "filter image gauss sigma 0.700000, kernel size 5"));
  EXPECT_EQ(c.GetImagePyramid(0)->GetNumberOfLevels(), 1u);
  EXPECT_EQ(c.GetGradXPyramid(0)->GetNumberOfLevels(), 1u);
  // Level 0 is the luminance under the Gauss kernel along the lines and down the columns.
  const FeatureImage& frame = *fixture.frames[0];
  const CPicture<const unsigned char>* lum = frame.GetLumPicture();
  ASSERT_NE(lum, nullptr);
  Array<float, 1u> expected(96, 80);
  for (unsigned y = 0; y < 80; ++y)
    for (unsigned x = 0; x < 96; ++x) expected.SetElementQ(*lum->GetElementPtr(x, y, 0), x, y, 0);
  frame.UnlockLumData();
  FilterImage filter;
  // Source and destination are the same map, so the filter works in place. Taking the kernel from
  // the correlator itself allows the comparison below to be exact.
  filter.AddFilterJob(FilterImage::FilterJob(expected.GetMap(0), expected.GetMap(0), 0, 0,
                                             c.GetSmoothKernel(), c.GetSmoothKernel(), 1, 1));
  filter.Execute();
  const Array<float, 1u>& level0 = *c.GetImagePyramid(0)->GetCPicture(0);
  for (unsigned y = 0; y < 80; ++y)
    for (unsigned x = 0; x < 96; ++x)
      ASSERT_EQ(level0.GetElementQ(x, y, 0), expected.GetElementQ(x, y, 0)) << x << "," << y;
  // The step from 30 to 220 at a square's left side is no longer sharp.
  EXPECT_GT(level0.GetElementQ(30, 35, 0), 30.0f);
  EXPECT_LT(level0.GetElementQ(30, 35, 0), 220.0f);
}
