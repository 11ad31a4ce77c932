#pragma once

#include "core/FixedVector.h"
#include "render/KVRDrawItem.h"

// A trapezoid of a flat polygon between a left and a right edge over rows [y0, y1). Sub-sample i
// of a row is covered when x left <= i < x right, so of two polygons sharing an edge exactly one
// covers a sub-sample on it.
class KVRDrawItem_SpanSeg : public KVRDrawItem {
 public:
  // `edges` = (x left, depth left, x right, depth right) at row 0, `increments` their change per
  // row, `depth_slope` the depth change per sub-sample along a row.
  KVRDrawItem_SpanSeg(long y0, long y1, const vm::Vector4& edges, const vm::Vector4& increments,
                      double depth_slope, unsigned long long colour);

  void RenderScanline(float* z, unsigned* rgb, unsigned long long* acc, long y,
                      long width) const override;

 private:
  vm::Vector4 m_edges;
  vm::Vector4 m_increments;
  double m_depth_slope;
};

// Draws sub-samples [first, end) of a row whose depth at `first` is d0 and changes by `slope` a
// sub-sample: opaque words into (z, rgb), transparent ones into acc; the common tail of the spans
// and lines.
void render_depth_run(float* z, unsigned* rgb, unsigned long long* acc, long first, long end,
                      double d0, double slope, unsigned long long colour);
