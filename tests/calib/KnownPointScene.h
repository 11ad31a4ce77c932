#pragma once

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "calib/CalibFixture.h"
#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "model/ListFeaturePoint2D.h"
#include "model/PerspectiveCamera.h"

// Scenes of known 3-D points for the estimators that work against them: points scattered in a
// camera's view, and their observations as 2-D points linked to the 3-D points.

// n points seen by camera at depths in [near, far] along its axis, within +-0.4 depth sideways.
inline std::vector<SharedPtr<FeaturePoint3D>> scatter_points(const PerspectiveCamera& camera,
                                                             unsigned n, unsigned seed,
                                                             double near = 5.0, double far = 15.0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> depth(near, far), side(-0.4, 0.4);
  const vm::Vector3 h0 = camera.H0(), v0 = camera.V0();
  std::vector<SharedPtr<FeaturePoint3D>> points;
  for (unsigned i = 0; i < n; ++i) {
    const double z = depth(rng), x = side(rng) * z, y = side(rng) * z;
    vm::Vector3 X = camera.C();
    for (unsigned k = 0; k < 3; ++k) X[k] += x * h0[k] + y * v0[k] + z * camera.A()[k];
    SharedPtr<FeaturePoint3D> p;
    p.AllocNew(X[0], X[1], X[2], FeaturePoint3D::eCartesian);
    points.push_back(p);
  }
  return points;
}

// The 2-D point (pixels, distortion applied) at which camera sees X, moved by (dx, dy) and linked
// to X. The point belongs to no frame.
inline SharedPtr<FeaturePoint2D> observe(const PerspectiveCamera& camera,
                                         const SharedPtr<FeaturePoint3D>& X, double dx = 0.0,
                                         double dy = 0.0) {
  double x, y;
  camera.ProjectPCS(*X, x, y);
  SharedPtr<FeaturePoint2D> p;
  p.AllocNew(nullptr, x + dx, y + dy);
  p->SetFeaturePoint3D(X);
  return p;
}

// Observations of all points, with Gaussian pixel noise of sigma when seeded generator is given.
inline ListFeaturePoint2D observe_all(const PerspectiveCamera& camera,
                                      const std::vector<SharedPtr<FeaturePoint3D>>& points,
                                      double sigma = 0.0, std::mt19937* rng = nullptr) {
  std::normal_distribution<double> noise(0.0, sigma);
  ListFeaturePoint2D list;
  for (const auto& X : points) {
    const double dx = rng ? noise(*rng) : 0.0, dy = rng ? noise(*rng) : 0.0;
    list.push_back(observe(camera, X, dx, dy));
  }
  return list;
}

// Exact observations leave the fit at the round-off floor (chi-square ~4e-29 mm^2, above the
// optimiser's 1e-30 exit), where the damping climbs until the optimiser gives up; 1e-4 of a
// pixel of noise lets it stop on its tolerance rule instead.
constexpr double kNoisePx = 1e-4;
constexpr double kPoseTolerance = 1e-5;  // several times the spread at kNoisePx

// A true camera with its principal point off the image centre, 50 points it sees, and a start
// camera whose pose is perturbed.
struct ResectionScene {
  explicit ResectionScene(const Intrinsics& in = principal_point_off_centre())
      : truth(make_camera(pan_tilt_roll(0.2, -0.1, 0.05), vm::Vector3(1, 2, -3), in)),
        start(make_camera(pan_tilt_roll(0.22, -0.11, 0.08), vm::Vector3(1.1, 1.9, -2.8), in)),
        points3d(scatter_points(truth, 50, 7)),
        rng(11),
        points(observe_all(truth, points3d, kNoisePx, &rng)) {}

  static Intrinsics principal_point_off_centre() {
    Intrinsics in;
    in.cx = 15.0;
    in.cy = -9.0;
    return in;
  }

  PerspectiveCamera truth;
  PerspectiveCamera start;
  std::vector<SharedPtr<FeaturePoint3D>> points3d;
  std::mt19937 rng;
  ListFeaturePoint2D points;
};

// Same centre and axes within tol.
inline void expect_same_pose(const PerspectiveCamera& a, const PerspectiveCamera& b, double tol,
                             const char* what) {
  EXPECT_LT(max_abs_diff(a.C(), b.C()), tol) << what;
  EXPECT_LT(max_abs_diff(a.A(), b.A()), tol) << what;
  EXPECT_LT(max_abs_diff(a.H0(), b.H0()), tol) << what;
  EXPECT_LT(max_abs_diff(a.V0(), b.V0()), tol) << what;
}
