#pragma once

#include "calib/ModelKnownFPoint3D.h"
#include "calib/ModelKnownFPoint3DData.h"
#include "optim/OptimizerLM.h"

// Resects one camera against known 3-D points; no progress report, no stop request.
class OptimizerLM_KnownFPoint3D : public OptimizerLM<ModelKnownFPoint3D, ModelKnownFPoint3DData> {
 public:
  bool OnIterStep(unsigned, const std::vector<double>&, double, unsigned) override { return true; }
};
