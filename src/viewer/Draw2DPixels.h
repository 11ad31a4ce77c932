#pragma once

#include <cstdint>

// Pixel arithmetic shared by the software drawing primitives. Every blend of the 2-D drawing goes
// through mix(), so results are the same whatever the primitive.
namespace uic::draw2d {

// Coordinates are clamped to this before they become pixel indices: far beyond any view, and small
// enough that sums of a few of them stay inside a long.
constexpr double kCoordLimit = 1073741824.0;  // 2^30

// Blends two pixels byte by byte (alpha included): each byte is (a * (32767 - w/2) + b * (w/2)) >>
// 15 for the weight w in 0 ... 65535 (the share of b in 1/65536). The two factors add up to 32767,
// so even w = 0 lowers every non-zero byte of a by one. Two bytes per 64-bit lane pair.
inline uint32_t mix(uint32_t a, uint32_t b, uint32_t w) {
  const uint64_t wb = w >> 1;
  const uint64_t wa = 32767 - wb;
  const uint64_t a_even = (a & 0xFFu) | (uint64_t(a & 0xFF0000u) << 16);
  const uint64_t b_even = (b & 0xFFu) | (uint64_t(b & 0xFF0000u) << 16);
  const uint64_t a_odd = ((a >> 8) & 0xFFu) | (uint64_t(a & 0xFF000000u) << 8);
  const uint64_t b_odd = ((b >> 8) & 0xFFu) | (uint64_t(b & 0xFF000000u) << 8);
  const uint64_t even = ((a_even * wa + b_even * wb) >> 15) & 0x000000FF000000FFull;
  const uint64_t odd = ((a_odd * wa + b_odd * wb) >> 15) & 0x000000FF000000FFull;
  return uint32_t(even & 0xFF) | uint32_t((even >> 16) & 0xFF0000) | uint32_t((odd & 0xFF) << 8) |
         uint32_t((odd >> 8) & 0xFF000000);
}

// Pixel index of a coordinate: trunc(v) - 1 below 0 (so -2.0 gives -3), trunc(v) otherwise. The
// value is clamped to +-kCoordLimit first; NaN counts as far left.
inline long floor_f2i(double v) {
  if (!(v > -kCoordLimit)) return -static_cast<long>(kCoordLimit) - 1;
  if (v > kCoordLimit) return static_cast<long>(kCoordLimit);
  return v < 0.0 ? static_cast<long>(v) - 1 : static_cast<long>(v);
}

// A blend weight from a value already scaled to 0 ... 65535: truncated, clamped, NaN gives 0.
inline uint32_t to_weight(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 65535.0) return 65535;
  return static_cast<uint32_t>(v);
}

// The weight of a fraction f in 0 ... 1: trunc(f * 65535.99).
inline uint32_t fraction_weight(double f) { return to_weight(f * 65535.99); }

// Share of the union of two uncovered fractions.
inline double either(double a, double c) { return a + c - a * c; }

}  // namespace uic::draw2d
