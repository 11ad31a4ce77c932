#include "feature/BlockMatching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "feature/WaveTexture.h"

namespace {

constexpr unsigned int kSentinel = 0xDEADBEEFu;

unsigned int grey(int v) { return 0x01010101u * static_cast<unsigned int>(v); }
int channel(unsigned int pixel, int c) { return static_cast<int>((pixel >> (8 * c)) & 255u); }

// A w x h image of 32-bit pixels from a function of (x, y, channel).
template <class F>
std::vector<unsigned int> image(long w, long h, F value) {
  std::vector<unsigned int> px(static_cast<size_t>(w * h));
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x) {
      unsigned int p = 0;
      for (int c = 0; c < 4; ++c) {
        const long v = std::lround(value(static_cast<double>(x), static_cast<double>(y), c));
        p |= static_cast<unsigned int>(std::clamp(v, 0L, 255L)) << (8 * c);
      }
      px[static_cast<size_t>(y * w + x)] = p;
    }
  return px;
}

// A smooth colour texture, each channel the wave texture at its own offset, moved by (tx, ty).
std::vector<unsigned int> waves(long w, long h, double tx = 0.0, double ty = 0.0) {
  return image(w, h, [=](double x, double y, int c) {
    return wave_texture(x - tx + 17.0 * c, y - ty + 5.0 * c);
  });
}

}  // namespace

TEST(BlockMatchingTaps, TablesOfTheKernels) {
  struct Case {
    const char* name;
    void (*make)(int16_t*, double, double);
    double f, b;
    std::vector<int> taps;
  };
  const Case cases[] = {
      {"mktp6", mktp6, 0.0, 1.0, {0, 1, 32767, 1, 0, 0}},
      {"mktp6", mktp6, 1.0, 1.0, {0, 0, 1, 32767, 1, 0}},
      {"mktp6", mktp6, 0.5, 1.0, {801, -4452, 20035, 20035, -4452, 801}},
      {"mktp6", mktp6, 0.5, -0.5, {575, 4252, 11557, 11557, 4252, 575}},
      {"mktp8", mktp8, 0.5, -0.15, {1171, 2880, 5248, 7084, 7084, 5248, 2880, 1171}},
      {"mkgf8", mkgf8, 0.5, -0.15, {-615, -1080, -1181, -531, 531, 1181, 1080, 615}},
      {"mkgf8", mkgf8, 0.5, 1.0, {511, -1102, 2742, -21333, 21333, -2742, 1102, -511}},
  };
  for (const Case& c : cases) {
    int16_t taps[8] = {};
    c.make(taps, c.f, c.b);
    EXPECT_EQ(std::vector<int>(taps, taps + c.taps.size()), c.taps)
        << c.name << "(" << c.f << ", " << c.b << ")";
  }
}

TEST(BlockMatchingTaps, ClipRoundsHalvesAwayFromZeroAndSaturates) {
  const std::pair<double, long> cases[] = {
      {2.5, 3},         {-2.5, -3}, {40000.0, 32767}, {-40000.0, -32768},
      {32767.4, 32767}, {0.49, 0},  {NAN, 0}};
  for (const auto& [v, r] : cases) EXPECT_EQ(clipd2i(v), r) << v;
}

TEST(BlockMatchingHalving, SizesAndTheNarrowPath) {
  // 1 pixel wide or high: nothing written.
  for (const auto& [w, h] : {std::pair{1L, 5L}, std::pair{5L, 1L}}) {
    const std::vector<unsigned int> src(static_cast<size_t>(w * h), grey(9));
    unsigned int dst[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
    DownsampleImage_2x2(dst, 2, src.data(), w, w, h);
    EXPECT_EQ(dst[0], kSentinel) << w << "x" << h;
  }
  // Rows of channel values 1 and 2: the per-byte mean rounded up.
  const unsigned int two[4] = {grey(1), grey(1), grey(2), grey(2)};
  unsigned int out = 0;
  DownsampleImage_2x2(&out, 1, two, 2, 2, 2);
  EXPECT_EQ(out, grey(2));
  // 5 x 5 gives 2 x 2 from the top-left 4 x 4 alone.
  const std::vector<unsigned int> five = waves(5, 5);
  std::vector<unsigned int> four(16);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) four[y * 4 + x] = five[y * 5 + x];
  unsigned int a[3 * 3], b[3 * 3];
  std::fill_n(a, 9, kSentinel);
  std::fill_n(b, 9, kSentinel);
  DownsampleImage_2x2(a, 3, five.data(), 5, 5, 5);
  DownsampleImage_2x2(b, 3, four.data(), 4, 4, 4);
  EXPECT_EQ(std::vector<unsigned int>(a, a + 9), std::vector<unsigned int>(b, b + 9));
  EXPECT_EQ(a[2], kSentinel);
  EXPECT_EQ(a[6], kSentinel);
}

