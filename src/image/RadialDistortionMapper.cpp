#include "image/RadialDistortionMapper.h"

#include <cmath>

void RadialDistortionMapper::Map(double& source_x, double& source_y, double x, double y) const {
  const RadialDistortionParameters& p = m_parameters;
  const double dx = (x - p.centre_x) * p.scale;
  const double dy = (y - p.centre_y) * p.scale;
  const double mx = dx * p.pixel_size_x;
  const double my = dy * p.pixel_size_y;
  // Without a model no position is known: NaN, which the resamplers turn into the background.
  const double f = p.factor_function
                       ? p.factor_function(mx * mx + my * my, p.coefficients, m_inverse)
                       : std::nan("");
  source_x = f * dx + p.centre_x + 0.5;
  source_y = f * dy + p.centre_y + 0.5;
}
