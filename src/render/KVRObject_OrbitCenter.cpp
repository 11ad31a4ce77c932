/*
 * Draws three lines-with-a-gap along the columns of the object's matrix, so the marker turns and
 * scales with its transform.
 */
#include "render/KVRObject_OrbitCenter.h"

#include "render/KVRElementRender.h"

KVRObject_OrbitCenter::KVRObject_OrbitCenter(double size, float line_width, unsigned colour)
    : KVRObject(eOrbitCentre),
      m_size(static_cast<float>(size)),
      m_line_width(line_width),
      m_colour(colour) {}

KVRObject_OrbitCenter::~KVRObject_OrbitCenter() = default;

void KVRObject_OrbitCenter::Render(KVRElementRender& r, const vm::Matrix34& m) const {
  const vm::Vector3 origin = m.GetColumn(3);
  // For a size of 10 each axis gets two lines, both from 5 units to 1 unit off the origin.
  const double outer = 0.5 * m_size, inner = 0.1 * m_size;
  for (unsigned i = 0; i < 3; ++i) {
    const vm::Vector3 d = m.GetColumn(i);
    r.RenderLine(origin - d * outer, origin - d * inner, m_line_width, m_colour, GetUID());
    r.RenderLine(origin + d * outer, origin + d * inner, m_line_width, m_colour, GetUID());
  }
}
