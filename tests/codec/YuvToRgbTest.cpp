/*
 * Checks the conversion of 8-bit YUV lines to 32-bit pixels against exact colour formulas and
 * against integer arithmetic written out again here. The converter has two forms, one for groups
 * of 8 pixels and one for single pixels, and the line length decides which one runs. The tests
 * therefore pick lengths of 1, 8, 11 and 256 to reach either form or both.
 */
#include "codec/YuvToRgb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The line length is taken from y, so u and v must be at least as long. The filler has a non-zero
// top byte, so a pixel left unwritten fails the comparisons.
std::vector<uint32_t> convert(const std::vector<unsigned char>& y,
                              const std::vector<unsigned char>& u,
                              const std::vector<unsigned char>& v) {
  std::vector<uint32_t> out(y.size(), 0xDEADBEEF);
  cv_yuv8_rgb32(reinterpret_cast<unsigned char*>(out.data()), y.data(), u.data(), v.data(),
                static_cast<long>(y.size()));
  return out;
}

// The shift binds before the mask. Shifts of 0, 8 and 16 select blue, green and red.
int channel(uint32_t pixel, int shift) { return static_cast<int>(pixel >> shift & 255); }

TEST(YuvToRgb, NeutralChromaGivesGreyInBothForms) {
  std::vector<unsigned char> y(256);
  for (int i = 0; i < 256; ++i) y[i] = static_cast<unsigned char>(i);
  const std::vector<unsigned char> neutral(256, 128);
  const std::vector<uint32_t> grouped =
      convert(y, neutral, neutral);  // 256 pixels: all in groups of 8
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(grouped[i], 0x010101u * i) << "Y " << i;
    EXPECT_EQ(convert({y[i]}, {128}, {128})[0], 0x010101u * i) << "Y " << i;  // a single pixel
  }
}

// Full-range BT.601: both forms stay within 2 of the exact colour and within 1 of each other,
// with alpha 0 and results clamped to 0..255.
TEST(YuvToRgb, FollowsFullRangeBt601) {
  // Steps of 15 and 17 both land on 255, so the extremes, where clamping matters, are included.
  for (int Y = 0; Y < 256; Y += 15) {
    for (int U = 0; U < 256; U += 17) {
      for (int V = 0; V < 256; V += 17) {
        const std::vector<unsigned char> y(8, static_cast<unsigned char>(Y));
        const uint32_t grouped =
            convert(y, std::vector<unsigned char>(8, U), std::vector<unsigned char>(8, V))[0];
        const uint32_t single =
            convert({y[0]}, {static_cast<unsigned char>(U)}, {static_cast<unsigned char>(V)})[0];
        const double r = Y + 1.402 * (V - 128);
        const double g = Y - 0.344136 * (U - 128) - 0.714136 * (V - 128);
        const double b = Y + 1.772 * (U - 128);
        // Blue comes first so that index c matches the shift 8 * c used below.
        const int exact[3] = {static_cast<int>(std::lround(std::clamp(b, 0.0, 255.0))),
                              static_cast<int>(std::lround(std::clamp(g, 0.0, 255.0))),
                              static_cast<int>(std::lround(std::clamp(r, 0.0, 255.0)))};
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(channel(grouped, 8 * c), exact[c], 2)
              << Y << " " << U << " " << V << " channel " << c;
          EXPECT_NEAR(channel(single, 8 * c), exact[c], 2)
              << Y << " " << U << " " << V << " channel " << c;
          EXPECT_NEAR(channel(grouped, 8 * c), channel(single, 8 * c), 1);
        }
        EXPECT_EQ(grouped >> 24, 0u);
        EXPECT_EQ(single >> 24, 0u);
      }
    }
  }
}

// The group form is the 16-bit lane arithmetic of the design, to the bit, for every U and V.
TEST(YuvToRgb, GroupFormIsTheLaneArithmetic) {
  std::vector<unsigned char> y(256), u(256), v(256);
  for (int V = 0; V < 256; ++V) {
    for (int U = 0; U < 256; ++U) {
      // Luma varies with both U and V, so the sums reach both clamps as well as the range between.
      y[U] = static_cast<unsigned char>((U * 7 + V * 3) & 255);
      u[U] = static_cast<unsigned char>(U);
      v[U] = static_cast<unsigned char>(V);
    }
    const std::vector<uint32_t> line = convert(y, u, v);
    for (int U = 0; U < 256; ++U) {
      const int Y = y[U];
      // The subtracted constants sit 32 below the neutral product, half of the final divisor 64,
      // which rounds the result. For U = 128 the product is 14512, leaving 32 >> 6 = 0, so blue
      // equals Y. For U = 0, -14480 >> 6 is -227, as the shift rounds down.
      const int b = std::clamp(Y + ((((29024 * U) >> 8) - 14480) >> 6), 0, 255);
      const int g = std::clamp(Y - ((((5656 * U) >> 8) + ((11720 * V) >> 8) - 8656) >> 6), 0, 255);
      const int r = std::clamp(Y + ((((22960 * V) >> 8) - 11448) >> 6), 0, 255);
      ASSERT_EQ(line[U], static_cast<uint32_t>(b | g << 8 | r << 16))
          << "Y " << Y << " U " << U << " V " << V;
    }
  }
}

// Whole groups of 8 from the start take the lane form, the rest the single-pixel form.
TEST(YuvToRgb, GroupsFromTheStartThenSinglePixels) {
  // Eleven pixels make one group and three left over. The factors keep every value within 0..255,
  // so nothing wraps.
  std::vector<unsigned char> y(11), u(11), v(11);
  for (int i = 0; i < 11; ++i) {
    y[i] = static_cast<unsigned char>(20 * i + 3);
    u[i] = static_cast<unsigned char>(255 - 23 * i);
    v[i] = static_cast<unsigned char>(17 * i + 40);
  }
  const std::vector<uint32_t> line = convert(y, u, v);
  const std::vector<uint32_t> head =
      convert({y.begin(), y.begin() + 8}, {u.begin(), u.begin() + 8}, {v.begin(), v.begin() + 8});
  for (int i = 0; i < 8; ++i) EXPECT_EQ(line[i], head[i]) << i;
  // The two forms may differ by 1, so equality with a one-pixel conversion shows which form
  // handled the tail.
  for (int i = 8; i < 11; ++i) EXPECT_EQ(line[i], convert({y[i]}, {u[i]}, {v[i]})[0]) << i;
}

}  // namespace
