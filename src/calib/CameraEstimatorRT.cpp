/*
 * Fits the turn to a new frame, applies it to a copy of the current camera and moves that to the
 * init camera.
 */
#include "calib/CameraEstimatorRT.h"

#include <vector>

#include "calib/CameraOperations.h"
#include "core/Logging.h"

template <class Optimizer>
bool CameraEstimatorRT<Optimizer>::Run(PerspectiveCamera* result) {
  std::vector<double> p;
  if (!this->Fit(this->m_optimizer, result, &p)) {
    logging::Message(logging::Always, "CameraEstimatorRT::Run failed !");
    return false;
  }
  // The translation direction p[3], p[4] stays out of the result.
  result->SetCamera(this->m_current_camera, false);
  // Zoom 1.0 leaves the focal length alone; it is set again after the move.
  CameraOperations::ApplyPTRZToCamera(*result, p[0], p[1], p[2], 1.0);
  this->MoveToInitCamera(result, false);
  result->SetFocalLength(this->m_current_camera.FocalLength());
  return true;
}

template class CameraEstimatorRT<OptimizerLM_RT>;
