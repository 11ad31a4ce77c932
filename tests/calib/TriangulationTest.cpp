#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "calib/CalibFixture.h"
#include "calib/CameraOperations.h"
#include "calib/TriangulationDLT.h"
#include "calib/TriangulationDualView.h"
#include "calib/TriangulationMultiView.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/LogCapture.h"
#include "model/TrackingFixture.h"

namespace {

const vm::Vector3 kPoint(0.7, -0.4, 9.0);

// Three cameras around the point, turned towards it, with different focal lengths and principal
// points: a well-conditioned scene.
std::vector<PerspectiveCamera> three_cameras() {
  std::vector<PerspectiveCamera> cameras;
  const double pans[3] = {0.0, -0.25, 0.3};
  const double xs[3] = {0.0, 2.5, -3.0};
  const double focals[3] = {10.0, 14.0, 8.0};
  for (int i = 0; i < 3; ++i) {
    Intrinsics in;
    in.focal_mm = focals[i];
    in.cx = 6.0 * i;
    in.cy = -4.0 * i;
    cameras.push_back(make_camera(pan_tilt_roll(pans[i], 0.05 * i, 0.1 * i),
                                  vm::Vector3(xs[i], 0.3 * i, 0.5 * i), in));
  }
  return cameras;
}

// Metric (mm) centred position of X in camera, as the DLT takes it.
vm::Vector2 metric_centred(const PerspectiveCamera& camera, const vm::Vector3& X) {
  const vm::Vector2 x = project_centred(camera, X);
  return vm::Vector2(x[0] * camera.PixelSizeX(), x[1] * camera.PixelSizeY());
}

// Metric position of X relative to the principal point, as the dual view takes it.
vm::Vector2 metric_principal(const PerspectiveCamera& camera, const vm::Vector3& X) {
  const vm::Vector2 x = project_centred(camera, X);
  return vm::Vector2((x[0] - camera.CenterPointX()) * camera.PixelSizeX(),
                     (x[1] - camera.CenterPointY()) * camera.PixelSizeY());
}

// A 2-D point at X's distorted pixel position in camera (no frame).
SharedPtr<FeaturePoint2D> observation(const PerspectiveCamera& camera, const vm::Vector3& X,
                                      double dx = 0.0, double dy = 0.0) {
  double x, y;
  camera.ProjectPCS(X, x, y);
  SharedPtr<FeaturePoint2D> p;
  p.AllocNew(nullptr, x + dx, y + dy);
  return p;
}

}  // namespace

TEST(TriangulationDLT, RecoversANoiselessPoint) {
  const std::vector<PerspectiveCamera> cameras = three_cameras();
  TriangulationDLT dlt;
  for (int pair = 0; pair < 3; ++pair) {
    const PerspectiveCamera& c1 = cameras[pair];
    const PerspectiveCamera& c2 = cameras[(pair + 1) % 3];
    const vm::Vector2 x1 = metric_centred(c1, kPoint), x2 = metric_centred(c2, kPoint);
    vm::Vector3 X;
    ASSERT_TRUE(dlt.Triangulation(X, &c1, &c2, x1[0], x1[1], x2[0], x2[1])) << pair;
    EXPECT_LT(max_abs_diff(X, kPoint), 1e-9) << pair;
  }
}

TEST(TriangulationDLT, PointAtInfinityIsRefusedWithZero) {
  // Two parallel cameras seeing the same image position: the rays meet at infinity.
  vm::Matrix3 I;
  I.Identity();
  const PerspectiveCamera c1 = make_camera(I, vm::Vector3(0, 0, 0));
  const PerspectiveCamera c2 = make_camera(I, vm::Vector3(1, 0, 0));
  vm::Vector3 X(5, 5, 5);
  EXPECT_FALSE(TriangulationDLT().Triangulation(X, &c1, &c2, 0.0, 0.0, 0.0, 0.0));
  EXPECT_EQ(X[0], 0.0);
  EXPECT_EQ(X[1], 0.0);
  EXPECT_EQ(X[2], 0.0);
}

