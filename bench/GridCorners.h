#pragma once

#include <cmath>
#include <utility>
#include <vector>

// The benchmarks' points: the strongest corner of each cell of a 40 x 25 grid kept `border` pixels
// inside a width x height picture, the pixel whose 3 x 3 structure tensor of central differences
// has the largest smaller eigenvalue. at(x, y) gives the intensity; points come in grid order.
template <class Sample>
std::vector<std::pair<int, int>> grid_corners(int width, int height, int border, const Sample& at) {
  std::vector<std::pair<int, int>> corners;
  const int cw = (width - 2 * border) / 40, ch = (height - 2 * border) / 25;
  for (int cy = 0; cy < 25; ++cy)
    for (int cx = 0; cx < 40; ++cx) {
      float best = -1.0f;
      int bx = 0, by = 0;
      for (int y = border + cy * ch; y < border + (cy + 1) * ch; ++y)
        for (int x = border + cx * cw; x < border + (cx + 1) * cw; ++x) {
          float sxx = 0, sxy = 0, syy = 0;
          for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
              const float gx = at(x + i + 1, y + j) - at(x + i - 1, y + j);
              const float gy = at(x + i, y + j + 1) - at(x + i, y + j - 1);
              sxx += gx * gx;
              sxy += gx * gy;
              syy += gy * gy;
            }
          const float m =
              0.5f * (sxx + syy) - std::sqrt(0.25f * (sxx - syy) * (sxx - syy) + sxy * sxy);
          if (m > best) {
            best = m;
            bx = x;
            by = y;
          }
        }
      corners.emplace_back(bx, by);
    }
  return corners;
}
