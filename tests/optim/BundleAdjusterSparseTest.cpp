// The sparse bundle adjuster: which frames it adjusts, what it writes back, and what a failure or
// a user stop leaves behind.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "calib/CameraOperations.h"
#include "model/LogCapture.h"
#include "optim/BundleAdjusterSparse.h"
#include "optim/BundleSceneFixture.h"
#include "optim/ModelRKFPoint3DSparse.h"
#include "optim/OptimizerSparseLM_RKFPoint3D.h"
#include "optim/OptimizerSparseLM_RTKFPoint3D.h"

namespace {

struct Snapshot {
  std::vector<vm::Vector3> centres, axes, points;
  std::vector<double> focals;

  explicit Snapshot(const MovingScene& s) {
    for (const auto& f : s.frames) {
      centres.push_back(f->GetCamera().C());
      axes.push_back(f->GetCamera().A());
      focals.push_back(f->GetCamera().FocalLength());
    }
    for (const auto& X : s.points) points.push_back(*X);
  }
  bool FrameEquals(const Snapshot& o, size_t c) const {
    return max_abs_diff(centres[c], o.centres[c]) == 0 && max_abs_diff(axes[c], o.axes[c]) == 0 &&
           focals[c] == o.focals[c];
  }
  bool operator==(const Snapshot& o) const {
    for (size_t c = 0; c < centres.size(); ++c)
      if (!FrameEquals(o, c)) return false;
    for (size_t i = 0; i < points.size(); ++i)
      if (max_abs_diff(points[i], o.points[i]) != 0) return false;
    return true;
  }
};

}  // namespace

TEST(BundleAdjusterSparse, DefaultsAndAccuracyFigures) {
  BundleAdjusterSparse adjuster;
  const BundleAdjusterSparse::Parameter& p = adjuster.GetParameter();
  EXPECT_EQ(p.m_iterations, -1);
  EXPECT_EQ(p.m_max_std_dev, 0.2);
  EXPECT_FALSE(p.m_reserved_flag);
  EXPECT_EQ(p.m_estimate_model, BundleAdjuster::eRotationTranslation);
  EXPECT_EQ(p.m_camera_mask.GetBitMask(), 0x7E002u);
  MovingScene scene(3, 20);
  adjuster.Optimize(scene.frames, 0);
  EXPECT_EQ(adjuster.GetMeanStdDev3DFP(), -1);
  EXPECT_EQ(adjuster.GetExpectedEstimationError(), -1);
  EXPECT_EQ(adjuster.GetExpectedEstimationErrorCam(), -1);
}

TEST(BundleAdjusterSparse, AdjustsAllFramesOrTheLastN) {
  {
    MovingScene scene(5, 40);
    scene.Perturb(0.05);
    BundleAdjusterSparse adjuster;
    ASSERT_GT(adjuster.GetRMSE(scene.frames, true), 1.0);
    EXPECT_TRUE(adjuster.Optimize(scene.frames, 0));
    EXPECT_LT(adjuster.GetRMSE(scene.frames, true), 1e-6);
  }
  MovingScene scene(5, 40);
  scene.Perturb(0.05);
  const Snapshot before(scene);
  BundleAdjusterSparse adjuster;
  EXPECT_TRUE(adjuster.Optimize(scene.frames, 2));
  const Snapshot after(scene);
  for (size_t c = 0; c < 3; ++c) EXPECT_TRUE(after.FrameEquals(before, c)) << c;
  for (size_t c = 3; c < 5; ++c) EXPECT_FALSE(after.FrameEquals(before, c)) << c;
  const std::vector<SharedPtr<FeatureImage>> last(scene.frames.begin() + 3, scene.frames.end());
  EXPECT_LT(adjuster.GetRMSE(last, true), 1e-6);
  EXPECT_EQ(scene.frames.size(), 5u);  // the caller's list stays
  // The working set kept the last two: a direct run works on them, 0 empties it.
  LogCapture log;
  EXPECT_FALSE(adjuster.Optimize(0ul));
  EXPECT_TRUE(log.Has("Debug: BundleAdjusterSparse::Optimize: size of m_fimage_list: 0"));
  EXPECT_TRUE(log.Has("Debug: BundleAdjusterSparse::OptimizeRT: empty list of fimages"));
  EXPECT_FALSE(adjuster.Optimize(1ul));
  EXPECT_TRUE(log.Has("Debug: BundleAdjusterSparse::Optimize: empty list of fimages"));
}

