#pragma once

#include <vector>

#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "model/FeatureImage.h"

// Refines the cameras of a list of frames in one run against their 2-D points with known 3-D
// points, for a camera turned on a head whose axes miss the projection centre: per frame pan, tilt,
// roll and optionally the focal length, and one offset T of the projection centre from the pivot,
// in camera coordinates, shared by all frames. Keeps nothing between calls; one call at a time (the
// optimiser's output record is shared).
class CameraEstimatorRAxesKKnownFPoint3D {
 public:
  // Moves each frame's camera to pivot + R^T T with its new axes (and focal length); image size,
  // pixel size, distortion coefficients and principal point stay, the factor function becomes
  // RD_Factor_Poly3. A null pivot keeps the previous one (the origin). False with a warning
  // (cameras unchanged) for fewer than two frames, a problem too large for the dense optimiser or
  // no convergence; a text thrown by the optimiser passes through, the cameras unchanged.
  bool Optimize(std::vector<SharedPtr<FeatureImage>>& frames, bool estimate_focal_length,
                const vm::Vector3* pivot);

  // Largest Jacobian (bytes) the dense optimiser is given.
  static constexpr double kMaxJacobianBytes = 200e6;
};
