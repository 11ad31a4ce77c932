#pragma once

#include <vector>

#include "calib/CameraEstimator.h"

// A camera estimator that fits one embedded dense optimiser to the correspondences an iterator
// yields (the vector form stays the base's warning). Subclasses turn the fit into a camera in Run.
template <class Optimizer>
class CameraEstimatorOptimizer : public CameraEstimator {
 public:
  using CameraEstimator::SetCorrespondences;

  // Replaces the fit's elements by what the iterator yields, mapped with camera0 (first points)
  // and camera1 (second points), and takes camera0's focal length; a null camera stands for the
  // current camera.
  void SetCorrespondences(FeatureCorrespondenceIterator it, const PerspectiveCamera* camera0,
                          const PerspectiveCamera* camera1) override {
    m_optimizer.GetModelData().SetCorrespondences(it, camera0 ? *camera0 : m_current_camera,
                                                  camera1 ? *camera1 : m_current_camera);
  }

  // The embedded optimiser (its stopping settings, its elements).
  Optimizer& GetOptimizer() { return m_optimizer; }

 protected:
  Optimizer m_optimizer;
};
