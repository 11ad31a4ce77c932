#pragma once

#include <utility>
#include <vector>

#include "core/FixedVector.h"
#include "model/FeaturePoint2D.h"
#include "model/PerspectiveCamera.h"

// The direction of one track of a rotating camera from its observations: each 2-D point is mapped
// onto the sphere through its frame's camera (distortion included) and the angles are averaged.
// Keeps no shared state; one short-lived object per track.
class EstimatorSpherePoint3D {
 public:
  EstimatorSpherePoint3D() = default;

  // Keeps the two addresses (not owned): both must live until Compute3DPoint returns.
  void AddFeatureAndCamera(const FeaturePoint2D& point, const PerspectiveCamera& camera);
  // (mean azimuth, mean elevation, 100.0) in radians; every azimuth is taken within pi of the
  // first one's, so the mean never points away from the observations. False with a warning and
  // the point unchanged without observations.
  bool Compute3DPoint();
  // The last computed point; meaningful only after a successful Compute3DPoint.
  const vm::Vector3& Get3DPoint() const { return m_point; }

 private:
  std::vector<std::pair<const FeaturePoint2D*, const PerspectiveCamera*>> m_pairs;
  vm::Vector3 m_point;
};