TEST(BlockMatchingHalving, ConstantStaysAndRampsStayRamps) {
  for (long w : {2L, 3L, 4L, 5L, 6L, 7L, 8L, 9L, 33L}) {
    for (long h : {2L, 3L, 8L, 13L}) {
      const long ow = w / 2, oh = h / 2;
      std::vector<unsigned int> dst(static_cast<size_t>(ow * oh));
      const std::vector<unsigned int> flat(static_cast<size_t>(w * h), 0x10FF7F01u);
      DownsampleImage_2x2(dst.data(), ow, flat.data(), w, w, h);
      for (unsigned int p : dst) ASSERT_EQ(p, 0x10FF7F01u) << w << "x" << h;

      // A horizontal ramp 10 + 2 x: every output column is the ramp at 2 j + 0.5, exactly
      // (11 + 4 j), whether the inner columns take the full kernel or, under four outputs, the
      // border rule.
      const std::vector<unsigned int> ramp =
          image(w, h, [](double x, double, int c) { return 10.0 + 2.0 * x + c; });
      DownsampleImage_2x2(dst.data(), ow, ramp.data(), w, w, h);
      for (long i = 0; i < oh; ++i)
        for (long j = 0; j < ow; ++j)
          for (int c = 0; c < 4; ++c)
            ASSERT_EQ(channel(dst[i * ow + j], c), 11 + 4 * j + c) << w << "x" << h << " " << j;
    }
  }
  // A vertical ramp: inner rows (away from the clamped top and bottom) are exact too.
  const long w = 6, h = 16;
  const std::vector<unsigned int> ramp = image(w, h, [](double, double y, int) { return 3.0 * y; });
  std::vector<unsigned int> dst(3 * 8);
  DownsampleImage_2x2(dst.data(), 3, ramp.data(), w, w, h);
  for (long i = 1; i < 7; ++i) EXPECT_EQ(channel(dst[i * 3 + 1], 2), static_cast<int>(6 * i + 2));
}

// Interpolation at sub-pixel positions of a ramp gives the ramp's values there. At a fraction of
// one half the eight derivative taps are antisymmetric, and the derivative block is the ramp's
// slope (scaled by 16, plus the filter's offset of 6); at other fractions the truncated taps do
// not sum to zero, and part of the brightness leaks in.
TEST(BlockMatchingInterpolation, RampsAtFractionalPositions) {
  const long w = 40, h = 30;
  const std::vector<unsigned int> ramp =
      image(w, h, [](double x, double y, int c) { return 20.0 + 3.0 * x + 2.0 * y + 10 * c; });
  for (const auto& [x, y] : {std::pair{12.5, 9.25}, std::pair{10.0, 8.5}, std::pair{15.6, 11.1}}) {
    unsigned int block[4 * 4];
    InterpolateBlock_6(block, 4, 4, 4, ramp.data(), w, x, y, 1.0, w, h);
    int16_t smooth[4 * 4 * 4], dx[4 * 4 * 4], dy[4 * 4 * 4];
    InterpolateBlock_8_16(smooth, 16, 4, 4, ramp.data(), w, w, h, x, y, false, false, -0.3);
    InterpolateBlock_8_16(dx, 16, 4, 4, ramp.data(), w, w, h, x, y, true, false, -0.3);
    InterpolateBlock_8_16(dy, 16, 4, 4, ramp.data(), w, w, h, x, y, false, true, -0.3);
    for (int r = 0; r < 4; ++r)
      for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c) {
          const double truth = 20.0 + 3.0 * (x + i) + 2.0 * (y + r) + 10 * c;
          EXPECT_NEAR(channel(block[r * 4 + i], c), truth, 1.0) << x << "," << y;
          const int k = (r * 4 + i) * 4 + c;
          EXPECT_NEAR(smooth[k], 32.0 * truth + 6.0, 8.0) << x << "," << y;
          if (x - std::floor(x) == 0.5) {
            EXPECT_NEAR(dx[k] - 6, 16.0 * 3.0, 2.5) << x;
          }
          if (y - std::floor(y) == 0.5) {
            EXPECT_NEAR(dy[k] - 6, 16.0 * 2.0, 1.7) << y;
          }
        }
  }
}

