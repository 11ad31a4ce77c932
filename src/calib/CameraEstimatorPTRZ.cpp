/*
 * Applies the fitted turn to the current camera's geometry and then moves the outcome to the init
 * camera; *result is first written after the fit has succeeded.
 */
#include "calib/CameraEstimatorPTRZ.h"

#include <vector>

#include "calib/CameraOperations.h"
#include "core/Logging.h"

template <class Optimizer>
bool CameraEstimatorPTRZ<Optimizer>::Run(PerspectiveCamera* result) {
  std::vector<double> p;
  if (!this->Fit(this->m_optimizer, result, &p)) {
    logging::Message(logging::Always, "CameraEstimatorPTRZ::Run failed !");
    return false;
  }
  const PerspectiveCamera& current = this->m_current_camera;
  this->SetWithPresetIntrinsics(result, current);
  CameraOperations::ApplyPTRZToCamera(*result, p[0], p[1], p[2], p[3]);
  this->MoveToInitCamera(result, true);
  // Has to come last, since MoveToInitCamera rebuilds *result from the init camera's geometry. A
  // zoom of 1.2 on 35 mm gives 42 mm.
  result->SetFocalLength(p[3] * current.FocalLength());
  return true;
}

template class CameraEstimatorPTRZ<OptimizerLM_PTRZ>;
