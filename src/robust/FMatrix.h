#pragma once

#include <vector>

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "feature/CorrElement.h"

class PerspectiveCamera;

// Writes the row of the linear epipolar constraint p2^T F p1 = 0 for one element, F read row by
// row: r[0..8] = (x2 x1, x2 y1, x2, y2 x1, y2 y1, y2, x1, y1, 1).
inline void epipolar_constraint_row(const CorrElement& e, double* r) {
  r[0] = e.x2 * e.x1;
  r[1] = e.x2 * e.y1;
  r[2] = e.x2;
  r[3] = e.y2 * e.x1;
  r[4] = e.y2 * e.y1;
  r[5] = e.y2;
  r[6] = e.x1;
  r[7] = e.y1;
  r[8] = 1.0;
}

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

  // Camera recovery (FMatrixCameraRecovery.cpp). first becomes K [I | 0] at the origin, second the
  // projective camera nearest a Euclidean one, 1/5 focal length per frame apart; false when no
  // possibility places any point in front of both cameras. The 35 mm prior <= 0: standard lens.
  bool RectifyCAHVtoFMatrix(int frame_distance, PerspectiveCamera& first, PerspectiveCamera& second,
                            double focal35) const;
  // One of the four possibilities (1 to 4): the count of elements triangulated in front of both.
  long RectifyCAHVtoFMatrix(PerspectiveCamera& first, PerspectiveCamera& second, int possibility,
                            double focal35) const;
  // Known intrinsics: second placed relative to first from the essential matrix; true when exactly
  // one of the four decompositions passes the position checks.
  bool RectifyCAHVtoFMatrixKnownK(int frame_distance, PerspectiveCamera& first,
                                  PerspectiveCamera& second) const;
  bool RectifyCAHVtoFMatrixKnownK(PerspectiveCamera& first, PerspectiveCamera& second,
                                  int possibility) const;
  // Orders w decreasingly (columns of U and V alike); the count of |w| < 1e-16.
  int SortSVDSolution(vm::Matrix3& U, vm::Vector3& w, vm::Matrix3& V) const;
  // Rotation R of E = [t]x R for a unit t, projected onto the rotations.
  void DetermineRotofEMatrix(vm::Matrix3& R, const vm::Matrix3& E, const vm::Vector3& t) const;

 private:
  double m_pixel_width;   // mm
  double m_pixel_height;  // mm
  std::vector<CorrElement> m_vecCorr;
};