TEST(BundleAdjusterSparse, FocalOnlyKeepsPosesAndRecoversFocalsAndPoints) {
  // Fixed poses leave no gauge freedom: focal lengths and points return to the truth, which also
  // checks where the point block starts in the result.
  MovingScene scene(3, 30);
  for (auto& X : scene.points)
    for (unsigned k = 0; k < 3; ++k) (*X)[k] += 0.03 * (k + 1);
  for (auto& f : scene.frames) f->GetCameraRef().SetFocalLength(10.4);
  const Snapshot before(scene);
  BundleAdjusterSparse adjuster;
  adjuster.GetParameter().m_camera_mask = BitMask(0x2);
  EXPECT_TRUE(adjuster.Optimize(scene.frames, 0));
  for (size_t c = 0; c < 3; ++c) {
    const PerspectiveCamera& camera = scene.frames[c]->GetCamera();
    EXPECT_LT(max_abs_diff(camera.C(), before.centres[c]), 1e-12);
    EXPECT_LT(max_abs_diff(camera.A(), before.axes[c]), 1e-12);
    EXPECT_NEAR(camera.FocalLength(), 10, 1e-8);
  }
  for (size_t i = 0; i < scene.points.size(); ++i)
    EXPECT_LT(max_abs_diff(*scene.points[i], scene.true_points[i]), 1e-8) << i;
}

TEST(BundleAdjusterSparse, SharedFocalReturnsToTheTruthInEveryFrame) {
  // A few cameras solve the reduced system densely, a dozen block-sparse with the global row
  // bordering it; both recover the one focal length from a start 4 % off.
  for (int frames : {4, 12}) {
    MovingScene scene(frames, 60);
    scene.Perturb(0.02);
    for (auto& f : scene.frames) f->GetCameraRef().SetFocalLength(10.4);
    BundleAdjusterSparse adjuster;
    adjuster.GetParameter().m_camera_mask = BitMask(0x7E000 | SPARSE_ESTIMATE_SHARED_FOCAL);
    EXPECT_TRUE(adjuster.Optimize(scene.frames, 0)) << frames;
    for (const auto& f : scene.frames)
      EXPECT_NEAR(f->GetCamera().FocalLength(), 10, 1e-7) << frames;
    EXPECT_LT(adjuster.GetRMSE(scene.frames, true), 1e-6) << frames;
  }
}

