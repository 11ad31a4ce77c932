/*
 * Checks the estimation of radial distortion from a pair of cameras related by a homography. Each
 * scene comes from radial_pair::make with chosen lenses; Optimize then writes the coefficients
 * into the two cameras it is given. Because the number of homography fits is not returned, the
 * tests capture the log and count the settings lines with passes(). The remaining tests cover
 * which coefficients are freed and how estimates beyond a bound are treated.
 */
#include "calib/CameraEstimatorRadDistHMatrix.h"

#include <gtest/gtest.h>

#include <string>

#include "model/LogCapture.h"
#include "robust/RadialPair.h"

namespace {

// Sets angles and no offset: views that differ by a rotation alone are related by a homography
// whatever the depth of the points.
motion_pair::Motion turn() {
  motion_pair::Motion m;
  m.pan = 0.12;
  m.tilt = 0.06;
  m.roll = -0.04;
  return m;
}

// The homography estimator's settings lines, one per pass.
std::vector<std::string> passes(const LogCapture& log) {
  const std::string head = "Debug: EstimatorHMatrix::Optimize: settings: ";
  std::vector<std::string> found;
  // Keeps what follows the prefix, so a caller can count the passes or compare the flags of each
  // one.
  for (const std::string& line : log.lines)
    if (line.compare(0, head.size(), head) == 0) found.push_back(line.substr(head.size()));
  return found;
}

TEST(CameraEstimatorRadDistHMatrix, NullCameraIsRefused) {
  two_view::Scene s = radial_pair::make(turn(), {}, {}, 20, 0.0);
  CameraEstimatorRadDistHMatrix e;
  LogCapture log;
  EXPECT_FALSE(e.Optimize(&s.camera0, nullptr, s.correspondences));
  EXPECT_FALSE(e.Optimize(nullptr, &s.camera1, s.correspondences));
  EXPECT_TRUE(log.Has("Warning: one of the input cameras == NULL"));
  // No settings line means that the refusal came before a homography fit was started.
  EXPECT_TRUE(passes(log).empty());
}

TEST(CameraEstimatorRadDistHMatrix, RecoversK3ThenK3AndK5OfAnExactPair) {
  struct Case {
    radial_pair::Lens lens;
    bool k5;
    size_t passes;
  };
  for (const Case& c : {Case{{1.2e-3, 0.0}, false, 1}, Case{{1.2e-3, 3e-5}, true, 3}}) {
    two_view::Scene s = radial_pair::make(turn(), c.lens, c.lens, 150, 0.0);
    CameraEstimatorRadDistHMatrix e;
    // Freeing k5 as well raises the expected number of passes from one to three.
    e.GetModelHMatrixParameter().m_k5_0 = e.GetModelHMatrixParameter().m_k5_1 = c.k5;
    LogCapture log;
    ASSERT_TRUE(
        e.Optimize(&s.camera0, &s.camera1, FeatureCorrespondenceIterator(*s.frame1, 1, true)))
        << c.k5;
    EXPECT_EQ(passes(log).size(), c.passes) << c.k5;
    for (const PerspectiveCamera* camera : {&s.camera0, &s.camera1}) {
      EXPECT_NEAR(camera->RadialDistortionK3(), c.lens.k3, 1e-6 * c.lens.k3) << c.k5;
      // The first case has k5 = 0, where a purely relative tolerance would be zero; the added
      // 1e-15 leaves room for rounding.
      EXPECT_NEAR(camera->RadialDistortionK5(), c.lens.k5, 1e-6 * c.lens.k5 + 1e-15) << c.k5;
    }
  }
}

TEST(CameraEstimatorRadDistHMatrix, PassesFollowTheFlags) {
  two_view::Scene s = radial_pair::make(turn(), {1e-3, 0.0}, {1e-3, 0.0}, 80, 0.0);
  s.camera0.SetRadialDistortion(4e-4, 1e-6, PerspectiveCamera::RD_DIM_PIXEL, RD_Factor_Poly3);
  CameraEstimatorRadDistHMatrix e;
  ModelHMatrix::Parameter& flags = e.GetModelHMatrixParameter();
  // With the k3 flags off and the k5 flags printed as false below, no coefficient is free: one
  // pass still runs and the cameras must keep their values exactly.
  flags.m_k3_0 = flags.m_k3_1 = false;
  LogCapture log;
  // A unit other than mm is only reported.
  EXPECT_TRUE(e.Optimize(&s.camera0, &s.camera1, s.correspondences));
  EXPECT_TRUE(log.Has("Warning: dimension of radial distortion not in mm"));
  ASSERT_EQ(passes(log),
            std::vector<std::string>{"variant k3 k5, dist. meas. type=SymmetricError\n\t\tk3_0="
                                     "false, k3_1=false, k5_0=false, k5_1=false\n"});
  EXPECT_EQ(s.camera0.RadialDistortionK3(), 4e-4);
  EXPECT_EQ(s.camera0.RadialDistortionK5(), 1e-6);
  EXPECT_EQ(s.camera0.RdDim(), PerspectiveCamera::RD_DIM_PIXEL);
  EXPECT_EQ(s.camera1.RadialDistortionK3(), 0.0);
}

TEST(CameraEstimatorRadDistHMatrix, LimitSetsBackCoefficientsBeyondTheBound) {
  // 0.01 mm pixels: bound3 = 1e-5 / 1e-4 = 0.1 mm^-2 for both cameras, though the second
  // camera's own 0.005 mm pixels would allow 0.4. Both lenses have k3 = 0.2 mm^-2.
  const radial_pair::Lens lens{0.2, 0.0};
  two_view::Scene s = radial_pair::make(turn(), lens, lens, 100, 0.0, 0.25, 0.005);
  s.camera0.SetRadialDistortion(0.0, 0.0, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly5);
  CameraEstimatorRadDistHMatrix e;
  e.GetParameter().m_limit = true;
  LogCapture log;
  EXPECT_TRUE(e.Optimize(&s.camera0, &s.camera1, s.correspondences));
  // An estimate beyond the bound falls back to 0, not to the bound: about 0.2 is found, 0.1 is
  // allowed, 0 is stored.
  EXPECT_EQ(s.camera0.RadialDistortionK3(), 0.0);
  EXPECT_EQ(s.camera1.RadialDistortionK3(), 0.0);
  EXPECT_EQ(s.camera0.RadialDistortionFactorFunction(), RD_Factor_Poly5);
  const std::string tail =
      " to 0.000000e+00 (abs. max. 1.000000e-01 [mm^-2] 1.000000e-05 [pel^-2]) !";
  int limited = 0;
  for (const std::string& line : log.lines)
    for (const char* which : {"first", "second"}) {
      const std::string head =
          std::string("Debug: CameraEstimatorRadDistHMatrix::Optimize: limit ") + which +
          " K3 from 2.0000";
      // The digits after 2.0000 depend on the fit, so head and tail are matched separately. The
      // length test comes first because line.size() - tail.size() would wrap around for a shorter
      // line.
      if (line.compare(0, head.size(), head) == 0 && line.size() > tail.size() &&
          line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        ++limited;
    }
  EXPECT_EQ(limited, 2);
}

TEST(CameraEstimatorRadDistHMatrix, ValueEqualToItsBoundStays) {
  // Pixels of 2^-7 mm make the conversion exact: the bound is the estimate itself.
  const radial_pair::Lens lens{1e-3, 0.0};
  const double pixel = 0.0078125;
  two_view::Scene first = radial_pair::make(turn(), lens, lens, 80, 0.0, 1.0, pixel);
  // The bound is converted with the first camera's pixels, so that camera needs the power-of-two
  // pixel size too.
  first.camera0.SetPixelSize(pixel, pixel);
  // Copied before the first fit, so that both estimators start from the same cameras.
  two_view::Scene second = first;
  CameraEstimatorRadDistHMatrix free;
  ASSERT_TRUE(free.Optimize(&first.camera0, &first.camera1, first.correspondences));
  const double k3 = first.camera0.RadialDistortionK3();
  CameraEstimatorRadDistHMatrix limited;
  limited.GetParameter().m_limit = true;
  // The bound is given per squared pixel and k3 per squared mm, hence the factor pixel * pixel =
  // 2^-14. It changes only the exponent, so converting back returns k3 to the last bit.
  limited.GetParameter().m_abs_max_k3 = k3 * pixel * pixel;
  ASSERT_TRUE(limited.Optimize(&second.camera0, &second.camera1, second.correspondences));
  // Only a value strictly above the bound may be set back; a comparison that included equality
  // would give 0 here.
  EXPECT_EQ(second.camera0.RadialDistortionK3(), k3);
}

}  // namespace
