#pragma once

#include <vector>

#include "calib/FP2DElement.h"
#include "calib/ModelKnownFPoint3D.h"
#include "core/BitMask.h"
#include "core/FixedVector.h"
#include "model/ListFeaturePoint2D.h"
#include "model/PerspectiveCamera.h"

// The measurements of one camera against known 3-D points and the camera's start values.
class ModelKnownFPoint3DData {
 public:
  // Takes the estimate mode from mask (a null mask keeps the present one), the start values from
  // camera and one measurement (millimetres, undistorted) per point with an estimated 3-D point.
  // Measurements are relative to the principal point, or to the image centre when the principal
  // point is estimated (the model then adds it).
  void SetFeaturePoint2DList(const ListFeaturePoint2D& points, const PerspectiveCamera& camera,
                             const BitMask* mask);
  // Start values and initial parameters from camera under the present estimate mode.
  void SetInitialParameters(const PerspectiveCamera& camera);

  unsigned GetNumberOfParameters() const { return static_cast<unsigned>(m_init_params.size()); }
  unsigned GetNumberOfMeasurePoints() const { return static_cast<unsigned>(m_measurements.size()); }
  const std::vector<double>& GetInitialParameters() const { return m_init_params; }
  void GetModelInput(unsigned i, ModelKnownFPoint3DInput* input) const;
  void GetMeasuredValues(unsigned i, double* out) const {
    out[0] = m_measurements[i].x;
    out[1] = m_measurements[i].y;
  }
  const BitMask& GetEstimateMode() const { return m_estimate_mode; }

 private:
  std::vector<double> m_init_params;
  vm::Vector3 m_start_rotation;
  vm::Vector3 m_start_centre;
  double m_start_focal_length = 0.0;
  vm::Vector2 m_start_principal_point;
  std::vector<FP2DElement> m_measurements;
  BitMask m_estimate_mode;
};
