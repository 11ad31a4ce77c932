#pragma once

#include "optim/ModelRT.h"
#include "optim/ModelRTData.h"
#include "optim/OptimizerLM.h"

// The dense Levenberg-Marquardt optimiser over ModelRT; only the template's stopping rules end a
// run (tolerance 0.001, 2 iterations within it, 4 bad iterations, at most 20).
class OptimizerLM_RT : public OptimizerLM<ModelRT, ModelRTData> {};
