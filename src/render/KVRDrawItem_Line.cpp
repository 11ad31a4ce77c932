/*
 * Finds where one row cuts a wide line's outline and how deep the line is at both crossings, then
 * passes the run to render_depth_run. Nearly vertical and nearly horizontal lines take short
 * branches that avoid dividing by a tiny dx or dy; the others switch between end lines and long
 * sides at the corner rows.
 */
#include "render/KVRDrawItem_Line.h"

#include <cmath>

#include "render/KVRDrawItem_SpanSeg.h"

KVRDrawItem_Line::KVRDrawItem_Line(long y0, long y1, const vm::Vector3& a, const vm::Vector3& b,
                                   double k, unsigned long long colour)
    : KVRDrawItem(sizeof(KVRDrawItem_Line), y0, y1, colour),
      m_a(a),
      m_b(b),
      m_k(k),
      m_inv_dy(b[1] != a[1] ? 1.0 / (b[1] - a[1]) : 0.0) {}

void KVRDrawItem_Line::RenderScanline(float* z, unsigned* rgb, unsigned long long* acc, long y,
                                      long width) const {
  const vm::Vector3 &A = m_a, &B = m_b;
  const double dx = B[0] - A[0], dy = B[1] - A[1], dd = B[2] - A[2];
  const double ox = m_k * dy, oy = std::fabs(m_k * dx);
  const double r = y - A[1];
  double xl, zl, xr, zr;
  if (std::fabs(dx) < 1e-4) {
    xl = A[0] - ox;
    xr = A[0] + ox;
    zl = zr = A[2] + r * m_inv_dy * dd;
  } else if (std::fabs(dy) < 1e-4) {
    // y plays no part here: the line's thickness comes from the rows [y0, y1) alone.
    const bool a_left = A[0] <= B[0];
    xl = a_left ? A[0] : B[0];
    zl = a_left ? A[2] : B[2];
    xr = a_left ? B[0] : A[0];
    zr = a_left ? B[2] : A[2];
  } else {
    const double end_slope = dy / dx;  // x change per row along an end line is -dy/dx
    // End line through A, end line through B, and the long sides through A - n and A + n.
    const auto end_a = [&](double& x, double& d) {
      x = A[0] - r * end_slope;
      d = A[2];
    };
    const auto end_b = [&](double& x, double& d) {
      x = B[0] - (y - B[1]) * end_slope;
      d = B[2];
    };
    const auto side = [&](double& x, double& d, double along, double across) {
      const double t = along * m_inv_dy;
      x = A[0] + across + t * dx;
      d = A[2] + t * dd;
    };
    // With dx > 0 the left corner A - n lies oy rows further down than A. For A = (0, 0), B = (30,
    // 40) and k = 0.1, ox = 4 and oy = 3: the left edge follows the end line to (-4, 3), then the
    // long side.
    if (dx > 0) {
      if (y < A[1] + oy)
        end_a(xl, zl);
      else
        side(xl, zl, r - oy, -ox);
      if (y > B[1] - oy)
        end_b(xr, zr);
      else
        side(xr, zr, r + oy, ox);
    } else {
      if (y > B[1] - oy)
        end_b(xl, zl);
      else
        side(xl, zl, r + oy, -ox);
      if (y < A[1] + oy)
        end_a(xr, zr);
      else
        side(xr, zr, r - oy, ox);
    }
  }
  const long first = clamped_ceil(xl, 0, width);
  const long end = clamped_ceil(xr, 0, width);
  if (first >= end) return;
  const double slope = xr > xl ? (zr - zl) / (xr - xl) : 0.0;
  render_depth_run(z, rgb, acc, first, end, zl + slope * (first - xl), slope, m_color);
}
