#include "render/KVRObject_Cross3D.h"

#include <cmath>

#include "render/KVRElementRender.h"
#include "render/KVRShapeGenerators.h"
#include "render/LocalColor.h"

namespace {

constexpr unsigned kHeadSegments = 8;

}  // namespace

KVRObject_Cross3D::KVRObject_Cross3D(double begin, double end, float line_width, unsigned colour_x,
                                     unsigned colour_y, unsigned colour_z)
    : KVRObject(eCross3D),
      m_begin(begin, begin, begin),
      m_end(end, end, end),
      m_line_width(line_width),
      m_colours{colour_x, colour_y, colour_z} {}

KVRObject_Cross3D::~KVRObject_Cross3D() = default;

void KVRObject_Cross3D::Render(KVRElementRender& r, const vm::Matrix34& m) const {
  const vm::Vector3 origin = m.GetColumn(3);
  for (unsigned i = 0; i < 3; ++i) {
    const double b = m_begin[i], e = m_end[i], length = std::fabs(e - b);
    const vm::Vector3 d = m.GetColumn(i);
    r.RenderLine(origin + d * b, origin + d * e, m_line_width, m_colours[i], GetUID());
    // The cone's tip lies at the local origin and its axis c is axis i: the flipped orientation
    // turns the base back towards `begin`, so the head points away from it.
    vm::Matrix34 tip = m;
    tip.SetColumn(3, origin + d * (e + 0.1 * (e - b)));
    const unsigned orientation = (i + 1) % 3 + (e > b ? 3 : 0);
    Render_Cone(r, tip, LocalColor(m_colours[i], 0), GetUID(), 0.03 * length, 0.1 * length,
                kHeadSegments, orientation);
  }
}
