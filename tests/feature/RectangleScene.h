#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "feature/OpticalFlowFixture.h"

// Overlapping grey rectangles with hard edges laid out in units of the frame width, so that a
// frame of any size shows the same scene with corners as sharp: every rectangle corner is a
// corner at every size. A frame may show the scene shifted by whole pixels, so the truth of
// every point is known exactly.
class RectangleScene {
 public:
  explicit RectangleScene(unsigned seed = 7, int count = 900) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < count; ++i) {
      Rectangle r;
      const double w = 0.008 + 0.03 * unit(rng), h = 0.008 + 0.03 * unit(rng);
      // Beyond the frame on every side, so that a shifted frame is covered too.
      r.u0 = -0.15 + 1.3 * unit(rng);
      r.v0 = -0.15 + 0.9 * unit(rng);
      r.u1 = r.u0 + w;
      r.v1 = r.v0 + h;
      r.grey = static_cast<unsigned char>(20 + 215 * unit(rng));
      m_rectangles.push_back(r);
    }
  }

  // The w x h frame whose pixel (x, y) shows the scene point of pixel (x - dx, y - dy) of the
  // unshifted frame.
  GreyImage Render(unsigned w, unsigned h, int dx, int dy) const {
    GreyImage image(w, h, [](int, int) { return 128; });
    const double scale = w;  // pixels per scene unit
    for (const Rectangle& r : m_rectangles) {
      // The pixels whose centres lie inside the rectangle, shifted, within the frame.
      const long x0 = std::max(0L, first_centre(r.u0 * scale) + dx);
      const long x1 = std::min(static_cast<long>(w), first_centre(r.u1 * scale) + dx);
      const long y0 = std::max(0L, first_centre(r.v0 * scale) + dy);
      const long y1 = std::min(static_cast<long>(h), first_centre(r.v1 * scale) + dy);
      if (x0 >= x1 || y0 >= y1) continue;
      for (long y = y0; y < y1; ++y)
        std::fill(image.pixels.begin() + y * w + x0, image.pixels.begin() + y * w + x1, r.grey);
    }
    return image;
  }

 private:
  struct Rectangle {
    double u0, v0, u1, v1;  // frame widths
    unsigned char grey;
  };
  // The first pixel whose centre lies at or beyond p.
  static long first_centre(double p) { return static_cast<long>(std::ceil(p - 0.5)); }

  std::vector<Rectangle> m_rectangles;
};
