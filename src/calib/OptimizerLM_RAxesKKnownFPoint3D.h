#pragma once

#include "calib/ModelRAxesKKnownFPoint3D.h"
#include "calib/ModelRAxesKKnownFPoint3DData.h"
#include "optim/OptimizerLM.h"

// Fits the rotations, shared offset and focal lengths of a list of frames to known 3-D points; no
// progress report, no stop request.
class OptimizerLM_RAxesKKnownFPoint3D
    : public OptimizerLM<ModelRAxesKKnownFPoint3D, ModelRAxesKKnownFPoint3DData> {
 public:
  bool OnIterStep(unsigned, const std::vector<double>&, double, unsigned) override { return true; }
};
