#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calib/CameraOperations.h"
#include "robust/SampleCalculator.h"
#include "robust/TwoViewScene.h"

// Synthetic frame pairs for the two-point samplers and the known-camera detector: camera 1 is
// camera 0 turned, zoomed and moved by known amounts; 0.2 px noise on both points; a share of the
// second points moved by 3 to 20 px in a random direction (the gross outliers).
namespace motion_pair {

struct Motion {
  double pan = 0.0, tilt = 0.0, roll = 0.0, zoom = 1.0;
  vm::Vector3 offset{0.0, 0.0, 0.0};  // camera 1's centre, world units
};

// Camera 0 at the origin looking along +z; camera 1 = camera 0 with the motion applied.
inline void make_cameras(const Motion& m, PerspectiveCamera& c0, PerspectiveCamera& c1) {
  c0 = two_view::make_camera(vm::Vector3(0, 0, 0), two_view::rotation(0, 0, 0));
  c1 = c0;
  CameraOperations::ApplyPTRZToCamera(c1, m.pan, m.tilt, m.roll, m.zoom);
  CameraOperations::ApplyGlobalCtoCamera(c1, m.offset);
}

// n correspondences of points seen by both cameras; s.inlier tells the truth. across_epipolar
// moves the outliers perpendicular to their epipolar lines (the camera centres must differ), so
// that a detector which only sees epipolar geometry can find them.
inline two_view::Scene make_pair(const Motion& m, int n, double noise, double outlier_share,
                                 unsigned seed, bool across_epipolar = false) {
  two_view::Scene s;
  make_cameras(m, s.camera0, s.camera1);
  s.frame0 = make_frame(nullptr, 0);
  s.frame1 = make_frame(nullptr, 1);
  s.frame0->SetCamera(s.camera0, false);
  s.frame1->SetCamera(s.camera1, false);
  two_view::Normal rng(seed);
  const int outliers = static_cast<int>(std::lround(outlier_share * n));
  while (static_cast<int>(s.correspondences.size()) < n) {
    const vm::Vector3 ray(rng.Uniform(-0.6, 0.6), rng.Uniform(-0.5, 0.5), 1.0);
    vm::Vector3 X;
    X.Scale(ray, rng.Uniform(4.0, 12.0));
    double x0, y0, x1, y1;
    s.camera0.ProjectPCS(X, x0, y0);
    s.camera1.ProjectPCS(X, x1, y1);
    if (!s.camera1.InFront(X) || !s.camera0.InPicture(x0, y0) || !s.camera1.InPicture(x1, y1))
      continue;
    x0 += noise * rng();
    y0 += noise * rng();
    x1 += noise * rng();
    y1 += noise * rng();
    const bool gross = static_cast<int>(s.correspondences.size()) < outliers;
    if (gross) {
      const double a = rng.Uniform(0.0, 6.283185307179586), d = rng.Uniform(3.0, 20.0);
      double ux = std::cos(a), uy = std::sin(a);
      if (across_epipolar) {
        double ex, ey;  // the epipole: camera 0's centre seen by camera 1
        s.camera1.ProjectPCS(s.camera0.C(), ex, ey);
        const double lx = x1 - ex, ly = y1 - ey, l = std::hypot(lx, ly);
        const double sign = ux < 0.0 ? -1.0 : 1.0;
        ux = -sign * ly / l;
        uy = sign * lx / l;
      }
      x1 += d * ux;
      y1 += d * uy;
    }
    s.correspondences.push_back(link(add_point(s.frame0, x0, y0), add_point(s.frame1, x1, y1)));
    s.inlier.push_back(!gross);
  }
  return s;
}

// Elements of the pair's correspondences as the calculator maps them; every one must map.
inline std::vector<CorrElement> elements(const SampleCalculator& calc, const two_view::Scene& s) {
  std::vector<CorrElement> out;
  for (const auto& c : s.correspondences) {
    CorrElement e;
    EXPECT_TRUE(calc.CorrElFromCorrespondence(c, &e));
    out.push_back(e);
  }
  return out;
}

struct Verdict {
  double precision, recall;
};

inline Verdict judge(const two_view::Scene& s, unsigned bit) {
  int tp = 0, fp = 0, fn = 0;
  for (size_t i = 0; i < s.correspondences.size(); ++i) {
    const bool marked = s.correspondences[i]->GetSupport(bit);
    tp += marked && s.inlier[i];
    fp += marked && !s.inlier[i];
    fn += !marked && s.inlier[i];
  }
  return {tp / double(tp + fp), tp / double(tp + fn)};
}

}  // namespace motion_pair
