#pragma once

// Small pixel buffers for the drawing tests: the drawing target is surrounded by a guard band that
// no primitive may touch, and a reference blend written independently of the one under test.

#include <cstdint>
#include <vector>

#include "core/ArrayMap.h"
#include "viewer/Draw2D.h"

namespace draw2d_test {

constexpr uint32_t kGuard = 0xA5C3E1F7;  // guard band pixels

// The blend rule, byte by byte: (a * (32767 - w/2) + b * (w/2)) >> 15.
inline uint32_t ref_mix(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t wb = w / 2, wa = 32767 - wb;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t x = (a >> shift) & 255, y = (b >> shift) & 255;
    out |= ((x * wa + y * wb) >> 15) << shift;
  }
  return out;
}

// A pixel mixed at weight 0: every non-zero byte one lower.
inline uint32_t lowered(uint32_t c) { return ref_mix(c, 0, 0); }

// trunc(f * 65535.99), the weight of an uncovered fraction.
inline uint32_t weight(double f) { return static_cast<uint32_t>(f * 65535.99); }

class Canvas {
 public:
  Canvas(int width, int height, uint32_t background = 0, int guard = 4)
      : m_width(width),
        m_height(height),
        m_guard(guard),
        m_pixels(static_cast<size_t>(width + 2 * guard) * (height + 2 * guard), kGuard) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) At(x, y) = background;
  }

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  unsigned long Stride() const { return static_cast<unsigned long>(m_width + 2 * m_guard); }

  ArrayMap<unsigned int> View() {
    return ArrayMap<unsigned int>(&At(0, 0), Stride(), static_cast<unsigned>(m_width),
                                  static_cast<unsigned>(m_height));
  }
  uint32_t& At(int x, int y) { return m_pixels[(y + m_guard) * Stride() + x + m_guard]; }
  uint32_t At(int x, int y) const { return m_pixels[(y + m_guard) * Stride() + x + m_guard]; }

  // The drawing object targets the whole canvas with screen = image position.
  void Target(uic::Draw2D& d) {
    d.SetSWBuffer(View());
    d.SetTransform(1.0, 1.0, 0.0, 0.0);
  }

  bool GuardIntact() const {
    const int w = m_width + 2 * m_guard, h = m_height + 2 * m_guard;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool inner =
            x >= m_guard && x < m_guard + m_width && y >= m_guard && y < m_guard + m_height;
        if (!inner && m_pixels[static_cast<size_t>(y) * Stride() + x] != kGuard) return false;
      }
    return true;
  }

  // Covered area in pixels of white drawn on black: the sum of the green bytes / 255.
  double Coverage() const {
    double sum = 0;
    for (int y = 0; y < m_height; ++y)
      for (int x = 0; x < m_width; ++x) sum += (At(x, y) >> 8 & 255) / 255.0;
    return sum;
  }

  // Centroid of that coverage.
  void Centroid(double& cx, double& cy) const {
    double sum = 0, sx = 0, sy = 0;
    for (int y = 0; y < m_height; ++y)
      for (int x = 0; x < m_width; ++x) {
        const double c = (At(x, y) >> 8 & 255) / 255.0;
        sum += c;
        sx += c * (x + 0.5);
        sy += c * (y + 0.5);
      }
    cx = sx / sum;
    cy = sy / sum;
  }

  bool operator==(const Canvas& o) const { return m_pixels == o.m_pixels; }

  // Number of inner pixels that differ from `background`.
  int Changed(uint32_t background) const {
    int n = 0;
    for (int y = 0; y < m_height; ++y)
      for (int x = 0; x < m_width; ++x) n += At(x, y) != background;
    return n;
  }

 private:
  int m_width;
  int m_height;
  int m_guard;
  std::vector<uint32_t> m_pixels;
};

}  // namespace draw2d_test
