/*
 * Checks the estimation of k3 and k5, alone or together with the whole camera, from 2-D
 * observations of known 3-D points. DistortionScene holds a true camera and its noiseless
 * distorted observations; a test starts from a camera without that distortion, or with a disturbed
 * pose, and expects Optimize to bring back the truth in place. The distortion is applied about the
 * image centre and not the principal point, and this has to agree with the estimator or the
 * coefficients would not come back. Other tests cover the parameter count, flagged points and
 * refused input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calib/CameraEstimatorRadDistKnownFPoint3D.h"
#include "calib/CameraOperations.h"
#include "calib/KnownPointScene.h"
#include "calib/OptimizerLM_RadDistKnownFPoint3D.h"
#include "image/RadialDistortion.h"
#include "model/LogCapture.h"

namespace {

// The 2-D point at which camera sees X with its distortion applied about the image centre, the
// centre the estimators undistort about.
SharedPtr<FeaturePoint2D> observe_distorted_about_centre(const PerspectiveCamera& camera,
                                                         const SharedPtr<FeaturePoint3D>& X) {
  const vm::Vector2 c = project_centred(camera, *X);
  const double xm = c[0] * camera.PixelSizeX(), ym = c[1] * camera.PixelSizeY();
  // The radius must be in the unit of the coefficients: mm for RD_DIM_MM, pixels otherwise. A
  // point 300 pixels from the centre with 0.01 mm pixels has r2 = 9 in one unit and 90000 in the
  // other.
  const double r2 = camera.RdDim() == PerspectiveCamera::RD_DIM_MM ? xm * xm + ym * ym
                                                                   : c[0] * c[0] + c[1] * c[1];
  const double s = camera.RD_Undist2Dist_Factor(r2);
  double x, y;
  // The factor has no unit, so it scales the centred pixel coordinates directly, before they are
  // moved to the picture coordinate system.
  camera.ics2pcs(c[0] * s, c[1] * s, x, y);
  SharedPtr<FeaturePoint2D> p;
  p.AllocNew(nullptr, x, y);
  // The link to the 3-D point is what makes the observation usable; RefusalsAndUnitWarning shows
  // that a list without such links counts as empty.
  p->SetFeaturePoint3D(X);
  return p;
}

struct DistortionScene {
  DistortionScene(const Intrinsics& in, double k5, RDFactorFunction function)
      : truth(make_camera(pan_tilt_roll(0.2, -0.1, 0.05), vm::Vector3(1, 2, -3), in)),
        points3d(scatter_points(truth, 50, 7)) {
    // Sets k5 and the factor function, which Intrinsics is not given here, before any point is
    // observed.
    truth.SetRadialDistortion(in.k3, k5, in.unit, function);
    for (const auto& X : points3d) points.push_back(observe_distorted_about_centre(truth, X));
  }
  // The true camera without distortion, as the estimator starts.
  PerspectiveCamera Undistorted() const {
    PerspectiveCamera c = truth;
    c.SetRadialDistortion(0.0, 0.0, c.RdDim(), c.RadialDistortionFactorFunction());
    return c;
  }

  // Must stay declared before points3d: members are initialised in declaration order and the
  // initialiser of points3d reads truth.
  PerspectiveCamera truth;
  std::vector<SharedPtr<FeaturePoint3D>> points3d;
  ListFeaturePoint2D points;
};

Intrinsics with_k3(double k3, double cx = 0.0, double cy = 0.0,
                   PerspectiveCamera::RD_DIM unit = PerspectiveCamera::RD_DIM_MM) {
  Intrinsics in;
  in.k3 = k3;
  in.cx = cx;
  in.cy = cy;
  in.unit = unit;
  return in;
}

}  // namespace

TEST(CameraEstimatorRadDistKnownFPoint3D, ParameterCountFollowsFlags) {
  DistortionScene scene(with_k3(5e-4), 0.0, RD_Factor_Poly3);
  const struct {
    bool k5, camera;
    // k3 is in each count, k5 adds one and the camera nine, so both flags give 1 + 1 + 9 = 11.
    unsigned count;
  } cases[] = {{false, false, 1}, {true, false, 2}, {false, true, 10}, {true, true, 11}};
  for (const auto& c : cases) {
    ModelRadDistKnownFPoint3DData data;
    data.SetFeaturePoint2DList(scene.points, scene.truth, c.k5, c.camera);
    EXPECT_EQ(data.GetNumberOfParameters(), c.count) << c.k5 << c.camera;
    EXPECT_EQ(data.GetInitialParameters().size(), c.count) << c.k5 << c.camera;
    // k3 comes first and starts from the value in the camera passed in, not from zero.
    EXPECT_EQ(data.GetInitialParameters()[0], 5e-4);
  }
}

// Noiseless observations distorted about the image centre give back the coefficients, whatever the
// principal point and the distortion unit.
TEST(CameraEstimatorRadDistKnownFPoint3D, CoefficientsRecoveredFromDistortedObservations) {
  // The pixel case describes the same lens strength as the mm cases: 5e-4 per mm^2 with 0.01 mm
  // pixels is 5e-4 * 1e-4 = 5e-8 per squared pixel.
  const struct {
    const char* name;
    Intrinsics in;
    double k5;
    RDFactorFunction function;
    bool estimate_k5;
  } cases[] = {
      {"poly3", with_k3(5e-4), 0.0, RD_Factor_Poly3, false},
      {"poly3 ignores k5", with_k3(5e-4), 3e-6, RD_Factor_Poly3, false},
      {"poly5", with_k3(5e-4), -4e-6, RD_Factor_Poly5, true},
      {"principal point off centre", with_k3(5e-4, 15.0, -9.0), 0.0, RD_Factor_Poly3, false},
      {"pixel unit", with_k3(5e-8, 15.0, -9.0, PerspectiveCamera::RD_DIM_PIXEL), 0.0,
       RD_Factor_Poly3, false},
  };
  for (const auto& c : cases) {
    DistortionScene scene(c.in, c.k5, c.function);
    PerspectiveCamera camera = scene.Undistorted();
    // In the second case k5 = 3e-6 is stored but has no effect under RD_Factor_Poly3; it must
    // still come back unchanged.
    camera.SetRadialDistortion(0.0, c.k5, camera.RdDim(), c.function);  // k5 known unless estimated
    if (c.estimate_k5) camera.SetRadialDistortion(0.0, 0.0, camera.RdDim(), c.function);
    ASSERT_TRUE(
        CameraEstimatorRadDistKnownFPoint3D().Optimize(&camera, scene.points, c.estimate_k5, false))
        << c.name;
    // The tolerance is relative because k3 differs by a factor of 10000 between the units.
    EXPECT_NEAR(camera.RadialDistortionK3(), c.in.k3, 1e-6 * c.in.k3) << c.name;
    if (c.estimate_k5) {
      EXPECT_NEAR(camera.RadialDistortionK5(), c.k5, 1e-6 * std::fabs(c.k5)) << c.name;
    } else {
      EXPECT_EQ(camera.RadialDistortionK5(), c.k5) << c.name;
    }
    EXPECT_EQ(camera.RdDim(), c.in.unit) << c.name;
    EXPECT_EQ(camera.RadialDistortionFactorFunction(), c.function) << c.name;
    // Without the camera only the coefficients change.
    EXPECT_EQ(max_abs_diff(camera.C(), scene.truth.C()), 0.0) << c.name;
    EXPECT_EQ(max_abs_diff(camera.H(), scene.truth.H()), 0.0) << c.name;
  }
}

TEST(CameraEstimatorRadDistKnownFPoint3D, CameraRecoveredWithCoefficients) {
  DistortionScene scene(with_k3(5e-4, 15.0, -9.0), 0.0, RD_Factor_Poly3);
  PerspectiveCamera camera = make_camera(pan_tilt_roll(0.21, -0.105, 0.06),
                                         vm::Vector3(1.05, 1.95, -2.9), with_k3(0.0, 12.0, -6.0));
  camera.SetFocalLength(10.2);
  // Starts with the five-term function although k5 is not estimated; after this fit with the
  // camera the function is expected to be RD_Factor_Poly3.
  camera.SetRadialDistortion(0.0, 0.0, camera.RdDim(), RD_Factor_Poly5);
  ASSERT_TRUE(CameraEstimatorRadDistKnownFPoint3D().Optimize(&camera, scene.points, false, true));
  EXPECT_NEAR(camera.RadialDistortionK3(), 5e-4, 1e-6 * 5e-4);
  expect_same_pose(camera, scene.truth, 1e-7, "camera and k3");
  EXPECT_NEAR(camera.FocalLength(), 10.0, 1e-7);
  // Given in pixels and looser than the pose: a small shift of the principal point looks much like
  // a small turn of the camera.
  EXPECT_NEAR(camera.CenterPointX(), 15.0, 1e-5);
  EXPECT_NEAR(camera.CenterPointY(), -9.0, 1e-5);
  EXPECT_EQ(camera.RadialDistortionFactorFunction(), RD_Factor_Poly3);
  EXPECT_EQ(camera.Width(), scene.truth.Width());
  EXPECT_EQ(camera.PixelSizeX(), scene.truth.PixelSizeX());
  EXPECT_EQ(camera.RdDim(), PerspectiveCamera::RD_DIM_MM);
}

TEST(CameraEstimatorRadDistKnownFPoint3D, InvalidPointsSkippedNotEstimatedPointsUsed) {
  DistortionScene scene(with_k3(5e-4), 0.0, RD_Factor_Poly3);
  for (unsigned i = 0; i < 10; ++i) scene.points3d[i]->SetBitMask(256);
  for (unsigned i = 10; i < 15; ++i) scene.points3d[i]->SetBitMask(2);
  ModelRadDistKnownFPoint3DData data;
  data.SetFeaturePoint2DList(scene.points, scene.truth, false, false);
  // Flag 256 does not exclude a point, flag 2 does: 50 - 5 = 45 remain.
  EXPECT_EQ(data.GetNumberOfMeasurePoints(), 45u);

  for (auto& X : scene.points3d) X->SetBitMask(2);
  PerspectiveCamera camera = scene.Undistorted();
  std::string thrown;
  // With all points flagged there is nothing to measure and the optimiser throws a plain character
  // pointer. Catching it by hand lets the test compare the text, which EXPECT_THROW does not.
  try {
    CameraEstimatorRadDistKnownFPoint3D().Optimize(&camera, scene.points, false, false);
  } catch (const char* text) {
    thrown = text;
  }
  EXPECT_EQ(thrown, "OptimizerLM::Optimize: numerical problems");
  // The exception must leave the camera as it was, with k3 still at its start of 0.
  EXPECT_EQ(camera.RadialDistortionK3(), 0.0);
}

TEST(CameraEstimatorRadDistKnownFPoint3D, RefusalsAndUnitWarning) {
  DistortionScene scene(with_k3(5e-8, 0.0, 0.0, PerspectiveCamera::RD_DIM_PIXEL), 0.0,
                        RD_Factor_Poly3);
  LogCapture log;
  EXPECT_FALSE(CameraEstimatorRadDistKnownFPoint3D().Optimize(nullptr, scene.points, false, false));
  EXPECT_TRUE(log.Has("Warning: camera == NULL"));
  PerspectiveCamera camera = scene.Undistorted();
  ListFeaturePoint2D unlinked = {observe(camera, scene.points3d[0])};
  // The list keeps one entry, but without its 3-D point that entry does not count, so the list is
  // reported as empty.
  unlinked[0]->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
  EXPECT_FALSE(CameraEstimatorRadDistKnownFPoint3D().Optimize(&camera, unlinked, false, false));
  EXPECT_TRUE(log.Has("Warning: 2D feature point list empty"));
  // Must be checked before the next call: the log collects all messages, and the unit warning is
  // expected only once the input has been accepted.
  EXPECT_FALSE(log.Has("Warning: dimension of radial distortion not in mm"));

  EXPECT_TRUE(CameraEstimatorRadDistKnownFPoint3D().Optimize(&camera, scene.points, false, false));
  EXPECT_TRUE(log.Has("Warning: dimension of radial distortion not in mm"));
  EXPECT_NEAR(camera.RadialDistortionK3(), 5e-8, 1e-6 * 5e-8);
}
