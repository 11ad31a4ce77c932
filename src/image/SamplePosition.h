#pragma once

#include <emmintrin.h>

#include <cstdint>

// A source position handed from the resamplers to the pixel access: x, y in source pixels and dx,
// dy, their change from one destination pixel to the next, all fixed point with 16 fraction bits.
// Differences are formed in 64 bits and stored modulo 2^32, so extreme positions stay defined; the
// pixel access steps positions with the same wrapping arithmetic.
struct alignas(16) SamplePosition {
  int32_t x = 0;
  int32_t y = 0;
  int32_t dx = 0;
  int32_t dy = 0;

  void SetXY(int32_t px, int32_t py) {
    x = px;
    y = py;
  }
  void SetDxDy(int32_t pdx, int32_t pdy) {
    dx = pdx;
    dy = pdy;
  }
  int32_t GetX() const { return x; }
  int32_t GetY() const { return y; }
  int32_t GetDx() const { return dx; }
  int32_t GetDy() const { return dy; }

  // dx = (next.x - x) >> s, dy likewise (arithmetic shifts).
  void SetDeltaS(const SamplePosition& next, int s) {
    dx = static_cast<int32_t>((int64_t{next.x} - x) >> s);
    dy = static_cast<int32_t>((int64_t{next.y} - y) >> s);
  }
  // dx = (next.x - x) / n, dy likewise (division towards zero).
  void SetDelta(const SamplePosition& next, int n) {
    dx = static_cast<int32_t>((int64_t{next.x} - x) / n);
    dy = static_cast<int32_t>((int64_t{next.y} - y) / n);
  }

  // Every field (p + a q) / (a + 1), division towards zero.
  static SamplePosition Weight(const SamplePosition& p, const SamplePosition& q, int a) {
    SamplePosition r;
    r.x = weight(p.x, q.x, a);
    r.y = weight(p.y, q.y, a);
    r.dx = weight(p.dx, q.dx, a);
    r.dy = weight(p.dy, q.dy, a);
    return r;
  }
  // (p + 2 q) / 3.
  static SamplePosition Weight12(const SamplePosition& p, const SamplePosition& q) {
    return Weight(p, q, 2);
  }
  // Every field (p + q) >> 1 in one 4-lane operation, without the overflow of the sum.
  static SamplePosition Weight11(const SamplePosition& p, const SamplePosition& q) {
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(&p));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(&q));
    // floor((a + b) / 2) = (a >> 1) + (b >> 1) + (a & b & 1)
    const __m128i m = _mm_add_epi32(_mm_add_epi32(_mm_srai_epi32(a, 1), _mm_srai_epi32(b, 1)),
                                    _mm_and_si128(_mm_and_si128(a, b), _mm_set1_epi32(1)));
    SamplePosition r;
    _mm_store_si128(reinterpret_cast<__m128i*>(&r), m);
    return r;
  }
  // Weight11(Weight11(p, q), q): about (p + 3 q) / 4.
  static SamplePosition Weight13(const SamplePosition& p, const SamplePosition& q) {
    return Weight11(Weight11(p, q), q);
  }

 private:
  static int32_t weight(int32_t p, int32_t q, int a) {
    return static_cast<int32_t>((int64_t{p} + int64_t{a} * q) / (a + 1));
  }
};

static_assert(sizeof(SamplePosition) == 16);
