#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "../calib/KnownPointScene.h"
#include "../model/TrackingFixture.h"
#include "FreeMoveMap.h"
#include "calib/CalibFixture.h"
#include "pipeline/CameraTrackingManager.h"

// A frame to resection against known 3-D points: the previous frame observes them exactly (its
// camera is a slightly wrong start), the new frame is seen by the true camera with Gaussian noise,
// and every point of the previous frame is linked to its point in the new frame (support 0x1).
// The map is initialised on the previous frame with a consensus of standard deviation sigma.
template <class Map>
struct TrackResectionScene {
  explicit TrackResectionScene(unsigned n = 100, double noise = 0.5, double sigma = 0.5,
                          unsigned seed = 3)
      : truth(make_camera(pan_tilt_roll(0.1, -0.05, 0.02), vm::Vector3(0.3, 0.1, 0.0))),
        start(make_camera(pan_tilt_roll(0.105, -0.047, 0.018), vm::Vector3(0.2, 0.12, -0.05))),
        points3d(scatter_points(truth, n, seed)) {
    previous = make_frame(&manager, 0);
    current = make_frame(&manager, 1);
    previous->SetCamera(start, false);
    current->SetCamera(truth, false);
    equip(map, sigma);
    map.Init(previous);
    map.AppendFeatureImage(current);
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, noise);
    for (const auto& X : points3d) {
      double x, y;
      start.ProjectPCS(*X, x, y);
      const auto q = add_point(previous, x, y);
      q->SetFeaturePoint3D(X);
      truth.ProjectPCS(*X, x, y);
      const double dx = noise > 0.0 ? gauss(rng) : 0.0, dy = noise > 0.0 ? gauss(rng) : 0.0;
      new_points.push_back(add_point(current, x + dx, y + dy));
      links.push_back(link(q, new_points.back()));
    }
  }

  CameraTrackingManager manager;  // declared first: the frames point to it
  PerspectiveCamera truth, start;
  std::vector<SharedPtr<FeaturePoint3D>> points3d;
  Map map;
  SharedPtr<FeatureImage> previous, current;
  std::vector<SharedPtr<FeaturePoint2D>> new_points;
  std::vector<SharedPtr<FeatureCorrespondence>> links;
};

struct ResectionFixture : TrackResectionScene<TestFeatureMapMove> {
  using TrackResectionScene::TrackResectionScene;
  bool Resection(bool projective = false) {
    return map.ForwardCameraResectioning(map.Frames().begin() + 1, projective);
  }
};
