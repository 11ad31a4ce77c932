// The interleaved bundle adjuster in its triangulation and per-point modes.

#include <gtest/gtest.h>

#include <cmath>

#include "calib/TriangulationMultiView.h"
#include "model/LogCapture.h"
#include "optim/BundleAdjusterInterleave.h"
#include "optim/BundleSceneFixture.h"

namespace {

void move_points(MovingScene& scene, double amount) {
  for (auto& X : scene.points)
    for (unsigned k = 0; k < 3; ++k) (*X)[k] += amount * (k + 1);
}

double worst_point_error(const MovingScene& scene) {
  double worst = 0;
  for (size_t i = 0; i < scene.points.size(); ++i)
    worst = std::fmax(worst, max_abs_diff(*scene.points[i], scene.true_points[i]));
  return worst;
}

}  // namespace

TEST(BundleAdjusterInterleave, EmptyListIsNoError) {
  BundleAdjusterInterleave adjuster;
  std::vector<SharedPtr<FeatureImage>> none;
  LogCapture log;
  EXPECT_TRUE(adjuster.Optimize(none, 0));
  EXPECT_TRUE(log.Has("Warning: empty list of fimages"));
}

TEST(BundleAdjusterInterleave, TriangulationModeRecoversPointsAndKeepsCameras) {
  MovingScene scene(4, 30);
  move_points(scene, 0.05);
  BundleAdjusterInterleave adjuster;
  adjuster.GetParameter().m_iterations = 0;  // one point step only
  EXPECT_TRUE(adjuster.Optimize(scene.frames, 0));
  EXPECT_LT(worst_point_error(scene), 1e-8);
  // The stored covariance is the inverse of a positive definite matrix.
  EXPECT_GT(scene.points[0]->GetCoVarianceMatrix().Determinant(), 0);
  move_points(scene, 0.05);
  adjuster.GetParameter().m_iterations = 2;
  EXPECT_TRUE(adjuster.Optimize(scene.frames, 0));
  EXPECT_LT(worst_point_error(scene), 1e-6);
  for (size_t c = 0; c < scene.frames.size(); ++c)
    EXPECT_LT(max_abs_diff(scene.frames[c]->GetCamera().C(), scene.true_cameras[c].C()), 1e-6);
}

TEST(BundleAdjusterInterleave, TriangulationModeLeavesSphericalPointsAndTheirFramesPositions) {
  // A frame that sees only spherical points: the camera step keeps its position instead of
  // failing, and the point step writes no Cartesian position into a direction.
  MovingScene scene(3, 20);
  const auto S = make_point3d(0.05, 0.02, 50, FeaturePoint3D::eSpherical);
  const SharedPtr<FeatureImage>& lone = scene.AddFrame(scene.true_cameras[1]);
  const vm::Vector3 C = lone->GetCamera().C();
  for (size_t c = 1; c < scene.frames.size(); ++c) {
    vm::Vector3 X = spherical_direction(0.05, 0.02);
    X.Add(X, scene.frames[c]->GetCamera().C());
    scene.Observe(c, S, X);
  }
  BundleAdjusterInterleave adjuster;
  adjuster.GetParameter().m_iterations = 1;
  LogCapture log;
  EXPECT_TRUE(adjuster.Optimize(scene.frames, 0));
  EXPECT_TRUE(log.Has("Info: camera 3 succeed"));
  EXPECT_LT(max_abs_diff(lone->GetCamera().C(), C), 1e-12);
  EXPECT_EQ((*S)[0], 0.05);
  EXPECT_EQ((*S)[1], 0.02);
  EXPECT_EQ((*S)[2], 50);
}

