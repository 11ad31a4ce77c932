#pragma once

#include "core/FixedVector.h"
#include "render/KVRDrawItem.h"

// A wide line with butt ends: the parallelogram with corners A +- n and B +- n, n = k (dy, -dx),
// between the upper end A and the lower end B given as (x, y, depth) in sub-samples.
class KVRDrawItem_Line : public KVRDrawItem {
 public:
  // k = half width / length, both in sub-samples; A.y <= B.y.
  KVRDrawItem_Line(long y0, long y1, const vm::Vector3& a, const vm::Vector3& b, double k,
                   unsigned long long colour);

  void RenderScanline(float* z, unsigned* rgb, unsigned long long* acc, long y,
                      long width) const override;

 private:
  vm::Vector3 m_a;
  vm::Vector3 m_b;
  double m_k;
  double m_inv_dy;  // 1 / (B.y - A.y); 0 when they are equal
};
