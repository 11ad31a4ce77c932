/*
 * Checks the fit of pan, tilt, roll and zoom between two views, and how the resulting camera is
 * put together. The estimator takes an init, a current and a preset camera, then the
 * correspondences, and Run fits the four parameters and fills the result from all three cameras. A
 * pair without motion makes the fit trivial, so the origin of each property can be seen. Pairs
 * with known motion then test accuracy, first without noise and then against the optimiser's own
 * covariance. Failures are reported in two ways, by a false return or by an exception.
 */
#include "calib/CameraEstimatorPTRZ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calib/CalibFixture.h"
#include "calib/CameraOperations.h"
#include "image/RadialDistortion.h"
#include "model/LogCapture.h"
#include "robust/MotionPair.h"

namespace {

using EstimatorPTRZ = CameraEstimatorPTRZ<OptimizerLM_PTRZ>;

// The tolerance applies to each component. With 0.0 the two vectors must be equal, which the
// failure test uses to show that nothing was written.
void expect_same_vector(const vm::Vector3& a, const vm::Vector3& b, double tolerance,
                        const char* what) {
  for (unsigned k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], tolerance) << what << " " << k;
}

// Three different cameras, so that every property of the result shows where it came from.
struct ThreeCameras {
  ThreeCameras() {
    Intrinsics in;
    in.width = 640;
    in.height = 480;
    in.focal_mm = 6.0;
    init = make_camera(pan_tilt_roll(0.4, 0.1, -0.2), vm::Vector3(1, 2, 3), in);
    Intrinsics cur;
    cur.focal_mm = 12.0;
    current = make_camera(pan_tilt_roll(-0.3, 0.25, 0.1), vm::Vector3(-4, 5, 6), cur);
    Intrinsics pre;
    pre.psx = 0.005;
    pre.psy = 0.006;
    pre.cx = 3.0;
    pre.cy = -2.0;
    pre.width = 800;
    pre.height = 600;
    preset = make_camera(pan_tilt_roll(1.0, 0, 0), vm::Vector3(7, 8, 9), pre);
    // Replaces the distortion set by make_camera, so that preset is the one camera with non-zero
    // coefficients.
    preset.SetRadialDistortion(1e-3, 2e-6, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly5);
  }
  PerspectiveCamera init, current, preset;
};

// A frame pair whose second points repeat the first ones: the fit is exactly (0, 0, 0, 1).
two_view::Scene still_pair() {
  motion_pair::Motion still;
  return motion_pair::make_pair(still, 30, 0.0, 0.0, 3);
}

TEST(CameraEstimatorPTRZ, ZeroFitCombinesTheThreeCameras) {
  const ThreeCameras c;
  const two_view::Scene s = still_pair();
  EstimatorPTRZ e;
  e.SetInitCamera(c.init);
  e.SetCurrentCamera(c.current);
  e.SetPresetCamera(c.preset);
  e.SetCorrespondences(FeatureCorrespondenceIterator(*s.frame1, 1, true), nullptr, nullptr);
  PerspectiveCamera result;
  ASSERT_TRUE(e.Run(&result));
  const FitResult fit = fit_result(e.GetOptimizer());
  // The order is pan, tilt, roll, zoom. Exact equality is possible because the fit already starts
  // at its solution and has nothing to correct.
  EXPECT_EQ(fit.p, (std::vector<double>{0, 0, 0, 1}));
  EXPECT_EQ(fit.n, 30u);
  // The count is in pairs, not coordinates, so the mean is the squared error per pair.
  EXPECT_EQ(e.GetMSE(false), fit.chisq / 30);

  // Turning by zero and zooming by 1 leaves the current camera's axes and its 12 mm focal length
  // as they were.
  expect_same_vector(result.A(), c.current.A(), 1e-12, "A");
  expect_same_vector(result.H0(), c.current.H0(), 1e-12, "H0");
  expect_same_vector(result.V0(), c.current.V0(), 1e-12, "V0");
  EXPECT_NEAR(result.FocalLength(), 12.0, 1e-12);
  // Position and image size are those of init, not of current, whose centre is (-4, 5, 6) and
  // whose width is 1920.
  expect_same_vector(result.C(), c.init.C(), 1e-12, "C");
  EXPECT_EQ(result.Width(), 640u);
  EXPECT_EQ(result.Height(), 480u);
  // Pixel sizes, distortion coefficients and principal point are taken from preset. Its Poly5
  // factor function is not: the result reports Poly3 while still carrying the K5 value.
  EXPECT_EQ(result.PixelSizeX(), 0.005);
  EXPECT_EQ(result.PixelSizeY(), 0.006);
  EXPECT_EQ(result.RadialDistortionK3(), 1e-3);
  EXPECT_EQ(result.RadialDistortionK5(), 2e-6);
  EXPECT_EQ(result.RadialDistortionFactorFunction(), RD_Factor_Poly3);
  EXPECT_NEAR(result.CenterPointX(), 3.0, 1e-12);
  EXPECT_NEAR(result.CenterPointY(), -2.0, 1e-12);
}

TEST(CameraEstimatorPTRZ, NullCameraMeansTheCurrentCamera) {
  const two_view::Scene s = still_pair();
  PerspectiveCamera current = s.camera0, second = s.camera0;
  current.SetPixelSize(0.02, 0.02);
  current.SetFocalLength(14.0);
  second.SetPixelSize(0.03, 0.03);
  EstimatorPTRZ e;
  e.SetCurrentCamera(current);
  e.SetCorrespondences(FeatureCorrespondenceIterator(*s.frame1, 1, true), nullptr, &second);
  const ModelPTRZData& data = e.GetOptimizer().GetModelData();
  // Read before any run: the current camera takes the place of the null one as soon as the
  // correspondences are set, and its focal length enters the data at that point.
  EXPECT_NEAR(data.GetFocalLength(), 14.0, 1e-12);
  ASSERT_EQ(data.GetNumberOfMeasurePoints(), 30u);
  // Equal pixel positions: the two sides differ by the ratio of their pixel sizes.
  const CorrElement& el = data.GetMeasurements()[0];
  // The coordinates are pixel positions times pixel size, so the ratio is 0.03 / 0.02 = 1.5.
  EXPECT_NEAR(el.x2 / el.x1, 1.5, 1e-12);
}

