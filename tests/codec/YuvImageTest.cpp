#include "codec/YuvImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Line = std::vector<unsigned char>;

TEST(YuvImage, FrameStoreLayout) {
  struct Case {
    long mode;
    long width, height;
    uint32_t planes[4][3];  // width, height, stride
  };
  const Case cases[] = {
      {kYuv420, 720, 576, {{720, 576, 720}, {360, 288, 368}, {360, 288, 368}, {0, 0, 0}}},
      {kYuv411, 17, 3, {{17, 3, 32}, {5, 3, 16}, {5, 3, 16}, {0, 0, 0}}},
      {kYuv444Alpha, 5, 2, {{5, 2, 16}, {5, 2, 16}, {5, 2, 16}, {5, 2, 16}}},
  };
  for (const Case& c : cases) {
    YuvImage* image = alloc_yuvimage(c.mode, c.width, c.height);
    ASSERT_NE(image, nullptr) << c.mode;
    const unsigned char* end = image->line_v + image->plane[0].stride;
    EXPECT_EQ(image->line_v - image->line_u, long(image->plane[0].stride)) << c.mode;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image->line_u) % 16, 0u) << c.mode;
    for (int i = 0; i < 4; ++i) {
      const YuvPlane& p = image->plane[i];
      EXPECT_EQ(p.width, c.planes[i][0]) << c.mode << " plane " << i;
      EXPECT_EQ(p.height, c.planes[i][1]) << c.mode << " plane " << i;
      EXPECT_EQ(p.stride, c.planes[i][2]) << c.mode << " plane " << i;
      EXPECT_EQ(p.data, end) << c.mode << " plane " << i;  // planes follow one another
      if (p.height)
        std::memset(p.data, 0xAB, size_t(p.stride) * p.height);  // the sanitizer checks the room
      end = p.data + size_t(p.stride) * p.height;
    }
    free_yuvimage(image);
  }
  EXPECT_EQ(alloc_yuvimage(kYuv420, 0, 8), nullptr);
  EXPECT_EQ(alloc_yuvimage(kYuv420, 65535, 65535), nullptr);
}

// Horizontal widening: co-sited and centred doubling, quadrupling. Whole groups of 16 samples
// average rounding up, the rest use the single-sample formulas, and both are part of the result.
TEST(YuvImage, HorizontalInterpolation) {
  auto widen = [](std::function<void(unsigned char*, const unsigned char*, long)> f, const Line& in,
                  long factor) {
    Line out(in.size() * factor + 16, 0xCD);
    f(out.data(), in.data(), long(in.size()));
    EXPECT_EQ(out[in.size() * factor], 0xCD) << "wrote past the line";
    out.resize(in.size() * factor);
    return out;
  };
  auto h422 = [](long flags) {
    return [flags](unsigned char* d, const unsigned char* s, long n) {
      interpolate_line_422(d, s, n, flags);
    };
  };
  EXPECT_EQ(widen(h422(0), {0, 10, 21}, 2), (Line{0, 5, 10, 15, 21, 21}));
  EXPECT_EQ(widen(h422(kYuvCentredH), {0, 8}, 2), (Line{0, 2, 6, 8}));
  EXPECT_EQ(widen(h422(0), {7}, 2), (Line{7, 7}));
  EXPECT_EQ(widen(interpolate_line_411, {0, 8}, 4), (Line{0, 2, 4, 6, 8, 8, 8, 8}));

  Line alternating(18);
  for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = uint8_t(i & 1);
  const Line co = widen(h422(0), alternating, 2);
  EXPECT_EQ(co[1], 1);   // group: avg(0, 1)
  EXPECT_EQ(co[33], 0);  // single: (0 + 1) >> 1
  const Line centred = widen(h422(kYuvCentredH), alternating, 2);
  EXPECT_EQ(centred[1], 1);   // group: avg(0, avg(0, 1))
  EXPECT_EQ(centred[33], 0);  // single: (3 * 0 + 1 + 2) >> 2
  const Line quad = widen(interpolate_line_411, alternating, 4);
  EXPECT_EQ(Line(quad.begin(), quad.begin() + 4), (Line{0, 1, 1, 1}));
  EXPECT_EQ(Line(quad.begin() + 64, quad.begin() + 68), (Line{0, 0, 0, 0}));
}

// Vertical 4:2:0 interpolation of a plane whose line k holds 64 k: the chroma value of each luma
// line names the lines blended and the weight (co-sited, MPEG-2 siting, and field-aware).
TEST(YuvImage, VerticalInterpolationFollowsSiting) {
  struct Case {
    long flags, y;
    unsigned value;
  };
  const Case cases[] = {
      {0, 0, 0},
      {0, 1, 32},
      {0, 2, 64},
      {0, 3, 96},
      {0, 7, 192},
      {kYuvCentredV, 0, 0},
      {kYuvCentredV, 1, 16},
      {kYuvCentredV, 2, 48},
      {kYuvCentredV, 3, 80},
      // Field-aware: lines of the luma line's own field only.
      {kYuvTopFirst, 0, 0},
      {kYuvTopFirst, 1, 64},
      {kYuvTopFirst, 2, 64},
      {kYuvTopFirst, 3, 96},
      {kYuvTopFirst | kYuvCentredV, 1, 64},
      {kYuvTopFirst | kYuvCentredV, 2, 48},
      {kYuvBottomFirst | kYuvCentredV, 3, 80},
  };
  Line plane(4 * 16);
  for (int k = 0; k < 4; ++k)
    std::fill(plane.begin() + 16 * k, plane.begin() + 16 * k + 3, uint8_t(64 * k));
  for (const Case& c : cases) {
    for (long h : {0L, kYuvCentredH}) {
      Line out(6);
      interpolate_line_420(out.data(), c.y, plane.data(), 16, 3, 4, c.flags | h);
      EXPECT_EQ(out, Line(6, uint8_t(c.value))) << "flags " << (c.flags | h) << " line " << c.y;
    }
  }
  // A one-line plane has no second field: every luma line takes its only line.
  const Line one = {9, 9};
  for (long y = -1; y < 8; ++y) {
    Line out(4);
    interpolate_line_420(out.data(), y, one.data(), 2, 2, 1, kYuvTopFirst | kYuvCentredV);
    EXPECT_EQ(out, Line(4, 9)) << "line " << y;
  }
  // Blending lines 0 and 1 with 2 eighths: co-sited sample pairs and centred quarter steps.
  const Line q = {0, 64}, r = {64, 128};
  Line out(4);
  upsample_420(out.data(), q.data(), r.data(), 0, 2, 2);
  EXPECT_EQ(out, (Line{16, 48, 80, 80}));
  upsample_420(out.data(), q.data(), r.data(), -2, 2, 2);
  EXPECT_EQ(out, (Line{16, 32, 64, 80}));
}

}  // namespace
