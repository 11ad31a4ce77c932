#pragma once

// A camera moving on an arc around a cloud of Cartesian points, every point seen in every frame at
// its true projection (plus optional Gaussian noise), with the truth kept for comparison; and a
// user who stops every run.

#include <cmath>
#include <random>
#include <vector>

#include "core/Callback.h"
#include "optim/SparseSceneFixture.h"

struct MovingScene : SparseScene {
  std::vector<PerspectiveCamera> true_cameras;
  std::vector<SharedPtr<FeaturePoint3D>> points;
  std::vector<vm::Vector3> true_points;

  // frames cameras 10 units from the origin, turning 0.05 rad per frame towards it; points in a
  // cube of the given half size about the origin; noise_px the standard deviation of the
  // observations.
  MovingScene(int frames, int n_points, double noise_px = 0, unsigned seed = 7,
              double half_size = 2) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> cube(-half_size, half_size);
    std::normal_distribution<double> noise(0, noise_px);
    Intrinsics lens;
    lens.focal_mm = 10;
    lens.width = 1000;
    lens.height = 800;
    for (int c = 0; c < frames; ++c) {
      const double angle = 0.05 * (c - frames / 2);
      const vm::Vector3 C(-10 * std::sin(angle), 0.3 * std::sin(3.0 * c), -10 * std::cos(angle));
      true_cameras.push_back(make_camera(pan_tilt_roll(angle, 0.01 * c, -0.02 * c), C, lens));
      AddFrame(true_cameras.back());
    }
    for (int i = 0; i < n_points; ++i) {
      true_points.emplace_back(cube(random), cube(random), cube(random));
      points.push_back(make_point3d(true_points.back()[0], true_points.back()[1],
                                    true_points.back()[2], FeaturePoint3D::eCartesian));
      for (size_t c = 0; c < frames_count(); ++c) {
        SharedPtr<FeaturePoint2D> p = Observe(c, points.back(), true_points.back());
        if (noise_px > 0) {
          (*p)[0] += noise(random);
          (*p)[1] += noise(random);
        }
      }
    }
  }

  size_t frames_count() const { return frames.size(); }

  // Moves every point and camera centre by up to `amount` and turns the cameras slightly.
  void Perturb(double amount, unsigned seed = 11) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(-amount, amount);
    for (auto& X : points)
      for (unsigned k = 0; k < 3; ++k) (*X)[k] += u(random);
    for (auto& frame : frames) {
      PerspectiveCamera& camera = frame->GetCameraRef();
      vm::Vector3 C = camera.C();
      for (unsigned k = 0; k < 3; ++k) C[k] += u(random);
      camera.SetPosition(C);
    }
  }
};

// A user who has stopped: every progress report asks the run to end.
class Stopper : public Callback {
 public:
  void UpdateVisualisation(ProcessingStepType, long) const override {}
  bool HasBeenStopped() const override { return true; }
};
