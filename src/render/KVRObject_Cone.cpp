/*
 * Keeps a cone's parameters and passes them to the shared generator on drawing. Constructor and
 * restore both set the segment count through SetNumEdges, so the generator gets a clamped one.
 * Dump and restore must walk the same words in the same order.
 */
#include "render/KVRObject_Cone.h"

#include <algorithm>

#include "render/KVRShapeGenerators.h"
#include "render/LocalColor.h"
#include "render/Serializer.h"

namespace {

constexpr unsigned kSpecialWords = 5;

}  // namespace

KVRObject_Cone::KVRObject_Cone(KVROrientation::Orientation orientation, unsigned colour,
                               float radius, float height, unsigned segments)
    : KVRObject(eCone), m_orientation(orientation), m_radius(radius), m_height(height) {
  SetObjectColor(colour);
  SetNumEdges(segments);
}

void KVRObject_Cone::SetNumEdges(unsigned segments) {
  // The generator holds at most 64 circle points; fewer than 3 is no cone.
  m_segments = std::clamp(segments, kMinShapeSegments, kMaxShapeSegments);
}

void KVRObject_Cone::Render(KVRElementRender& r, const vm::Matrix34& m) const {
  Render_Cone(r, m, LocalColor(*this, GetObjectColor()), GetUID(), m_radius, m_height, m_segments,
              m_orientation.GetOriIndex());
}

void KVRObject_Cone::DumpSpecialData(Serializer& s) const {
  s.PutChunkHdr(Serializer::eSpecialData, kSpecialWords);
  s.PutU32(GetObjectColor().GetColor());
  s.PutU32(m_orientation.GetOriIndex());
  s.PutU32(m_segments);
  s.PutF32(m_radius);
  s.PutF32(m_height);
}

void KVRObject_Cone::RestoreSpecialData(const Serializer& s) {
  const unsigned length = s.GetChunkLength(Serializer::eSpecialData, kSpecialWords);
  SetObjectColor(s.GetU32());
  m_orientation.SetOriIndex(s.GetU32());
  SetNumEdges(s.GetU32());
  m_radius = s.GetF32();
  m_height = s.GetF32();
  // Words beyond the five read above are skipped, so a chunk of length 7 moves on by 2; the
  // unsigned difference needs a length of at least five.
  s.Skip(length - kSpecialWords);
}
