#pragma once

#include "render/KVRObject.h"

// The marker of the point the observer view orbits around: three bars along the local axes with
// the centre left open.
class KVRObject_OrbitCenter : public KVRObject {
 public:
  // `size` is the length of each bar (stored as a float); `colour` is the object's own drawing
  // colour, independent of the base colour.
  KVRObject_OrbitCenter(double size, float line_width, unsigned colour);
  ~KVRObject_OrbitCenter() override;

  void Render(KVRElementRender& r, const vm::Matrix34& m) const override;

 private:
  float m_size;
  float m_line_width;
  unsigned m_colour;
};
