#pragma once

#include <cmath>
#include <random>

#include "image/CPicture.h"

// Test pictures for the interest-point detectors.
namespace detector_pictures {

inline void fill(CPicture<unsigned char>& p, unsigned w, unsigned h, unsigned char v) {
  p.Resize(w, h, 1);
  p.Fill(v);
}

// A bright axis-aligned square (columns and rows x0 to x1 inclusive) on a dark ground.
inline void square(CPicture<unsigned char>& p, unsigned w, unsigned h, unsigned x0, unsigned y0,
                   unsigned x1, unsigned y1) {
  fill(p, w, h, 30);
  for (unsigned y = y0; y <= y1; ++y)
    for (unsigned x = x0; x <= x1; ++x) p.SetElementQ(200, x, y);
}

// Uniform noise: many local maxima everywhere.
inline void noise(CPicture<unsigned char>& p, unsigned w, unsigned h, unsigned seed) {
  p.Resize(w, h, 1);
  std::mt19937 rng(seed);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) p.SetElementQ(static_cast<unsigned char>(rng() & 255), x, y);
}

// A picture rendered with s x s samples per pixel from an inside test (pixel centres at integers),
// dark 40 outside, bright 210 inside, plus Gaussian noise of sigma grey levels.
template <class Inside>
void render(CPicture<unsigned char>& p, unsigned w, unsigned h, Inside inside, double sigma = 0.0,
            unsigned seed = 1, int s = 8) {
  p.Resize(w, h, 1);
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, 1.0);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      int count = 0;
      for (int j = 0; j < s; ++j)
        for (int i = 0; i < s; ++i)
          count += inside(x - 0.5 + (i + 0.5) / s, y - 0.5 + (j + 0.5) / s) ? 1 : 0;
      double v = 40.0 + 170.0 * count / (s * s) + (sigma > 0.0 ? sigma * n(rng) : 0.0);
      v = std::min(255.0, std::max(0.0, std::round(v)));
      p.SetElementQ(static_cast<unsigned char>(v), x, y);
    }
}

}  // namespace detector_pictures
