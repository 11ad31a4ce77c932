#include "calib/TriangulationDualView.h"

#include <cmath>

#include "calib/CameraOperations.h"
#include "core/FixedMatrix.h"

namespace {

constexpr double kFar = 1e16;

// R maps the first view's camera coordinates into the second's: X2 = R (X1 - T). Its rows are the
// second view's H0, V0 and A in the first view, the pan-tilt-roll rotation of CameraOperations.
vm::Matrix3 rotation(double pan, double tilt, double roll) {
  return CameraOperations::GetRotationMatrixFromPTR(pan, tilt, roll);
}

double tau_of(const vm::Matrix3& R, double r, const vm::Vector3& T, double F, double x1, double y1,
              double x2, double y2) {
  const vm::Vector3 p(x1, y1, F);
  vm::Vector3 q;
  q.MulATB(R, vm::Vector3(x2, y2, r * F));
  const double pp = p * p, qq = q * q, pq = p * q;
  const double u = pp * qq - pq * pq;
  if (u == 0.0) return kFar;
  vm::Vector3 n;
  n.Weight(p, qq, q, -pq);
  return (T * n) / u;
}

// The first view's point (x1, y1) moved into the second view: xp, yp; false (both 1e16) when it
// lands in the second view's focal plane.
void transfer(double pan, double tilt, double roll, double r, const vm::Vector3& T, double F,
              double x1, double y1, double x2, double y2, double& xp, double& yp) {
  const vm::Matrix3 R = rotation(pan, tilt, roll);
  const double tau = tau_of(R, r, T, F, x1, y1, x2, y2);
  const vm::Vector3 p(x1, y1, F);
  vm::Vector3 D;
  if (tau > 0.0)
    D.NTriad(T, p, tau);  // tau p - T
  else
    D = p;
  const double den = R[2] * D;
  if (den == 0.0) {
    xp = yp = kFar;
    return;
  }
  xp = r * F * (R[0] * D) / den;
  yp = r * F * (R[1] * D) / den;
}

}  // namespace

double TriangulationDualView::GetTau(double pan, double tilt, double roll, double r,
                                     const vm::Vector3& T, double F, double x1, double y1,
                                     double x2, double y2) const {
  return tau_of(rotation(pan, tilt, roll), r, T, F, x1, y1, x2, y2);
}

double TriangulationDualView::GetXp(double pan, double tilt, double roll, double r,
                                    const vm::Vector3& T, double F, double x1, double y1, double x2,
                                    double y2) const {
  double xp, yp;
  transfer(pan, tilt, roll, r, T, F, x1, y1, x2, y2, xp, yp);
  return xp;
}

double TriangulationDualView::GetYp(double pan, double tilt, double roll, double r,
                                    const vm::Vector3& T, double F, double x1, double y1, double x2,
                                    double y2) const {
  double xp, yp;
  transfer(pan, tilt, roll, r, T, F, x1, y1, x2, y2, xp, yp);
  return yp;
}

bool TriangulationDualView::Triangulation(vm::Vector3& X, const PerspectiveCamera* cam1,
                                          const PerspectiveCamera* cam2, double x1, double y1,
                                          double x2, double y2) const {
  double pan, tilt, roll;
  CameraOperations::GetPTRFromCamera(*cam2, &pan, &tilt, &roll, cam1);
  // The first ray is (x1, y1, f1) and the second view's focal length r F = f2, whatever the two
  // focal lengths are.
  const double f1 = cam1->FocalLength();
  const double r = cam2->FocalLength() / f1;
  const vm::Vector3 T = cam1->RelativePosition(cam2->C());
  const double tau = GetTau(pan, tilt, roll, r, T, f1, x1, y1, x2, y2);
  if (!(tau > 0.0)) return false;
  X = cam1->WorldPosition(vm::Vector3(tau * x1, tau * y1, tau * f1));
  return true;
}
