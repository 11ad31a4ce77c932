#pragma once

#include "model/ListFeaturePoint2D.h"
#include "model/PerspectiveCamera.h"

// Estimates one frame's radial distortion (k3, and k5 on request) from its 2-D points linked to
// known 3-D points, optionally together with the camera's pose, focal length and principal point.
// Keeps nothing between calls; one call at a time (the optimiser's output record is shared).
class CameraEstimatorRadDistKnownFPoint3D {
 public:
  // Sets the coefficients of *camera (its unit flag and factor function stay) and, with
  // estimate_camera, its pose, focal length and principal point with the factor function
  // RD_Factor_Poly3. False with a warning (camera unchanged) for a null camera, no linked point or
  // no convergence; a text thrown by the optimiser passes through, the camera unchanged.
  bool Optimize(PerspectiveCamera* camera, const ListFeaturePoint2D& points, bool estimate_k5,
                bool estimate_camera);
};
