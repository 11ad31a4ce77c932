#pragma once

#include "core/FixedVector.h"
#include "model/PerspectiveCamera.h"

// Point transfer and triangulation between two views whose relative pose is pan, tilt and roll of
// the second view against the first (radians, the convention of CameraOperations) plus T, the
// second projection centre in the first view's camera coordinates. F is the focal length of the
// first view's ray and r F that of the second view; image positions are relative to the principal
// point in the unit of F. Holds no data; every operation is a pure function of its arguments (the
// rotation-translation model differentiates them numerically).
class TriangulationDualView {
 public:
  // Parameter tau of the point on the first ray tau (x1, y1, F) closest to the second ray; 1e16
  // for parallel rays.
  double GetTau(double pan, double tilt, double roll, double r, const vm::Vector3& T, double F,
                double x1, double y1, double x2, double y2) const;
  // Position of the first view's point in the second view: the triangulated point when tau > 0,
  // else the point at infinity along the first ray; 1e16 when it lies in the second view's focal
  // plane.
  double GetXp(double pan, double tilt, double roll, double r, const vm::Vector3& T, double F,
               double x1, double y1, double x2, double y2) const;
  double GetYp(double pan, double tilt, double roll, double r, const vm::Vector3& T, double F,
               double x1, double y1, double x2, double y2) const;

  // X = world point of the observations (x1, y1) in cam1 and (x2, y2) in cam2 (millimetres from the
  // principal point, free of distortion), on the first ray at its closest approach to the second.
  // False (X unchanged) when that lies behind the first camera (tau <= 0). Parallel rays give a far
  // point 1e16 along the first ray.
  bool Triangulation(vm::Vector3& X, const PerspectiveCamera* cam1, const PerspectiveCamera* cam2,
                     double x1, double y1, double x2, double y2) const;
};
