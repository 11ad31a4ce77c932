#pragma once

#include "calib/ModelPMatKnownFPoint3D.h"
#include "calib/ModelPMatKnownFPoint3DData.h"
#include "optim/OptimizerLM.h"

// Fits one camera's projection matrix to known 3-D points; no progress report, no stop request.
class OptimizerLM_PMatKnownFPoint3D
    : public OptimizerLM<ModelPMatKnownFPoint3D, ModelPMatKnownFPoint3DData> {
 public:
  bool OnIterStep(unsigned, const std::vector<double>&, double, unsigned) override { return true; }
};
