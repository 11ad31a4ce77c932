#pragma once

#include "core/FixedVector.h"
#include "model/PerspectiveCamera.h"

// Linear (DLT) triangulation of one point seen by two cameras. Holds no data: the operation depends
// only on its arguments and is re-entrant.
class TriangulationDLT {
 public:
  // X = the world point whose projections are (x1, y1) in cam1 and (x2, y2) in cam2 (millimetres,
  // centred image coordinates freed of distortion), as the null vector of the four DLT equations.
  // False (X = 0) when the solution lies at infinity.
  bool Triangulation(vm::Vector3& X, const PerspectiveCamera* cam1, const PerspectiveCamera* cam2,
                     double x1, double y1, double x2, double y2) const;
};
