/*
 * Passes the torus settings to the shared generator, and saves and loads them as one chunk of four
 * words. Segment counts from the constructor and from a stream both go through segment_count
 * before they are stored.
 */
#include "render/KVRObject_Torus.h"

#include <algorithm>

#include "render/KVRShapeGenerators.h"
#include "render/LocalColor.h"
#include "render/Serializer.h"

namespace {

constexpr unsigned kSpecialWords = 4;

// The stored count is 16-bit, but 65535 x 65535 quads from one file would stall every frame.
uint16_t segment_count(unsigned word) {
  // The mask works before the limit: 300 becomes 256, but 65540 wraps to 4 and stays 4.
  return static_cast<uint16_t>(std::min(word & 0xFFFFu, kMaxTorusSegments));
}

}  // namespace

KVRObject_Torus::KVRObject_Torus(float tube_radius, unsigned colour, unsigned ring_segments,
                                 unsigned tube_segments)
    : KVRObject(eTorus),
      m_ring_segments(segment_count(ring_segments)),
      m_tube_segments(segment_count(tube_segments)),
      m_tube_radius(tube_radius) {
  SetObjectColor(colour);
}

void KVRObject_Torus::Render(KVRElementRender& r, const vm::Matrix34& m) const {
  Render_Torus(r, m, LocalColor(*this, GetObjectColor()), GetUID(), m_tube_radius, m_ring_segments,
               m_tube_segments);
}

void KVRObject_Torus::DumpSpecialData(Serializer& s) const {
  s.PutChunkHdr(Serializer::eSpecialData, kSpecialWords);
  s.PutU32(GetObjectColor().GetColor());
  s.PutU32(m_ring_segments);
  s.PutU32(m_tube_segments);
  s.PutF32(m_tube_radius);
}

void KVRObject_Torus::RestoreSpecialData(const Serializer& s) {
  const unsigned length = s.GetChunkLength(Serializer::eSpecialData, kSpecialWords);
  SetObjectColor(s.GetU32());
  // Limited again here, since a stream can hold larger counts than this class writes.
  m_ring_segments = segment_count(s.GetU32());
  m_tube_segments = segment_count(s.GetU32());
  m_tube_radius = s.GetF32();
  // Skips what a longer chunk holds beyond the four known words.
  s.Skip(length - kSpecialWords);
}
