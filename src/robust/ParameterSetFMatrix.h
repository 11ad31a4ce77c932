#pragma once

#include "core/BitMask.h"
#include "robust/FMatrix.h"
#include "robust/ParameterSet.h"

class PerspectiveCamera;

// A fundamental-matrix hypothesis. Scores an element by its distances to both epipolar lines, in
// pixels of the reference camera (the scales are pixels per millimetre).
class ParameterSetFMatrix : public ParameterSet, public BitMask {
 public:
  // Identity, scales 1 / 1.06666666667 and 1, flag word 0.
  ParameterSetFMatrix();
  ParameterSetFMatrix(const ParameterSetFMatrix& other) = default;
  ParameterSetFMatrix& operator=(const ParameterSetFMatrix& other) = default;

  // Scales from the camera's pixel size.
  void SetRefCamera(const PerspectiveCamera& camera);

  double SquareDistance(const CorrElement& e) const override {
    return SymmetricEpipolarSquareDistance(e);
  }
  double ChiSquare(const CorrElement& e) const override { return SymmetricEpipolarChiSquare(e); }
  SharedPtr<ParameterSet> Clone() const override;
  void SquareDistances(const CorrElementColumns& run, double* out) const override;

  // A quarter of the summed squared point-to-line distances of both points, pixels squared; not
  // finite when a line has no direction.
  double SymmetricEpipolarSquareDistance(const CorrElement& e) const {
    return SquareDistance(e.x1, e.y1, e.x2, e.y2);
  }
  // The same offsets weighted by the inverse covariances of the correspondence's points.
  double SymmetricEpipolarChiSquare(const CorrElement& e) const;

  FMatrix& GetFMatrix() { return m_F; }
  const FMatrix& GetFMatrix() const { return m_F; }
  double GetScaleX() const { return m_scale_x; }
  double GetScaleY() const { return m_scale_y; }

 private:
  double SquareDistance(double x1, double y1, double x2, double y2) const {
    double dx1, dy1, dx2, dy2;
    Offsets(x1, y1, x2, y2, dx1, dy1, dx2, dy2);
    return 0.25 * (dx2 * dx2 + dy2 * dy2 + dx1 * dx1 + dy1 * dy1);
  }
  // Pixel offsets of the first point from its line (dx1, dy1) and of the second (dx2, dy2). The
  // vector form in the .cpp repeats these operations in this order.
  void Offsets(double x1, double y1, double x2, double y2, double& dx1, double& dy1, double& dx2,
               double& dy2) const {
    const vm::Matrix3& F = m_F;
    const double a2 = F(0, 0) * x1 + F(0, 1) * y1 + F(0, 2);
    const double b2 = F(1, 0) * x1 + F(1, 1) * y1 + F(1, 2);
    const double c2 = F(2, 0) * x1 + F(2, 1) * y1 + F(2, 2);
    const double t2 = (a2 * x2 + b2 * y2 + c2) / (a2 * a2 + b2 * b2);
    const double a1 = F(0, 0) * x2 + F(1, 0) * y2 + F(2, 0);
    const double b1 = F(0, 1) * x2 + F(1, 1) * y2 + F(2, 1);
    const double c1 = F(0, 2) * x2 + F(1, 2) * y2 + F(2, 2);
    const double t1 = (a1 * x1 + b1 * y1 + c1) / (a1 * a1 + b1 * b1);
    dx2 = t2 * a2 * m_scale_x;
    dy2 = t2 * b2 * m_scale_y;
    dx1 = t1 * a1 * m_scale_x;
    dy1 = t1 * b1 * m_scale_y;
  }

  FMatrix m_F;
  double m_scale_x;  // pixels per mm
  double m_scale_y;
};
