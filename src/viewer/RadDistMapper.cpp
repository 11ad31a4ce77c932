/*
 * Turns a screen position into an image position by removing the scale and stretching the offset
 * from the centre.
 */
#include "viewer/RadDistMapper.h"

RadDistMapper::RadDistMapper(const uic::Draw2D::t_d2dpar& par)
    : m_par(par), m_inv_scale_x(1.0 / par.scale_x), m_inv_scale_y(1.0 / par.scale_y) {}

void RadDistMapper::Map(double& source_x, double& source_y, double x, double y) const {
  const double u = x * m_inv_scale_x - m_par.centre_x;
  const double v = y * m_inv_scale_y - m_par.centre_y;
  const double nu = m_par.norm_x * u;
  const double nv = m_par.norm_y * v;
  const double f = m_par.factor ? m_par.factor(nu * nu + nv * nv, m_par.coefficients, true) : 1.0;
  // With scale 2, centre 100, x 300 and factor 1.1, u is 50 and the source 155.
  source_x = m_par.centre_x + f * u;
  source_y = m_par.centre_y + f * v;
}
