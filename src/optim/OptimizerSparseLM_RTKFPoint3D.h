#pragma once

#include <vector>

#include "optim/ModelRTKFPoint3DDataSparse.h"
#include "optim/ModelRTKFPoint3DSparse.h"
#include "optim/OptimizerSparseLM.h"

class Callback;

// The full sparse adjustment (metric or projective cameras and Cartesian points) with progress
// reports and a user stop.
class OptimizerSparseLM_RTKFPoint3D
    : public OptimizerSparseLM<ModelRTKFPoint3DSparse, ModelRTKFPoint3DDataSparse, 3> {
 public:
  ~OptimizerSparseLM_RTKFPoint3D() override = default;

  // Reports an optimiser iteration to gm_callback (when set) and throws the iteration number
  // (unsigned) once the user has stopped; true otherwise.
  bool OnIterStep(unsigned iteration, const std::vector<double>& params, double chisq,
                  unsigned n_points) override;

  // Process-wide: set by the step that runs the adjustment, reset to null afterwards.
  static const Callback* gm_callback;
};
