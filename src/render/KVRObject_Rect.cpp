/*
 * Draws a rectangle as one four-cornered polygon plus, when selected, an outline, and saves and
 * loads its settings. Render places the corners in the plane given by the orientation, transforms
 * them to camera space and picks the colour by the side that faces the eye.
 */
#include "render/KVRObject_Rect.h"

#include <utility>

#include "render/KVRElementRender.h"
#include "render/KVRShapeGenerators.h"
#include "render/Serializer.h"

namespace {

constexpr unsigned kSpecialWords = 6;

}  // namespace

KVRObject_Rect::KVRObject_Rect(float x0, float y0, float x1, float y1, unsigned colour,
                               KVROrientation::Orientation orientation)
    : KVRObject(eRectangle), m_orientation(orientation), m_x0(x0), m_y0(y0), m_x1(x1), m_y1(y1) {
  SetObjectColor(colour);
}

void KVRObject_Rect::Render(KVRElementRender& r, const vm::Matrix34& m) const {
  const KVRColor& colour = GetObjectColor();
  const bool selected = GetSelectionState();
  const unsigned front = selected ? colour.GetColorTransparent() : colour.GetColor();
  const unsigned back = selected ? colour.GetColorTransparent() : colour.GetColorDimmed();
  const unsigned wire = selected ? colour.GetColorOpaque() : 0;

  // The corners go round the rectangle, (x0, y0), (x1, y0), (x1, y1), (x0, y1), so that neighbours
  // in the array share an edge.
  const double u[4] = {m_x0, m_x1, m_x1, m_x0}, v[4] = {m_y0, m_y0, m_y1, m_y1};
  const unsigned o = m_orientation.GetOriIndex();
  vm::Vector3 p[4];
  for (unsigned k = 0; k < 4; ++k) {
    vm::Vector3 local;
    // The remainder picks the plane and an index above 2 flips the side: orientation 4 gives 4 % 3
    // = 1, the local y-z plane, flipped.
    switch (o % 3) {
      case 0:
        local = vm::Vector3(u[k], v[k], 0);
        break;
      case 1:
        local = vm::Vector3(0, u[k], v[k]);
        break;
      default:
        local = vm::Vector3(u[k], 0, v[k]);
        break;
    }
    p[k].MulEx(m, local);
  }
  // Flipped, the other side is the front: winding the corners towards it keeps the normal on the
  // front side, so the rasteriser lights the front and leaves the back in ambient light.
  if (o > 2) std::swap(p[1], p[3]);
  // Must come after the swap, which reverses the winding and with it the normal. The outline stays
  // the same, as the swapped corners are opposite ones.
  vm::Vector3 n;
  poly_normal(n, p);
  const double d = n * p[0];
  const unsigned uid = GetUID();
  // Seen exactly edge-on, d is 0 and nothing is filled, but a selected rectangle still gets its
  // outline below.
  if (d < 0 || d > 0)
    r.RenderConvexPolygon(p, 4, d < 0 ? front : back, uid, false, &n, nullptr, nullptr);
  if (wire != 0)
    for (unsigned k = 0; k < 4; ++k) r.RenderLine(p[k], p[(k + 1) % 4], 1.0, wire, uid);
}

void KVRObject_Rect::DumpSpecialData(Serializer& s) const {
  s.PutChunkHdr(Serializer::eSpecialData, kSpecialWords);
  s.PutU32(GetObjectColor().GetColor());
  s.PutU32(m_orientation.GetOriIndex());
  for (float f : {m_x0, m_y0, m_x1, m_y1}) s.PutF32(f);
}

void KVRObject_Rect::RestoreSpecialData(const Serializer& s) {
  const unsigned length = s.GetChunkLength(Serializer::eSpecialData, kSpecialWords);
  SetObjectColor(s.GetU32());
  m_orientation.SetOriIndex(s.GetU32());
  m_x0 = s.GetF32();
  m_y0 = s.GetF32();
  m_x1 = s.GetF32();
  m_y1 = s.GetF32();
  // Words that follow the six known ones in a longer chunk are skipped, leaving the stream at the
  // next chunk.
  s.Skip(length - kSpecialWords);
}
