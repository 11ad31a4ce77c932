/*
 * Passes radius, level and colour to the shared sphere generator, and saves and loads them as one
 * chunk of three words. The constructor and the loader both set the level through SetLevel, so its
 * limit holds for either source.
 */
#include "render/KVRObject_Sphere.h"

#include "render/KVRShapeGenerators.h"
#include "render/LocalColor.h"
#include "render/Serializer.h"

namespace {

constexpr unsigned kSpecialWords = 3;

}  // namespace

KVRObject_Sphere::KVRObject_Sphere(float radius, unsigned level)
    : KVRObject(eSphere), m_radius(radius) {
  SetLevel(level);
}

void KVRObject_Sphere::SetLevel(unsigned level) {
  m_level = level < kMaxSphereLevel ? level : static_cast<unsigned>(kMaxSphereLevel);
}

void KVRObject_Sphere::Render(KVRElementRender& r, const vm::Matrix34& m) const {
  Render_Sphere(r, m, LocalColor(*this, GetObjectColor()), GetUID(), m_radius, m_level);
}

void KVRObject_Sphere::DumpSpecialData(Serializer& s) const {
  s.PutChunkHdr(Serializer::eSpecialData, kSpecialWords);
  s.PutU32(GetObjectColor().GetColor());
  s.PutU32(m_level);
  s.PutF32(m_radius);
}

void KVRObject_Sphere::RestoreSpecialData(const Serializer& s) {
  const unsigned length = s.GetChunkLength(Serializer::eSpecialData, kSpecialWords);
  SetObjectColor(s.GetU32());
  SetLevel(s.GetU32());
  m_radius = s.GetF32();
  // A chunk may be longer than three words; the rest is skipped so that reading goes on behind it.
  s.Skip(length - kSpecialWords);
}
