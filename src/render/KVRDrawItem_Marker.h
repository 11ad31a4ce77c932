#pragma once

#include "render/KVRDrawItem.h"
#include "render/KVRElementRender.h"

// An opaque marker: square, diamond, octagon or plus sign of radius R sub-samples around a centre,
// rows centre y - R .. centre y + R.
class KVRDrawItem_Marker : public KVRDrawItem {
 public:
  // The colour is written with its alpha byte decremented (0 becoming 0xFF). Centre and radius in
  // sub-samples, each at most 2^30 away from 0.
  KVRDrawItem_Marker(long cx, long cy, unsigned radius, KVRElementRender::KVRMarkerType type,
                     float depth, unsigned colour);

  void RenderScanline(float* z, unsigned* rgb, unsigned long long* acc, long y,
                      long width) const override;

 private:
  int32_t m_cx;
  int32_t m_cy;
  uint32_t m_radius;
  KVRElementRender::KVRMarkerType m_type;
  float m_depth;
};
