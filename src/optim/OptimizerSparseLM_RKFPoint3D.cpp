/*
 * Links the solver's iteration hook to a progress callback, turning a user's stop into an
 * exception.
 */
#include "optim/OptimizerSparseLM_RKFPoint3D.h"

#include "core/Callback.h"

const Callback* OptimizerSparseLM_RKFPoint3D::gm_callback = nullptr;

bool OptimizerSparseLM_RKFPoint3D::OnIterStep(unsigned iteration, const std::vector<double>&,
                                              double, unsigned) {
  if (gm_callback == nullptr) return true;
  gm_callback->UpdateVisualisation(Callback::eOptimizerIteration, -1);
  // Only a handler for unsigned (or catch-all) matches this; int or std::exception would not.
  if (gm_callback->HasBeenStopped()) throw iteration;
  return true;
}
