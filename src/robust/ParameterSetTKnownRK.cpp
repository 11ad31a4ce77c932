/*
 * Predicts where a first-image point should appear after a pure translation and scores the gap to
 * its measured partner. SetRefCamera or SetRefValues must supply the focal length and pixel sizes
 * before the distances mean pixels. Predict does the geometry in millimetres, and both distance
 * functions scale its result. An invalid hypothesis is given a fixed cost before any prediction.
 */
#include "robust/ParameterSetTKnownRK.h"

#include <iostream>

#include "feature/CorrElement.h"
#include "model/FeaturePoint2D.h"
#include "model/PerspectiveCamera.h"

ParameterSetTKnownRK::~ParameterSetTKnownRK() = default;

void ParameterSetTKnownRK::SetRefCamera(const PerspectiveCamera& camera) {
  m_F = camera.FocalLength();
  m_psx = camera.PixelSizeX();
  m_psy = camera.PixelSizeY();
  std::cout << "ParameterSetTKnownRK::SetRefCamera: FocalLength is set to: " << m_F
            << "mm == " << std::endl;
}

void ParameterSetTKnownRK::Predict(const CorrElement& e, double& xp, double& yp) const {
  const double x1 = e.x1, y1 = e.y1, x2 = e.x2, y2 = e.y2;
  const double F = m_F, F2 = F * F, dx = m_dx, dy = m_dy, dz = m_dz;
  // Depth along the first ray (x1, y1, F) that brings the prediction closest to (x2, y2).
  const double N = x2 * x2 * dz * F - x2 * x2 * y1 * dy + x2 * y2 * x1 * dy + x2 * y1 * y2 * dx +
                   x2 * F2 * dx - x2 * dz * F * x1 - F2 * dx * x1 - F * y2 * y1 * dz -
                   x1 * y2 * y2 * dx - F2 * y1 * dy + F2 * y2 * dy + dz * F * y2 * y2;
  // D is the squared length of the cross product of the rays (x1, y1, F) and (x2, y2, F), so the
  // sign of lambda comes from N.
  const double D = x2 * x2 * F2 - 2 * x2 * y1 * x1 * y2 - 2 * x2 * F2 * x1 + y1 * y1 * F2 -
                   2 * F2 * y2 * y1 + F2 * y2 * y2 + F2 * x1 * x1 + x2 * x2 * y1 * y1 +
                   x1 * x1 * y2 * y2;
  const double lambda = -N / D;
  // Without translation the point stays put, and a negative depth would lie behind the camera;
  // both cases predict the unmoved point.
  if ((dx == 0.0 && dy == 0.0 && dz == 0.0) || lambda < 0.0) {
    xp = x1;
    yp = y1;
    return;
  }
  // Lambda scales with (dx, dy, dz), so a positive factor on the translation cancels here. With F
  // = 1, first point (0, 0), second point (1, 0) and translation (-1, 0, 0), N is -1, D is 1,
  // lambda is 1 and xp is 1.
  xp = F * (x1 * lambda - dx) / (F * lambda + dz);
  yp = F * (y1 * lambda - dy) / (F * lambda + dz);
}

double ParameterSetTKnownRK::SquareDistance(const CorrElement& e) const {
  if (m_invalid) return 1e6;
  double xp, yp;
  Predict(e, xp, yp);
  const double ox = (xp - e.x2) / m_psx, oy = (yp - e.y2) / m_psy;
  return ox * ox + oy * oy;
}

double ParameterSetTKnownRK::ChiSquare(const CorrElement& e) const {
  if (m_invalid) return 1e6;
  if (e.corr.IsNull() || e.corr->GetSecondFPoint().IsNull()) return SquareDistance(e);
  double xp, yp;
  Predict(e, xp, yp);
  const double ox = (xp - e.x2) / m_psx, oy = (yp - e.y2) / m_psy;
  const vm::Matrix2 W = e.corr->GetSecondFPoint()->GetInvCoVarianceMatrix();
  return W(0, 0) * ox * ox + (W(0, 1) + W(1, 0)) * ox * oy + W(1, 1) * oy * oy;
}

SharedPtr<ParameterSet> ParameterSetTKnownRK::Clone() const {
  SharedPtr<ParameterSetTKnownRK> copy;
  copy.AllocNew(*this);
  return SharedPtr<ParameterSet>(copy);
}
