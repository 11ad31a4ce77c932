#pragma once

// Included by relative path (also from bench/), so it names its neighbours the same way.
#include <random>
#include <vector>

#include "../model/TrackingFixture.h"
#include "CalibFixture.h"
#include "KnownPointScene.h"
#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "feature/FeatureCorrespondence.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "pipeline/CameraTrackingManager.h"

// Known points tracked through frames of known cameras: a camera that slides along its x axis by
// `step` per frame, every point observed in every frame (pixels, distortion applied, optional
// Gaussian noise), each track's points linked frame to frame with support bit 1. Frames belong to
// the scene's manager; tracks[t][f] is track t's point in frame f.
struct TrackScene {
  struct Settings {
    unsigned frames = 2;
    unsigned tracks = 10;
    unsigned seed = 1;
    double step = 0.5;              // camera motion per frame, scene units
    double sigma = 0.0;             // pixel noise
    double covariance = 0.0;        // pixels^2 given to every 2-D point when positive
    double near = 5.0, far = 15.0;  // depths of the points from the first camera
  };

  explicit TrackScene(const Settings& s) {
    std::mt19937 rng(s.seed);
    std::normal_distribution<double> noise(0.0, s.sigma);
    vm::Matrix3 I;
    I.Identity();
    for (unsigned f = 0; f < s.frames; ++f) {
      frames.push_back(make_frame(&manager, 100 + f));
      frames.back()->GetCameraRef() = make_camera(I, vm::Vector3(s.step * f, 0.0, 0.0));
    }
    for (const auto& X : scatter_points(frames[0]->GetCamera(), s.tracks, s.seed, s.near, s.far)) {
      truth.push_back(vm::Vector3((*X)[0], (*X)[1], (*X)[2]));
      std::vector<SharedPtr<FeaturePoint2D>> track;
      for (const auto& frame : frames) {
        double x, y;
        frame->GetCamera().ProjectPCS(*X, x, y);
        const double dx = s.sigma > 0.0 ? noise(rng) : 0.0, dy = s.sigma > 0.0 ? noise(rng) : 0.0;
        track.push_back(add_point(frame, x + dx, y + dy));
        if (s.covariance > 0.0) {
          const float c = static_cast<float>(s.covariance);
          track.back()->SetCoVariance(c, 0.0f, c);
        }
        if (track.size() > 1) link(track[track.size() - 2], track.back());
      }
      tracks.push_back(track);
    }
  }

  // The link into the last frame of every track: the start of a backward walk.
  std::vector<SharedPtr<FeatureCorrespondence>> LastLinks() const {
    std::vector<SharedPtr<FeatureCorrespondence>> links;
    for (const auto& track : tracks) links.push_back(track.back()->GetPreviousCorrespondence());
    return links;
  }

  CameraTrackingManager manager;  // declared first: the frames point to it
  std::vector<SharedPtr<FeatureImage>> frames;
  std::vector<vm::Vector3> truth;
  std::vector<std::vector<SharedPtr<FeaturePoint2D>>> tracks;
};
