#pragma once

#include "calib/ModelRadDistKnownFPoint3D.h"
#include "calib/ModelRadDistKnownFPoint3DData.h"
#include "optim/OptimizerLM.h"

// Fits one camera's radial distortion (and optionally the camera) to known 3-D points; no progress
// report, no stop request.
class OptimizerLM_RadDistKnownFPoint3D
    : public OptimizerLM<ModelRadDistKnownFPoint3D, ModelRadDistKnownFPoint3DData> {
 public:
  bool OnIterStep(unsigned, const std::vector<double>&, double, unsigned) override { return true; }
};