// Columns and rows beyond the image repeat its nearest edge, on every side.
TEST(BlockMatchingInterpolation, OutsideRepeatsTheNearestEdge) {
  const long w = 20, h = 16;
  const std::vector<unsigned int> ramp =
      image(w, h, [](double x, double y, int) { return 10.0 + 5.0 * x + 3.0 * y; });
  unsigned int block[6 * 6];
  InterpolateBlock_6(block, 6, 6, 6, ramp.data(), w, w - 3.0, h - 3.0, 1.0, w, h);
  for (int r = 0; r < 6; ++r)
    for (int i = 0; i < 6; ++i) {
      const double x = std::min(w - 3.0 + i, w - 1.0), y = std::min(h - 3.0 + r, h - 1.0);
      EXPECT_NEAR(channel(block[r * 6 + i], 1), 10.0 + 5.0 * x + 3.0 * y, 1.0) << i << "," << r;
    }
  InterpolateBlock_6(block, 6, 6, 6, ramp.data(), w, -3.0, -3.0, 1.0, w, h);
  for (int r = 0; r < 6; ++r)
    for (int i = 0; i < 6; ++i) {
      const double x = std::max(-3.0 + i, 0.0), y = std::max(-3.0 + r, 0.0);
      EXPECT_NEAR(channel(block[r * 6 + i], 1), 10.0 + 5.0 * x + 3.0 * y, 1.0) << i << "," << r;
    }
}

TEST(BlockMatchingSearch, ArgumentAndBorderFailures) {
  const long w = 48, h = 40;
  const std::vector<unsigned int> img = waves(w, h);
  struct Case {
    double x, y;
    long bw, bh;
    long result;
  };
  // L = trunc(x) - bw / 2 must lie below w - bw, T likewise.
  const Case cases[] = {
      {20, 20, 0, 8, -1},    {20, 20, 8, 0, -1},           {44, 20, 8, 8, -2},
      {20, 36, 8, 8, -2},    {43.9, 20, 8, 8, 2147483647}, {20, 35.5, 8, 8, 2147483647},
      {3.9, 20, 8, 8, -2},   {20, 4, 8, 8, 2147483647},    {NAN, 20, 8, 8, -2},
      {1e300, 20, 8, 8, -2},
  };
  for (const Case& c : cases) {
    double pos[4] = {c.x, c.y, c.x, c.y};
    EXPECT_EQ(HBlockMatch(pos, img.data(), img.data(), w, w, h, c.bw, c.bh, 0, 0, 0), c.result)
        << c.x << "," << c.y << " " << c.bw << "x" << c.bh;
    if (c.result == 2147483647) {
      EXPECT_EQ(pos[2], c.x);  // no search: the estimate stays
      EXPECT_EQ(pos[3], c.y);
    }
  }
}

TEST(BlockMatchingSearch, FindsAnIntegerShift) {
  const long w = 64, h = 64;
  const std::vector<unsigned int> a = waves(w, h), b = waves(w, h, 5.0, -3.0);
  double pos[4] = {30.0, 32.0, 30.0, 32.0};
  EXPECT_GE(HBlockMatch(pos, a.data(), b.data(), w, w, h, 8, 8, 8, 8, 0), 4 * (5 + 3) - 8);
  // The reference block is centred on the feature, the candidates' centres of an even block lie
  // half a pixel off the integer estimate: the best is half a pixel from the truth.
  EXPECT_EQ(std::fabs(pos[2] - 35.0), 0.5);
  EXPECT_EQ(std::fabs(pos[3] - 29.0), 0.5);
  // An odd block has its centres on the pixels; one far beyond the correlator's sizes (its buffers
  // on the heap) finds the shift exactly.
  const std::vector<unsigned int> c = waves(128, 128), d = waves(128, 128, 5.0, -3.0);
  double big[4] = {64.0, 64.0, 64.0, 64.0};
  EXPECT_GE(HBlockMatch(big, c.data(), d.data(), 128, 128, 128, 33, 33, 12, 12, 0), 4 * (5 + 3));
  EXPECT_EQ(big[2], 69.0);
  EXPECT_EQ(big[3], 61.0);
  // A negative range searches nothing in that direction.
  double clamped[4] = {30.0, 32.0, 30.0, 32.0}, zero[4] = {30.0, 32.0, 30.0, 32.0};
  const long r1 = HBlockMatch(clamped, a.data(), b.data(), w, w, h, 8, 8, -3, 4, 0);
  const long r2 = HBlockMatch(zero, a.data(), b.data(), w, w, h, 8, 8, 0, 4, 0);
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(clamped[2], zero[2]);
  EXPECT_EQ(clamped[3], zero[3]);
}

