/*
 * Projects first-image points through a rotation and a zoom and scores a correspondence by how far
 * the result lands from its partner. Project feeds Offset, which turns the miss from millimetres
 * into pixels and in turn feeds both distance functions. ApplyPTRZ refines the hypothesis in place
 * through m_R and m_zoom and leaves the reference camera and its focal length alone.
 */
#include "robust/ParameterSetPTRZ.h"

#include <cmath>

#include "calib/CameraOperations.h"
#include "core/EulerAngles.h"
#include "feature/CorrElement.h"
#include "model/FeaturePoint2D.h"

ParameterSetPTRZ::ParameterSetPTRZ(const PerspectiveCamera& camera)
    : m_zoom(1.0), m_camera(camera) {
  m_R.Identity();
  CameraOperations::AlignCamera(m_camera);
  // Read after the alignment, so that the value belongs to the camera that is kept.
  m_focal = m_camera.FocalLength();
}

ParameterSetPTRZ::~ParameterSetPTRZ() = default;

bool ParameterSetPTRZ::Project(double x, double y, double& u, double& v) const {
  const double f = m_focal;
  // The ray (x, y, f) meets the columns of m_R, that is, its transpose. With m_R the identity, f =
  // 10, zoom 1.5 and x = 2, p is 2, s is 10, a is 30 and u becomes 3.
  const double p = m_R(0, 0) * x + m_R(1, 0) * y + m_R(2, 0) * f;
  const double q = m_R(0, 1) * x + m_R(1, 1) * y + m_R(2, 1) * f;
  const double s = m_R(0, 2) * x + m_R(1, 2) * y + m_R(2, 2) * f;
  const double a = p * m_zoom * f;
  const double b = q * m_zoom * f;
  // Tested before dividing: s = 0 with a nonzero a or b ends here instead of yielding an infinite
  // coordinate.
  if ((std::fabs(a) > std::fabs(s) && std::fabs(s / a) < 1e-38) ||
      (std::fabs(b) > std::fabs(s) && std::fabs(s / b) < 1e-38))
    return false;
  u = a / s;
  v = b / s;
  return true;
}

bool ParameterSetPTRZ::Offset(const CorrElement& e, double& dx, double& dy) const {
  double u, v;
  if (!Project(e.x1, e.y1, u, v)) return false;
  dx = (e.x2 - u) / m_camera.PixelSizeX();
  dy = (e.y2 - v) / m_camera.PixelSizeY();
  return true;
}

double ParameterSetPTRZ::SquareDistance(const CorrElement& e) const {
  double dx, dy;
  if (!Offset(e, dx, dy)) return 1e38;
  return dx * dx + dy * dy;
}

double ParameterSetPTRZ::ChiSquare(const CorrElement& e) const {
  double dx, dy;
  if (!Offset(e, dx, dy)) return 1e38;
  if (e.corr.IsNull() || e.corr->GetSecondFPoint().IsNull()) return dx * dx + dy * dy;
  // Only the second point is predicted: its covariance alone weighs the offset.
  const vm::Matrix2 W = e.corr->GetSecondFPoint()->GetInvCoVarianceMatrix();
  return W(0, 0) * dx * dx + (W(0, 1) + W(1, 0)) * dx * dy + W(1, 1) * dy * dy;
}

SharedPtr<ParameterSet> ParameterSetPTRZ::Clone() const {
  SharedPtr<ParameterSetPTRZ> copy;
  copy.AllocNew(*this);
  return SharedPtr<ParameterSet>(copy);
}

void ParameterSetPTRZ::ApplyPTRZ(double pan, double tilt, double roll, double zoom) {
  PerspectiveCamera turned(m_camera);
  turned.ApplyTransform(m_R);
  // All three axes come from the camera before this increment.
  const vm::Vector3 A = turned.A();
  const vm::Vector3 H0 = turned.H0();
  const vm::Vector3 V0 = turned.V0();
  vm::Matrix4 rot;
  rot.Identity();
  rot.SetRotation(A, roll);
  // Each turn multiplies from the left onto the last product, so roll comes first, then tilt, then
  // pan. Rotations do not commute: another order gives another result for the same angles.
  m_R.Mul(rot, m_R);
  rot.Identity();
  rot.SetRotation(H0, tilt);
  m_R.Mul(rot, m_R);
  rot.Identity();
  rot.SetRotation(V0, pan);
  m_R.Mul(rot, m_R);
  // Rebuilt from axis and angle so rounding cannot accumulate into shear.
  vm::Vector3 axis;
  const double angle = m_R.GetRotation(axis);
  m_R.Identity();
  m_R.SetRotation(axis, angle);
  m_zoom *= zoom;
}

void ParameterSetPTRZ::GetParam(double* pan, double* tilt, double* roll, double* zoom) const {
  // The angles are decomposed from the accumulated matrix, so after several ApplyPTRZ calls they
  // need not equal the sums of the increments.
  const EulAngles angles = Eul_FromHMatrix(m_R, 17);
  if (pan) *pan = angles.x;
  if (tilt) *tilt = angles.y;
  if (roll) *roll = angles.z;
  if (zoom) *zoom = m_zoom;
}

bool ParameterSetPTRZ::NearlyEqual(const ParameterSetPTRZ& other, double matrix_tolerance,
                                   double zoom_tolerance) const {
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      if (std::fabs(m_R(i, j) - other.m_R(i, j)) > matrix_tolerance) return false;
  const bool this_smaller = m_zoom <= other.m_zoom;
  // Smaller over larger makes the test symmetric: zooms 1.0 and 1.25 give 0.8, a difference of
  // 0.2, whichever object is asked.
  const double s = this_smaller ? m_zoom : other.m_zoom;
  const double l = this_smaller ? other.m_zoom : m_zoom;
  return std::fabs(1.0 - s / l) <= zoom_tolerance;
}
