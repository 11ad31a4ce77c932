/*
 * Draws one row of a marker as a run centred on m_cx: its half width h follows from the shape and
 * the row's distance d to the centre, then the run is clipped to the buffer and depth-tested.
 */
#include "render/KVRDrawItem_Marker.h"

// Casting the colour to 32 bits leaves the upper half of the word 0, so the item counts as opaque.
KVRDrawItem_Marker::KVRDrawItem_Marker(long cx, long cy, unsigned radius,
                                       KVRElementRender::KVRMarkerType type, float depth,
                                       unsigned colour)
    : KVRDrawItem(sizeof(KVRDrawItem_Marker), cy - long(radius), cy + long(radius) + 1,
                  static_cast<unsigned>(colour - 0x01000000u)),
      m_cx(static_cast<int32_t>(cx)),
      m_cy(static_cast<int32_t>(cy)),
      m_radius(radius),
      m_type(type),
      m_depth(depth) {}

void KVRDrawItem_Marker::RenderScanline(float* z, unsigned* rgb, unsigned long long* /*acc*/,
                                        long y, long width) const {
  if (rgb == nullptr) return;
  const long r = m_radius;
  const long d = y < m_cy ? m_cy - y : y - m_cy;
  if (d > r) return;
  long h;
  switch (m_type) {
    case KVRElementRender::eSquare:
      h = r;
      break;
    case KVRElementRender::eDiamond:
      h = r - d;
      break;
    // For r = 8 the corner starts at (424 + 64) >> 7 = 3: h stays 8 up to d = 3 and falls to 3 at
    // d = 8.
    case KVRElementRender::eCircle: {
      // 53/128 is about sqrt(2) - 1: the octagon's sides come out about equally long.
      const long corner = d - ((53 * r + 64) >> 7);
      h = r - (corner > 0 ? corner : 0);
      break;
    }
    case KVRElementRender::eCross:
      h = d <= (r >> 2) ? r : r >> 2;
      break;
    default:
      return;
  }
  long first = m_cx - h, end = m_cx + h + 1;
  if (first < 0) first = 0;
  if (end > width) end = width;
  const unsigned colour = static_cast<unsigned>(m_color);
  for (long i = first; i < end; ++i) {
    if (z[i] < m_depth) {
      z[i] = m_depth;
      rgb[i] = colour;
    }
  }
}