TEST(BundleAdjusterSparse, RobustCostKeepsGrossErrorsFromPullingTheFit) {
  // The same noisy observations, once clean and once with every 17th moved by 12 px: plain least
  // squares on the clean set is the reference; the Cauchy cost on the spoiled set stays near it,
  // plain least squares on the spoiled set does not. The focal length is free of the gauge.
  auto solve = [](bool spoil, double scale, double* inlier_rmse) {
    MovingScene scene(16, 80, 0.3);
    std::set<const FeaturePoint2D*> spoiled;
    int k = 0;
    for (auto& frame : scene.frames)
      for (const auto& p : frame->GetFPointList())
        if (spoil && ++k % 17 == 0) {
          (*p)[0] += (k % 2 ? 12 : -12);
          (*p)[1] += 9;
          spoiled.insert(p.GetPtr());
        }
    scene.Perturb(0.02);
    for (auto& f : scene.frames) f->GetCameraRef().SetFocalLength(10.3);
    BundleAdjusterSparse adjuster;
    adjuster.GetParameter().m_camera_mask = BitMask(0x7E000 | SPARSE_ESTIMATE_SHARED_FOCAL);
    adjuster.GetParameter().m_robust_scale_px = scale;
    adjuster.GetParameter().m_iterations = 100;
    EXPECT_TRUE(adjuster.Optimize(scene.frames, 0)) << spoil << " " << scale;
    // The error of the observations left as they were.
    double sum = 0;
    int n = 0;
    for (auto& frame : scene.frames) {
      const PerspectiveCamera& camera = frame->GetCamera();
      for (const auto& p : frame->GetFPointList()) {
        if (spoiled.count(p.GetPtr())) continue;
        const vm::Vector2 x = project_centred(camera, *p->GetFeaturePoint3D());
        const double dx = x[0] + 0.5 * (camera.Width() - 1.0) - (*p)[0];
        const double dy = x[1] + 0.5 * (camera.Height() - 1.0) - (*p)[1];
        sum += dx * dx + dy * dy;
        n += 2;
      }
    }
    *inlier_rmse = std::sqrt(sum / n);
    return scene.frames[0]->GetCamera().FocalLength();
  };
  double reference_rmse = 0, robust_rmse = 0, plain_rmse = 0;
  const double reference = solve(false, 0, &reference_rmse);
  const double robust = solve(true, 0.5, &robust_rmse);
  const double plain = solve(true, 0, &plain_rmse);
  // 0.3 px noise on 80 points leaves the focal length a few tenths of a percent from the truth.
  EXPECT_NEAR(reference, 10, 0.05);
  EXPECT_LT(std::fabs(robust - reference), 0.005);
  EXPECT_GT(std::fabs(plain - reference), 5 * std::fabs(robust - reference));
  EXPECT_LT(robust_rmse, 1.1 * reference_rmse);
  EXPECT_GT(plain_rmse, 2 * reference_rmse);
  // Without gross errors the robust cost gives nearly the least-squares fit.
  double clean_robust_rmse = 0;
  EXPECT_NEAR(solve(false, 0.5, &clean_robust_rmse), reference, 0.005);
}

TEST(BundleAdjusterSparse, FullModelPutsThePrincipalPointAtTheImageCentre) {
  // The full model measures and predicts about the image centre, so the fitted camera has its
  // principal point there.
  MovingScene scene(3, 30);
  PerspectiveCamera& camera = scene.frames[1]->GetCameraRef();
  camera.SetCenterPointX(12);
  camera.SetCenterPointY(-7);
  BundleAdjusterSparse adjuster;
  adjuster.Optimize(scene.frames, 0);
  EXPECT_NEAR(scene.frames[1]->GetCamera().CenterPointX(), 0, 1e-9);
  EXPECT_NEAR(scene.frames[1]->GetCamera().CenterPointY(), 0, 1e-9);
}

TEST(BundleAdjusterSparse, FailuresLeaveCamerasAndPointsUnchanged) {
  MovingScene scene(3, 20);
  scene.Perturb(0.05);
  const Snapshot before(scene);
  {
    BundleAdjusterSparse adjuster;
    adjuster.GetParameter().m_estimate_model = static_cast<BundleAdjuster::EstimateModel>(2);
    LogCapture log;
    EXPECT_FALSE(adjuster.Optimize(scene.frames, 0));
    EXPECT_TRUE(log.Has("Warning: unknown estimate model 2"));
    EXPECT_EQ(adjuster.GetOutcome(), BundleAdjusterSparse::eFailed);
  }
  {
    // An iteration limit of 0 leaves no result to read back.
    BundleAdjusterSparse adjuster;
    adjuster.GetParameter().m_iterations = 0;
    EXPECT_FALSE(adjuster.Optimize(scene.frames, 0));
    EXPECT_EQ(adjuster.GetOutcome(), BundleAdjusterSparse::eFailed);
  }
  {
    // Cartesian points only: the rotation-only model has nothing to adjust.
    BundleAdjusterSparse adjuster;
    adjuster.GetParameter().m_estimate_model = BundleAdjuster::eRotationOnly;
    LogCapture log;
    EXPECT_FALSE(adjuster.Optimize(scene.frames, 0));
    EXPECT_TRUE(
        log.Has("Warning: stopped with error \"OptimizerSparseLM::Optimize: empty model data "
                "set\""));
    EXPECT_EQ(adjuster.GetOutcome(), BundleAdjusterSparse::eFailed);
  }
  {
    const Stopper stop;
    OptimizerSparseLM_RTKFPoint3D::gm_callback = &stop;
    BundleAdjusterSparse adjuster;
    EXPECT_THROW(adjuster.Optimize(scene.frames, 0), unsigned);
    OptimizerSparseLM_RTKFPoint3D::gm_callback = nullptr;
  }
  EXPECT_TRUE(Snapshot(scene) == before);
}

