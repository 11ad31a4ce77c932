#pragma once

#include <vector>

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "feature/CorrElement.h"

class PerspectiveCamera;

// A fundamental matrix with the correspondence elements it is measured against. The matrix is the
// base, so matrix operations write into it directly. Convention: p2^T F p1 = 0 for the first point
// p1 = (x1, y1, 1) and the second point p2 = (x2, y2, 1), in millimetres from each frame's
// principal point, radially undistorted; the pixel sizes turn residuals back into pixels.
class FMatrix : public vm::Matrix3 {
 public:
  // Identity, pixel sizes 1, no elements.
  FMatrix();

  void SetMatrix(const vm::Matrix3& F) { vm::Matrix3::operator=(F); }
  // Rebuilds the element list (millimetres, principal point subtracted, undistorted) and takes
  // the first camera's pixel size.
  void SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& correspondences,
                          const PerspectiveCamera& first, const PerspectiveCamera& second);
  const std::vector<CorrElement>& GetCorrespondences() const { return m_vecCorr; }
  double GetPixelWidth() const { return m_pixel_width; }
  double GetPixelHeight() const { return m_pixel_height; }

  // Mean squared symmetric epipolar distance per coordinate, in square pixels. Sentinels: 1e32
  // without elements (with a warning), 1e34 when a second-image epipolar line has no direction,
  // 1e36 when a first-image line has none.
  double GetMSESymmetricEpipolarDistance() const;
  // Square root of the above, sentinels included.
  double GetRMSESymmetricEpipolarDistance() const;
  // The null vectors of M from its singular value decomposition: e1 with M e1 = 0 (the epipole of
  // the first image), e2 with M^T e2 = 0 (that of the second). Always true.
  bool GetEpipoles(const vm::Matrix3& M, vm::Vector3& e1, vm::Vector3& e2) const;

 private:
  double m_pixel_width;   // mm
  double m_pixel_height;  // mm
  std::vector<CorrElement> m_vecCorr;
};
