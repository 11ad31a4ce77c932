/*
 * Stores a cylinder's colour, orientation, segment count and radius, passes them to the shared
 * generator on drawing, and writes and reads them as a chunk whose word order both directions must
 * share.
 */
#include "render/KVRObject_Cylinder.h"

#include <algorithm>

#include "render/KVRShapeGenerators.h"
#include "render/LocalColor.h"
#include "render/Serializer.h"

namespace {

constexpr unsigned kSpecialWords = 4;

}  // namespace

KVRObject_Cylinder::KVRObject_Cylinder(KVROrientation::Orientation orientation, unsigned colour,
                                       float radius, unsigned segments)
    : KVRObject(eCylinder), m_orientation(orientation), m_radius(radius) {
  SetObjectColor(colour);
  SetNumEdges(segments);
}

// Clamping comes before the cast so that a huge count cannot wrap: with a 64-bit unsigned long,
// 4294967301 becomes 64, whereas casting first would give 5.
void KVRObject_Cylinder::SetNumEdges(unsigned long segments) {
  // The generator holds at most 64 points a ring; fewer than 3 is no cylinder.
  m_segments = static_cast<unsigned>(
      std::clamp<unsigned long>(segments, kMinShapeSegments, kMaxShapeSegments));
}

void KVRObject_Cylinder::Render(KVRElementRender& r, const vm::Matrix34& m) const {
  Render_Cylinder(r, m, LocalColor(*this, GetObjectColor()), GetUID(), m_radius, m_segments,
                  m_orientation.GetOriIndex());
}

void KVRObject_Cylinder::DumpSpecialData(Serializer& s) const {
  s.PutChunkHdr(Serializer::eSpecialData, kSpecialWords);
  s.PutU32(GetObjectColor().GetColor());
  s.PutU32(m_orientation.GetOriIndex());
  s.PutU32(m_segments);
  s.PutF32(m_radius);
}

void KVRObject_Cylinder::RestoreSpecialData(const Serializer& s) {
  const unsigned length = s.GetChunkLength(Serializer::eSpecialData, kSpecialWords);
  SetObjectColor(s.GetU32());
  m_orientation.SetOriIndex(s.GetU32());
  SetNumEdges(s.GetU32());
  m_radius = s.GetF32();
  // Steps over words past the four read above; length must not be below four, since the
  // subtraction is unsigned.
  s.Skip(length - kSpecialWords);
}
