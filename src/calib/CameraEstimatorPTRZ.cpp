#include "calib/CameraEstimatorPTRZ.h"

#include "calib/CameraOperations.h"
#include "core/Logging.h"

template <class Optimizer>
void CameraEstimatorPTRZ<Optimizer>::SetCorrespondences(FeatureCorrespondenceIterator it,
                                                        const PerspectiveCamera* camera0,
                                                        const PerspectiveCamera* camera1) {
  m_optimizer.GetModelData().SetCorrespondences(it, camera0 ? *camera0 : m_current_camera,
                                                camera1 ? *camera1 : m_current_camera);
}

template <class Optimizer>
bool CameraEstimatorPTRZ<Optimizer>::Run(PerspectiveCamera* result) {
  std::vector<double> p;
  if (!Fit(m_optimizer, result, &p)) {
    logging::Message(logging::Always, "CameraEstimatorPTRZ::Run failed !");
    return false;
  }
  SetWithPresetIntrinsics(result, m_current_camera);
  CameraOperations::ApplyPTRZToCamera(*result, p[0], p[1], p[2], p[3]);
  MoveToInitCamera(result, true);
  result->SetFocalLength(p[3] * m_current_camera.FocalLength());
  return true;
}

template class CameraEstimatorPTRZ<OptimizerLM_PTRZ>;