TEST(BundleAdjusterInterleave, TriangulationModeKeepsAPointWithoutInverseCovariance) {
  // One frame at the origin looking along +x, one 10 behind it looking along +z, both seeing the
  // point at their image centre: the rays meet exactly at the first camera's centre, so the
  // triangulation succeeds, but the point lies in that camera's focal plane and its inverse
  // covariance cannot be formed. Unit camera axes keep every step of it exact.
  MovingScene scene(3, 10);
  move_points(scene, 0.05);
  vm::Matrix3 sideways, forward;
  sideways.Clear();
  sideways(0, 2) = 1;  // columns: H0 = -z, V0 = y, A = x
  sideways(1, 1) = 1;
  sideways(2, 0) = -1;
  forward.Identity();
  const size_t at_origin = scene.frames.size();
  scene.AddFrame(make_camera(sideways, vm::Vector3(0, 0, 0)));
  scene.AddFrame(make_camera(forward, vm::Vector3(0, 0, -10)));
  const auto lost = make_point3d(0.25, -0.5, 0.75, FeaturePoint3D::eCartesian);
  const SharedPtr<FeaturePoint2D> seen_sideways =
      scene.Observe(at_origin, lost, vm::Vector3(1, 0, 0));
  const SharedPtr<FeaturePoint2D> seen_forward =
      scene.Observe(at_origin + 1, lost, vm::Vector3(0, 0, 0));

  TriangulationMultiView triangulator;
  triangulator.AddFeatureAndCamera(seen_sideways.GetPtr());
  triangulator.AddFeatureAndCamera(seen_forward.GetPtr());
  ASSERT_TRUE(triangulator.Compute3DPoint());
  EXPECT_EQ(max_abs_diff(triangulator.Get3DPoint(), vm::Vector3(0, 0, 0)), 0);
  vm::Matrix3 information;
  ASSERT_FALSE(triangulator.Compute3DInvCovar(information));

  BundleAdjusterInterleave adjuster;
  adjuster.GetParameter().m_iterations = 0;  // one point step, no camera step
  EXPECT_TRUE(adjuster.Optimize(scene.frames, 0));
  EXPECT_EQ((*lost)[0], 0.25);
  EXPECT_EQ((*lost)[1], -0.5);
  EXPECT_EQ((*lost)[2], 0.75);
  EXPECT_LT(worst_point_error(scene), 1e-8);  // the other points of the run are restored
}

TEST(BundleAdjusterInterleave, PerPointModeRefinesOnlySupportedPoints) {
  MovingScene scene(4, 20);
  move_points(scene, 0.02);
  // The last point's links carry no support bit: ignored here.
  const SharedPtr<FeaturePoint3D>& unsupported = scene.points.back();
  for (const auto& f : scene.frames)
    for (const auto& p : f->GetFPointList())
      if (p->GetFeaturePoint3D().GetPtr() == unsupported.GetPtr() &&
          !p->GetPreviousCorrespondence().IsNull())
        p->GetPreviousCorrespondence()->SetSupport(255, false);
  const vm::Vector3 kept = *unsupported;
  BundleAdjusterInterleave adjuster;
  adjuster.GetParameter().m_single_thread = true;
  adjuster.GetParameter().m_iterations = 0;  // the final point step only
  EXPECT_TRUE(adjuster.Optimize(scene.frames, 0));
  for (size_t i = 0; i + 1 < scene.points.size(); ++i)
    EXPECT_LT(max_abs_diff(*scene.points[i], scene.true_points[i]), 1e-6) << i;
  EXPECT_EQ(max_abs_diff(*unsupported, kept), 0);
}

TEST(BundleAdjusterInterleave, PerPointCyclesEndWhenTheGainIsSmall) {
  MovingScene scene(4, 20);
  move_points(scene, 0.02);
  BundleAdjusterInterleave adjuster;
  adjuster.GetParameter().m_single_thread = true;
  adjuster.GetParameter().m_est_focal = false;
  LogCapture log;
  EXPECT_TRUE(adjuster.Optimize(scene.frames, 0));
  EXPECT_LT(adjuster.GetRMSE(scene.frames, true), 1e-4);
  // Noiseless: the first cycle restores the scene, the second gains nothing and ends the cycles.
  EXPECT_TRUE(log.Has(
      "Debug: BundleAdjusterInterleave::Optimize: finished after 2 iterations with RMSE 0.000000 "
      "[pel]"));
}

TEST(BundleAdjusterInterleave, PerPointModeEdgeCases) {
  MovingScene scene(1, 10);
  BundleAdjusterInterleave adjuster;
  adjuster.GetParameter().m_single_thread = true;
  adjuster.GetParameter().m_est_rotation_axes = true;
  {
    LogCapture log;
    EXPECT_FALSE(adjuster.Optimize(scene.frames, 0));
    EXPECT_TRUE(log.Has("Warning: list of images < 2 !"));
  }
  // Without the joint step the only frame is never resectioned; no cycle runs at 0 iterations.
  adjuster.GetParameter().m_est_rotation_axes = false;
  adjuster.GetParameter().m_iterations = 0;
  const vm::Vector3 C = scene.frames[0]->GetCamera().C();
  LogCapture log;
  EXPECT_FALSE(adjuster.Optimize(scene.frames, 0));
  EXPECT_TRUE(
      log.Has("Debug: BundleAdjusterInterleave::Optimize: finished after 0 iterations with RMSE "
              "1000000000000000.000000 [pel]"));
  EXPECT_EQ(max_abs_diff(scene.frames[0]->GetCamera().C(), C), 0);
}
