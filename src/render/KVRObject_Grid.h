#pragma once

#include "render/KVRLineWidth.h"
#include "render/KVRObject.h"
#include "render/KVROrientation.h"

// The ground grid: s1 along axis a of the orientation divided into c2 cells and s2 along axis b
// divided into c1 cells, centred at the local origin. The flip of orientations 3 to 5 plays no
// part, so orientation 5 lays it into the local z-x plane.
class KVRObject_Grid : public KVRObject {
 public:
  // Counts below 1 become 1.
  KVRObject_Grid(KVROrientation::Orientation orientation, float s1, float s2, unsigned c1,
                 unsigned c2, float line_width, unsigned colour);
  ~KVRObject_Grid() override;

  // c1 + 1 lines along axis a, then c2 + 1 along axis b; light grey while selected.
  void Render(KVRElementRender& r, const vm::Matrix34& m) const override;

 private:
  KVRLineWidth m_line_width;
  KVROrientation m_orientation;
  unsigned m_c1, m_c2;
  float m_s1, m_s2;
};
