#pragma once

#include <cstdint>

// Dot products in the orders the vm kernels are defined by, as plain scalar loops: the ground truth
// for bit-exact comparisons.

// Fast dot product: an extended scalar accumulator takes a misaligned first element and the tail;
// lane 0 sums the even and lane 1 the odd positions (from the start element), four elements per
// step, then one pair; result = scalar + (lane 0 + lane 1), rounded once.
inline double reference_corr_1(const double* p, const double* q, long n) {
  if (n < 1) return 0.0;
  long double scalar = 0.0L;
  long k = 0;
  if (reinterpret_cast<std::uintptr_t>(p) % 16 != 0) {
    scalar += p[0] * q[0];
    k = 1;
  }
  double lane0 = 0.0, lane1 = 0.0;
  for (; k < n - 3; k += 4) {
    lane0 = lane0 + (p[k] * q[k] + p[k + 2] * q[k + 2]);
    lane1 = lane1 + (p[k + 1] * q[k + 1] + p[k + 3] * q[k + 3]);
  }
  if (k < n - 1) {
    lane0 += p[k] * q[k];
    lane1 += p[k + 1] * q[k + 1];
    k += 2;
  }
  if (k < n) scalar += p[k] * q[k];
  return static_cast<double>(scalar + static_cast<long double>(lane0 + lane1));
}

// Precise dot product: extended accumulator gaining (p[k] q[k] + p[k+1] q[k+1]) in double per pair.
inline double reference_corr_1_precise(const double* p, const double* q, long n) {
  long double sum = 0.0L;
  long k = 0;
  for (; k + 1 < n; k += 2) sum += p[k] * q[k] + p[k + 1] * q[k + 1];
  if (k < n) sum += p[k] * q[k];
  return static_cast<double>(sum);
}
