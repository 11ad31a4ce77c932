#pragma once

#include <vector>

#include "calib/FP2DElement.h"
#include "calib/ModelRAxesKKnownFPoint3D.h"
#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "model/FeatureImage.h"
#include "model/PerspectiveCamera.h"

// The measurements of a list of frames turning about a common pivot, against known 3-D points.
class ModelRAxesKKnownFPoint3DData {
 public:
  // One measurement: the frame's camera (not owned), its place in the list and the observation in
  // millimetres from the principal point, undistorted.
  struct CameraFPoint2DElement {
    const PerspectiveCamera* m_camera = nullptr;
    unsigned m_camera_index = 0;
    FP2DElement m_element;
  };

  // Stores the flag, the number of frames, the pivot when given (else the present one, initially
  // the origin) and the measurements: the points of each frame linked to the previous or next
  // frame by a rotation or free-move supported correspondence (0x20 or 0x40) whose 3-D point
  // exists without flag 2.
  void SetFImageList(const std::vector<SharedPtr<FeatureImage>>& frames, bool estimate_focal_length,
                     const vm::Vector3* pivot);
  // T = R_0 (C_0 - pivot), then per frame pan, tilt, roll and, when estimated, the focal length;
  // exact zeros are raised to 1e-16.
  void SetInitialParameters(const std::vector<SharedPtr<FeatureImage>>& frames);

  unsigned GetNumberOfParameters() const;
  unsigned GetNumberOfMeasurePoints() const { return static_cast<unsigned>(m_measurements.size()); }
  const std::vector<double>& GetInitialParameters() const { return m_init_params; }
  void GetModelInput(unsigned i, ModelRAxesKKnownFPoint3DInput* input) const;
  void GetMeasuredValues(unsigned i, double* out) const {
    out[0] = m_measurements[i].m_element.x;
    out[1] = m_measurements[i].m_element.y;
  }
  const vm::Vector3& GetPivot() const { return m_pivot; }

 private:
  std::vector<double> m_init_params;
  std::vector<CameraFPoint2DElement> m_measurements;
  unsigned m_number_of_cameras = 0;
  bool m_estimate_focal_length = true;
  vm::Vector3 m_pivot = vm::Vector3(0.0, 0.0, 0.0);
};
