/*
 * Checks the fit of all twelve entries of a 3x4 projection matrix to known 3D points, and the
 * camera rebuilt from it. The start matrix comes from the camera passed in, and image points are
 * freed of distortion first because a projection matrix alone cannot express it. Distortion, image
 * size and pixel sizes are therefore kept from that camera. Some tests drive the model and its
 * data directly, others go through the estimator, which updates the camera in place. The last one
 * places the camera so far out that rounding limits the fit.
 */
#include <gtest/gtest.h>

#include <vector>

#include "calib/CameraEstimatorPMatKnownFPoint3D.h"
#include "calib/CameraOperations.h"
#include "calib/KnownPointScene.h"
#include "calib/OptimizerLM_PMatKnownFPoint3D.h"
#include "model/LogCapture.h"

namespace {

// A distorted camera about a centred principal point.
Intrinsics distorted() {
  Intrinsics in;
  in.k3 = 5e-4;
  return in;
}

}  // namespace

TEST(CameraEstimatorPMatKnownFPoint3D, StartReproducesProjectionMatrixOnUndistortedPixels) {
  ResectionScene scene(distorted());
  OptimizerLM_PMatKnownFPoint3D optimizer;
  auto& data = optimizer.GetModelData();
  data.SetFeaturePoint2DList(scene.points, scene.truth);
  vm::Matrix34 P;
  CameraOperations::GetProjectionMatrixFromCamera(scene.truth, P);
  // The parameters are the matrix row by row: entry 6 is row 6 / 4 = 1, column 6 % 4 = 2. Exact
  // equality means that the start is neither rescaled nor normalised.
  for (unsigned k = 0; k < 12; ++k) {
    EXPECT_EQ(data.GetInitialParameters()[k], P(k / 4, k % 4)) << "entry " << k;
  }
  // The measurements are the undistorted centred pixels the matrix predicts.
  ModelPMatKnownFPoint3D model;
  ModelPMatKnownFPoint3D::OutputType__ out;
  // The caller sizes the gradients, one derivative per matrix entry, before the model is
  // evaluated.
  for (auto& o : out.m_elements) o.m_gradient.resize(12);
  ASSERT_EQ(data.GetNumberOfMeasurePoints(), 50u);
  for (unsigned i = 0; i < data.GetNumberOfMeasurePoints(); ++i) {
    ModelPMatKnownFPoint3DInput input;
    data.GetModelInput(i, &input);
    ASSERT_TRUE(model.ComputeWithGradient(input, data.GetInitialParameters(), &out, 2));
    double measured[2];
    data.GetMeasuredValues(i, measured);
    EXPECT_NEAR(out[0].m_value, measured[0], 1e-3) << "point " << i;
    EXPECT_NEAR(out[1].m_value, measured[1], 1e-3) << "point " << i;
  }
}

TEST(CameraEstimatorPMatKnownFPoint3D, CameraRecoveredDistortionAndSizeKept) {
  ResectionScene scene(distorted());
  PerspectiveCamera camera = scene.start;
  ASSERT_TRUE(CameraEstimatorPMatKnownFPoint3D().Optimize(&camera, scene.points));
  expect_same_pose(camera, scene.truth, kPoseTolerance, "projection matrix");
  // The matrix has no separate focal length parameter; this value is derived from the fitted
  // entries together with the pixel sizes that were kept.
  EXPECT_NEAR(camera.FocalLength(), scene.truth.FocalLength(), 1e-4);
  // These six are not part of the fit, so they are compared exactly with the start camera rather
  // than with the truth.
  EXPECT_EQ(camera.RadialDistortionK3(), scene.start.RadialDistortionK3());
  EXPECT_EQ(camera.RadialDistortionK5(), scene.start.RadialDistortionK5());
  EXPECT_EQ(camera.Width(), scene.start.Width());
  EXPECT_EQ(camera.Height(), scene.start.Height());
  EXPECT_EQ(camera.PixelSizeX(), scene.start.PixelSizeX());
  EXPECT_EQ(camera.PixelSizeY(), scene.start.PixelSizeY());
}

