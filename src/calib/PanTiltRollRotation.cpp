/*
 * Builds a rotation from three angles once, then applies it to vectors and differentiates the
 * result by each angle. The sines and cosines are kept beside the rows because the tilt derivative
 * needs them singly, while pan and roll need only the rows. ProjectionDerivative carries such a
 * derivative through the perspective division.
 */
#include "calib/PanTiltRollRotation.h"

#include <cmath>

PanTiltRollRotation::PanTiltRollRotation(double pan, double tilt, double roll)
    : m_cp(std::cos(pan)),
      m_sp(std::sin(pan)),
      m_ct(std::cos(tilt)),
      m_st(std::sin(tilt)),
      m_cr(std::cos(roll)),
      m_sr(std::sin(roll)) {
  // Zero angles give the identity; a pan of 90 degrees alone makes the last row (1, 0, 0).
  const double cp = m_cp, sp = m_sp, ct = m_ct, st = m_st, cr = m_cr, sr = m_sr;
  m_rows[0] = vm::Vector3(cp * cr + sp * st * sr, ct * sr, cp * st * sr - sp * cr);
  m_rows[1] = vm::Vector3(sp * st * cr - cp * sr, ct * cr, sp * sr + cp * st * cr);
  m_rows[2] = vm::Vector3(sp * ct, -st, cp * ct);
}

vm::Vector3 PanTiltRollRotation::Apply(const vm::Vector3& d) const {
  return vm::Vector3(m_rows[0] * d, m_rows[1] * d, m_rows[2] * d);
}

vm::Vector3 PanTiltRollRotation::DerivativePan(const vm::Vector3& d) const {
  // Each row turns in its x-z components: d r / d pan = (r_z, 0, -r_x).
  vm::Vector3 g;
  for (unsigned i = 0; i < 3; ++i) g[i] = m_rows[i][2] * d[0] - m_rows[i][0] * d[2];
  return g;
}

vm::Vector3 PanTiltRollRotation::DerivativeTilt(const vm::Vector3& d) const {
  // Tilt enters the first two rows through one shared term, scaled by sin and cos of roll; a is
  // that term's derivative.
  const double a = m_sp * m_ct * d[0] - m_st * d[1] + m_cp * m_ct * d[2];
  return vm::Vector3(a * m_sr, a * m_cr, -m_sp * m_st * d[0] - m_ct * d[1] - m_cp * m_st * d[2]);
}

vm::Vector3 PanTiltRollRotation::DerivativeRoll(const vm::Vector3& d) const {
  // Roll turns H0 towards V0 about A.
  return vm::Vector3(m_rows[1] * d, -(m_rows[0] * d), 0.0);
}

void PanTiltRollRotation::ProjectionDerivative(double f, const vm::Vector3& p,
                                               const vm::Vector3& dp, double* du, double* dv) {
  // Quotient rule, so p[2] must not be zero. For f = 2, p = (1, 0, 2) and dp = (0, 0, 1), du is
  // -0.5.
  const double L = 1.0 / p[2];
  *du = f * (dp[0] * L - p[0] * dp[2] * L * L);
  *dv = f * (dp[1] * L - p[1] * dp[2] * L * L);
}
