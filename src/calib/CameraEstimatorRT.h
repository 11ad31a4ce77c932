#pragma once

#include "calib/CameraEstimatorOptimizer.h"
#include "optim/OptimizerLM_RT.h"

// Estimates the camera of a new frame that turned and moved against the current camera: a fit of
// pan, tilt, roll and the offset direction (ModelRT). The result is the init camera (centre, image
// size, intrinsics) with the current camera's orientation turned by the fit and the current
// camera's focal length; the offset direction only helps the fit and does not move the result.
// Takes correspondences only through an iterator.
template <class Optimizer>
class CameraEstimatorRT : public CameraEstimatorOptimizer<Optimizer> {
 public:
  // Fits and writes the new camera; sets GetMSE. False, after "CameraEstimatorRT::Run failed !"
  // and with *result and GetMSE unchanged, when the optimiser reaches its iteration limit or
  // result is null. Texts the optimiser throws pass through.
  bool Run(PerspectiveCamera* result) override;
};

extern template class CameraEstimatorRT<OptimizerLM_RT>;
