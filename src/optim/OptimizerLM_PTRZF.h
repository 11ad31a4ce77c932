#pragma once

#include "optim/ModelPTRZF.h"
#include "optim/ModelPTRZFData.h"
#include "optim/OptimizerLM.h"

// The dense Levenberg-Marquardt optimiser over ModelPTRZF; only the template's stopping rules end a
// run (tolerance 0.001, 2 iterations within it, 4 bad iterations, at most 20).
class OptimizerLM_PTRZF : public OptimizerLM<ModelPTRZF, ModelPTRZFData> {};
