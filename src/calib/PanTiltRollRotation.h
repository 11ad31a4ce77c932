#pragma once

#include "core/FixedVector.h"

// The world-to-camera rotation R of a camera turned by pan, tilt and roll (radians, the convention
// of CameraOperations) from the reference orientation: its rows are the camera's H0, V0 and A.
// Gives R d and the derivatives of R d by each angle, for the residual models that estimate
// cameras against known 3-D points.
class PanTiltRollRotation {
 public:
  PanTiltRollRotation(double pan, double tilt, double roll);

  const vm::Vector3& Row(unsigned i) const { return m_rows[i]; }
  vm::Vector3 Apply(const vm::Vector3& d) const;
  vm::Vector3 DerivativePan(const vm::Vector3& d) const;
  vm::Vector3 DerivativeTilt(const vm::Vector3& d) const;
  vm::Vector3 DerivativeRoll(const vm::Vector3& d) const;

  // Derivative of the projection (f p_x / p_z, f p_y / p_z) when p moves by dp.
  static void ProjectionDerivative(double f, const vm::Vector3& p, const vm::Vector3& dp,
                                   double* du, double* dv);

 private:
  double m_cp, m_sp, m_ct, m_st, m_cr, m_sr;
  vm::Vector3 m_rows[3];
};
