#pragma once

#include <random>

#include "core/Array.h"

// A w x h picture of seeded random 32-bit pixels (four random channels each).
inline Array<unsigned int, 1u> random_image(unsigned w, unsigned h, unsigned seed) {
  std::mt19937 random(seed);
  Array<unsigned int, 1u> a(w, h);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) a.SetElementQ(static_cast<unsigned>(random()), x, y, 0);
  return a;
}
