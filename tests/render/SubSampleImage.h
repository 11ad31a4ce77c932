#pragma once

#include <vector>

#include "render/KVRDrawItemList.h"
#include "render/KVRRenderParameters.h"

// The sub-samples a draw item list covers, without blending or anti-aliasing: for every sub-sampled
// row its opaque items, then its transparent ones, drawn in list order as a frame does.
struct SubSampleImage {
  long width = 0, height = 0;
  std::vector<float> depth;
  std::vector<unsigned> rgb;
  std::vector<unsigned long long> acc;

  SubSampleImage(const KVRDrawItemList& list, long w, long h, unsigned background = 0)
      : width(w),
        height(h),
        depth(size_t(w) * h, 0.0f),
        rgb(size_t(w) * h, background),
        acc(size_t(w) * h, 0) {
    for (long y = 0; y < h; ++y) {
      for (int t = 0; t < 2; ++t) {
        const uint32_t b = list.GetItemIndex(4 * y + 2 * t);
        const uint32_t e = list.GetItemIndex(4 * y + 2 * t + 1);
        for (uint32_t i = b; i < e; ++i)
          list.GetItem(i)->RenderScanline(&depth[size_t(y) * w], &rgb[size_t(y) * w],
                                          &acc[size_t(y) * w], y, w);
      }
    }
  }

  unsigned at(long x, long y) const { return rgb[size_t(y) * width + x]; }
  unsigned long long acc_at(long x, long y) const { return acc[size_t(y) * width + x]; }
  // Sub-samples of one colour.
  long Count(unsigned colour) const {
    long n = 0;
    for (unsigned c : rgb) n += c == colour;
    return n;
  }
};
