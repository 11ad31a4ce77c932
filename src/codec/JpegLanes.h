/*
 * Supplies two interchangeable lane types with the same set of free functions, so that a template
 * is written once and picks its operations by overload. Data enters through load or splat, passes
 * through wrapping adds, high-half multiplies and shifts, and leaves through store or the pixel
 * writers. Native names the SSE2 type where the compiler targets it and the scalar type elsewhere.
 * A change to the rounding, wrap or saturation of one form has to be made in the other as well.
 */
#pragma once

// Eight 16-bit signed lanes with wrap-around arithmetic: the arithmetic unit of the JPEG
// reconstruction. Sample values are specified to the bit in this arithmetic, so the vector form
// (SSE2) and the scalar form below must give identical results; the algorithms are written once as
// templates over the lane type.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define CAMSOLV_JPEG_SSE2 1
#endif

namespace jpeg_lanes {

struct Scalar {
  int16_t v[8];
};

// The first argument is a tag: its type selects the overload and its value is never read, so
// callers can pass a null pointer. p needs 16 readable bytes but no alignment.
inline Scalar load(const Scalar*, const void* p) {
  Scalar r;
  std::memcpy(r.v, p, 16);
  return r;
}
inline void store(void* p, const Scalar& a) { std::memcpy(p, a.v, 16); }
inline Scalar splat(const Scalar*, int x) {
  Scalar r;
  for (int i = 0; i < 8; ++i) r.v[i] = int16_t(x);
  return r;
}
inline Scalar operator+(const Scalar& a, const Scalar& b) {
  Scalar r;
  // Adding as unsigned and narrowing gives the wrap of _mm_add_epi16: 32767 + 1 becomes -32768.
  for (int i = 0; i < 8; ++i) r.v[i] = int16_t(uint16_t(a.v[i]) + uint16_t(b.v[i]));
  return r;
}
inline Scalar operator-(const Scalar& a, const Scalar& b) {
  Scalar r;
  for (int i = 0; i < 8; ++i) r.v[i] = int16_t(uint16_t(a.v[i]) - uint16_t(b.v[i]));
  return r;
}
// High half of the signed 16 x 16 bit product: floor(a * k / 65536).
inline Scalar mulhi(const Scalar& a, int k) {
  Scalar r;
  // k is narrowed to 16 signed bits first, so it must lie in -32768..32767 to act as written. The
  // shift floors: a = -1 with k = 27146 gives -1, not 0.
  for (int i = 0; i < 8; ++i) r.v[i] = int16_t((int32_t(a.v[i]) * int32_t(int16_t(k))) >> 16);
  return r;
}
// Rounds towards minus infinity: -1 shifted by 5 stays -1, where a division would give 0.
inline Scalar sra(const Scalar& a, int n) {
  Scalar r;
  for (int i = 0; i < 8; ++i) r.v[i] = int16_t(a.v[i] >> n);
  return r;
}
inline Scalar shl(const Scalar& a, int n) {
  Scalar r;
  // Shifted as unsigned so that a negative lane is well defined; bits moved past bit 15 drop out.
  for (int i = 0; i < 8; ++i) r.v[i] = int16_t(uint16_t(a.v[i]) << n);
  return r;
}
inline Scalar vmin(const Scalar& a, const Scalar& b) {
  Scalar r;
  for (int i = 0; i < 8; ++i) r.v[i] = a.v[i] < b.v[i] ? a.v[i] : b.v[i];
  return r;
}
inline Scalar vmax(const Scalar& a, const Scalar& b) {
  Scalar r;
  for (int i = 0; i < 8; ++i) r.v[i] = a.v[i] > b.v[i] ? a.v[i] : b.v[i];
  return r;
}
inline uint8_t sat_u8(int16_t x) { return x < 0 ? 0 : x > 255 ? 255 : uint8_t(x); }
// Eight 32-bit pixels B, G, R, 0 from the lanes, each clamped to 0..255.
inline void store_bgr0(unsigned char* dst, const Scalar& b, const Scalar& g, const Scalar& r) {
  for (int i = 0; i < 8; ++i) {
    dst[4 * i] = sat_u8(b.v[i]);
    dst[4 * i + 1] = sat_u8(g.v[i]);
    dst[4 * i + 2] = sat_u8(r.v[i]);
    dst[4 * i + 3] = 0;
  }
}
// Eight 64-bit pixels with the 16-bit components B, G, R, 0 taken from the lanes as unsigned.
inline void store_bgr0_16(unsigned char* dst, const Scalar& b, const Scalar& g, const Scalar& r) {
  for (int i = 0; i < 8; ++i) {
    // There is no clamp here: a lane of -1 is written as 65535.
    const uint16_t px[4] = {uint16_t(b.v[i]), uint16_t(g.v[i]), uint16_t(r.v[i]), 0};
    std::memcpy(dst + 8 * i, px, 8);
  }
}
inline void transpose(Scalar* x) {
  // Starting j past i swaps each mirrored pair once; a full range would swap it back.
  for (int i = 0; i < 8; ++i)
    for (int j = i + 1; j < 8; ++j) {
      const int16_t t = x[i].v[j];
      x[i].v[j] = x[j].v[i];
      x[j].v[i] = t;
    }
}

#ifdef CAMSOLV_JPEG_SSE2
struct Sse2 {
  __m128i v;
};

inline Sse2 load(const Sse2*, const void* p) {
  return {_mm_loadu_si128(static_cast<const __m128i*>(p))};
}
inline void store(void* p, const Sse2& a) { _mm_storeu_si128(static_cast<__m128i*>(p), a.v); }
inline Sse2 splat(const Sse2*, int x) { return {_mm_set1_epi16(int16_t(x))}; }
inline Sse2 operator+(const Sse2& a, const Sse2& b) { return {_mm_add_epi16(a.v, b.v)}; }
inline Sse2 operator-(const Sse2& a, const Sse2& b) { return {_mm_sub_epi16(a.v, b.v)}; }
inline Sse2 mulhi(const Sse2& a, int k) {
  return {_mm_mulhi_epi16(a.v, _mm_set1_epi16(int16_t(k)))};
}
inline Sse2 sra(const Sse2& a, int n) { return {_mm_srai_epi16(a.v, n)}; }
inline Sse2 shl(const Sse2& a, int n) { return {_mm_slli_epi16(a.v, n)}; }
inline Sse2 vmin(const Sse2& a, const Sse2& b) { return {_mm_min_epi16(a.v, b.v)}; }
inline Sse2 vmax(const Sse2& a, const Sse2& b) { return {_mm_max_epi16(a.v, b.v)}; }
inline void store_bgr0(unsigned char* dst, const Sse2& b, const Sse2& g, const Sse2& r) {
  // The pack saturates signed words to 0..255 just as sat_u8 does. Its result holds the eight
  // bytes twice, and the low unpack uses one copy.
  const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b.v, b.v), _mm_packus_epi16(g.v, g.v));
  const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(r.v, r.v), _mm_setzero_si128());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(bg, r0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi16(bg, r0));
}
inline void store_bgr0_16(unsigned char* dst, const Sse2& b, const Sse2& g, const Sse2& r) {
  // Two rounds of interleaving, 16 and then 32 bits wide, build the B, G, R, 0 quadruples, two
  // pixels to a store.
  const __m128i bg_lo = _mm_unpacklo_epi16(b.v, g.v), bg_hi = _mm_unpackhi_epi16(b.v, g.v);
  const __m128i r0_lo = _mm_unpacklo_epi16(r.v, _mm_setzero_si128());
  const __m128i r0_hi = _mm_unpackhi_epi16(r.v, _mm_setzero_si128());
  __m128i* d = reinterpret_cast<__m128i*>(dst);
  _mm_storeu_si128(d, _mm_unpacklo_epi32(bg_lo, r0_lo));
  _mm_storeu_si128(d + 1, _mm_unpackhi_epi32(bg_lo, r0_lo));
  _mm_storeu_si128(d + 2, _mm_unpacklo_epi32(bg_hi, r0_hi));
  _mm_storeu_si128(d + 3, _mm_unpackhi_epi32(bg_hi, r0_hi));
}
inline void transpose(Sse2* x) {
  // Three rounds of interleaving in units of 16, 32 and 64 bits. After the second, b0 holds
  // columns 0 and 1 of rows 0..3 and b4 those of rows 4..7, which the last round joins into new
  // rows 0 and 1. All eight inputs are read before x[0] is overwritten, so it can work in place.
  const __m128i a0 = _mm_unpacklo_epi16(x[0].v, x[1].v), a1 = _mm_unpackhi_epi16(x[0].v, x[1].v);
  const __m128i a2 = _mm_unpacklo_epi16(x[2].v, x[3].v), a3 = _mm_unpackhi_epi16(x[2].v, x[3].v);
  const __m128i a4 = _mm_unpacklo_epi16(x[4].v, x[5].v), a5 = _mm_unpackhi_epi16(x[4].v, x[5].v);
  const __m128i a6 = _mm_unpacklo_epi16(x[6].v, x[7].v), a7 = _mm_unpackhi_epi16(x[6].v, x[7].v);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  x[0].v = _mm_unpacklo_epi64(b0, b4);
  x[1].v = _mm_unpackhi_epi64(b0, b4);
  x[2].v = _mm_unpacklo_epi64(b1, b5);
  x[3].v = _mm_unpackhi_epi64(b1, b5);
  x[4].v = _mm_unpacklo_epi64(b2, b6);
  x[5].v = _mm_unpackhi_epi64(b2, b6);
  x[6].v = _mm_unpacklo_epi64(b3, b7);
  x[7].v = _mm_unpackhi_epi64(b3, b7);
}
using Native = Sse2;
#else
using Native = Scalar;
#endif

}  // namespace jpeg_lanes
