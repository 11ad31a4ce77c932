#pragma once

// Frames with true cameras observing known 3-D points, for the sparse bundle-adjustment models:
// each observation lies at the camera's exact projection and is linked to the point's observation
// in the previous frame with the given support bits.

#include <map>
#include <vector>

#include "../calib/CalibFixture.h"
#include "../model/TrackingFixture.h"
#include "core/SharedPtr.h"
#include "model/FeatureImage.h"
#include "pipeline/ListFP3D.h"

struct SparseScene {
  std::vector<SharedPtr<FeatureImage>> frames;
  std::map<const FeaturePoint3D*, SharedPtr<FeaturePoint2D>> last;  // latest observation per point

  SharedPtr<FeatureImage>& AddFrame(const PerspectiveCamera& camera) {
    frames.push_back(make_frame(nullptr, static_cast<long>(frames.size())));
    frames.back()->GetCameraRef() = camera;
    return frames.back();
  }

  // Observes X (world position, or direction for a spherical point) in frame c at its projection.
  SharedPtr<FeaturePoint2D> Observe(size_t c, const SharedPtr<FeaturePoint3D>& point,
                                    const vm::Vector3& X, unsigned support = 1 | 32 | 64) {
    const PerspectiveCamera& camera = frames[c]->GetCamera();
    const vm::Vector2 x = project_centred(camera, X);
    SharedPtr<FeaturePoint2D> p = add_point(frames[c], x[0] + 0.5 * (camera.Width() - 1.0),
                                            x[1] + 0.5 * (camera.Height() - 1.0));
    p->SetFeaturePoint3D(point);
    auto it = last.find(point.GetPtr());
    if (it != last.end()) {
      const SharedPtr<FeatureCorrespondence> link_to_previous = link(it->second, p);
      link_to_previous->SetSupport(0, false);
      link_to_previous->SetSupport(support, true);
    }
    last[point.GetPtr()] = p;
    return p;
  }
};

// A Cartesian or spherical 3-D point.
inline SharedPtr<FeaturePoint3D> make_point3d(double x, double y, double z,
                                              FeaturePoint3D::CoordSystemType type) {
  SharedPtr<FeaturePoint3D> p;
  p.AllocNew(x, y, z, type);
  return p;
}

// The direction a spherical point of azimuth a and elevation e stands for.
inline vm::Vector3 spherical_direction(double a, double e) {
  return vm::Vector3(std::sin(a), -std::tan(e), std::cos(a));
}
