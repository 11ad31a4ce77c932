#pragma once

#include "core/BitMask.h"
#include "model/ListFeaturePoint2D.h"
#include "model/PerspectiveCamera.h"

// Resects one frame's camera against its 2-D points whose 3-D points are estimated: the mask
// selects the free values among pan 0x4000, tilt 0x2000, roll 0x8000, centre 0x10000, 0x20000,
// 0x40000, focal length 0x2 and principal point 0x4, 0x8; other bits are ignored. Keeps nothing
// between calls; one call at a time (the optimiser's output record is shared).
class CameraEstimatorKnownFPoint3D {
 public:
  // Refines *camera in place; image size, pixel size and distortion stay. False with a warning
  // (camera unchanged) for a null camera, no usable point or no convergence. A text thrown by the
  // optimiser on numerical failure passes through, the camera unchanged.
  bool Optimize(PerspectiveCamera* camera, const ListFeaturePoint2D& points, const BitMask* mask);
};