TEST(BundleAdjusterSparse, RotationOnlyKeepsThePrincipalPoint) {
  // A camera turning about the origin with an off-centre principal point, spherical points seen
  // through supported links; the angles are disturbed and the first camera's pose fixes nothing,
  // so only the residual is compared.
  SparseScene scene;
  Intrinsics lens;
  lens.width = 1000;
  lens.height = 800;
  lens.cx = 15;
  lens.cy = -8;
  for (int c = 0; c < 4; ++c)
    scene.AddFrame(
        make_camera(pan_tilt_roll(0.04 * c, 0.02 * c, -0.01 * c), vm::Vector3(0, 0, 0), lens));
  std::vector<SharedPtr<FeaturePoint3D>> points;
  for (int i = 0; i < 30; ++i) {
    const double a = -0.2 + 0.4 * ((i * 7) % 30) / 29.0, e = -0.15 + 0.3 * (i % 10) / 9.0;
    points.push_back(make_point3d(a, e, 50, FeaturePoint3D::eSpherical));
    for (size_t c = 0; c < 4; ++c) scene.Observe(c, points.back(), spherical_direction(a, e), 32);
  }
  for (auto& X : points) (*X)[0] += 0.002;
  BundleAdjusterSparse adjuster;
  adjuster.GetParameter().m_estimate_model = BundleAdjuster::eRotationOnly;
  ASSERT_GT(adjuster.GetRMSE(scene.frames, true), 1.0);
  EXPECT_TRUE(adjuster.Optimize(scene.frames, 0));
  EXPECT_LT(adjuster.GetRMSE(scene.frames, true), 1e-5);
  for (const auto& f : scene.frames) {
    EXPECT_NEAR(f->GetCamera().CenterPointX(), 15, 1e-9);
    EXPECT_NEAR(f->GetCamera().CenterPointY(), -8, 1e-9);
    EXPECT_LT(f->GetCamera().C().Length(), 1e-12);
  }
  for (const auto& X : points) EXPECT_EQ((*X)[2], 50);
}

// Reaching the iteration limit is no failure while the error fell: the run reports false, as
// the optimiser did not converge, but its lowered values are written back and its outcome says
// so (a whole noise-free sequence ends so: the relative-tolerance stop is never met while the
// error keeps falling by large steps).
TEST(BundleAdjusterSparse, AnIterationLimitReachedWhileTheErrorFellIsNoFailure) {
  const struct {
    double noise_px;
    long iterations;
    bool converged;
  } cases[] = {{0.0, 1, false}, {0.3, 2, false}, {0.3, -1, true}};
  for (const auto& c : cases) {
    MovingScene scene(4, 30, c.noise_px);
    scene.Perturb(0.05);
    BundleAdjusterSparse adjuster;
    const double before = adjuster.GetRMSE(scene.frames, true);
    adjuster.GetParameter().m_iterations = c.iterations;
    EXPECT_EQ(adjuster.Optimize(scene.frames, 0), c.converged) << c.noise_px << " " << c.iterations;
    EXPECT_EQ(adjuster.GetOutcome(), c.converged ? BundleAdjusterSparse::eConverged
                                                 : BundleAdjusterSparse::eIterationLimit)
        << c.noise_px << " " << c.iterations;
    EXPECT_TRUE(adjuster.Adjusted());
    EXPECT_LT(adjuster.GetRMSE(scene.frames, true), 0.5 * before);
  }
}
