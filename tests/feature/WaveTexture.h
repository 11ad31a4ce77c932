#pragma once

#include <cmath>

// A smooth texture: a sum of plane waves of periods 9 to 41 pixels about the grey level 128, with
// gradients in every direction, for trackers whose truth is a known warp of it.
inline double wave_texture(double u, double v) {
  static const double waves[][4] = {
      {0.153, 0.061, 0.0, 30.0},  {-0.047, 0.171, 1.1, 30.0}, {0.097, -0.113, 2.3, 25.0},
      {0.251, 0.183, 0.7, 18.0},  {-0.211, 0.239, 4.1, 18.0}, {0.031, 0.071, 5.3, 20.0},
      {0.342, -0.091, 2.9, 10.0}, {0.083, 0.301, 3.7, 10.0},
  };
  double s = 128.0;
  for (const auto& w : waves) s += w[3] * std::sin(w[0] * u + w[1] * v + w[2]);
  return s;
}
