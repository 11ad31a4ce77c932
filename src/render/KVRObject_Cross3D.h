#pragma once

#include "core/FixedVector.h"
#include "render/KVRObject.h"

// The cross of the world axes: a line along each local axis from `begin` to `end` with a filled
// cone at `end` pointing away from `begin`.
class KVRObject_Cross3D : public KVRObject {
 public:
  // Begin (b, b, b) and end (e, e, e); the colours are the axes' own, independent of the base
  // colour.
  KVRObject_Cross3D(double begin, double end, float line_width, unsigned colour_x,
                    unsigned colour_y, unsigned colour_z);
  ~KVRObject_Cross3D() override;

  // Component i is where axis i's line begins and ends.
  void SetBegin(const vm::Vector3& begin) { m_begin = begin; }
  void SetEnd(const vm::Vector3& end) { m_end = end; }

  // Per axis the line, then its head: a cone of radius 3 % and height 10 % of the axis length
  // whose base lies at the end point.
  void Render(KVRElementRender& r, const vm::Matrix34& m) const override;

 private:
  vm::Vector3 m_begin;
  vm::Vector3 m_end;
  float m_line_width;
  unsigned m_colours[3];
};
