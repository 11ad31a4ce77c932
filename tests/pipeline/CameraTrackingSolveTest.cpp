// Whole solves through the tracking manager as the tracker facade drives them: the pool
// configured for the motion model, a 2-D pass that builds the tracks with the synthetic
// correlator on the true cameras, a camera pass from a wrong focal length, the final estimation,
// the refinement and the solution, measured against the correlator's true path.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "feature/SyntheticBaseFeatureCorrelator.h"
#include "model/Solution.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FreeMovePass.h"
#include "pipeline/KeyFrameScene.h"
#include "pipeline/TrackingConfiguration.h"

namespace {

constexpr double kNoise = 0.3;  // pixels

struct Solve {
  Solve(const FeatureCorrelatorSyn::Parameter& p, unsigned frames, bool rotating) {
    correlator.AllocNew();
    correlator->Set(p);
    correlator->Init3DScene();
    track_true_cameras(manager, SharedPtr<FeatureCorrelator>(correlator), frames, rotating);
    for (unsigned k = 0; k < frames; ++k) {
      truth.emplace_back();
      correlator->GetCamera(k, &truth.back());
    }
    // The camera pass starts from the standard lens.
    const SharedPtr<FeatureMap> map = manager.GetFeatureMap();
    map->ClearAll();
    manager.SetInitFocalLength35mmEquivalent(50.0);
    for (unsigned k = 0; k < frames; ++k) manager.Compute(k, BitMask(8 | 16));
    final_ok = manager.ComputeFinalCameraEstimation();
    refined_ok = map->Refinement();
    manager.AddSolution(*map);
  }

  // The noise times the square root of the share of the residual components that the free
  // parameters (per camera, per point) leave.
  double ExpectedRMSE(double per_camera, double per_point) const {
    const SharedPtr<FeatureMap> map = manager.GetFeatureMap();
    double components = 0.0, points = 0.0;
    for (const auto& X : map->GetFPoint3DList()) points += !X->GetBitMaskValue(2);
    for (const auto& f : map->GetFeatureImageList())
      for (const auto& q : f->GetFPointList()) components += 2.0 * q->HasEstimatedFeaturePoint3D();
    const double p = per_camera * map->GetFeatureImageList().size() + per_point * points;
    return kNoise * std::sqrt(1.0 - p / components);
  }

