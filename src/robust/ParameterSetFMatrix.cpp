#include "robust/ParameterSetFMatrix.h"

#include "model/FeaturePoint2D.h"
#include "model/PerspectiveCamera.h"

ParameterSetFMatrix::ParameterSetFMatrix()
    : BitMask(0), m_scale_x(0.9374999999970703), m_scale_y(1.0) {}

void ParameterSetFMatrix::SetRefCamera(const PerspectiveCamera& camera) {
  m_scale_x = 1.0 / camera.PixelSizeX();
  m_scale_y = 1.0 / camera.PixelSizeY();
}

SharedPtr<ParameterSet> ParameterSetFMatrix::Clone() const {
  SharedPtr<ParameterSetFMatrix> copy;
  copy.AllocNew(*this);
  return SharedPtr<ParameterSet>(copy);
}

double ParameterSetFMatrix::SymmetricEpipolarChiSquare(const CorrElement& e) const {
  double dx1, dy1, dx2, dy2;
  Offsets(e, dx1, dy1, dx2, dy2);
  const vm::Matrix2 W2 = e.corr->GetSecondFPoint()->GetInvCoVarianceMatrix();
  const vm::Matrix2 W1 = e.corr->GetFirstFPoint()->GetInvCoVarianceMatrix();
  return 0.25 * ((W2(0, 0) * dx2 * dx2 + (W2(0, 1) + W2(1, 0)) * dx2 * dy2 + W2(1, 1) * dy2 * dy2) +
                 (W1(0, 0) * dx1 * dx1 + (W1(0, 1) + W1(1, 0)) * dx1 * dy1 + W1(1, 1) * dy1 * dy1));
}
