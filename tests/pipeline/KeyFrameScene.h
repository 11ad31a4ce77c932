#pragma once

// Included by relative path (also from bench/), so it names its neighbours the same way.
#include <cmath>
#include <random>
#include <vector>

#include "../calib/CalibFixture.h"
#include "../model/TrackingFixture.h"
#include "core/SharedPtr.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "pipeline/CameraTrackingManager.h"

// A seeded sequence for the key-frame search: a camera that pans by `pan_deg` and moves sideways
// by `step` per frame (scene units: metres) over points `near` to `far` deep. Every point is
// tracked through every frame with Gaussian pixel noise; an `outliers` share of the tracks is
// moved by up to +-40 px in every frame after the first. Each frame's camera is its true one.
struct KeyFrameScene {
  struct Settings {
    unsigned frames = 8;
    unsigned tracks = 200;
    unsigned seed = 7;
    double pan_deg = 0.2;
    double step = 0.2;
    double noise = 0.3;     // pixels
    double outliers = 0.1;  // share of the tracks
    double near = 2.0, far = 20.0;
  };

  explicit KeyFrameScene(const Settings& s) {
    std::mt19937 rng(s.seed);
    std::normal_distribution<double> noise(0.0, s.noise);
    std::uniform_real_distribution<double> shift(-40.0, 40.0), unit(0.0, 1.0);
    for (unsigned f = 0; f < s.frames; ++f) {
      frames.push_back(make_frame(&manager, f));
      truth.push_back(make_camera(pan_tilt_roll(f * s.pan_deg * M_PI / 180.0, 0.0, 0.0),
                                  vm::Vector3(s.step * f, 0.0, 0.0)));
      frames.back()->GetCameraRef() = truth.back();
    }
    // Points behind random pixels of the first frame, at random depths.
    std::uniform_real_distribution<double> px(-0.45, 0.45), depth(s.near, s.far);
    const PerspectiveCamera& c0 = truth[0];
    const double fx = c0.FocalLength() / c0.PixelSizeX(), fy = c0.FocalLength() / c0.PixelSizeY();
    for (unsigned t = 0; t < s.tracks; ++t) {
      const double u = px(rng) * c0.Width() / fx, v = px(rng) * c0.Height() / fy, z = depth(rng);
      vm::Vector3 X = c0.C();
      for (int k = 0; k < 3; ++k) X[k] += z * (c0.A()[k] + u * c0.H0()[k] + v * c0.V0()[k]);
      const bool outlier = unit(rng) < s.outliers;
      std::vector<SharedPtr<FeaturePoint2D>> track;
      for (unsigned f = 0; f < s.frames; ++f) {
        double x, y;
        truth[f].ProjectPCS(X, x, y);
        if (s.noise > 0.0) {
          x += noise(rng);
          y += noise(rng);
        }
        if (outlier && f > 0) {
          x += shift(rng);
          y += shift(rng);
        }
        track.push_back(add_point(frames[f], x, y));
        if (f > 0) link(track[f - 1], track[f]);
      }
      tracks.push_back(track);
    }
  }

  CameraTrackingManager manager;  // declared first: the frames point to it
  std::vector<SharedPtr<FeatureImage>> frames;
  std::vector<PerspectiveCamera> truth;
  std::vector<std::vector<SharedPtr<FeaturePoint2D>>> tracks;
};

// Rotation angle (degrees) between the relative orientations of two camera pairs.
inline double relative_rotation_error_deg(const PerspectiveCamera& a1, const PerspectiveCamera& a2,
                                          const PerspectiveCamera& b1,
                                          const PerspectiveCamera& b2) {
  // Rows of the relative rotation: camera 2's axes in camera 1's frame.
  const auto relative = [](const PerspectiveCamera& c1, const PerspectiveCamera& c2) {
    const vm::Vector3 u[3] = {c1.H0(), c1.V0(), c1.A()};
    const vm::Vector3 w[3] = {c2.H0(), c2.V0(), c2.A()};
    vm::Matrix3 R;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) R[i][j] = u[i] * w[j];
    return R;
  };
  const vm::Matrix3 Ra = relative(a1, a2), Rb = relative(b1, b2);
  double trace = 0.0;  // trace(Ra^T Rb)
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) trace += Ra[i][j] * Rb[i][j];
  return std::acos(std::fmin(1.0, std::fmax(-1.0, 0.5 * (trace - 1.0)))) * 180.0 / M_PI;
}

// Angle (degrees) between the baselines of two camera pairs, each in its first camera's frame.
inline double baseline_direction_error_deg(const PerspectiveCamera& a1,
                                           const PerspectiveCamera& a2,
                                           const PerspectiveCamera& b1,
                                           const PerspectiveCamera& b2) {
  const auto direction = [](const PerspectiveCamera& c1, const PerspectiveCamera& c2) {
    vm::Vector3 d;
    d.Sub(c2.C(), c1.C());
    vm::Vector3 local(c1.H0() * d, c1.V0() * d, c1.A() * d);
    const double n = std::sqrt(local * local);
    return vm::Vector3(local[0] / n, local[1] / n, local[2] / n);
  };
  const double c = direction(a1, a2) * direction(b1, b2);
  return std::acos(std::fmin(1.0, std::fmax(-1.0, c))) * 180.0 / M_PI;
}
