#pragma once

#include <cstdint>

#include "render/KVRObject.h"

// A torus around the local z axis: its centre circle of radius 1 in the local x-y plane, its tube
// of the tube radius, drawn as ring x tube quads.
class KVRObject_Torus : public KVRObject {
 public:
  // The counts keep their low 16 bits, then at most 256 each.
  KVRObject_Torus(float tube_radius, unsigned colour, unsigned ring_segments,
                  unsigned tube_segments);

  float GetTubeRadius() const { return m_tube_radius; }
  unsigned GetRingSegments() const { return m_ring_segments; }
  unsigned GetTubeSegments() const { return m_tube_segments; }

  // Counts below 3 draw nothing.
  void Render(KVRElementRender& r, const vm::Matrix34& m) const override;
  // Colour, ring count, tube count, tube radius; the counts are limited as in the constructor.
  void DumpSpecialData(Serializer& s) const override;
  void RestoreSpecialData(const Serializer& s) override;

 private:
  uint16_t m_ring_segments;
  uint16_t m_tube_segments;
  float m_tube_radius;
};
