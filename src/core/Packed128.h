#pragma once

#include <emmintrin.h>

// Two doubles handled as one 16-byte SIMD value: the two-lane accumulator of the fast dot product.
class Packed128 {
 public:
  explicit Packed128(__m128d v) : m_v(v) {}

  // Lane 0 + lane 1, in double.
  double Sum() const { return _mm_cvtsd_f64(m_v) + _mm_cvtsd_f64(_mm_unpackhi_pd(m_v, m_v)); }

 private:
  __m128d m_v;
};
