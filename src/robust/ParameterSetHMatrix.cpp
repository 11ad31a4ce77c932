#include "robust/ParameterSetHMatrix.h"

#include "core/Logging.h"
#include "model/FeaturePoint2D.h"
#include "model/PerspectiveCamera.h"

ParameterSetHMatrix::ParameterSetHMatrix()
    : m_scale_x(0.9374999999970703), m_scale_y(1.0), m_inverse_valid(false) {
  m_H_inverse.Identity();
}

void ParameterSetHMatrix::SetRefCamera(const PerspectiveCamera& camera) {
  m_scale_x = 1.0 / camera.PixelSizeX();
  m_scale_y = 1.0 / camera.PixelSizeY();
}

void ParameterSetHMatrix::CalcInverseHMatrix() {
  m_H_inverse.Invert(m_H.GetMatrix());
  m_inverse_valid = true;
}

SharedPtr<ParameterSet> ParameterSetHMatrix::Clone() const {
  SharedPtr<ParameterSetHMatrix> copy;
  copy.AllocNew(*this);
  return SharedPtr<ParameterSet>(copy);
}

double ParameterSetHMatrix::ChiSquareGeometricLeftandRight(const CorrElement& e) const {
  double dx1, dy1, dx2, dy2;
  if (!Offsets(e, dx1, dy1, dx2, dy2)) return 1e38;
  const FeaturePoint2D& p2 = *e.corr->GetSecondFPoint();
  const FeaturePoint2D& p1 = *e.corr->GetFirstFPoint();
  const double c2xx = p2.GetInvCxx(), c2xy = p2.GetInvCxy(), c2yx = p2.GetInvCyx(),
               c2yy = p2.GetInvCyy();
  const double c1xx = p1.GetInvCxx(), c1xy = p1.GetInvCxy(), c1yx = p1.GetInvCyx(),
               c1yy = p1.GetInvCyy();
  return 0.25 * ((c2xx * dx2 * dx2 + (c2xy + c2yx) * dx2 * dy2 + c2yy * dy2 * dy2) +
                 (c1xx * dx1 * dx1 + (c1xy + c1yx) * dx1 * dy1 + c1yy * dy1 * dy1));
}

void ParameterSetHMatrix::WarnNoInverse() {
  logging::Message(logging::Warning,
                   "ParameterSetHMatrix::SquareDistanceGeometricLeftandRight: inverse H-Matrix not "
                   "calculated!");
}

void ParameterSetHMatrix::WarnDenominator() {
  logging::Message(logging::Warning,
                   "ParameterSetHMatrix::SquareDistanceGeometricLeftandRight: denominator == 0.0 , "
                   "returning large distance!");
}
