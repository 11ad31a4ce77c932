/*
 * Turns a camera matrix into a uniformly scaled camera space plus one projection factor, then maps
 * points, segments and polygons from that space to sub-samples, cutting them at the near plane.
 * SetRenderParameters multiplies the sub-sample count into the offset, factor and sizes, so a
 * later SetFSAA leaves those values as they were until it runs again. The projection and shading
 * methods only read this state.
 */
#include "render/KVRRenderParameters.h"

#include <cmath>

KVRRenderParameters::KVRRenderParameters() : m_offset(0, 0) { SetLight(vm::Vector3(0, 0, 1), 0.3); }

void KVRRenderParameters::SetRenderParameters(vm::Matrix34& out, const vm::Matrix34& camera,
                                              const vm::Vector2& offset,
                                              const RectangleArea& rect) {
  double a = 0, b = 0, c = 0;
  for (unsigned j = 0; j < 3; ++j) {
    a += camera(0, j) * camera(0, j);
    b += camera(1, j) * camera(1, j);
    c += camera(2, j) * camera(2, j);
  }
  // Gives the depth row the geometric mean length of the two image rows. With a focal length of
  // 1000 and a unit depth row, s = sqrt(sqrt(10^12) / 1) = 1000, and the near plane at z = 1 then
  // lies at an unscaled depth of 0.001.
  const double s = std::sqrt(std::sqrt(a * b) / c);
  out = camera;
  for (unsigned j = 0; j < 4; ++j) out(2, j) *= s;
  // The 0.5 puts sub-sample 0 on the centre of the first pixel: an offset of 100.5 with a left
  // edge of 20 and FSAA 2 gives 80 * 2 = 160.
  m_offset.Set((offset[0] - (rect.GetX0() + 0.5)) * m_fsaa,
               (offset[1] - (rect.GetY0() + 0.5)) * m_fsaa);
  m_projection_factor = m_fsaa * s;
  m_swidth = m_fsaa * rect.GetWidth();
  m_sheight = m_fsaa * rect.GetHeight();
  m_xmax = m_swidth - 0.5;
  m_ymax = m_sheight - 0.5;
}

KVRRenderParameters& KVRRenderParameters::SetFSAA(long n) {
  m_fsaa = n < 1 ? 1 : n > long(kMaxFSAA) ? kMaxFSAA : static_cast<unsigned>(n);
  return *this;
}

double KVRRenderParameters::Project_3D_2D(vm::Vector3& out, const vm::Vector3& p) const {
  const double z = p[2] < m_near_z ? m_near_z : p[2];
  const double k = m_projection_factor / z;
  out.Set(p[0] * k + m_offset[0], p[1] * k + m_offset[1], k);
  return out[1];
}

vm::Vector3 KVRRenderParameters::IntersectMinZ(const vm::Vector3& a, const vm::Vector3& b) const {
  // t is the weight of a: for z = 0 at a, 4 at b and a near plane at 1 it is 3 / 4. The ends lie
  // on different sides, so the divisor is not zero. The result takes the near z itself, since a
  // rounded value could count as behind.
  const double t = (b[2] - m_near_z) / (b[2] - a[2]);
  return vm::Vector3(t * a[0] + (1 - t) * b[0], t * a[1] + (1 - t) * b[1], m_near_z);
}

bool KVRRenderParameters::ProjectLine(vm::Vector3& out_a, vm::Vector3& out_b, const vm::Vector3& a,
                                      const vm::Vector3& b) const {
  const bool a_behind = a[2] < m_near_z, b_behind = b[2] < m_near_z;
  if (a_behind && b_behind) return false;
  Project_3D_2D(out_a, a_behind ? IntersectMinZ(a, b) : a);
  Project_3D_2D(out_b, b_behind ? IntersectMinZ(a, b) : b);
  return true;
}

long KVRRenderParameters::ProjectPolygon(RectangleArea& area, vm::Vector3* out,
                                         const vm::Vector3* in, long n, bool reverse) const {
  if (n < 1 || n > kMaxPolygonInput) return 0;
  vm::Vector3 v[kMaxPolygonOutput];
  // The limits start crossed over, so an outline wholly beyond one edge of the target fails the
  // visibility test below.
  double min_x = m_xmax, max_x = 0, min_y = m_ymax, max_y = 0;
  long top = 0, count = 0;
  const auto append = [&](const vm::Vector3& p) {
    vm::Vector3& q = v[count];
    Project_3D_2D(q, p);
    if (q[0] < min_x) min_x = q[0];
    if (q[0] > max_x) max_x = q[0];
    if (q[1] > max_y) max_y = q[1];
    if (q[1] < min_y) {
      min_y = q[1];
      top = count;
    }
    ++count;
  };
  for (long i = 0; i < n; ++i) {
    // Edges previous -> current: (n-1 -> 0), (0 -> 1), ... or, reversed, (0 -> n-1), (n-1 -> n-2),
    // ...
    const vm::Vector3& prev = reverse ? in[i == 0 ? 0 : n - i] : in[i == 0 ? n - 1 : i - 1];
    const vm::Vector3& cur = reverse ? in[n - 1 - i] : in[i];
    const bool prev_behind = prev[2] < m_near_z, cur_behind = cur[2] < m_near_z;
    // The crossing goes in before the current point to keep the outline in order. An edge adds at
    // most two points, so 64 edges need no more than 128 of the 130 places.
    if (prev_behind != cur_behind) append(IntersectMinZ(prev, cur));
    if (!cur_behind) append(cur);
  }
  if (count < 3) return 0;
  if (max_x <= 0 || max_y <= 0 || min_x >= m_xmax || min_y >= m_ymax) return 0;
  // Bounds are finite here for finite input; the comparisons above fail for NaN.
  const double x0 = min_x < 0 ? 0 : std::ceil(min_x);
  // Samples lie at whole numbers and the range is half open: an outline from 2.3 to 5.0 covers
  // rows 3 and 4, and one from 2.3 to 2.8 covers none.
  const double y0 = min_y < 0 ? 0 : std::ceil(min_y);
  const double x1 = max_x > m_xmax ? m_swidth : std::ceil(max_x);
  const double y1 = max_y > m_ymax ? m_sheight : std::ceil(max_y);
  if (!(x0 < x1) || !(y0 < y1)) return 0;
  area.Set(static_cast<int>(x0), static_cast<int>(y0), static_cast<unsigned>(x1 - x0),
           static_cast<unsigned>(y1 - y0));
  // Rotating the list keeps its winding while moving the topmost vertex to the front.
  for (long i = 0; i < count; ++i) out[i] = v[(top + i) % count];
  return count;
}

double KVRRenderParameters::GetScale(double z) const {
  return m_projection_factor / (m_fsaa * (z < m_near_z ? m_near_z : z));
}

void KVRRenderParameters::SetLight(const vm::Vector3& direction, double ambient) {
  m_light = direction * ((1 - ambient) / direction.Length());
  m_ambient = ambient;
}

double KVRRenderParameters::GetIllumination(const vm::Vector3& normal, bool back) const {
  // The stored light already carries one factor of 1 - ambient. At ambient 0.3 and a cosine of
  // 0.5, d / length is 0.35 and the result 0.7 * 0.35 + 0.3 = 0.545.
  const double d = normal * m_light;
  if (d >= 0 && back) return m_ambient;
  const double length = normal.Length();
  if (!(length > 0)) return m_ambient;
  return (1 - m_ambient) * std::fabs(d) / length + m_ambient;
}
