#pragma once

#include "optim/ModelPTRZ.h"
#include "optim/ModelPTRZData.h"
#include "optim/OptimizerLM.h"

// The dense Levenberg-Marquardt optimiser over ModelPTRZ; only the template's stopping rules end a
// run (tolerance 0.001, 2 iterations within it, 4 bad iterations, at most 20).
class OptimizerLM_PTRZ : public OptimizerLM<ModelPTRZ, ModelPTRZData> {};
