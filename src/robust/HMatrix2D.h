#pragma once

#include <vector>

#include "core/FixedMatrix.h"
#include "core/SharedPtr.h"
#include "feature/CorrElement.h"

class PerspectiveCamera;

// A plane-to-plane homography with the correspondence elements it is judged on. (x, y) of the
// first image maps to (h1 p / h3 p, h2 p / h3 p), p = (x, y, 1), h_i the rows of H. The elements
// are in millimetres from each frame's principal point, radially undistorted; the pixel sizes of
// the first camera turn residuals of both images into pixels.
class HMatrix2D {
 public:
  // H = identity, pixel sizes 1, no elements.
  HMatrix2D();

  // The homography, open to direct writes (the consensus hypothesis sets it so).
  vm::Matrix3& GetMatrix() { return m_H; }
  const vm::Matrix3& GetMatrix() const { return m_H; }

  // Replaces the elements and takes camera1's pixel sizes.
  void SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& correspondences,
                          const PerspectiveCamera& camera1, const PerspectiveCamera& camera2);
  const std::vector<CorrElement>& GetCorrespondences() const { return m_vecCorr; }

  // Mean squared symmetric transfer distance per coordinate, in square pixels. 1e16 without
  // elements (no log) or when H sends a point to infinity, 1e10 when H^-1 does (both logged).
  double GetMSESymmetricDistance() const;
  // Its square root.
  double GetRMSESymmetricDistance() const;

 private:
  vm::Matrix3 m_H;
  double m_pixel_width;   // mm
  double m_pixel_height;  // mm
  std::vector<CorrElement> m_vecCorr;
};
