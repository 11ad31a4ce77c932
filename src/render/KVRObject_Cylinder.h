#pragma once

#include "render/KVRObject.h"
#include "render/KVROrientation.h"

// A closed cylinder of height 1 along axis c with its bottom circle around the local origin; the
// flipped orientations draw as the unflipped ones.
class KVRObject_Cylinder : public KVRObject {
 public:
  // `segments` is clamped to 3..64.
  KVRObject_Cylinder(KVROrientation::Orientation orientation, unsigned colour, float radius,
                     unsigned segments);

  float GetRadius() const { return m_radius; }
  unsigned GetNumEdges() const { return m_segments; }
  // Clamped to 3..64.
  void SetNumEdges(unsigned long segments);
  unsigned GetOriIndex() const { return m_orientation.GetOriIndex(); }
  void SetOriIndex(unsigned i) { m_orientation.SetOriIndex(i); }

  void Render(KVRElementRender& r, const vm::Matrix34& m) const override;
  // Colour, orientation, segment count, radius; the count is clamped on reading.
  void DumpSpecialData(Serializer& s) const override;
  void RestoreSpecialData(const Serializer& s) override;

 private:
  KVROrientation m_orientation;
  float m_radius;
  unsigned m_segments;
};
