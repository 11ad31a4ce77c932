#pragma once

#include <cmath>
#include <vector>

#include "robust/MotionPair.h"
#include "robust/TwoViewScene.h"

// Two frames of a turning camera whose lenses distort radially exactly as the homography model
// undistorts: a raw point d (mm from the principal point) lies at u = d (1 + k3 |d|^2 + k5 |d|^4)
// undistorted, and the undistorted points of the frames are related by the turn's homography.
// The cameras themselves carry no distortion; tests give them start values.
namespace radial_pair {

struct Lens {
  double k3 = 0.0;  // mm^-2
  double k5 = 0.0;  // mm^-4
};

// The raw point whose undistortion is u (Newton on the radius from the undistorted one).
inline void distort(const Lens& lens, double ux, double uy, double& dx, double& dy) {
  const double ru = std::hypot(ux, uy);
  double r = ru;
  for (int i = 0; i < 50 && ru > 0.0; ++i) {
    const double r2 = r * r;
    const double f = r * (1.0 + lens.k3 * r2 + lens.k5 * r2 * r2) - ru;
    const double df = 1.0 + 3.0 * lens.k3 * r2 + 5.0 * lens.k5 * r2 * r2;
    r -= f / df;
  }
  const double s = ru > 0.0 ? r / ru : 1.0;
  dx = ux * s;
  dy = uy * s;
}

// n correspondences within spread times the half image, pixel noise on both raw points; camera 1
// (pixel size pixel1 mm) is camera 0 (two_view's 9 mm camera) turned by the motion.
inline two_view::Scene make(const motion_pair::Motion& m, const Lens& lens0, const Lens& lens1,
                            int n, double noise, double spread = 1.0, double pixel1 = 0.01,
                            unsigned seed = 11) {
  two_view::Scene s;
  motion_pair::make_cameras(m, s.camera0, s.camera1);
  s.camera1.SetPixelSize(pixel1, pixel1);
  s.frame0 = make_frame(nullptr, 0);
  s.frame1 = make_frame(nullptr, 1);
  two_view::Normal rng(seed);
  const PerspectiveCamera* cameras[2] = {&s.camera0, &s.camera1};
  const Lens* lenses[2] = {&lens0, &lens1};
  while (static_cast<int>(s.correspondences.size()) < n) {
    const vm::Vector3 X(spread * rng.Uniform(-0.55, 0.55), spread * rng.Uniform(-0.45, 0.45), 1);
    double px[2], py[2];
    bool inside = s.camera1.InFront(X);
    for (int c = 0; c < 2; ++c) {
      // Undistorted mm from the camera's own projection (pixels of camera 0's geometry).
      vm::Vector3 d;
      d.Sub(X, cameras[c]->C());
      const double w = cameras[c]->A() * d;
      const double ps = s.camera0.PixelSizeX();
      double rx, ry;
      distort(*lenses[c], cameras[c]->H() * d / w * ps, cameras[c]->V() * d / w * ps, rx, ry);
      const double pixel = cameras[c]->PixelSizeX();
      cameras[c]->ics2pcs(rx / pixel, ry / pixel, px[c], py[c]);
      px[c] += noise * rng();
      py[c] += noise * rng();
      inside = inside && cameras[c]->InPicture(px[c], py[c]);
    }
    if (!inside) continue;
    s.correspondences.push_back(
        link(add_point(s.frame0, px[0], py[0]), add_point(s.frame1, px[1], py[1])));
    s.inlier.push_back(true);
  }
  return s;
}

}  // namespace radial_pair
