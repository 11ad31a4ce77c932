#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"

// Ray hits in double for the render tests' references.

// Entry of the ray origin + t direction (t > 0) into the box [-h, h]^3: t, or infinity when it
// misses; `face` becomes 0 .. 5 for the entry face +x, -x, +y, -y, +z, -z.
inline double ray_box(const vm::Vector3& origin, const vm::Vector3& direction, double h,
                      int& face) {
  double t_in = -std::numeric_limits<double>::infinity();
  double t_out = std::numeric_limits<double>::infinity();
  for (int a = 0; a < 3; ++a) {
    if (direction[a] == 0) {
      if (std::fabs(origin[a]) > h) return std::numeric_limits<double>::infinity();
      continue;
    }
    double t0 = (-h - origin[a]) / direction[a], t1 = (h - origin[a]) / direction[a];
    // Entering through the -a face when moving along +a.
    int f = 2 * a + 1;
    if (t0 > t1) {
      std::swap(t0, t1);
      f = 2 * a;
    }
    if (t0 > t_in) {
      t_in = t0;
      face = f;
    }
    t_out = std::min(t_out, t1);
  }
  if (t_in > t_out || t_in <= 0) return std::numeric_limits<double>::infinity();
  return t_in;
}

// Hit of the ray with a planar convex polygon (either side): t, or infinity.
inline double ray_polygon(const vm::Vector3& origin, const vm::Vector3& direction,
                          const std::vector<vm::Vector3>& p) {
  vm::Vector3 n;
  n.CrossProduct(p[1] - p[0], p[2] - p[0]);
  const double denominator = n * direction;
  if (denominator == 0) return std::numeric_limits<double>::infinity();
  const double t = (n * (p[0] - origin)) / denominator;
  if (t <= 0) return std::numeric_limits<double>::infinity();
  vm::Vector3 x;
  x.Triad(origin, direction, t);
  int sign = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    vm::Vector3 c;
    c.CrossProduct(p[(i + 1) % p.size()] - p[i], x - p[i]);
    const int s = c * n >= 0 ? 1 : -1;
    if (sign != 0 && s != sign) return std::numeric_limits<double>::infinity();
    sign = s;
  }
  return t;
}

// Distance of point (u, v) from the segment a-b.
inline double segment_distance(const vm::Vector2& a, const vm::Vector2& b, double u, double v) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double l2 = dx * dx + dy * dy;
  double t = l2 > 0 ? ((u - a[0]) * dx + (v - a[1]) * dy) / l2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(u - a[0] - t * dx, v - a[1] - t * dy);
}
