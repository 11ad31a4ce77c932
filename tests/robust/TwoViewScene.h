#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "feature/FeatureCorrespondence.h"
#include "image/RadialDistortion.h"
#include "model/PerspectiveCamera.h"
#include "../model/TrackingFixture.h"

// Synthetic two-view data with known geometry: a camera pair (free move or pure rotation), scene
// points seen by both, their pixel positions with Gaussian noise, a share of gross outliers, and
// the true fundamental matrix and homography in the calculators' coordinates (millimetres from the
// principal point, both frames with the intrinsics of the first camera).
namespace two_view {

constexpr int kWidth = 1000;
constexpr int kHeight = 800;
constexpr double kPixel = 0.01;  // mm, square pixels
constexpr double kFocalPx = 900.0;

// Camera at centre C with rotation R (rows: image x, image y, viewing axis in world coordinates).
inline PerspectiveCamera make_camera(const vm::Vector3& C, const vm::Matrix3& R) {
  vm::Vector3 H, V;
  H.Scale(R.GetRow(0), kFocalPx);
  V.Scale(R.GetRow(1), kFocalPx);
  PerspectiveCamera camera;
  camera.SetCamera(C, R.GetRow(2), H, V, kWidth, kHeight, 0.0, kPixel, kPixel, 0.0,
                   PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  return camera;
}

inline vm::Matrix3 rotation(double ax, double ay, double az) {
  vm::Matrix3 R;
  R.SetRotation(ax, ay, az);
  return R;
}

// K in millimetres: diag(f, f, 1).
inline vm::Matrix3 calibration() {
  const double f = kFocalPx * kPixel;
  return vm::Matrix3(f, 0, 0, 0, f, 0, 0, 0, 1);
}

struct Scene {
  PerspectiveCamera camera0, camera1;
  SharedPtr<FeatureImage> frame0, frame1;
  std::vector<SharedPtr<FeatureCorrespondence>> correspondences;
  std::vector<bool> inlier;  // the truth per correspondence
  vm::Matrix3 F;             // p2^T F p1 = 0 in mm
  vm::Matrix3 H;             // p2 ~ H p1 in mm (pure rotation only), H(2,2) = 1
};

// Unit-variance normal numbers from a fixed seed (Box-Muller), the same on every platform.
class Normal {
 public:
  explicit Normal(unsigned seed) : m_engine(seed) {}
  double operator()() {
    const double u = (static_cast<double>(m_engine()) + 0.5) / 4294967296.0;
    const double v = (static_cast<double>(m_engine()) + 0.5) / 4294967296.0;
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
  double Uniform(double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(m_engine()) + 0.5) / 4294967296.0;
  }

 private:
  std::mt19937 m_engine;
};

// n points seen by both cameras; noise in pixels per coordinate; a share of the second points
// replaced by uniform positions in the picture. rotating: camera 1 only turns about camera 0's
// centre (the homography is then exact for any depth).
inline Scene make_scene(int n, double noise, double outlier_share, bool rotating,
                        unsigned seed = 7) {
  Scene s;
  const vm::Matrix3 R0 = rotation(0, 0, 0);
  const vm::Matrix3 R1 = rotating ? rotation(0.03, -0.08, 0.02) : rotation(0.02, -0.12, 0.03);
  const vm::Vector3 C0(0, 0, 0);
  const vm::Vector3 C1 = rotating ? C0 : vm::Vector3(1.0, 0.15, 0.2);
  s.camera0 = make_camera(C0, R0);
  s.camera1 = make_camera(C1, R1);
  s.frame0 = make_frame(nullptr, 0);
  s.frame1 = make_frame(nullptr, 1);
  s.frame0->SetCamera(s.camera0, false);
  s.frame1->SetCamera(s.camera1, false);

  // Ground truth in mm: x = K [R | -R C] X, F = K^-T [t]x R_rel K^-1 with the relative pose.
  const vm::Matrix3 K = calibration();
  vm::Matrix3 Kinv;
  Kinv.Invert(K);
  vm::Matrix3 Rrel;
  Rrel.MulABT(R1, R0);  // R1 R0^T
  vm::Vector3 d;
  d.Sub(C0, C1);
  vm::Vector3 t;
  t.Mul(R1, d);  // R1 (C0 - C1)
  vm::Matrix3 tx;
  tx.CrossProductAsMatrix(t);
  vm::Matrix3 E;
  E.Mul(tx, Rrel);
  vm::Matrix3 KinvT;
  KinvT.Transpose(Kinv);
  s.F.Mul(KinvT, E);
  s.F.Mul(s.F, Kinv);
  s.H.Mul(K, Rrel);
  s.H.Mul(s.H, Kinv);
  s.H.Scale(s.H, 1.0 / s.H(2, 2));

  Normal rng(seed);
  const int outliers = static_cast<int>(std::lround(outlier_share * n));
  while (static_cast<int>(s.correspondences.size()) < n) {
    const vm::Vector3 ray(rng.Uniform(-0.5, 0.5), rng.Uniform(-0.4, 0.4), 1.0);
    const double depth = rng.Uniform(4.0, 12.0);
    vm::Vector3 X;
    X.Scale(ray, depth);
    double x0, y0, x1, y1;
    s.camera0.ProjectPCS(X, x0, y0);
    s.camera1.ProjectPCS(X, x1, y1);
    if (!s.camera0.InPicture(x0, y0) || !s.camera1.InPicture(x1, y1)) continue;
    x0 += noise * rng();
    y0 += noise * rng();
    x1 += noise * rng();
    y1 += noise * rng();
    const bool gross = static_cast<int>(s.correspondences.size()) < outliers;
    if (gross) {
      x1 = rng.Uniform(0, kWidth - 1);
      y1 = rng.Uniform(0, kHeight - 1);
    }
    s.correspondences.push_back(link(add_point(s.frame0, x0, y0), add_point(s.frame1, x1, y1)));
    s.inlier.push_back(!gross);
  }
  return s;
}

// |<a, b>| / (|a| |b|) of two 3 x 3 matrices read as 9-vectors: 1 when proportional.
inline double matrix_cosine(const vm::Matrix3& a, const vm::Matrix3& b) {
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      ab += a(i, j) * b(i, j);
      aa += a(i, j) * a(i, j);
      bb += b(i, j) * b(i, j);
    }
  return std::fabs(ab) / std::sqrt(aa * bb);
}

}  // namespace two_view