// The first ray is (x1, y1, f1) and the second view's focal length f2: with different focal lengths
// the point must still come out exact (taking f2 for the first ray misses it).
TEST(TriangulationDualView, RecoversAPointWithDifferentFocalLengths) {
  const std::vector<PerspectiveCamera> cameras = three_cameras();
  TriangulationDualView dual;
  for (int pair = 0; pair < 3; ++pair) {
    const PerspectiveCamera& c1 = cameras[pair];
    const PerspectiveCamera& c2 = cameras[(pair + 1) % 3];
    ASSERT_NE(c1.FocalLength(), c2.FocalLength());
    const vm::Vector2 x1 = metric_principal(c1, kPoint), x2 = metric_principal(c2, kPoint);
    vm::Vector3 X;
    ASSERT_TRUE(dual.Triangulation(X, &c1, &c2, x1[0], x1[1], x2[0], x2[1])) << pair;
    EXPECT_LT(max_abs_diff(X, kPoint), 1e-9) << pair;
  }
}

TEST(TriangulationDualView, TransfersThePointIntoTheSecondView) {
  const std::vector<PerspectiveCamera> cameras = three_cameras();
  const PerspectiveCamera& c1 = cameras[0];
  const PerspectiveCamera& c2 = cameras[2];
  double pan, tilt, roll;
  CameraOperations::GetPTRFromCamera(c2, &pan, &tilt, &roll, &c1);
  const double F = c1.FocalLength(), r = c2.FocalLength() / F;
  const vm::Vector3 T = c1.RelativePosition(c2.C());
  const vm::Vector2 x1 = metric_principal(c1, kPoint), x2 = metric_principal(c2, kPoint);
  TriangulationDualView dual;
  const double tau = dual.GetTau(pan, tilt, roll, r, T, F, x1[0], x1[1], x2[0], x2[1]);
  EXPECT_NEAR(tau * F, c1.RelativePosition(kPoint)[2], 1e-9);
  EXPECT_NEAR(dual.GetXp(pan, tilt, roll, r, T, F, x1[0], x1[1], x2[0], x2[1]), x2[0], 1e-12);
  EXPECT_NEAR(dual.GetYp(pan, tilt, roll, r, T, F, x1[0], x1[1], x2[0], x2[1]), x2[1], 1e-12);

  // tau <= 0 (second position on the wrong side): the direction p itself is transferred, which is
  // where the point at infinity of the first ray appears.
  const vm::Vector3 far = c1.WorldPosition(vm::Vector3(x1[0] * 1e9, x1[1] * 1e9, F * 1e9));
  const vm::Vector2 far2 = metric_principal(c2, far);
  const double x2_behind = 2.0 * far2[0] - x2[0], y2_behind = 2.0 * far2[1] - x2[1];
  ASSERT_LE(dual.GetTau(pan, tilt, roll, r, T, F, x1[0], x1[1], x2_behind, y2_behind), 0.0);
  // far is 1e10 mm away, not infinitely: its image differs by about |T| / 1e10.
  EXPECT_NEAR(dual.GetXp(pan, tilt, roll, r, T, F, x1[0], x1[1], x2_behind, y2_behind), far2[0],
              1e-8);
  EXPECT_NEAR(dual.GetYp(pan, tilt, roll, r, T, F, x1[0], x1[1], x2_behind, y2_behind), far2[1],
              1e-8);
  vm::Vector3 X(1, 2, 3);
  EXPECT_FALSE(dual.Triangulation(X, &c1, &c2, x1[0], x1[1], x2_behind, y2_behind));
  EXPECT_EQ(X[2], 3.0);
}