// Equal costs: the smaller horizontal offset wins; within one, the first in the evaluation order,
// which for an odd block width takes the even vertical offsets first.
TEST(BlockMatchingSearch, TiesFollowTheEvaluationOrder) {
  const long w = 64, h = 64;
  const std::vector<unsigned int> a(w * h, grey(100));
  // Columns L and L + 7 of one row differ by 10 in channel 0: offsets -1 and +1 each see one of
  // them (cost 10 + 4), offset 0 both (cost 20).
  {
    std::vector<unsigned int> b = a;
    const long left = 30 - 4, top = 30 - 4;
    b[(top + 3) * w + left] += 10;
    b[(top + 3) * w + left + 7] += 10;
    double pos[4] = {30.0, 30.0, 30.0, 30.0};
    EXPECT_EQ(HBlockMatch(pos, a.data(), b.data(), w, w, h, 8, 8, 1, 0, 0), 14);
    EXPECT_EQ(pos[2], left - 1 + 3.5);
  }
  // Rows T - 2 and T + 7 cost 40, row T + 6 costs 4: offsets -1 and 0 tie at cost 4.
  for (const long bw : {7L, 8L}) {
    std::vector<unsigned int> b = a;
    const long left = 30 - bw / 2, top = 30 - 3;
    b[(top - 2) * w + left + 3] += 40;
    b[(top + 6) * w + left + 3] += 4;
    b[(top + 7) * w + left + 3] += 40;
    double pos[4] = {30.0, 30.0, 30.0, 30.0};
    EXPECT_EQ(HBlockMatch(pos, a.data(), b.data(), w, w, h, bw, 7, 0, 2, 0), 4) << bw;
    EXPECT_EQ(pos[3], bw % 2 == 0 ? top - 1 + 3 : top + 3) << bw;
    EXPECT_EQ(pos[2], left + (bw - 1) / 2.0) << bw;
  }
}

// Search and refinement together recover sub-pixel shifts of a smooth texture.
TEST(BlockMatchingRefinement, RecoversSubpixelShifts) {
  const long w = 64, h = 64;
  const std::vector<unsigned int> a = waves(w, h);
  for (const auto& [tx, ty] : {std::pair{0.3, -0.6}, std::pair{2.45, 1.2}, std::pair{-4.7, 3.35}}) {
    const std::vector<unsigned int> b = waves(w, h, tx, ty);
    double pos[4] = {31.0, 30.0, 31.0, 30.0};
    EXPECT_EQ(HBlockMatch(pos, a.data(), b.data(), w, w, h, 8, 8, 6, 6, 15), 0) << tx << "," << ty;
    EXPECT_NEAR(pos[2], 31.0 + tx, 0.05) << tx << "," << ty;
    EXPECT_NEAR(pos[3], 30.0 + ty, 0.05) << tx << "," << ty;
  }
}

TEST(BlockMatchingRefinement, FailuresLeaveTheEstimate) {
  const long w = 64, h = 64;
  const std::vector<unsigned int> flat(w * h, grey(90));
  double pos[4] = {30.0, 30.0, 30.5, 29.5};
  EXPECT_EQ(GradRefine(pos, flat.data(), flat.data(), w, w, h, 8, 8, 15), -2);
  EXPECT_EQ(pos[2], 30.5);
  EXPECT_EQ(GradRefine(pos, flat.data(), flat.data(), w, w, h, 0, 8, 15), -1);
  // A texture moved by 3.5 pixels, refined from the unmoved place: the steps leave the 2-pixel
  // reach.
  const std::vector<unsigned int> a = waves(w, h), b = waves(w, h, 3.5, 0.0);
  double far[4] = {30.0, 30.0, 30.0, 30.0};
  EXPECT_EQ(GradRefine(far, a.data(), b.data(), w, w, h, 8, 8, 15), -3);
  EXPECT_EQ(far[2], 30.0);
  EXPECT_EQ(far[3], 30.0);
}

