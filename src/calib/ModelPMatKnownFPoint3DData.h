#pragma once

#include <vector>

#include "calib/FP2DElement.h"
#include "calib/ModelPMatKnownFPoint3D.h"
#include "model/ListFeaturePoint2D.h"
#include "model/PerspectiveCamera.h"

// The measurements of one camera against known 3-D points for the projection-matrix fit: centred,
// undistorted pixels relative to the image centre, the frame of the camera's projection matrix.
class ModelPMatKnownFPoint3DData {
 public:
  ModelPMatKnownFPoint3DData() : m_init_params(12, 0.0) {}

  // The camera's projection matrix as start, one measurement per point with an estimated 3-D
  // point.
  void SetFeaturePoint2DList(const ListFeaturePoint2D& points, const PerspectiveCamera& camera);
  // The twelve entries of the camera's projection matrix, row by row.
  void SetInitialParameters(const PerspectiveCamera& camera);

  unsigned GetNumberOfParameters() const { return static_cast<unsigned>(m_init_params.size()); }
  unsigned GetNumberOfMeasurePoints() const { return static_cast<unsigned>(m_measurements.size()); }
  const std::vector<double>& GetInitialParameters() const { return m_init_params; }
  void GetModelInput(unsigned i, ModelPMatKnownFPoint3DInput* input) const;
  void GetMeasuredValues(unsigned i, double* out) const {
    out[0] = m_measurements[i].x;
    out[1] = m_measurements[i].y;
  }

 private:
  std::vector<double> m_init_params;
  std::vector<FP2DElement> m_measurements;
};
