#pragma once

#include "model/FeaturePoint3D.h"
#include "model/PerspectiveCamera.h"

// Projection of a known 3-D point by a camera given as nine values, with the derivatives by each:
// pan, tilt, roll (radians, as CameraOperations::GetPTRFromCamera gives them), the centre x, y, z,
// the focal length and the principal point x, y (millimetres on the sensor from the image centre).
// The result is in millimetres from the image centre, free of distortion. A Cartesian point is
// seen along X - C; a spherical one (azimuth, elevation) along (sin az, -tan el, cos az), whatever
// the centre.
class PoseProjection {
 public:
  enum Value : unsigned {
    ePan,
    eTilt,
    eRoll,
    eCentreX,
    eCentreY,
    eCentreZ,
    eFocal,
    ePrincipalX,
    ePrincipalY,
    eNumberOfValues
  };

  // (u, v) of X and, when du and dv are not null, their derivatives by the nine values. False
  // (nothing written) for a coordinate type other than Cartesian or spherical.
  static bool Project(const double values[eNumberOfValues], const FeaturePoint3D& X, double* u,
                      double* v, double* du, double* dv);

  // Gives camera the nine values: its axes from pan, tilt and roll, its centre, focal length and
  // principal point; image size, pixel size, distortion coefficients and unit stay, the factor
  // function becomes function.
  static void ApplyToCamera(const double values[eNumberOfValues], RDFactorFunction function,
                            PerspectiveCamera* camera);
  // The nine values of camera (principal point converted to millimetres).
  static void GetFromCamera(const PerspectiveCamera& camera, double values[eNumberOfValues]);
};
