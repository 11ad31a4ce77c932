#pragma once

#include <vector>

#include "calib/FP2DElement.h"
#include "calib/ModelRadDistKnownFPoint3D.h"
#include "model/ListFeaturePoint2D.h"
#include "model/PerspectiveCamera.h"

// The measurements of one camera against known 3-D points for the distortion fit, and a copy of
// the camera (the model camera) that supplies the values not estimated.
class ModelRadDistKnownFPoint3DData {
 public:
  // Stores the flags, the start values and one measurement per point linked to a 3-D point without
  // flag 2: distorted millimetres from the image centre.
  void SetFeaturePoint2DList(const ListFeaturePoint2D& points, const PerspectiveCamera& camera,
                             bool estimate_k5, bool estimate_camera);
  // Copies camera (distortion and principal point included) into the model camera and takes the
  // initial parameters from it.
  void SetInitialParameters(const PerspectiveCamera& camera);

  unsigned GetNumberOfParameters() const {
    return ModelRadDistKnownFPoint3D::NumberOfParameters(m_estimate_k5, m_estimate_camera);
  }
  unsigned GetNumberOfMeasurePoints() const { return static_cast<unsigned>(m_measurements.size()); }
  const std::vector<double>& GetInitialParameters() const { return m_init_params; }
  void GetModelInput(unsigned i, ModelRadDistKnownFPoint3DInput* input) const;
  // The model's outputs are residuals: the measured values are zero.
  void GetMeasuredValues(unsigned, double* out) const { out[0] = out[1] = 0.0; }

 private:
  std::vector<double> m_init_params;
  PerspectiveCamera m_camera;
  std::vector<FP2DElement> m_measurements;
  bool m_estimate_k5 = false;
  bool m_estimate_camera = false;
};
