#pragma once

#include "core/SharedPtr.h"
#include "model/FeaturePoint3D.h"

// One measurement of a camera estimator against known 3-D points: the observed position (unit and
// origin as the estimator's mapping chose) and the observed 3-D point, shared with the
// reconstruction.
struct FP2DElement {
  double x = 0.0;
  double y = 0.0;
  SharedPtr<FeaturePoint3D> fpoint3d;
};
