/*
 * Fits a camera to known 3D points and checks that only the quantities chosen by a bit mask move.
 * A ResectionScene supplies the true camera, a start camera and linked 2D and 3D points. Optimize
 * changes the camera it is given, so the tests hand it copies and keep the scene's cameras as
 * references. The mask travels with the point list and also decides the origin from which image
 * positions are measured. Flagged points, refused input and the scatter of the result under noise
 * are covered as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "calib/CameraEstimatorKnownFPoint3D.h"
#include "calib/CameraOperations.h"
#include "calib/KnownPointScene.h"
#include "calib/OptimizerLM_KnownFPoint3D.h"
#include "model/LogCapture.h"

namespace {

// Bits 13 to 18, one for each of the six pose parameters. The tests below add 0x2 to free the
// focal length and use 0x4 and 0x8 for the principal point x and y, which makes nine usable bits.
constexpr unsigned kPose = 0x7E000;

// Focal length and principal point get a tolerance because a changed pose rewrites the axis
// vectors they are bound up with. Distortion, image size and pixel sizes must come back bit for
// bit.
void expect_same_intrinsics(const PerspectiveCamera& a, const PerspectiveCamera& b) {
  EXPECT_DOUBLE_EQ(a.FocalLength(), b.FocalLength());
  EXPECT_NEAR(a.CenterPointX(), b.CenterPointX(), 1e-9);
  EXPECT_NEAR(a.CenterPointY(), b.CenterPointY(), 1e-9);
  EXPECT_EQ(a.RadialDistortionK3(), b.RadialDistortionK3());
  EXPECT_EQ(a.RadialDistortionK5(), b.RadialDistortionK5());
  EXPECT_EQ(a.Width(), b.Width());
  EXPECT_EQ(a.Height(), b.Height());
  EXPECT_EQ(a.PixelSizeX(), b.PixelSizeX());
  EXPECT_EQ(a.PixelSizeY(), b.PixelSizeY());
}

}  // namespace

TEST(CameraEstimatorKnownFPoint3D, PoseRecoveredIntrinsicsKept) {
  Intrinsics distorted;  // distortion about a centred principal point
  distorted.k3 = 5e-4;
  for (const Intrinsics& in : {ResectionScene::principal_point_off_centre(), distorted}) {
    ResectionScene scene(in);
    PerspectiveCamera camera = scene.start;
    const BitMask mask(kPose);
    ASSERT_TRUE(CameraEstimatorKnownFPoint3D().Optimize(&camera, scene.points, &mask));
    expect_same_pose(camera, scene.truth, kPoseTolerance, "pose only");
    expect_same_intrinsics(camera, scene.start);

    // Bits outside the nine change nothing.
    PerspectiveCamera other = scene.start;
    const BitMask extra(kPose | 0x10 | 0x800);
    ASSERT_TRUE(CameraEstimatorKnownFPoint3D().Optimize(&other, scene.points, &extra));
    // A difference of exactly 0.0 demands the same arithmetic in both fits, so an ignored bit may
    // not even add a parameter that stays at rest.
    EXPECT_EQ(max_abs_diff(other.C(), camera.C()), 0.0);
    EXPECT_EQ(max_abs_diff(other.A(), camera.A()), 0.0);
    EXPECT_EQ(max_abs_diff(other.H(), camera.H()), 0.0);
    EXPECT_EQ(max_abs_diff(other.V(), camera.V()), 0.0);
  }
}

TEST(CameraEstimatorKnownFPoint3D, FocalLengthRecoveredWithPose) {
  ResectionScene scene;
  PerspectiveCamera camera = scene.start;
  // The start is wrong in focal length as well as in pose, and both have to be recovered together.
  // The principal point is not in the mask and must survive the change of focal length.
  camera.SetFocalLength(10.4);
  const BitMask mask(kPose | 0x2);
  ASSERT_TRUE(CameraEstimatorKnownFPoint3D().Optimize(&camera, scene.points, &mask));
  expect_same_pose(camera, scene.truth, kPoseTolerance, "pose and focal length");
  EXPECT_NEAR(camera.FocalLength(), scene.truth.FocalLength(), kPoseTolerance);
  EXPECT_NEAR(camera.CenterPointX(), scene.truth.CenterPointX(), 1e-9);
  EXPECT_NEAR(camera.CenterPointY(), scene.truth.CenterPointY(), 1e-9);
}

TEST(CameraEstimatorKnownFPoint3D, PrincipalPointXAloneMeasuresFromImageCentre) {
  // The true pose with a wrong principal point x: only x is free, y stays the camera's.
  ResectionScene scene;
  PerspectiveCamera camera = scene.truth;
  // Moves x from the true 15 to 25 pixels, so the single free parameter has to travel back by 10
  // pixels while the pose stays exactly as it was.
  camera.SetCenterPointX(25.0);
  const BitMask mask(0x4);
  ASSERT_TRUE(CameraEstimatorKnownFPoint3D().Optimize(&camera, scene.points, &mask));
  EXPECT_NEAR(camera.CenterPointX(), 15.0, 1e-3);
  EXPECT_NEAR(camera.CenterPointY(), -9.0, 1e-9);
  EXPECT_EQ(max_abs_diff(camera.C(), scene.truth.C()), 0.0);
  EXPECT_NEAR(camera.FocalLength(), scene.truth.FocalLength(), 1e-9);

  // The measurements are image-centred exactly when a principal-point coordinate is free.
  for (unsigned bits : {0x4u, 0x8u, unsigned(kPose)}) {
    ModelKnownFPoint3DData data;
    const BitMask m(bits);
    data.SetFeaturePoint2DList(scene.points, scene.truth, &m);
    double measured[2];
    data.GetMeasuredValues(0, measured);
    const vm::Vector2 centred = project_centred(scene.truth, *scene.points3d[0]);
    // With the principal point held, as under kPose, it is subtracted from the measurement
    // beforehand: a centred x of 115 pixels becomes (115 - 15) * 0.01 = 1 mm. With 0x4 or 0x8 set
    // nothing is subtracted, and the same point gives 1.15 mm. The allowance is five times the
    // scene's pixel noise, also in mm.
    const double offset_px = bits == kPose ? 15.0 : 0.0;
    EXPECT_NEAR(measured[0], (centred[0] - offset_px) * 0.01, 5 * kNoisePx * 0.01)
        << "mask " << bits;
  }
}

TEST(CameraEstimatorKnownFPoint3D, PointsWithoutEstimated3DPointAreNotUsed) {
  ResectionScene scene;
  // Far-off observations of points flagged invalid (2) or not estimated (256) must not pull.
  for (unsigned i = 0; i < 10; ++i) {
    auto wrong = observe(scene.truth, scene.points3d[i], 40.0, -30.0);
    // The flag goes on a fresh copy of the 3D point. Flagging scene.points3d[i] itself would also
    // remove the good observation that shares it.
    SharedPtr<FeaturePoint3D> flagged;
    flagged.AllocNew(*scene.points3d[i]);
    flagged->SetBitMask(i % 2 ? 2u : 256u);
    wrong->SetFeaturePoint3D(flagged);
    scene.points.push_back(wrong);
  }
  PerspectiveCamera camera = scene.start;
  const BitMask mask(kPose);
  ASSERT_TRUE(CameraEstimatorKnownFPoint3D().Optimize(&camera, scene.points, &mask));
  expect_same_pose(camera, scene.truth, kPoseTolerance, "flagged points present");
}

TEST(CameraEstimatorKnownFPoint3D, RefusalsLeaveCameraAndLogWhy) {
  ResectionScene scene;
  const BitMask mask(kPose);
  LogCapture log;
  EXPECT_FALSE(CameraEstimatorKnownFPoint3D().Optimize(nullptr, scene.points, &mask));
  EXPECT_TRUE(log.Has("Warning: camera == NULL"));

  PerspectiveCamera camera = scene.start;
  EXPECT_FALSE(CameraEstimatorKnownFPoint3D().Optimize(&camera, ListFeaturePoint2D(), &mask));
  EXPECT_TRUE(log.Has("Warning: can't get 2D features with 3D point, size of input list 0"));

  // The 2D points share these 3D points, so flagging them here empties the usable set although the
  // list still holds 50 entries. The message reports the input size, not the usable count.
  for (auto& p : scene.points3d) p->SetBitMask(256);
  EXPECT_FALSE(CameraEstimatorKnownFPoint3D().Optimize(&camera, scene.points, &mask));
  EXPECT_TRUE(log.Has("Warning: can't get 2D features with 3D point, size of input list 50"));
  EXPECT_EQ(max_abs_diff(camera.C(), scene.start.C()), 0.0);
  EXPECT_EQ(max_abs_diff(camera.A(), scene.start.A()), 0.0);
}

// With 0.5 px noise the spread of the recovered centre over many trials matches the first-order
// prediction sigma^2 (J^T J)^-1 of the optimiser's covariance.
TEST(CameraEstimatorKnownFPoint3D, CentreSpreadMatchesFirstOrderCovariance) {
  ResectionScene scene;
  const double sigma_px = 0.5;
  const double sigma_mm = sigma_px * scene.truth.PixelSizeX();
  const BitMask mask(kPose);

  OptimizerLM_KnownFPoint3D reference;
  // Linearised at the true camera on the scene's own points, so the covariance describes the
  // geometry which the noisy trials below repeat.
  reference.GetModelData().SetFeaturePoint2DList(scene.points, scene.truth, &mask);
  ASSERT_TRUE(reference.Optimize());
  ASSERT_TRUE(reference.IsCoVarianceValid());
  double predicted = 0.0;
  // Parameters 3 to 5 are the camera centre. The measurements are in mm, so the unscaled
  // covariance is multiplied by the noise variance in mm: 0.5 px * 0.01 mm = 0.005 mm, squared.
  for (unsigned k = 3; k < 6; ++k)
    predicted += sigma_mm * sigma_mm * reference.GetCoVarianceMatrix()[k][k];

  // One generator serves all the trials, so each draws fresh noise. Seeding it inside the loop
  // would repeat the same sample and leave no spread.
  std::mt19937 rng(2024);
  const unsigned trials = 100;
  std::vector<vm::Vector3> centres;
  for (unsigned t = 0; t < trials; ++t) {
    const ListFeaturePoint2D noisy = observe_all(scene.truth, scene.points3d, sigma_px, &rng);
    PerspectiveCamera camera = scene.start;
    ASSERT_TRUE(CameraEstimatorKnownFPoint3D().Optimize(&camera, noisy, &mask));
    centres.push_back(camera.C());
  }
  double observed = 0.0;
  for (unsigned k = 0; k < 3; ++k) {
    double mean = 0.0;
    for (const auto& c : centres) mean += c[k];
    mean /= trials;
    for (const auto& c : centres) observed += (c[k] - mean) * (c[k] - mean);
  }
  // The mean was taken from the same trials, so the sum is divided by 99 instead of 100. Like the
  // prediction, the result is a trace: the variances of x, y and z added up.
  observed /= trials - 1;
  std::printf("centre covariance trace: observed %.6g, predicted %.6g\n", observed, predicted);
  // A single variance estimated from 100 trials scatters by about sqrt(2 / 99), or 14 percent, so
  // a much tighter band could fail by chance with another seed.
  EXPECT_NEAR(observed / predicted, 1.0, 0.2);
}
