/*
 * Draws the stored points as a connected polyline, transforming each point once.
 */
#include "render/KVRObject_CameraTrack.h"

#include "render/KVRElementRender.h"

KVRObject_CameraTrack::KVRObject_CameraTrack(unsigned colour, float line_width)
    : KVRObject(eCameraPath), m_line_width(line_width) {
  SetObjectColor(colour);
}

KVRObject_CameraTrack::~KVRObject_CameraTrack() = default;

void KVRObject_CameraTrack::Render(KVRElementRender& r, const vm::Matrix34& m) const {
  // This also guards the read of m_points[0] below; n points give n - 1 lines, so a single point
  // draws nothing.
  if (m_points.size() < 2) return;
  const unsigned colour = GetObjectColor().GetColor();
  vm::Vector3 a, b;
  a.MulEx(m, m_points[0]);
  for (size_t i = 1; i < m_points.size(); ++i) {
    b.MulEx(m, m_points[i]);
    r.RenderLine(a, b, m_line_width.GetLineWidth(), colour, GetUID());
    a = b;
  }
}