TEST(CameraEstimatorPTRZ, TakesNoListAndReportsFailures) {
  const two_view::Scene s = still_pair();
  EstimatorPTRZ e;
  e.SetCorrespondences(FeatureCorrespondenceIterator(*s.frame1, 1, true), nullptr, nullptr);
  {
    LogCapture log;
    e.SetCorrespondences(s.correspondences, nullptr, nullptr);
    EXPECT_TRUE(
        log.Has("Warning: parameter: t_ListFCorr, does nothing, method has to be "
                "reimplemented in the derived class !"));
    // The refused list does not clear what the iterator form delivered earlier.
    EXPECT_EQ(e.GetOptimizer().GetModelData().GetNumberOfMeasurePoints(), 30u);
  }
  // The iteration limit comes first: the result stays as it was.
  e.GetOptimizer().GetParameters().m_nMaxIterations = 0;
  // A pose unlike that of a default camera, so that any write to the result would show.
  const PerspectiveCamera untouched = make_camera(pan_tilt_roll(0.3, 0, 0), vm::Vector3(1, 1, 1));
  PerspectiveCamera result = untouched;
  {
    LogCapture log;
    EXPECT_FALSE(e.Run(&result));
    // The log drops "CameraEstimatorPTRZ::Run " as the text's class and method.
    EXPECT_TRUE(log.Has("Always: failed !"));
  }
  expect_same_vector(result.A(), untouched.A(), 0.0, "A");
  expect_same_vector(result.C(), untouched.C(), 0.0, "C");
  EXPECT_EQ(e.GetMSE(false), 1e32);
  EXPECT_FALSE(e.Run(nullptr));

  EstimatorPTRZ empty;  // no elements: the optimiser's text passes through
  // Without elements the optimiser throws a plain C string and Run does not catch it, so a caller
  // must be ready for const char* as well as for false.
  EXPECT_THROW(empty.Run(&result), const char*);
}

// A 200-point pair turned and zoomed by known amounts; camera 0 is the current and init camera.
struct TurnFit {
  explicit TurnFit(double noise) {
    m.pan = 0.12;
    m.tilt = -0.07;
    m.roll = 0.2;
    m.zoom = 1.15;
    s = motion_pair::make_pair(m, 200, noise, 0.0, 21);
    e.SetInitCamera(s.camera0);
    // Has to come before SetCorrespondences, where the null first camera is replaced by the
    // current one.
    e.SetCurrentCamera(s.camera0);
    e.SetPresetCamera(s.camera1);
    e.SetCorrespondences(FeatureCorrespondenceIterator(*s.frame1, 1, true), nullptr, &s.camera1);
    ok = e.Run(&result);
    // Copied once Run is over, since it holds the optimiser's last result.
    fit = fit_result(e.GetOptimizer());
  }
  motion_pair::Motion m;
  two_view::Scene s;
  EstimatorPTRZ e;
  PerspectiveCamera result;
  bool ok;
  FitResult fit;
};

TEST(CameraEstimatorPTRZ, RecoversAnExactTurnAndZoom) {
  TurnFit f(0.0);
  ASSERT_TRUE(f.ok);
  // Listed in the order of the fitted parameters, so that index k means the same in both.
  const double truth[4] = {f.m.pan, f.m.tilt, f.m.roll, f.m.zoom};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(f.fit.p[k], truth[k], 1e-9) << k;
  expect_same_vector(f.result.A(), f.s.camera1.A(), 1e-9, "A");
  expect_same_vector(f.result.H0(), f.s.camera1.H0(), 1e-9, "H0");
  EXPECT_NEAR(f.result.FocalLength(), f.s.camera1.FocalLength(), 1e-8);
  EXPECT_LT(f.e.GetMSE(true), 1e-18);
}

TEST(CameraEstimatorPTRZ, NoisyFitLiesWithinThreeSigmaOfItsCovariance) {
  TurnFit f(0.5);
  ASSERT_TRUE(f.ok);
  ASSERT_TRUE(f.e.GetOptimizer().IsCoVarianceValid());
  // Each pair gives two residuals and four parameters are fitted, which leaves 2 * 200 - 4 = 396
  // degrees of freedom.
  const double sigma2 = f.fit.chisq / (2.0 * f.fit.n - 4);
  const vm::Matrix& cov = f.e.GetOptimizer().GetCoVarianceMatrix();
  const double truth[4] = {f.m.pan, f.m.tilt, f.m.roll, f.m.zoom};
  for (unsigned k = 0; k < 4; ++k) {
    // The covariance is not scaled by the noise, so it is multiplied by the variance estimated
    // from the residuals.
    const double sd = std::sqrt(sigma2 * cov(k, k));
    EXPECT_LT(std::fabs(f.fit.p[k] - truth[k]), 3 * sd) << k;
    EXPECT_GT(sd, 0.0) << k;
  }
  // The residual matches the noise: 0.5 px on each point of a pair.
  EXPECT_NEAR(std::sqrt(f.e.GetMSE(true) / 2), 0.5 * std::sqrt(2.0), 0.15);
}

}  // namespace
