/*
 * Converts a line of full-width 8-bit Y, U and V samples to 32-bit pixels with a zero top byte.
 * Whole groups of eight go through 16-bit lane arithmetic, with SSE2 or a scalar equivalent, and
 * the remaining pixels use 11-bit fixed point. The two forms can round differently, so a pixel's
 * value may depend on its place in the line.
 */
#include "codec/YuvToRgb.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline uint32_t clamp_byte(int v) { return v < 0 ? 0u : v > 255 ? 255u : static_cast<uint32_t>(v); }

inline void store_pixel(unsigned char* dst, int r, int g, int b) {
  // Clamping comes before the shifts, so an out-of-range colour cannot spill into its neighbour's
  // byte.
  const uint32_t pixel = clamp_byte(b) | clamp_byte(g) << 8 | clamp_byte(r) << 16;
  std::memcpy(dst, &pixel, 4);
}

#if defined(__SSE2__)
// Eight pixels in 16-bit lanes; U and V arrive as x << 8, so (c * x) >> 8 is the high half of the
// unsigned product with c.
inline void lane_group(unsigned char* dst, __m128i Y, __m128i U, __m128i V) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i b = _mm_add_epi16(
      Y, _mm_srai_epi16(
             _mm_sub_epi16(_mm_mulhi_epu16(U, _mm_set1_epi16(29024)), _mm_set1_epi16(14480)), 6));
  const __m128i g = _mm_sub_epi16(
      Y, _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_mulhi_epu16(U, _mm_set1_epi16(5656)),
                                                    _mm_mulhi_epu16(V, _mm_set1_epi16(11720))),
                                      _mm_set1_epi16(8656)),
                        6));
  const __m128i r = _mm_add_epi16(
      Y, _mm_srai_epi16(
             _mm_sub_epi16(_mm_mulhi_epu16(V, _mm_set1_epi16(22960)), _mm_set1_epi16(11448)), 6));
  // The unsigned saturating pack does the clamping to 0..255; the unpacks then interleave the
  // bytes as B, G, R, 0.
  const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(g, g));
  const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(bg, r0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi16(bg, r0));
}

inline __m128i load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load8(const unsigned char* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Whole groups of 8 from the start, two at a time while 16 pixels remain; returns the pixels done.
long lane_groups(unsigned char* dst, const unsigned char* y, const unsigned char* u,
                 const unsigned char* v, long n) {
  const __m128i zero = _mm_setzero_si128();
  long i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i Y = load16(y + i), U = load16(u + i), V = load16(v + i);
    // Operand order matters: Y lands in the low byte of its lane as a plain value, U and V in the
    // high byte.
    lane_group(dst + 4 * i, _mm_unpacklo_epi8(Y, zero), _mm_unpacklo_epi8(zero, U),
               _mm_unpacklo_epi8(zero, V));
    lane_group(dst + 4 * i + 32, _mm_unpackhi_epi8(Y, zero), _mm_unpackhi_epi8(zero, U),
               _mm_unpackhi_epi8(zero, V));
  }
  // Fewer than 16 pixels remain, so one group at most; load8 keeps the reads inside the line.
  if (i + 8 <= n) {
    lane_group(dst + 4 * i, _mm_unpacklo_epi8(load8(y + i), zero),
               _mm_unpacklo_epi8(zero, load8(u + i)), _mm_unpacklo_epi8(zero, load8(v + i)));
    i += 8;
  }
  return i;
}
#else
// The lane arithmetic for one pixel: products are taken by their high parts (x >> 8), and every
// intermediate fits a signed 16-bit lane.
inline void lane_pixel(unsigned char* dst, int Y, int U, int V) {
  const int b = Y + ((((29024 * U) >> 8) - 14480) >> 6);
  const int g = Y - ((((5656 * U) >> 8) + ((11720 * V) >> 8) - 8656) >> 6);
  const int r = Y + ((((22960 * V) >> 8) - 11448) >> 6);
  store_pixel(dst, r, g, b);
}

long lane_groups(unsigned char* dst, const unsigned char* y, const unsigned char* u,
                 const unsigned char* v, long n) {
  // Rounds down to a multiple of 8, as the SSE2 form does: 21 pixels give 16, leaving 5 to the
  // caller.
  const long groups = n & ~7L;
  for (long k = 0; k < groups; ++k) lane_pixel(dst + 4 * k, y[k], u[k], v[k]);
  return groups;
}
#endif

}  // namespace

void cv_yuv8_rgb32(unsigned char* dst, const unsigned char* y, const unsigned char* u,
                   const unsigned char* v, long n) {
  // The test on n matters: rounding -1 down to a multiple of 8 would start the loop at -8.
  for (long i = n > 0 ? lane_groups(dst, y, u, v, n) : 0; i < n; ++i) {
    const int Y = y[i];
    const int U = u[i];
    const int V = v[i];
    // 464384 is 3628 * 128, so neutral U adds nothing, and 1024 rounds to nearest; U = 255 adds
    // 225.
    const int b = Y + ((3628 * U - 464384 + 1024) >> 11);
    const int g = Y + ((278016 - 707 * U - 1465 * V + 1024) >> 11);
    // V = 204 adds 106 here but 107 in the lane form, so moving the boundary between the two
    // changes pixels.
    const int r = Y + ((2870 * V - 367488 + 1024) >> 11);
    store_pixel(dst + 4 * i, r, g, b);
  }
}
