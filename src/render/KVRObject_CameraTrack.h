#pragma once

#include <vector>

#include "core/FixedVector.h"
#include "render/KVRLineWidth.h"
#include "render/KVRObject.h"

// The path of the camera through the sequence: a line between consecutive projection centres,
// which the scene fills in frame order.
class KVRObject_CameraTrack : public KVRObject {
 public:
  KVRObject_CameraTrack(unsigned colour, float line_width);
  ~KVRObject_CameraTrack() override;

  // The path's points in local coordinates; the scene replaces them whenever the cameras change.
  std::vector<vm::Vector3>& GetPoints() { return m_points; }
  const std::vector<vm::Vector3>& GetPoints() const { return m_points; }

  void Render(KVRElementRender& r, const vm::Matrix34& m) const override;

 private:
  KVRLineWidth m_line_width;
  std::vector<vm::Vector3> m_points;
};