TEST(TriangulationDualView, ParallelRaysGiveAFarPoint) {
  vm::Matrix3 I;
  I.Identity();
  const PerspectiveCamera c1 = make_camera(I, vm::Vector3(0, 0, 0));
  const PerspectiveCamera c2 = make_camera(I, vm::Vector3(1, 0, 0));
  TriangulationDualView dual;
  const vm::Vector3 T(1, 0, 0);
  EXPECT_EQ(dual.GetTau(0, 0, 0, 1.0, T, 10.0, 0.5, 0.25, 0.5, 0.25), 1e16);
  // The far point appears where the direction does.
  EXPECT_NEAR(dual.GetXp(0, 0, 0, 1.0, T, 10.0, 0.5, 0.25, 0.5, 0.25), 0.5, 1e-12);
  vm::Vector3 X;
  ASSERT_TRUE(dual.Triangulation(X, &c1, &c2, 0.5, 0.25, 0.5, 0.25));
  EXPECT_DOUBLE_EQ(X[2], 1e16 * 10.0);
  EXPECT_DOUBLE_EQ(X[0], 1e16 * 0.5);
  // A point in the second view's focal plane cannot be transferred: with F = 0 and both centres
  // together, the direction (1, 0, 0) lies in it.
  EXPECT_EQ(dual.GetXp(0, 0, 0, 1.0, vm::Vector3(0, 0, 0), 0.0, 1.0, 0.0, 0.0, 1.0), 1e16);
  EXPECT_EQ(dual.GetYp(0, 0, 0, 1.0, vm::Vector3(0, 0, 0), 0.0, 1.0, 0.0, 0.0, 1.0), 1e16);
}

TEST(TriangulationMultiView, NeedsTwoObservations) {
  const std::vector<PerspectiveCamera> cameras = three_cameras();
  TriangulationMultiView tri;
  EXPECT_FALSE(tri.Compute3DPoint());
  tri.Reset();
  tri.AddFeatureAndCamera(observation(cameras[0], kPoint).GetPtr(), cameras[0]);
  EXPECT_FALSE(tri.Compute3DPoint());
  LogCapture log;
  EXPECT_FALSE(tri.CheckMinDisplacement(0.0));
  EXPECT_TRUE(log.Has("Notice: num points < 2"));
  EXPECT_EQ(tri.Get3DReproMSE(), 1e16);
}

