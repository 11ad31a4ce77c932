#pragma once

#include "core/RectangleArea.h"
#include "image/SamplePosition.h"

// Interpolation order of the resamplers: nearest pixel, bilinear, fourth order.
enum FilterOrder : int { eFilterNearest = 1, eFilterBilinear = 2, eFilterFourthOrder = 4 };

// Access to one destination and one source image for the resamplers: fills runs of destination
// pixels from source positions. Several workers call the line forms at once for disjoint runs, so
// an implementation only reads its own state there. No virtual destructor: accesses are made and
// destroyed by their concrete type.
class MetaImageAccess {
 public:
  // Fills n destination pixels of line y from column x; pixel 4k + j (j = 0..3) is sampled at
  // (positions[k].x + j dx, positions[k].y + j dy).
  virtual void InterpolateLine(int x, int y, const SamplePosition* positions, int n) = 0;
  // Fills n destination pixels of line y from column x; pixel i is sampled at (sx + i step, sy).
  virtual void InterpolateLine(int x, int y, double sx, double sy, double step, int n) = 0;
  // The destination rectangle the resamplers fill.
  virtual RectangleArea GetDstRegion() const = 0;
  // 1, 2 or 4.
  virtual int GetFilterOrder() const = 0;

 protected:
  MetaImageAccess() = default;
  ~MetaImageAccess() = default;
};
