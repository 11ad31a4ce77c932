#pragma once

#include <vector>

#include "calib/CameraEstimator.h"
#include "optim/OptimizerLM_PTRZ.h"

// Estimates the camera of a new frame that only turned and zoomed against the current camera: a fit
// of pan, tilt, roll and zoom (ModelPTRZ) to the correspondences. The result has the current
// camera's orientation turned by the fit, the focal length of the current camera times the zoom,
// the centre and image size of the init camera, and the pixel size, distortion and principal point
// of the preset camera. Takes correspondences only through an iterator.
template <class Optimizer>
class CameraEstimatorPTRZ : public CameraEstimator {
 public:
  using CameraEstimator::SetCorrespondences;

  // Replaces the fit's elements by what the iterator yields, mapped with camera0 (first points) and
  // camera1 (second points); a null camera stands for the current camera.
  void SetCorrespondences(FeatureCorrespondenceIterator it, const PerspectiveCamera* camera0,
                          const PerspectiveCamera* camera1) override;
  // Fits and writes the new camera; sets GetMSE. False, after "CameraEstimatorPTRZ::Run failed !"
  // and with *result and GetMSE unchanged, when the optimiser reaches its iteration limit or
  // result is null. Texts the optimiser throws pass through.
  bool Run(PerspectiveCamera* result) override;

  // The embedded optimiser (its stopping settings, its elements).
  Optimizer& GetOptimizer() { return m_optimizer; }

 private:
  Optimizer m_optimizer;
};

extern template class CameraEstimatorPTRZ<OptimizerLM_PTRZ>;
