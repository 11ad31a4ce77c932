#include "calib/CameraEstimatorRT.h"

#include "calib/CameraOperations.h"
#include "core/Logging.h"

template <class Optimizer>
void CameraEstimatorRT<Optimizer>::SetCorrespondences(FeatureCorrespondenceIterator it,
                                                      const PerspectiveCamera* camera0,
                                                      const PerspectiveCamera* camera1) {
  m_optimizer.GetModelData().SetCorrespondences(it, camera0 ? *camera0 : m_current_camera,
                                                camera1 ? *camera1 : m_current_camera);
}

template <class Optimizer>
bool CameraEstimatorRT<Optimizer>::Run(PerspectiveCamera* result) {
  std::vector<double> p;
  if (!Fit(m_optimizer, result, &p)) {
    logging::Message(logging::Always, "CameraEstimatorRT::Run failed !");
    return false;
  }
  result->SetCamera(m_current_camera, false);
  CameraOperations::ApplyPTRZToCamera(*result, p[0], p[1], p[2], 1.0);
  MoveToInitCamera(result, false);
  result->SetFocalLength(m_current_camera.FocalLength());
  return true;
}

template class CameraEstimatorRT<OptimizerLM_RT>;
