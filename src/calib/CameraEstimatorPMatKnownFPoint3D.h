#pragma once

#include "model/ListFeaturePoint2D.h"
#include "model/PerspectiveCamera.h"

// Refines one frame's camera as a general projection matrix against its 2-D points whose 3-D
// points are estimated, for a reconstruction that is still projective. Keeps nothing between
// calls; one call at a time (the optimiser's output record is shared).
class CameraEstimatorPMatKnownFPoint3D {
 public:
  // Replaces *camera's centre and axes by those of the refined matrix; image size, pixel size and
  // distortion stay. False with a warning (camera unchanged) for a null camera, no usable point or
  // no convergence; a text thrown by the optimiser passes through, the camera unchanged.
  bool Optimize(PerspectiveCamera* camera, const ListFeaturePoint2D& points);
};
