/*
 * Scores how well a 3 x 4 projection matrix maps known 3-D points onto their measured image
 * points. Both distances look up the 3-D point through point3d, multiply it by m_P and divide by
 * the third coordinate. SquareDistance uses the plain residual, while ChiSquare weighs it by the
 * combined uncertainty of the image point and the world point. The matrix must be filled in
 * through GetProjectionMatrix before scoring.
 */
#include "robust/ParameterSetProjMatrix.h"

#include "feature/CorrElement.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"

namespace {

// The 3-D point of one side of e's correspondence, or null.
const FeaturePoint3D* point3d(const CorrElement& e, bool first) {
  if (e.corr.IsNull()) return nullptr;
  const SharedPtr<FeaturePoint2D>& p = e.corr->GetFPoint(first);
  if (p.IsNull() || p->GetFeaturePoint3D().IsNull()) return nullptr;
  // The pointer is borrowed: the feature point keeps ownership.
  return p->GetFeaturePoint3D().GetPtr();
}

}  // namespace

ParameterSetProjMatrix::ParameterSetProjMatrix()
    : BitMask(0), m_pixel_width(1.06666666667), m_pixel_height(1.0) {
  m_P.Clear();
}

void ParameterSetProjMatrix::SetRefCamera(const PerspectiveCamera& camera) {
  m_ref_camera = camera;
  m_pixel_width = camera.PixelSizeX();
  m_pixel_height = camera.PixelSizeY();
}

double ParameterSetProjMatrix::SquareDistance(const CorrElement& e) const {
  const FeaturePoint3D* X = point3d(e, false);
  if (!X) X = point3d(e, true);
  if (!X) return 1e38;
  vm::Vector3 h;
  h.MulEx(m_P, *X);
  // With h = (200, 100, 2) and a measured point (98, 51) the residual is (2, -1), so the result is
  // 0.5 * 5 = 2.5.
  const double dx = h[0] / h[2] - e.x2;
  const double dy = h[1] / h[2] - e.y2;
  return 0.5 * (dx * dx + dy * dy);
}

double ParameterSetProjMatrix::ChiSquare(const CorrElement& e) const {
  const FeaturePoint3D* X = point3d(e, false);
  // No fallback to the first point here. A non-null X also shows that the correspondence and its
  // second point exist, which the unchecked dereference below relies on.
  if (!X) return 1e38;
  vm::Vector3 h;
  h.MulEx(m_P, *X);
  const double p = h[0], q = h[1], s = h[2];
  const double rx = p / s - e.x2;
  const double ry = q / s - e.y2;

  // Gradients of the projection with respect to the homogeneous world point; only the position
  // part (first three entries) meets the 3-D covariance.
  const double ga[3] = {1.0 / s, 0.0, -p / (s * s)};
  const double gb[3] = {0.0, 1.0 / s, -q / (s * s)};
  double a[3], b[3];
  for (int j = 0; j < 3; ++j) {
    // Chain rule: the derivative of the image coordinate by (p, q, s) times column j of m_P gives
    // its derivative by world coordinate j.
    a[j] = m_P(0, j) * ga[0] + m_P(1, j) * ga[1] + m_P(2, j) * ga[2];
    b[j] = m_P(0, j) * gb[0] + m_P(1, j) * gb[1] + m_P(2, j) * gb[2];
  }
  double aQa = 0.0, aQb = 0.0, bQa = 0.0, bQb = 0.0;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) {
      const double c = X->GetCoVariance(i, j);
      aQa += a[i] * c * a[j];
      aQb += a[i] * c * b[j];
      bQa += b[i] * c * a[j];
      bQb += b[i] * c * b[j];
    }
  // The two covariances add because both the measurement and the prediction are uncertain; a vague
  // 3-D point enlarges S and so lowers the penalty for the same residual.
  const FeaturePoint2D& x = *e.corr->GetSecondFPoint();
  const vm::Matrix2 S(x.GetCxx() + aQa, x.GetCxy() + aQb, x.GetCyx() + bQa, x.GetCyy() + bQb);
  vm::Matrix2 W;
  W.Invert(S);  // the identity when singular: the plain squared distance
  return rx * (W(0, 0) * rx + W(0, 1) * ry) + ry * (W(1, 0) * rx + W(1, 1) * ry);
}

SharedPtr<ParameterSet> ParameterSetProjMatrix::Clone() const {
  SharedPtr<ParameterSetProjMatrix> copy;
  copy.AllocNew(*this);
  return SharedPtr<ParameterSet>(copy);
}
