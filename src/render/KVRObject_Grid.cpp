/*
 * Draws a flat grid as two families of lines over one rectangle, whose directions are two matrix
 * columns picked by the orientation and whose corner and cell steps Render derives from them.
 */
#include "render/KVRObject_Grid.h"

#include "render/KVRElementRender.h"

namespace {

constexpr unsigned kSelectedColour = 0xFFC2C2C2;

}  // namespace

KVRObject_Grid::KVRObject_Grid(KVROrientation::Orientation orientation, float s1, float s2,
                               unsigned c1, unsigned c2, float line_width, unsigned colour)
    : KVRObject(eGrid),
      m_line_width(line_width),
      m_orientation(orientation),
      m_c1(c1 > 0 ? c1 : 1),
      m_c2(c2 > 0 ? c2 : 1),
      m_s1(s1),
      m_s2(s2) {
  SetObjectColor(colour);
}

KVRObject_Grid::~KVRObject_Grid() = default;

void KVRObject_Grid::Render(KVRElementRender& r, const vm::Matrix34& m) const {
  const unsigned colour = GetSelectionState() ? kSelectedColour : GetObjectColor().GetColor();
  const double width = m_line_width.GetLineWidth();
  const unsigned o = m_orientation.GetOriIndex();
  const vm::Vector3 U = m.GetColumn(o % 3), V = m.GetColumn((o + 1) % 3);
  const vm::Vector3 P = m.GetColumn(3) - U * (m_s1 / 2) - V * (m_s2 / 2);
  // The counts cross over: c2 divides s1 and c1 divides s2, and the constructor's minimum of 1
  // keeps both divisors off zero. With s1 = 10 and c2 = 5 a step is 2 along U, and the second loop
  // draws 6 lines.
  const vm::Vector3 dU = U * static_cast<float>(m_s1 / m_c2);
  const vm::Vector3 dV = V * static_cast<float>(m_s2 / m_c1);
  const vm::Vector3 along_u = dU * m_c2, along_v = dV * m_c1;
  for (unsigned k = 0; k <= m_c1; ++k) {
    const vm::Vector3 a = P + dV * k;
    r.RenderLine(a, a + along_u, width, colour, GetUID());
  }
  // From the far end of the first family back across it.
  const vm::Vector3 far = P + along_v;
  for (unsigned k = 0; k <= m_c2; ++k) {
    const vm::Vector3 b = far + dU * k;
    r.RenderLine(b - along_v, b, width, colour, GetUID());
  }
}