TEST(TriangulationMultiView, RecoversANoiselessPointWithDistortionAndCovariance) {
  std::vector<PerspectiveCamera> cameras = three_cameras();
  for (PerspectiveCamera& c : cameras)
    c.SetRadialDistortion(0.002, 0.0, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  // Distortion is about the principal point in the camera and about the image centre here: they
  // agree when the two coincide.
  for (PerspectiveCamera& c : cameras) {
    c.SetCenterPointX(0.0);
    c.SetCenterPointY(0.0);
  }
  TriangulationMultiView tri;
  for (const PerspectiveCamera& c : cameras) {
    SharedPtr<FeaturePoint2D> p = observation(c, kPoint);
    p->SetCoVariance(0.25f, 0.05f, 0.5f);
    tri.AddFeatureAndCamera(p.GetPtr(), c);
  }
  ASSERT_TRUE(tri.Compute3DPoint());
  EXPECT_LT(max_abs_diff(tri.Get3DPoint(), kPoint), 1e-9);
  EXPECT_LT(tri.Get3DReproMSE(), 1e-18);
  EXPECT_LT(tri.Get3DReproMaxSqError(), 1e-18);
}

TEST(TriangulationMultiView, ErrorStatisticsAreInPixels) {
  const std::vector<PerspectiveCamera> cameras = three_cameras();
  TriangulationMultiView tri;
  // Two exact observations fix the point; the third is 3 pixels off in x.
  tri.AddFeatureAndCamera(observation(cameras[0], kPoint).GetPtr(), cameras[0]);
  tri.AddFeatureAndCamera(observation(cameras[1], kPoint).GetPtr(), cameras[1]);
  tri.SetInitial3DPoint(kPoint);
  tri.AddFeatureAndCamera(observation(cameras[2], kPoint, 3.0, 0.0).GetPtr(), cameras[2]);
  ASSERT_TRUE(tri.Compute3DPoint());
  // The refinement spreads the error over the three views; it never makes it worse.
  EXPECT_LE(tri.Get3DReproMSE(), 9.0 / 3.0);
  EXPECT_GT(tri.Get3DReproMSE(), 0.0);
  EXPECT_LE(tri.Get3DReproMaxSqError(), 9.0);
  EXPECT_LT(max_abs_diff(tri.Get3DPoint(), kPoint), 0.05);
}

TEST(TriangulationMultiView, LinearSolutionAtInfinityFailsUntilReset) {
  vm::Matrix3 I;
  I.Identity();
  Intrinsics in;
  in.width = 1001;
  in.height = 801;
  const PerspectiveCamera c1 = make_camera(I, vm::Vector3(0, 0, 0), in);
  const PerspectiveCamera c2 = make_camera(I, vm::Vector3(1, 0, 0), in);
  SharedPtr<FeaturePoint2D> centre;
  centre.AllocNew(nullptr, 500.0, 400.0);  // the image centre in both
  TriangulationMultiView tri;
  tri.AddFeatureAndCamera(centre.GetPtr(), c1);
  tri.AddFeatureAndCamera(centre.GetPtr(), c2);
  EXPECT_FALSE(tri.Compute3DPoint());
  // More observations do not revive it: the failure stands until Reset.
  const vm::Vector3 X(1, 2, 10);
  const PerspectiveCamera c3 = make_camera(I, vm::Vector3(-1, 0, 0), in);
  tri.AddFeatureAndCamera(observation(c3, X).GetPtr(), c3);
  EXPECT_FALSE(tri.Compute3DPoint());
  vm::Matrix3 M;
  EXPECT_FALSE(tri.Compute3DInvCovar(M));
  tri.Reset();
  tri.AddFeatureAndCamera(observation(c1, X).GetPtr(), c1);
  tri.AddFeatureAndCamera(observation(c3, X).GetPtr(), c3);
  EXPECT_TRUE(tri.Compute3DPoint());
  EXPECT_LT(max_abs_diff(tri.Get3DPoint(), X), 1e-9);
}

TEST(TriangulationMultiView, ResultStandsUntilReset) {
  const std::vector<PerspectiveCamera> cameras = three_cameras();
  TriangulationMultiView tri;
  tri.AddFeatureAndCamera(observation(cameras[0], kPoint).GetPtr(), cameras[0]);
  tri.AddFeatureAndCamera(observation(cameras[1], kPoint).GetPtr(), cameras[1]);
  const vm::Vector3 first = tri.Get3DPoint();  // computes
  tri.AddFeatureAndCamera(observation(cameras[2], kPoint, 40.0, 0.0).GetPtr(), cameras[2]);
  EXPECT_EQ(tri.GetNumOfMeasurePoints(), 3u);
  EXPECT_EQ(max_abs_diff(tri.Get3DPoint(), first), 0.0);
  EXPECT_TRUE(tri.Compute3DPoint());
  EXPECT_EQ(max_abs_diff(tri.Get3DPoint(), first), 0.0);
}

TEST(TriangulationMultiView, InitialPointSkipsTheLinearStepUntilReset) {
  const std::vector<PerspectiveCamera> cameras = three_cameras();
  // Two observations on parallel rays have no finite linear solution; a given start point still
  // gives a result.
  vm::Matrix3 I;
  I.Identity();
  const PerspectiveCamera c1 = make_camera(I, vm::Vector3(0, 0, 0));
  const PerspectiveCamera c2 = make_camera(I, vm::Vector3(1, 0, 0));
  SharedPtr<FeaturePoint2D> centre;
  centre.AllocNew(nullptr, 959.5, 539.5);
  TriangulationMultiView tri;
  tri.AddFeatureAndCamera(centre.GetPtr(), c1);
  tri.AddFeatureAndCamera(centre.GetPtr(), c2);
  tri.SetInitial3DPoint(vm::Vector3(0.5, 0, 100));
  EXPECT_TRUE(tri.Compute3DPoint());
  tri.Reset();
  tri.AddFeatureAndCamera(centre.GetPtr(), c1);
  tri.AddFeatureAndCamera(centre.GetPtr(), c2);
  EXPECT_FALSE(tri.Compute3DPoint());
}

TEST(TriangulationMultiView, GrowsItsArrayByDoublingAndKeepsTheObservations) {
  const std::vector<PerspectiveCamera> cameras = three_cameras();
  TriangulationMultiView tri;
  EXPECT_EQ(tri.GetCapacity(), 128u);
  // The first 128 observations carry the point; a lost one would be replaced by garbage.
  for (int i = 0; i < 129; ++i) {
    const PerspectiveCamera& c = cameras[i % 3];
    tri.AddFeatureAndCamera(observation(c, kPoint).GetPtr(), c);
  }
  EXPECT_EQ(tri.GetCapacity(), 256u);
  EXPECT_EQ(tri.GetNumOfMeasurePoints(), 129u);
  ASSERT_TRUE(tri.Compute3DPoint());
  EXPECT_LT(max_abs_diff(tri.Get3DPoint(), kPoint), 1e-9);
  EXPECT_LT(tri.Get3DReproMaxSqError(), 1e-16);
  tri.Reset();
  EXPECT_EQ(tri.GetCapacity(), 256u);
  EXPECT_EQ(tri.GetNumOfMeasurePoints(), 0u);
}

// Observations whose point lies in a camera's focal plane add a fixed 1e10 to the cost, nothing to
// the error sums, and make the covariance unavailable.
TEST(TriangulationMultiView, FocalPlaneObservationHasNoCovariance) {
  vm::Matrix3 I;
  I.Identity();
  Intrinsics in;
  in.width = 1001;
  in.height = 801;
  const vm::Vector3 X(1, 2, 10);
  const PerspectiveCamera c1 = make_camera(I, vm::Vector3(0, 0, 0), in);
  const PerspectiveCamera c2 = make_camera(I, vm::Vector3(1, 0, 0), in);
  const PerspectiveCamera side = make_camera(I, vm::Vector3(7, 3, 10), in);  // X in its plane
  TriangulationMultiView tri;
  tri.AddFeatureAndCamera(observation(c1, X).GetPtr(), c1);
  tri.AddFeatureAndCamera(observation(c2, X).GetPtr(), c2);
  SharedPtr<FeaturePoint2D> anywhere;
  anywhere.AllocNew(nullptr, 10.0, 10.0);
  tri.AddFeatureAndCamera(anywhere.GetPtr(), side);
  tri.SetInitial3DPoint(X);
  ASSERT_TRUE(tri.Compute3DPoint());
  EXPECT_EQ(max_abs_diff(tri.Get3DPoint(), X), 0.0);
  EXPECT_EQ(tri.Get3DReproMSE(), 0.0);
  vm::Matrix3 M(1, 2, 3, 4, 5, 6, 7, 8, 9);
  EXPECT_FALSE(tri.Compute3DInvCovar(M));
  EXPECT_EQ(M(0, 0), 1.0);
  EXPECT_EQ(M(2, 2), 9.0);
}

TEST(TriangulationMultiView, ParallaxTestUsesTheWidestBaseline) {
  vm::Matrix3 I;
  I.Identity();
  Intrinsics in;
  in.focal_mm = 10.0;  // 1000 pixels
  const vm::Vector3 X(0, 0, 10);
  // Baselines: 0-1 two units, 0-2 and 1-2 one unit. At depth 10 a unit baseline shifts the point
  // by 100 pixels, two units by 200.
  const PerspectiveCamera cams[3] = {make_camera(I, vm::Vector3(0, 0, 0), in),
                                     make_camera(I, vm::Vector3(2, 0, 0), in),
                                     make_camera(I, vm::Vector3(1, 0, 0), in)};
  TriangulationMultiView tri;
  for (const PerspectiveCamera& c : cams) tri.AddFeatureAndCamera(observation(c, X).GetPtr(), c);
  EXPECT_TRUE(tri.CheckMinDisplacement(150.0));
  EXPECT_FALSE(tri.CheckMinDisplacement(200.5));
  // With two observations the pair is (0, 1) whatever the baseline.
  TriangulationMultiView two;
  two.AddFeatureAndCamera(observation(cams[0], X).GetPtr(), cams[0]);
  two.AddFeatureAndCamera(observation(cams[2], X).GetPtr(), cams[2]);
  EXPECT_FALSE(two.CheckMinDisplacement(150.0));
  EXPECT_TRUE(two.CheckMinDisplacement(99.0));
}

TEST(TriangulationMultiView, TakesTheCameraOfThePointsFrame) {
  const std::vector<PerspectiveCamera> cameras = three_cameras();
  CameraTrackingManager manager;
  TriangulationMultiView tri;
  tri.AddFeatureAndCamera(nullptr);
  SharedPtr<FeaturePoint2D> orphan = observation(cameras[0], kPoint);
  tri.AddFeatureAndCamera(orphan.GetPtr());
  EXPECT_EQ(tri.GetNumOfMeasurePoints(), 0u);
  std::vector<SharedPtr<FeatureImage>> frames;
  for (int i = 0; i < 3; ++i) {
    frames.push_back(make_frame(&manager, i));
    frames.back()->SetCamera(cameras[i], false);
    double x, y;
    cameras[i].ProjectPCS(kPoint, x, y);
    tri.AddFeatureAndCamera(add_point(frames.back(), x, y).GetPtr());
  }
  ASSERT_TRUE(tri.Compute3DPoint());
  EXPECT_LT(max_abs_diff(tri.Get3DPoint(), kPoint), 1e-9);
}

// The inverse of the information matrix is the covariance of the point: compared with the scatter
// of points triangulated from noisy observations (sigma 0.5 pixels, 1000 seeded trials).
TEST(TriangulationMultiView, InverseCovarianceMatchesMonteCarloScatter) {
  const std::vector<PerspectiveCamera> cameras = three_cameras();
  const double sigma = 0.5;
  const float variance = static_cast<float>(sigma * sigma);
  TriangulationMultiView tri;
  for (const PerspectiveCamera& c : cameras) {
    SharedPtr<FeaturePoint2D> p = observation(c, kPoint);
    p->SetCoVariance(variance, 0.0f, variance);
    tri.AddFeatureAndCamera(p.GetPtr(), c);
  }
  vm::Matrix3 information, predicted;
  ASSERT_TRUE(tri.Compute3DInvCovar(information));
  ASSERT_TRUE(predicted.InvertSymmetric(information));

  std::mt19937 random(20261213);
  std::normal_distribution<double> noise(0.0, sigma);
  const int trials = 1000;
  std::vector<vm::Vector3> points;
  vm::Vector3 mean(0, 0, 0);
  for (int t = 0; t < trials; ++t) {
    tri.Reset();
    for (const PerspectiveCamera& c : cameras) {
      SharedPtr<FeaturePoint2D> p = observation(c, kPoint, noise(random), noise(random));
      p->SetCoVariance(variance, 0.0f, variance);
      tri.AddFeatureAndCamera(p.GetPtr(), c);
    }
    ASSERT_TRUE(tri.Compute3DPoint());
    points.push_back(tri.Get3DPoint());
    mean += points.back();
  }
  mean *= 1.0 / trials;
  vm::Matrix3 scatter;
  scatter.Clear();
  for (const vm::Vector3& X : points)
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j) scatter(i, j) += (X[i] - mean[i]) * (X[j] - mean[j]);
  scatter.Scale(scatter, 1.0 / (trials - 1));
  for (unsigned i = 0; i < 3; ++i) {
    const double ratio = scatter(i, i) / predicted(i, i);
    RecordProperty("variance_ratio_" + std::to_string(i), std::to_string(ratio));
    std::printf("axis %u: predicted %.4g, Monte-Carlo %.4g, ratio %.3f\n", i, predicted(i, i),
                scatter(i, i), ratio);
    EXPECT_NEAR(ratio, 1.0, 0.2) << "axis " << i;
  }
  EXPECT_LT(max_abs_diff(mean, kPoint), 3.0 * std::sqrt(predicted(2, 2) / trials) + 1e-6);
}
