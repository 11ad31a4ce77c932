#pragma once

#include "render/KVRObject.h"

// A sphere around the local origin, drawn as an icosahedron subdivided `level` times (0 to 6).
class KVRObject_Sphere : public KVRObject {
 public:
  // The default colour; `level` as SetLevel.
  KVRObject_Sphere(float radius, unsigned level);

  float GetRadius() const { return m_radius; }
  unsigned GetLevel() const { return m_level; }
  // Levels above 6 become 6 (level 6 already has 81920 faces).
  void SetLevel(unsigned level);

  void Render(KVRElementRender& r, const vm::Matrix34& m) const override;
  // Colour, level, radius; a level from a stream is limited as SetLevel does.
  void DumpSpecialData(Serializer& s) const override;
  void RestoreSpecialData(const Serializer& s) override;

 private:
  float m_radius;
  unsigned m_level = 0;
};
