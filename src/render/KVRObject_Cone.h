#pragma once

#include "render/KVRObject.h"
#include "render/KVROrientation.h"

// A cone with its tip at the local origin and its base circle at `height` along axis c; the
// flipped orientations open towards -c.
class KVRObject_Cone : public KVRObject {
 public:
  // `segments` is clamped to 3..64.
  KVRObject_Cone(KVROrientation::Orientation orientation, unsigned colour, float radius,
                 float height, unsigned segments);

  float GetRadius() const { return m_radius; }
  float GetHeight() const { return m_height; }
  unsigned GetNumEdges() const { return m_segments; }
  // Clamped to 3..64.
  void SetNumEdges(unsigned segments);
  unsigned GetOriIndex() const { return m_orientation.GetOriIndex(); }
  void SetOriIndex(unsigned i) { m_orientation.SetOriIndex(i); }

  void Render(KVRElementRender& r, const vm::Matrix34& m) const override;
  // Colour, orientation, segment count, radius, height; the count is clamped on reading.
  void DumpSpecialData(Serializer& s) const override;
  void RestoreSpecialData(const Serializer& s) override;

 private:
  KVROrientation m_orientation;
  float m_radius;
  float m_height;
  unsigned m_segments;
};
