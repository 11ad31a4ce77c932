#pragma once

#include <immintrin.h>

// Four-lane building blocks of the AVX2 residual forms. No fused multiply-add, so every lane
// rounds exactly as the scalar expressions the forms repeat.
namespace avx2_lanes {

// (a x + b y) + c, as the scalar expression a * x + b * y + c rounds.
__attribute__((target("avx2"))) inline __m256d lin(__m256d a, __m256d x, __m256d b, __m256d y,
                                                   __m256d c) {
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a, x), _mm256_mul_pd(b, y)), c);
}
__attribute__((target("avx2"))) inline __m256d sq(__m256d a) { return _mm256_mul_pd(a, a); }
__attribute__((target("avx2"))) inline __m256d set(double v) { return _mm256_set1_pd(v); }

}  // namespace avx2_lanes
