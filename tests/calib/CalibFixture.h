#pragma once

#include <cmath>
#include <vector>

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "model/PerspectiveCamera.h"

// Camera rotation Q = Ry(pan) Rx(tilt) Rz(roll), built by Rodrigues rotations about the world axes:
// its columns are the camera's H0, V0 and A after the turn from the reference orientation.
inline vm::Matrix3 pan_tilt_roll(double pan, double tilt, double roll) {
  vm::Matrix3 P, T, R;
  P.Identity();
  T.Identity();
  R.Identity();
  P.SetRotation(vm::Vector3(0, 1, 0), pan);
  T.SetRotation(vm::Vector3(1, 0, 0), tilt);
  R.SetRotation(vm::Vector3(0, 0, 1), roll);
  vm::Matrix3 Q;
  Q.Mul(P, T);
  Q.Mul(Q, R);
  return Q;
}

struct Intrinsics {
  double focal_mm = 10.0;
  double cx = 0.0;  // principal point, centred pixels
  double cy = 0.0;
  double psx = 0.01;  // mm
  double psy = 0.01;
  int width = 1920;
  int height = 1080;
  double k3 = 0.0;
  PerspectiveCamera::RD_DIM unit = PerspectiveCamera::RD_DIM_MM;
};

// A camera at C whose axes H0, V0, A are the columns of Q, built with the full setter (k3 before
// the pixel sizes).
inline PerspectiveCamera make_camera(const vm::Matrix3& Q, const vm::Vector3& C,
                                     const Intrinsics& in = Intrinsics()) {
  const vm::Vector3 h0 = Q.GetColumn(0), v0 = Q.GetColumn(1), a = Q.GetColumn(2);
  vm::Vector3 H, V;
  H.Weight(h0, in.focal_mm / in.psx, a, in.cx);
  V.Weight(v0, in.focal_mm / in.psy, a, in.cy);
  PerspectiveCamera camera;
  camera.SetCamera(C, a, H, V, in.width, in.height, in.k3, in.psx, in.psy, 0.0, in.unit,
                   RD_Factor_Poly3);
  return camera;
}

// Centred, undistorted image position of X in pixels: (H.(X - C), V.(X - C)) / A.(X - C).
inline vm::Vector2 project_centred(const PerspectiveCamera& camera, const vm::Vector3& X) {
  vm::Vector3 d;
  d.Sub(X, camera.C());
  const double w = camera.A() * d;
  return vm::Vector2(camera.H() * d / w, camera.V() * d / w);
}

inline double max_abs_diff(const vm::Vector3& a, const vm::Vector3& b) {
  return std::fmax(std::fabs(a[0] - b[0]),
                   std::fmax(std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2])));
}

// The last result of an optimiser: parameters, chi-square and number of measurements.
struct FitResult {
  std::vector<double> p;
  double chisq = 0.0;
  unsigned n = 0;
};

template <class Optimizer>
FitResult fit_result(const Optimizer& optimizer) {
  FitResult r;
  optimizer.GetResult(&r.p, &r.chisq, &r.n);
  return r;
}
