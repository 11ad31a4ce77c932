#include "codec/YuvToRgb.h"

#include <cstdint>
#include <cstring>

namespace {

inline uint32_t clamp_byte(int v) { return v < 0 ? 0u : v > 255 ? 255u : static_cast<uint32_t>(v); }

inline void store_pixel(unsigned char* dst, int r, int g, int b) {
  const uint32_t pixel = clamp_byte(b) | clamp_byte(g) << 8 | clamp_byte(r) << 16;
  std::memcpy(dst, &pixel, 4);
}

}  // namespace

void cv_yuv8_rgb32(unsigned char* dst, const unsigned char* y, const unsigned char* u,
                   const unsigned char* v, long n) {
  long i = 0;
  // Every intermediate below fits a signed 16-bit lane: products are taken as their high parts
  // (x >> 8), so the loop is the lane arithmetic written per pixel and vectorises as such.
  for (; i + 8 <= n; i += 8) {
    for (long k = i; k < i + 8; ++k) {
      const int Y = y[k];
      const int U = u[k];
      const int V = v[k];
      const int b = Y + ((((29024 * U) >> 8) - 14480) >> 6);
      const int g = Y - ((((5656 * U) >> 8) + ((11720 * V) >> 8) - 8656) >> 6);
      const int r = Y + ((((22960 * V) >> 8) - 11448) >> 6);
      store_pixel(dst + 4 * k, r, g, b);
    }
  }
  for (; i < n; ++i) {
    const int Y = y[i];
    const int U = u[i];
    const int V = v[i];
    const int b = Y + ((3628 * U - 464384 + 1024) >> 11);
    const int g = Y + ((278016 - 707 * U - 1465 * V + 1024) >> 11);
    const int r = Y + ((2870 * V - 367488 + 1024) >> 11);
    store_pixel(dst + 4 * i, r, g, b);
  }
}
