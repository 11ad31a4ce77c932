#pragma once

#include <cstdio>
#include <exception>
#include <type_traits>

#include "core/Array.h"
#include "core/ArrayMap.h"
#include "image/MetaImageAccess.h"

// Interpolation kernels on 32-bit pixels (bytes blue, green, red, alpha; alpha is interpolated like
// the colours). Fractions fx, fy are 16-bit: 0..65535, 65536 being one pixel. The vector forms and
// the scalar references give the same bits for every input.

// Bilinear blend of p00 (left top), p10 (right top), p01 (left bottom), p11 (right bottom); at
// fx = fy = 0 the result is p00.
unsigned InterpolateBilinear(unsigned p00, unsigned p10, unsigned p01, unsigned p11, int fx,
                             int fy);
// The same with p00 = top[0], p10 = top[1], p01 = bottom[0], p11 = bottom[1].
unsigned InterpolateBilinear(const unsigned* top, const unsigned* bottom, int fx, int fy);
// Fourth-order value at pixel p (column c, line r) plus the fraction; columns c - 1 .. c + 2 of
// lines r - 1 .. r + 2 must lie in the image. stride in pixels. Clamped to 0..255 per channel.
unsigned Interpolate4thOrder(const unsigned* p, long stride, int fx, int fy);
// The four-tap half-pixel filter 5 (b + c) - (a + d) on eight signed 16-bit lanes.
__m128i InterpolateCenter4ex1(__m128i a, __m128i b, __m128i c, __m128i d);

// Scalar references of the kernels above, formula by formula.
namespace resample_reference {
unsigned InterpolateBilinear(unsigned p00, unsigned p10, unsigned p01, unsigned p11, int fx,
                             int fy);
unsigned Interpolate4thOrder(const unsigned* p, long stride, int fx, int fy);
}  // namespace resample_reference

// Why two views cannot be resampled, or null when they can: a view with a size but no pixels, a
// source of more than 32767 columns or lines (beyond 16.16 positions), or a destination beyond int
// coordinates.
const char* resample_view_fault(const ArrayMap<unsigned int>& dst,
                                const ArrayMap<const unsigned int>& src);

// Calls run(std::integral_constant<unsigned, N>()) with N the order (1, 2, or 4 for any other) and
// returns its result; a fault thrown while resampling is reported on stderr after `who` and gives
// -1.
template <class Run>
int resample_with_order(const char* who, FilterOrder order, Run run) {
  try {
    switch (order) {
      case 1:
        return run(std::integral_constant<unsigned, 1>());
      case 2:
        return run(std::integral_constant<unsigned, 2>());
      default:
        return run(std::integral_constant<unsigned, 4>());
    }
  } catch (const char* text) {
    std::fprintf(stderr, "%s: %s\n", who, text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", who, e.what());
  }
  return -1;
}

template <class T, unsigned N>
class ArrayMapDataAccess;

// Pixel access of the resamplers for 32-bit pixel views with interpolation order N (1, 2 or 4).
// Source positions outside the source give the background pixel. When the two views may share
// memory the smaller one is duplicated: a smaller destination is written into a buffer that
// reaches the caller's view when the access is destroyed; otherwise the source is copied first.
template <unsigned N>
class ArrayMapDataAccess<unsigned int, N> : public MetaImageAccess {
  static_assert(N == 1 || N == 2 || N == 4, "orders 1, 2 and 4");

 public:
  // Throws "memory allocation failed" when an overlap buffer cannot be had.
  ArrayMapDataAccess(const ArrayMap<unsigned int>& dst, const ArrayMap<const unsigned int>& src,
                     unsigned background);
  // Copies a used destination buffer into the destination.
  ~ArrayMapDataAccess();
  ArrayMapDataAccess(const ArrayMapDataAccess&) = delete;
  ArrayMapDataAccess& operator=(const ArrayMapDataAccess&) = delete;

  void InterpolateLine(int x, int y, const SamplePosition* positions, int n) override;
  void InterpolateLine(int x, int y, double sx, double sy, double step, int n) override;
  // (0, 0, width, height) of the working destination.
  RectangleArea GetDstRegion() const override { return m_work_dst.GetRegion(); }
  int GetFilterOrder() const override { return static_cast<int>(N); }

  // One pixel at a source position with 16 fraction bits (pixel centres at integer positions for
  // orders 2 and 4; order 1 takes the pixel whose area holds the position).
  unsigned InterpolateElement(int x16, int y16) const;

 private:
  // Pixel (c, r) of the working source, or the background outside it.
  unsigned Pixel(long c, long r) const;
  unsigned BilinearElement(long c, long r, int fx, int fy) const;
  // The line form's interior from pixel i0 to i1 (exclusive) at 32-bit fraction positions.
  void FillLine(unsigned* out, long i0, long i1, int64_t X, int64_t S, double sx, double step,
                bool exact, double sy) const;

  ArrayMap<unsigned int> m_dst;
  ArrayMap<unsigned int> m_work_dst;
  ArrayMap<const unsigned int> m_work_src;
  Array<unsigned int, 1u> m_dst_buffer;
  Array<unsigned int, 1u> m_src_copy;
  unsigned m_background;
  long m_width;  // of the working source
  long m_height;
};
