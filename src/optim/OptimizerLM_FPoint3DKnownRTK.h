#pragma once

#include "optim/ModelFPoint3DKnownRTK.h"
#include "optim/ModelFPoint3DKnownRTKData.h"
#include "optim/OptimizerLM.h"

// Refines one 3-D point seen by fixed cameras; runs to a stopping rule, never stopped early.
class OptimizerLM_FPoint3DKnownRTK
    : public OptimizerLM<ModelFPoint3DKnownRTK, ModelFPoint3DKnownRTKData> {};