  SharedPtr<SyntheticBaseFeatureCorrelator> correlator;
  CameraTrackingManager manager;
  std::vector<PerspectiveCamera> truth;
  bool final_ok = false, refined_ok = false;
};

// mm per frame: 0.1 m sideways, 0.05 m forward.
const vm::Vector3 kSolveStep(100.0, 0.0, 50.0);

// A camera moving along kSolveStep, tracks with the given noise and share of outliers.
FeatureCorrelatorSyn::Parameter moving_camera(double noise, double outliers) {
  FeatureCorrelatorSyn::Parameter p(20000, 5000.0, 20000.0, 0.5, 0.0, 0.0, 0.0, 0.5, 2.0, 0.0, 0.0,
                                    noise, 50, &kSolveStep);
  p.m_k3 = p.m_k5 = 0.0;
  p.m_outlier = outliers;
  return p;
}

TEST(CameraTrackingSolve, FreeMove) {
  const unsigned frames = 40;
  const vm::Vector3& step = kSolveStep;
  const Solve s(moving_camera(kNoise, 0.02), frames, false);
  EXPECT_TRUE(s.final_ok);
  EXPECT_TRUE(s.refined_ok);
  const auto& solutions = s.manager.GetSolutions();
  ASSERT_EQ(solutions.size(), 1u);
  EXPECT_STREQ(solutions[0].GetName(), "FreeMove_01");
  const double expected = s.ExpectedRMSE(6.0, 3.0);
  EXPECT_NEAR(solutions[0].GetFinalRMSE(), expected, 0.1 * expected);
  const auto* map = dynamic_cast<const FeatureMapMove*>(s.manager.GetFeatureMap().GetPtr());
  ASSERT_NE(map, nullptr);
  const PassErrors e(map->GetIncrementalFImageList(), s.truth);
  EXPECT_EQ(e.cameras, frames);
  const double path = std::sqrt(step * step) * (frames - 1);
  EXPECT_LT(e.centre_rms, 0.01 * path);
  EXPECT_LT(e.rotation_max_deg, 0.2);
  EXPECT_LT(e.focal_max_rel, 0.02);
  EXPECT_EQ(map->GetSolveDoubts(), std::vector<std::string>{});
  testing::Test::RecordProperty(
      "figures", "rmse " + std::to_string(solutions[0].GetFinalRMSE()) + " expected " +
                     std::to_string(expected) + " centre " + std::to_string(e.centre_rms / path) +
                     " rotation " + std::to_string(e.rotation_max_deg) + " focal " +
                     std::to_string(e.focal_max_rel) + " points in view " +
                     std::to_string(s.manager.GetFeatureImageList()[20]->GetFPointList().size()));
}

TEST(CameraTrackingSolve, PureRotation) {
  const unsigned frames = 60;
  FeatureCorrelatorSyn::Parameter p(10000, 100000.0, 100000.0, 1.0, 0.2, 0.0);
  p.m_std_d = kNoise;
  p.m_k3 = p.m_k5 = 0.0;
  const Solve s(p, frames, true);
  EXPECT_TRUE(s.final_ok);
  const auto& solutions = s.manager.GetSolutions();
  ASSERT_EQ(solutions.size(), 1u);
  EXPECT_STREQ(solutions[0].GetName(), "Pan_01");
  const auto& list = s.manager.GetFeatureMap()->GetFeatureImageList();
  ASSERT_EQ(list.size(), frames);
  double rotation = 0.0, focal = 0.0, centre = 0.0;
  for (unsigned k = 0; k < frames; ++k) {
    const PerspectiveCamera& c = list[k]->GetCamera();
    centre = std::max(centre, max_abs_diff(c.C(), list[0]->GetCamera().C()));
    rotation = std::max(
        rotation, relative_rotation_error_deg(s.truth[0], s.truth[k], list[0]->GetCamera(), c));
    focal = std::max(focal, std::fabs(c.FocalLength() / s.truth[k].FocalLength() - 1.0));
  }
  EXPECT_EQ(centre, 0.0);
  EXPECT_LT(rotation, 0.1);
  EXPECT_LT(focal, 0.01);
  EXPECT_EQ(s.manager.GetFeatureMap()->GetSolveDoubts(), std::vector<std::string>{});
  const double expected = s.ExpectedRMSE(3.0, 2.0);
  EXPECT_NEAR(solutions[0].GetFinalRMSE(), expected, 0.1 * expected);
  testing::Test::RecordProperty(
      "figures", "rmse " + std::to_string(solutions[0].GetFinalRMSE()) + " expected " +
                     std::to_string(expected) + " rotation " + std::to_string(rotation) +
                     " focal " + std::to_string(focal) + " points in view " +
                     std::to_string(s.manager.GetFeatureImageList()[30]->GetFPointList().size()));
}

// Noise-free tracks solve exactly, and nothing about the solve is in doubt. The final adjustments
// are off by default, so this does not cover the rule that an adjustment ending at its iteration
// limit while the error falls has not failed; the key-frame pair's adjustment of
// FeatureMapMoveDoubt.TracksEndingEarlyGiveTheWidestPairThatSharesEnough does. The rotation
// measure, an arc cosine near 1, resolves 1e-6 degrees.
TEST(CameraTrackingSolve, NoiseFreeTracksSolveExactlyWithoutDoubts) {
  const unsigned frames = 40;
  const Solve s(moving_camera(0.0, 0.0), frames, false);
  EXPECT_TRUE(s.final_ok);
  EXPECT_TRUE(s.refined_ok);
  const auto* map = dynamic_cast<const FeatureMapMove*>(s.manager.GetFeatureMap().GetPtr());
  ASSERT_NE(map, nullptr);
  const PassErrors e(map->GetIncrementalFImageList(), s.truth);
  EXPECT_EQ(e.cameras, frames);
  const double path = std::sqrt(kSolveStep * kSolveStep) * (frames - 1);
  EXPECT_LT(e.centre_rms, 1e-8 * path);
  EXPECT_LT(e.rotation_max_deg, 1e-5);
  EXPECT_LT(e.focal_max_rel, 1e-8);
  EXPECT_EQ(map->GetSolveDoubts(), std::vector<std::string>{});
}

}  // namespace
