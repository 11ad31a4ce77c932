/*
 * Decides whether kernels may run AVX2 code, combining a processor test with a switch that callers
 * can flip.
 */
#include "image/ImageSimd.h"

#include <atomic>

namespace image_simd {
namespace {

std::atomic<bool> g_allowed{true};

bool cpu_has_avx2() {
  // Probed once, on first use.
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
}

}  // namespace

bool UseAvx2() { return cpu_has_avx2() && g_allowed.load(std::memory_order_relaxed); }

void AllowAvx2(bool allowed) { g_allowed.store(allowed, std::memory_order_relaxed); }

}  // namespace image_simd
