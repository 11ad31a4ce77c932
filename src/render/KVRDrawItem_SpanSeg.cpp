/*
 * Turns a row number into a clipped run of sub-samples by evaluating both edges, then draws it
 * with a depth test in render_depth_run, which picks the accumulator or the pixel buffer by the
 * colour word.
 */
#include "render/KVRDrawItem_SpanSeg.h"

KVRDrawItem_SpanSeg::KVRDrawItem_SpanSeg(long y0, long y1, const vm::Vector4& edges,
                                         const vm::Vector4& increments, double depth_slope,
                                         unsigned long long colour)
    : KVRDrawItem(sizeof(KVRDrawItem_SpanSeg), y0, y1, colour),
      m_edges(edges),
      m_increments(increments),
      m_depth_slope(depth_slope) {}

void KVRDrawItem_SpanSeg::RenderScanline(float* z, unsigned* rgb, unsigned long long* acc, long y,
                                         long width) const {
  // The edges hold values for row 0, not y0, so y multiplies the increments directly.
  const double xl = m_edges[0] + y * m_increments[0];
  const double zl = m_edges[1] + y * m_increments[1];
  const double xr = m_edges[2] + y * m_increments[2];
  const long first = clamped_ceil(xl, 0, width);
  const long end = clamped_ceil(xr, 0, width);
  if (first >= end) return;
  // Moves the depth from xl to the first covered sub-sample: xl = 2.25 gives first = 3 and adds
  // 0.75 slopes.
  render_depth_run(z, rgb, acc, first, end, zl + m_depth_slope * (first - xl), m_depth_slope,
                   m_color);
}

void render_depth_run(float* z, unsigned* rgb, unsigned long long* acc, long first, long end,
                      double d0, double slope, unsigned long long colour) {
  if (colour > 0xFFFFFFFFull) {
    if (acc == nullptr) return;
    for (long i = first; i < end; ++i) {
      const float d = static_cast<float>(d0 + slope * double(i - first));
      // z stays as it is, so overlapping transparent layers add up; an opaque item drawn later
      // would not take back what was added here.
      if (d > z[i]) acc[i] += colour;
    }
    return;
  }
  if (rgb == nullptr) return;
  const unsigned c = static_cast<unsigned>(colour);
  for (long i = first; i < end; ++i) {
    // The depth from the start rather than stepped: no error builds up along a long row.
    const float d = static_cast<float>(d0 + slope * double(i - first));
    const bool in_front = d > z[i];
    z[i] = in_front ? d : z[i];
    rgb[i] = in_front ? c : rgb[i];
  }
}
