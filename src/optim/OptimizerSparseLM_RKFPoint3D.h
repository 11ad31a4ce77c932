#pragma once

#include <vector>

#include "optim/ModelRKFPoint3DDataSparse.h"
#include "optim/ModelRKFPoint3DSparse.h"
#include "optim/OptimizerSparseLM.h"

class Callback;

// The rotation-only sparse adjustment with progress reports and a user stop.
class OptimizerSparseLM_RKFPoint3D
    : public OptimizerSparseLM<ModelRKFPoint3DSparse, ModelRKFPoint3DDataSparse, 2> {
 public:
  ~OptimizerSparseLM_RKFPoint3D() override = default;

  // Reports an optimiser iteration to gm_callback (when set) and throws the iteration number
  // (unsigned) once the user has stopped; true otherwise.
  bool OnIterStep(unsigned iteration, const std::vector<double>& params, double chisq,
                  unsigned n_points) override;

  // Process-wide: set by the step that runs the adjustment, reset to null afterwards.
  static const Callback* gm_callback;
};
