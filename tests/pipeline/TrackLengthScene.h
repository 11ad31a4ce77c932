#pragma once

#include <vector>

#include "core/SharedPtr.h"
#include "model/FeatureImage.h"
#include "model/TrackingFixture.h"
#include "pipeline/CameraTrackingManager.h"

// Tracks with gaps over the frames 0..5 of a manager, lengths in frame index steps:
//   4  frames 0-1-2-3-4, its first point sees a valid 3-D point
//   3  frames 0-3 (a gap), its first point's 3-D point is invalid (flag 2)
//   3  frames 2-3-5 (a gap), only its second point sees a 3-D point
//   1  frames 4-5, its first point sees a valid 3-D point
// and a lone point in frame 1, which is no track.
struct TrackLengthScene {
  static constexpr int kFrames = 6;

  explicit TrackLengthScene(CameraTrackingManager& manager) {
    for (long i = 0; i < kFrames; ++i) manager.AddFImage(make_frame(&manager, i));
    const std::vector<SharedPtr<FeatureImage>>& f = manager.GetFeatureImageList();
    const auto long_track = make_track({f[0], f[1], f[2], f[3], f[4]});
    long_track[0]->SetFeaturePoint3D(new_point3d());
    const auto invalid = make_track({f[0], f[3]});
    SharedPtr<FeaturePoint3D> removed = new_point3d();
    removed->SetBitMaskValue(2, true);
    invalid[0]->SetFeaturePoint3D(removed);
    const auto late_3d = make_track({f[2], f[3], f[5]});
    late_3d[1]->SetFeaturePoint3D(new_point3d());
    const auto short_track = make_track({f[4], f[5]});
    short_track[0]->SetFeaturePoint3D(new_point3d());
    add_point(f[1]);
  }
};

// What the statistics of the scene's track lengths must report.
struct TrackLengthFacts {
  long samples;
  double minimum, maximum, mean, variance;
};
// All tracks {4, 3, 3, 1}: sum 11, sum of squares 35, variance (35 - 121 / 4) / 3.
constexpr TrackLengthFacts kAllTrackLengths = {4, 1.0, 4.0, 2.75, 19.0 / 12.0};
// The tracks whose first point sees a valid 3-D point {4, 1}: variance (17 - 25 / 2) / 1.
constexpr TrackLengthFacts kTrackLengthsWith3D = {2, 1.0, 4.0, 2.5, 4.5};
