#pragma once

#include "render/KVRObject.h"
#include "render/KVROrientation.h"

// A flat rectangle between two opposite corners in the plane of axes a and b. Unselected its front
// side shows the colour and its back side the dimmed colour; selected both are see-through with an
// opaque outline. Orientations 3 to 5 swap front and back.
class KVRObject_Rect : public KVRObject {
 public:
  KVRObject_Rect(float x0, float y0, float x1, float y1, unsigned colour,
                 KVROrientation::Orientation orientation);

  float GetWidth() const { return m_x1 - m_x0; }
  float GetHeight() const { return m_y1 - m_y0; }
  unsigned GetOriIndex() const { return m_orientation.GetOriIndex(); }
  void SetOriIndex(unsigned i) { m_orientation.SetOriIndex(i); }

  void Render(KVRElementRender& r, const vm::Matrix34& m) const override;
  // Colour, orientation, x0, y0, x1, y1.
  void DumpSpecialData(Serializer& s) const override;
  void RestoreSpecialData(const Serializer& s) override;

 private:
  KVROrientation m_orientation;
  float m_x0, m_y0, m_x1, m_y1;
};
