#pragma once

#include <cstdint>

#include "core/FixedMatrix.h"
#include "core/SharedPtr.h"
#include "model/FeaturePoint3D.h"

// One measurement of a sparse bundle adjustment: an observed image position of one 3-D point in
// one frame, with the indices that place it in the optimiser's parameter layout.
class FP2DElementPlus {
 public:
  FP2DElementPlus() { m_inv_covariance.Identity(); }

  // Stores the inverse covariance (millimetres, or pixels in a projective adjustment) and marks
  // it as set. The optimisers weight every observation 1; the matrix is kept for the callers.
  void SetInvCovarianceMatrix(const vm::Matrix2& m) {
    m_inv_covariance = m;
    m_has_inv_covariance = true;
  }

  double m_x = 0;  // millimetres from the principal point (pixels in a projective adjustment)
  double m_y = 0;
  SharedPtr<FeaturePoint3D> m_fpoint3d;  // not filled by the sparse data classes
  bool m_flag = false;
  uint32_t m_point_index = 0;   // into the data's 3-D point list
  uint32_t m_camera_index = 0;  // into the image list
  bool m_has_inv_covariance = false;
  vm::Matrix2 m_inv_covariance;
};
