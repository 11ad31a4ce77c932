#pragma once

#include <cmath>
#include <cstdint>

// A piece of the image that covers sub-sampled rows [y0, y1) and draws its part of any of them.
// Items are built in place inside a draw item list, never change afterwards and are never
// destroyed one by one, so several threads may render different rows of one item at once.
//
// The colour word is either opaque (upper 32 bits 0, the lower 32 the pixel to write) or
// transparent: four 16-bit lanes (A << 48) | (R << 32) | (G << 16) | B with A = (1 << 10) | b for
// an opacity of b / 16 (b = 1..15) and the channels pre-multiplied by b / 8, so that adding the
// words of several layers sums their count, opacity and weighted colours lane by lane.
class KVRDrawItem {
 public:
  KVRDrawItem(unsigned size, long y0, long y1, unsigned long long colour);
  KVRDrawItem(const KVRDrawItem&) = delete;
  KVRDrawItem& operator=(const KVRDrawItem&) = delete;

  // Draws row y into buffers of `width` sub-samples: `z` holds depths (0 empty, larger nearer),
  // `rgb` the row's pixels, `acc` one transparency accumulator a sub-sample. A sub-sample is drawn
  // where the item's depth is greater than z (ties keep the earlier item). Opaque items write
  // colour and depth into rgb and z; transparent ones add their word to acc and leave z alone.
  // Without the buffer its class needs, nothing is drawn.
  virtual void RenderScanline(float* z, unsigned* rgb, unsigned long long* acc, long y,
                              long width) const = 0;

  bool IsTransparent() const { return m_color > 0xFFFFFFFFull; }
  long GetY0() const { return m_y0; }
  long GetY1() const { return m_y1; }
  // Bytes of the whole record; the list steps from item to item with it.
  unsigned GetSize() const { return m_size; }
  unsigned long long GetColor() const { return m_color; }

  // Rows are 16-bit: sub-sampled targets are at most this high.
  static constexpr long kMaxRows = 32767;

 protected:
  ~KVRDrawItem() = default;

  uint32_t m_size;
  int16_t m_y0;
  int16_t m_y1;
  unsigned long long m_color;
};

// Ceiling of v clamped to [lo, hi] before the conversion, so NaN, infinite and huge values convert
// safely (NaN gives lo).
inline long clamped_ceil(double v, long lo, long hi) {
  const double c = std::ceil(v);
  if (!(c > double(lo))) return lo;
  if (c >= double(hi)) return hi;
  return static_cast<long>(c);
}
