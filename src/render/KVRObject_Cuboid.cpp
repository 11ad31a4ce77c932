/*
 * Stores a box as two opposite corners, converts them to a corner and a size for the generator,
 * and saves and restores them unconverted.
 */
#include "render/KVRObject_Cuboid.h"

#include "render/KVRShapeGenerators.h"
#include "render/LocalColor.h"
#include "render/Serializer.h"

namespace {

// One colour word and three floats per corner: 1 + 3 + 3 = 7.
constexpr unsigned kSpecialWords = 7;

}  // namespace

KVRObject_Cuboid::KVRObject_Cuboid(unsigned colour, double a, double b)
    : KVRObject(eCuboid), m_a(a, a, a), m_b(b, b, b) {
  SetObjectColor(colour);
}

void KVRObject_Cuboid::Render(KVRElementRender& r, const vm::Matrix34& m) const {
  // Corners (1, 1, 1) and (3, 3, 3) give the size (2, 2, 2).
  Render_Cuboid(r, m, LocalColor(*this, GetObjectColor()), GetUID(), m_a, m_b - m_a);
}

void KVRObject_Cuboid::DumpSpecialData(Serializer& s) const {
  s.PutChunkHdr(Serializer::eSpecialData, kSpecialWords);
  s.PutU32(GetObjectColor().GetColor());
  s.PutVector(m_a);
  s.PutVector(m_b);
}

void KVRObject_Cuboid::RestoreSpecialData(const Serializer& s) {
  const unsigned length = s.GetChunkLength(Serializer::eSpecialData, kSpecialWords);
  SetObjectColor(s.GetU32());
  s.GetVector(m_a);
  s.GetVector(m_b);
  s.Skip(length - kSpecialWords);
}
