#pragma once

#include "optim/ModelHMatrix.h"
#include "optim/ModelHMatrixData.h"
#include "optim/OptimizerLM.h"

// The dense Levenberg-Marquardt optimiser over ModelHMatrix; only the template's stopping rules end
// a run (tolerance 0.001, 2 iterations within it, 4 bad iterations, at most 20).
class OptimizerLM_HMatrix : public OptimizerLM<ModelHMatrix, ModelHMatrixData> {};