// The line filters against their definition on random rows, taps and lines: the vector forms
// inside, the edge rule at both ends, and 16-bit saturation where the taps are far too large.
TEST(BlockMatchingBlocks, LineFiltersFollowTheirDefinition) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> byte(0, 255), tap(-9000, 9000), value(-30000, 30000);
  const long w = 29;
  std::vector<unsigned char> row(4 * w);
  for (unsigned char& b : row) b = static_cast<unsigned char>(byte(rng));
  int16_t t[8];
  for (int16_t& v : t) v = static_cast<int16_t>(tap(rng));
  for (const long first : {-5L, 0L, 3L, 20L, 26L}) {
    const long n = 9;
    int16_t out6[4 * n], out8[4 * n];
    filter_hor_line6(out6, row.data(), w, first, t, n);
    filter_hor_line8(out8, row.data(), w, first, t, n);
    for (long i = 0; i < n; ++i)
      for (int c = 0; c < 4; ++c) {
        long s6 = 0, s8 = 0;
        for (int k = 0; k < 8; ++k) {
          const long col = std::clamp(first + i - 3 + k, 0L, w - 1);
          s8 += t[k] * row[4 * col + c];
          if (k < 6) s6 += t[k] * row[4 * std::clamp(first + i - 2 + k, 0L, w - 1) + c];
        }
        ASSERT_EQ(out8[4 * i + c], std::clamp(s8 >> 9, -32768L, 32767L)) << first << " " << i;
        ASSERT_EQ(out6[4 * i + c], std::clamp(s6 >> 9, -32768L, 32767L)) << first << " " << i;
      }
  }
  std::vector<int16_t> lines(8 * 4 * 5);
  for (int16_t& v : lines) v = static_cast<int16_t>(value(rng));
  const int16_t* l[8];
  for (int k = 0; k < 8; ++k) l[k] = lines.data() + k * 20;
  const int16_t small[8] = {-700, 2100, -5200, 20000, 21000, -5000, 2000, -600};
  const int16_t large[8] = {32000, 32000, -32000, 32000, 32000, 32000, -32000, 32000};
  for (const int16_t* taps : {small, large}) {
    int16_t out[20];
    filter_ver_line8_16(out, l, taps, 5);
    for (int i = 0; i < 20; ++i) {
      int64_t sum = 0;
      for (int k = 0; k < 8; ++k) sum += int64_t{taps[k]} * l[k][i];
      ASSERT_EQ(out[i], std::clamp<int64_t>((sum >> 16) + 6, -32768, 32767)) << i;
    }
  }
}

TEST(BlockMatchingBlocks, CopySadAndSums) {
  const unsigned int src[3 * 2] = {1, 2, 3, 4, 5, 6};
  unsigned int dst[4 * 4];
  copy_block(dst, 4, src, 3, 3, 2, -1, -1, 4, 4);
  const unsigned int expected[16] = {0, 0, 0, 0, 0, 1, 2, 3, 0, 4, 5, 6, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<unsigned int>(dst, dst + 16),
            std::vector<unsigned int>(expected, expected + 16));

  // Every byte counts, in both directions; odd lengths past the vector width too.
  std::vector<unsigned int> x(7), y(7);
  long truth = 0;
  for (int i = 0; i < 7; ++i) {
    x[i] = 0x01020304u * (i + 1) + 0x80u;
    y[i] = 0xFF00FF00u - 0x00030001u * i;
    for (int c = 0; c < 4; ++c) truth += std::abs(channel(x[i], c) - channel(y[i], c));
  }
  EXPECT_EQ(sad_l(x.data(), y.data(), 7), truth);
  EXPECT_EQ(dist_pen(-2, 3), 20);

  const int16_t p[4] = {10, 20, 30, 40}, q[4] = {4, 20, 31, 0}, r[4] = {2, 3, -4, 5},
                s[4] = {-1, 6, 7, 8};
  int64_t S[20];
  sum_ge(S, p, q, r, s, 1);
  const int64_t sums[20] = {12, 0,  4,  200, -6,  0,  -7, 320, 4,  9,
                            16, 25, -2, 18,  -28, 40, 1,  36,  49, 64};
  EXPECT_EQ(std::vector<int64_t>(S, S + 20), std::vector<int64_t>(sums, sums + 20));
  int16_t m[4] = {-3, 5, 100, -100};
  const int16_t n[4] = {0, 6, -50, -51};
  average_s(m, n, 1);
  EXPECT_EQ(std::vector<int>(m, m + 4), (std::vector<int>{-2, 5, 25, -76}));
}