TEST(CameraEstimatorPMatKnownFPoint3D, RefusalsLeaveCameraAndLogWhy) {
  ResectionScene scene;
  LogCapture log;
  EXPECT_FALSE(CameraEstimatorPMatKnownFPoint3D().Optimize(nullptr, scene.points));
  EXPECT_TRUE(log.Has("Warning: camera == NULL"));

  PerspectiveCamera camera = scene.start;
  EXPECT_FALSE(CameraEstimatorPMatKnownFPoint3D().Optimize(&camera, ListFeaturePoint2D()));
  EXPECT_TRUE(log.Has("Warning: can't get 2D features of 0 with 3D point"));
  // Alternates the two flags, 256 on even and 2 on odd indices, so both must be rejected for the
  // list of 50 to count as empty.
  for (unsigned i = 0; i < scene.points3d.size(); ++i)
    scene.points3d[i]->SetBitMask(i % 2 ? 2 : 256);
  EXPECT_FALSE(CameraEstimatorPMatKnownFPoint3D().Optimize(&camera, scene.points));
  EXPECT_TRUE(log.Has("Warning: can't get 2D features of 50 with 3D point"));
  EXPECT_EQ(max_abs_diff(camera.C(), scene.start.C()), 0.0);
  EXPECT_EQ(max_abs_diff(camera.H(), scene.start.H()), 0.0);
}

TEST(CameraEstimatorPMatKnownFPoint3D, SphericalPointEntersAsCartesian) {
  const FeaturePoint3D spherical(0.3, -0.2, 7.0, FeaturePoint3D::eSpherical);
  const FeaturePoint3D cartesian(0.3, -0.2, 7.0, FeaturePoint3D::eCartesian);
  const std::vector<double> P = {1000, 0, 20, -5, 0, 1000, -9, 3, 0, 0, 1, 0.5};
  ModelPMatKnownFPoint3D model;
  ModelPMatKnownFPoint3D::OutputType__ a, b;
  for (auto* o : {&a, &b})
    for (auto& e : o->m_elements) e.m_gradient.resize(12);
  // The same three numbers enter with different coordinate tags. Equal results show that the model
  // reads them as x, y, z whatever the tag says.
  ASSERT_TRUE(model.ComputeWithGradient({&spherical}, P, &a, 2));
  ASSERT_TRUE(model.ComputeWithGradient({&cartesian}, P, &b, 2));
  EXPECT_EQ(a[0].m_value, b[0].m_value);
  EXPECT_EQ(a[1].m_value, b[1].m_value);
  // Row 0 gives 300 + 140 - 5 = 435 and row 2 gives 7 + 0.5 = 7.5, so the projected x is 58.
  EXPECT_EQ(a[0].m_value, (1000 * 0.3 + 20 * 7.0 - 5) / 7.5);

  LogCapture log;
  // Eleven values are one short of a matrix, and the call has to refuse them instead of reading
  // past the end.
  EXPECT_FALSE(model.ComputeWithGradient({&cartesian}, std::vector<double>(11, 1.0), &a, 2));
  EXPECT_TRUE(log.Has("Warning: bad number of parameters: 11"));
}

// Exact observations of a camera thousands of units from the origin: the matrix entries are large
// and cancel in the projection, so the chi-square cannot fall below the rounding of the model's
// own evaluation, well above that of the measured values. No step lowers it any more and the
// damping climbs past its limit: the fit is finished there, not failed.
TEST(CameraEstimatorPMatKnownFPoint3D, FitAtTheRoundingOfItsModelConverges) {
  // H is 1000 pixels long here, so at 40000 the product H.C is about 4e7, and a double of that
  // size is rounded in steps of about 7e-9. That error remains after the large terms cancel.
  for (double far : {4000.0, 40000.0}) {
    const PerspectiveCamera truth =
        make_camera(pan_tilt_roll(0.1, 0.0, 0.0), vm::Vector3(far, 0.0, 0.0));
    const ListFeaturePoint2D points = observe_all(truth, scatter_points(truth, 265, 3, 10.0, 20.0));
    // A shift of 0.0 starts at the solution, where no step can improve anything; the other two
    // must first move and then stop at the same rounding floor.
    for (double shift : {0.0, 0.01, 0.1}) {
      PerspectiveCamera camera =
          make_camera(pan_tilt_roll(0.1, 0.0, 0.0), vm::Vector3(far + shift, 0.0, 0.0));
      bool ok = false;
      // The assignment sits inside the macro, so an exception is reported with its distance and
      // leaves ok false for the next check.
      EXPECT_NO_THROW(ok = CameraEstimatorPMatKnownFPoint3D().Optimize(&camera, points)) << far;
      EXPECT_TRUE(ok) << far << " " << shift;
      expect_same_pose(camera, truth, 1e-6, "far from the origin");
    }
  }
}
