#pragma once

#include "core/BitMask.h"
#include "core/FixedMatrix.h"
#include "model/PerspectiveCamera.h"
#include "robust/ParameterSet.h"

class FeaturePoint3D;

// A projection-matrix hypothesis for one frame's camera: scores a correspondence by the
// reprojection error of the 3-D point of its second point. Elements are centred pixels (x2, y2),
// undistorted; a world point (X, Y, Z) projects to (p / s, q / s) with (p, q, s) = P (X, Y, Z, 1).
class ParameterSetProjMatrix : public ParameterSet, public BitMask {
 public:
  // Pixel sizes 1.06666666667 and 1.0, default camera, flag word 0.
  ParameterSetProjMatrix();
  ParameterSetProjMatrix(const ParameterSetProjMatrix& other) = default;
  ParameterSetProjMatrix& operator=(const ParameterSetProjMatrix& other) = default;

  // Copies the camera and keeps its pixel sizes; neither distance reads them.
  void SetRefCamera(const PerspectiveCamera& camera);

  // Half the squared reprojection distance, pixels squared, of the second point's 3-D point (the
  // first point's when the second has none); 1e38 when neither point has one.
  double SquareDistance(const CorrElement& e) const override;
  // r^T S^-1 r with S the image covariance of the second point plus the 3-D point's covariance
  // carried through P; a singular S gives |r|^2. 1e38 when the second point has no 3-D point.
  double ChiSquare(const CorrElement& e) const override;
  SharedPtr<ParameterSet> Clone() const override;

  vm::Matrix34& GetProjectionMatrix() { return m_P; }
  const vm::Matrix34& GetProjectionMatrix() const { return m_P; }
  double GetPixelWidth() const { return m_pixel_width; }
  double GetPixelHeight() const { return m_pixel_height; }
  const PerspectiveCamera& GetRefCamera() const { return m_ref_camera; }

 private:
  vm::Matrix34 m_P;
  double m_pixel_width;   // mm
  double m_pixel_height;  // mm
  PerspectiveCamera m_ref_camera;
};
