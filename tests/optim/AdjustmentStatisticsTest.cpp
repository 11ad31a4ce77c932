// The figures of a free-move solve's normal equations, at the true cameras and points of a seeded
// scene with Gaussian track noise: a model that fits scores within chance, a distortion the
// cameras lack scores far beyond it and its first step finds the distortion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../pipeline/FreeMovePass.h"
#include "model/FeaturePoint3D.h"
#include "optim/AdjustmentStatistics.h"
#include "optim/BundleAdjusterSparse.h"
#include "optim/ModelRKFPoint3DSparse.h"

namespace {

// The pass's frames at their true cameras (k3 the lens's unless `lens_k3`), observing the true
// points.
void place_at_truth(FreeMovePass& pass, bool lens_k3) {
  for (std::size_t f = 0; f < pass.frames.size(); ++f) {
    pass.frames[f]->SetCamera(pass.truth[f], false);
    if (!lens_k3) pass.frames[f]->GetCameraRef().SetNormalizedK3(0.0);
  }
  for (std::size_t t = 0; t < pass.tracks.size(); ++t) {
    const vm::Vector3& X = pass.points[pass.track_point[t]];
    SharedPtr<FeaturePoint3D> P;
    P.AllocNew(X[0], X[1], X[2], FeaturePoint3D::eCartesian);
    for (const auto& p : pass.tracks[t]) p->SetFeaturePoint3D(P);
  }
}

FreeMovePass::Settings noisy(unsigned frames, double normalised_k3) {
  FreeMovePass::Settings s;
  s.frames = frames;
  s.travel = 0.05 * frames;
  s.noise = 0.3;
  s.tilt_deg = 0.1;
  PerspectiveCamera lens = make_camera(pan_tilt_roll(0, 0, 0), vm::Vector3(0, 0, 0));
  lens.SetNormalizedK3(normalised_k3);
  s.intrinsics.k3 = lens.RadialDistortionK3();
  return s;
}

// Before, the k3 regressor was made from the observed positions, which share the noise: at the
// true cameras it scored 80 to 140 on pure noise, beyond the once-in-a-million bound (27.5).
TEST(AdjustmentStatistics, AModelThatFitsScoresWithinChance) {
  for (const unsigned frames : {8u, 24u}) {
    for (const double robust : {0.0, 0.5}) {
      FreeMovePass pass(noisy(frames, 0.0));
      place_at_truth(pass, true);
      const AdjustmentStatistics::Result r =
          AdjustmentStatistics::Compute(pass.frames, AdjustmentStatistics::eSharedFocal, robust);
      ASSERT_TRUE(r.valid) << frames << " " << robust;
      EXPECT_NEAR(r.sigma_px, 0.3, 0.1) << frames << " " << robust;
      ASSERT_TRUE(r.zoom.valid && r.k3.valid) << frames << " " << robust;
      EXPECT_EQ(r.zoom.dof, frames - 1);
      EXPECT_LT(r.zoom.score_tracks, AdjustmentStatistics::ChanceBound(r.zoom.dof))
          << frames << " " << robust;
      EXPECT_LT(r.k3.score_tracks, AdjustmentStatistics::ChanceBound(1)) << frames << " " << robust;
      EXPECT_LT(r.k3.score, AdjustmentStatistics::ChanceBound(1)) << frames << " " << robust;
      // The focal length is known to the deviation of its estimate: the true one lies within a
      // few of them of the state's own minimum, which the Gauss-Newton step points to.
      EXPECT_LT(std::fabs(r.focal_step_mm), 4 * r.focal_sd_mm) << frames << " " << robust;
    }
  }
}

// The cameras adjusted without it first, as a solve leaves them: bent to fit.
TEST(AdjustmentStatistics, ADistortionTheCamerasLackScoresFarBeyondChanceAndIsFound) {
  FreeMovePass pass(noisy(16, 0.03));
  place_at_truth(pass, false);
  BundleAdjusterSparse adjuster;
  BundleAdjusterSparse::Parameter p;
  p.m_camera_mask = BitMask(0x7E000 | SPARSE_ESTIMATE_SHARED_FOCAL);
  p.m_iterations = 100;
  adjuster.Set(p);
  ASSERT_TRUE(adjuster.Optimize(pass.frames, 0) || adjuster.Adjusted());
  const AdjustmentStatistics::Result r =
      AdjustmentStatistics::Compute(pass.frames, AdjustmentStatistics::eSharedFocal, 0.0);
  ASSERT_TRUE(r.valid && r.k3.valid);
  EXPECT_GT(r.k3.score_tracks, AdjustmentStatistics::ChanceBound(1));
  EXPECT_NEAR(r.k3.step[0], 0.03, 0.2 * 0.03);
  // Given the distortion, the focal length per frame scores within chance: the one does not
  // pass for the other.
  EXPECT_LT(r.zoom.score_tracks, AdjustmentStatistics::ChanceBound(r.zoom.dof));
}

// The bound against the chi-square quantile of 1 - 1e-6 (computed apart): never below it, close
// above it.
TEST(AdjustmentStatistics, TheChanceBoundIsTheChiSquareQuantile) {
  const struct {
    unsigned dof;
    double quantile, above;
  } cases[] = {{1, 23.93, 0.15}, {2, 27.63, 0.1}, {7, 40.52, 0.04}, {19, 63.68, 0.02},
               {59, 125.66, 0.01}};
  for (const auto& c : cases) {
    EXPECT_GE(AdjustmentStatistics::ChanceBound(c.dof), c.quantile) << c.dof;
    EXPECT_LT(AdjustmentStatistics::ChanceBound(c.dof), c.quantile * (1 + c.above)) << c.dof;
  }
  EXPECT_EQ(AdjustmentStatistics::ChanceBound(0), 0.0);
}

}  // namespace
