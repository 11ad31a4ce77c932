#pragma once

#include "image/RadialDistortion.h"
#include "image/RadialDistortionCoefficients.h"

// One complete distortion mapping of whole images in pixel coordinates. Applying it to a pixel p:
// d = scale (p - centre); r2 = (d.x pixel_size_x)^2 + (d.y pixel_size_y)^2;
// result = centre + factor_function(r2, coefficients, inverse) d. The direction and any half-pixel
// convention belong to the user of the record.
struct RadialDistortionParameters {
  double centre_x = 0.0;  // distortion centre, pixels
  double centre_y = 0.0;
  double pixel_size_x = 1.0;  // pixel offsets to the coefficients' unit: mm per pixel, or 1
  double pixel_size_y = 1.0;
  RadialDistortionCoefficients coefficients;
  double scale = 1.0;  // applied to every offset before the radius is taken
  RDFactorFunction factor_function = RD_Factor_Poly3;
};
