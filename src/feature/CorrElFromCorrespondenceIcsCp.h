#pragma once

#include "core/SharedPtr.h"
#include "feature/CorrElement.h"
#include "model/FeatureMapper.h"
#include "model/PerspectiveCamera.h"

// Maps correspondences to elements in millimetres from each camera's principal point, free of
// radial distortion; a first point that has a 3-D point is replaced by the (undistorted) image of
// that point, so the element measures the second point against the reconstruction.
class CorrElFromCorrespondenceIcsCp {
 public:
  // Both frames with copies of camera.
  explicit CorrElFromCorrespondenceIcsCp(const PerspectiveCamera& camera);
  CorrElFromCorrespondenceIcsCp(const PerspectiveCamera& camera1, const PerspectiveCamera& camera2);

  // Stores c in e and fills its coordinates. False (coordinates not written) when the first
  // point's 3-D point cannot be projected into camera 1 (behind it, outside the picture) or has an
  // unknown coordinate type, or when c or one of its points is missing.
  bool MapCorrespondence(const SharedPtr<FeatureCorrespondence>& c, CorrElement* e) const;

 private:
  FeatureMapper m_mapper;  // on camera 1
  PerspectiveCamera m_camera1;
  PerspectiveCamera m_camera2;
};
