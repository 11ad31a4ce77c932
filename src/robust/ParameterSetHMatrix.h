#pragma once

#include "core/FixedMatrix.h"
#include "robust/HMatrix2D.h"
#include "robust/ParameterSet.h"

class PerspectiveCamera;

// A homography hypothesis. Scores an element by the symmetric transfer error (the first point
// mapped forward by H, the second back by H^-1), in pixels of the reference camera.
class ParameterSetHMatrix : public ParameterSet {
 public:
  // Identity, scales 1 / 1.06666666667 and 1, no valid inverse.
  ParameterSetHMatrix();
  ParameterSetHMatrix(const ParameterSetHMatrix& other) = default;
  ParameterSetHMatrix& operator=(const ParameterSetHMatrix& other) = default;

  void SetRefCamera(const PerspectiveCamera& camera);
  // H^-1 (the identity for a singular H); the inverse counts as valid in either case.
  void CalcInverseHMatrix();

  double SquareDistance(const CorrElement& e) const override {
    return SquareDistanceGeometricLeftandRight(e);
  }
  double ChiSquare(const CorrElement& e) const override {
    return ChiSquareGeometricLeftandRight(e);
  }
  SharedPtr<ParameterSet> Clone() const override;
  void SquareDistances(const CorrElementColumns& run, double* out) const override;

  // A quarter of the summed squared forward and backward offsets, pixels squared; 1e38 with a
  // warning without a valid inverse or when a point maps to infinity.
  double SquareDistanceGeometricLeftandRight(const CorrElement& e) const {
    double dx1, dy1, dx2, dy2;
    if (!Offsets(e, dx1, dy1, dx2, dy2)) return 1e38;
    return 0.25 * (dx2 * dx2 + dy2 * dy2 + dx1 * dx1 + dy1 * dy1);
  }
  // The same offsets weighted by the inverse covariances of the correspondence's points.
  double ChiSquareGeometricLeftandRight(const CorrElement& e) const;

  HMatrix2D& GetHMatrix() { return m_H; }
  const HMatrix2D& GetHMatrix() const { return m_H; }
  const vm::Matrix3& GetInverse() const { return m_H_inverse; }
  bool IsInverseValid() const { return m_inverse_valid; }

 private:
  // Backward offset in the first image (dx1, dy1), forward in the second (dx2, dy2), pixels.
  bool Offsets(const CorrElement& e, double& dx1, double& dy1, double& dx2, double& dy2) const {
    if (!m_inverse_valid) {
      WarnNoInverse();
      return false;
    }
    const vm::Matrix3& H = m_H.GetMatrix();
    const vm::Matrix3& G = m_H_inverse;
    const double w = H(2, 0) * e.x1 + H(2, 1) * e.y1 + H(2, 2);
    const double wb = G(2, 0) * e.x2 + G(2, 1) * e.y2 + G(2, 2);
    if (w == 0.0 || wb == 0.0) {
      WarnDenominator();
      return false;
    }
    dx2 = (e.x2 - (H(0, 0) * e.x1 + H(0, 1) * e.y1 + H(0, 2)) / w) * m_scale_x;
    dy2 = (e.y2 - (H(1, 0) * e.x1 + H(1, 1) * e.y1 + H(1, 2)) / w) * m_scale_y;
    dx1 = (e.x1 - (G(0, 0) * e.x2 + G(0, 1) * e.y2 + G(0, 2)) / wb) * m_scale_x;
    dy1 = (e.y1 - (G(1, 0) * e.x2 + G(1, 1) * e.y2 + G(1, 2)) / wb) * m_scale_y;
    return true;
  }
  static void WarnNoInverse();
  static void WarnDenominator();

  HMatrix2D m_H;
  double m_scale_x;  // pixels per mm
  double m_scale_y;
  vm::Matrix3 m_H_inverse;
  bool m_inverse_valid;
};
