// The sparse adjuster on a seeded scene with Gaussian pixel noise: the final residual matches the
// one least squares leaves, and a disturbed start reaches the cameras of the least-squares optimum.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calib/CameraOperations.h"
#include "optim/BundleAdjusterSparse.h"
#include "optim/BundleSceneFixture.h"

namespace {

// The rotation from camera a's frame to camera b's (rows H0, V0, A).
vm::Matrix3 relative_rotation(const PerspectiveCamera& a, const PerspectiveCamera& b) {
  vm::Matrix3 Ra, Rb, Rt, R;
  CameraOperations::GetRotationMatrixFromCamera(a, Ra, nullptr);
  CameraOperations::GetRotationMatrixFromCamera(b, Rb, nullptr);
  Rt.Transpose(Ra);
  R.Mul(Rb, Rt);
  return R;
}

// Angle of the rotation Q^T P.
double angle_between(const vm::Matrix3& P, const vm::Matrix3& Q) {
  vm::Matrix3 Qt, D;
  Qt.Transpose(Q);
  D.Mul(Qt, P);
  const double c = 0.5 * (D(0, 0) + D(1, 1) + D(2, 2) - 1);
  return std::acos(std::fmin(1.0, std::fmax(-1.0, c)));
}

// Focal lengths and the rotations and unit baselines relative to the first camera: the camera
// quantities a similarity of the whole scene leaves unchanged.
struct GaugeFree {
  std::vector<double> focals;
  std::vector<vm::Matrix3> rotations;
  std::vector<vm::Vector3> baselines;

  explicit GaugeFree(const std::vector<PerspectiveCamera>& cameras) {
    vm::Matrix3 R0;
    CameraOperations::GetRotationMatrixFromCamera(cameras[0], R0, nullptr);
    for (const auto& camera : cameras) {
      focals.push_back(camera.FocalLength());
      rotations.push_back(relative_rotation(cameras[0], camera));
      vm::Vector3 b;
      b.Sub(camera.C(), cameras[0].C());
      const double length = b.Length();
      if (length > 0) b = R0 * b * (1 / length);
      baselines.push_back(b);
    }
  }
};

std::vector<PerspectiveCamera> cameras_of(const MovingScene& scene) {
  std::vector<PerspectiveCamera> cameras;
  for (const auto& f : scene.frames) cameras.push_back(f->GetCamera());
  return cameras;
}

}  // namespace

TEST(BundleAdjusterAccuracy, ResidualMatchesTheNoiseAndTheStartDoesNotMatter) {
  constexpr int kFrames = 10, kPoints = 200;
  constexpr double kNoise = 0.5;  // px
  // The same noisy observations adjusted from the truth and from a disturbed start: least squares
  // has one optimum, and its distance from the truth is the estimate's expected error.
  MovingScene from_truth(kFrames, kPoints, kNoise, 2024, 4);
  MovingScene disturbed(kFrames, kPoints, kNoise, 2024, 4);
  disturbed.Perturb(0.02);
  BundleAdjusterSparse adjuster;
  adjuster.GetParameter().m_iterations = 100;
  adjuster.Optimize(from_truth.frames, 0);
  adjuster.Optimize(disturbed.frames, 0);
  const double N = kFrames * kPoints;                // observations
  const double p = 7.0 * kFrames + 3 * kPoints - 7;  // free parameters less the gauge
  const double expected = kNoise * std::sqrt(1 - p / (2 * N));
  const double rmse = adjuster.GetRMSE(disturbed.frames, true);
  EXPECT_NEAR(rmse, expected, 0.05 * expected);
  // The optimum's own distance from the truth is the expected error; the stopping rule (relative
  // change of the chi-square) may leave the disturbed run a little short of the optimum, but far
  // inside that error.
  const GaugeFree truth(from_truth.true_cameras), optimum(cameras_of(from_truth)),
      found(cameras_of(disturbed));
  double focal[2] = {0, 0}, angle[2] = {0, 0}, baseline[2] = {0, 0};  // off the optimum, truth
  for (int c = 1; c < kFrames; ++c) {
    focal[0] = std::fmax(focal[0], std::fabs(found.focals[c] - optimum.focals[c]));
    focal[1] = std::fmax(focal[1], std::fabs(truth.focals[c] - optimum.focals[c]));
    angle[0] = std::fmax(angle[0], angle_between(found.rotations[c], optimum.rotations[c]));
    angle[1] = std::fmax(angle[1], angle_between(truth.rotations[c], optimum.rotations[c]));
    baseline[0] = std::fmax(baseline[0], max_abs_diff(found.baselines[c], optimum.baselines[c]));
    baseline[1] = std::fmax(baseline[1], max_abs_diff(truth.baselines[c], optimum.baselines[c]));
  }
  EXPECT_LT(focal[0], 0.1 * focal[1]);
  EXPECT_LT(angle[0], 0.1 * angle[1]);
  EXPECT_LT(baseline[0], 0.1 * baseline[1]);
}
