#pragma once

#include "calib/CameraEstimatorOptimizer.h"
#include "optim/OptimizerLM_PTRZ.h"

// Estimates the camera of a new frame that only turned and zoomed against the current camera: a fit
// of pan, tilt, roll and zoom (ModelPTRZ) to the correspondences. The result has the current
// camera's orientation turned by the fit, the focal length of the current camera times the zoom,
// the centre and image size of the init camera, and the pixel size, distortion and principal point
// of the preset camera. Takes correspondences only through an iterator.
template <class Optimizer>
class CameraEstimatorPTRZ : public CameraEstimatorOptimizer<Optimizer> {
 public:
  // Fits and writes the new camera; sets GetMSE. False, after "CameraEstimatorPTRZ::Run failed !"
  // and with *result and GetMSE unchanged, when the optimiser reaches its iteration limit or
  // result is null. Texts the optimiser throws pass through.
  bool Run(PerspectiveCamera* result) override;
};

extern template class CameraEstimatorPTRZ<OptimizerLM_PTRZ>;
