#include "render/KVRDrawItem_TexSpanSeg.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "render/KVRTexture.h"

namespace {

constexpr double kFixed = 1 << 18;  // texels to program units

std::vector<long> counts_of(const vm::Vector3& start, const vm::Vector3& step, long n) {
  std::vector<TSS_PGM> pgm(TSS_PGM::kMaxEntries);
  const long entries = tss_build_pgm(pgm.data(), start, step, 256, n);
  std::vector<long> counts;
  for (long i = 0; i < entries; ++i) counts.push_back(pgm[i].count);
  return counts;
}

TEST(TexSpanProgram, EntriesOfARun) {
  struct Case {
    long n;
    std::vector<long> counts;
  };
  // The last entry also draws its end pixel, so a run of 257 is one entry.
  const Case cases[] = {{600, {256, 256, 88}}, {1, {1}}, {2, {1, 1}}, {3, {3}}, {257, {257}}};
  for (const Case& c : cases)
    EXPECT_EQ(counts_of(vm::Vector3(5, 7, 2), vm::Vector3(1, 1, 0), c.n), c.counts) << c.n;
}

// Whatever the depth change, the entries cover the run, stay within their bounds and start at the
// exact perspective position of their first pixel.
TEST(TexSpanProgram, EntriesCoverTheRunWithExactEnds) {
  const double slopes[] = {0, 1e-4, -1e-4, 0.01, -0.0015, 0.5, -0.0049};
  for (long n : {3l, 17l, 255l, 1000l, 1025l, 4000l, 32767l}) {
    for (double dw : slopes) {
      const double w0 = dw < 0 ? 1e-3 - dw * n : 5.0;  // stays above 0 along the run
      const vm::Vector3 start(30 * kFixed * w0, 3 * kFixed * w0, w0);
      const vm::Vector3 step(0.25 * kFixed, -0.5 * kFixed, dw);
      std::vector<TSS_PGM> pgm(TSS_PGM::kMaxEntries);
      const long entries = tss_build_pgm(pgm.data(), start, step, 256, n);
      ASSERT_LE(entries, 1025) << n << " " << dw;
      long covered = 0;
      for (long i = 0; i < entries; ++i) {
        const long count = pgm[i].count;
        EXPECT_EQ(long(pgm[i].first), covered) << n << " " << dw;
        EXPECT_LE(count, i + 1 < entries ? 256 : 257) << n << " " << dw;
        if (i + 1 < entries) {
          EXPECT_GE(count, n / 1024 + 1) << n << " " << dw;
        }
        const double w = w0 + covered * dw;
        const double u = (start[0] + covered * step[0]) / w;
        EXPECT_NEAR(double(pgm[i].u), std::max(0.0, u), 2 + 1e-9 * u) << n << " " << dw << " " << i;
        covered += count;
      }
      EXPECT_EQ(covered, n) << dw;
    }
  }
}

// A texture whose texel (c, r) holds 0xFF000000 | r << 12 | c (of a side below 4096), or c alone
// for one-row textures.
SharedPtr<KVRTexture> index_texture(unsigned w_exp, unsigned h_exp) {
  SharedPtr<KVRTexture> t = CreateTexture(nullptr, 0, 1u << w_exp, 1u << h_exp);
  unsigned* p = t->GetData();
  for (unsigned r = 0; r < t->GetHeight(); ++r)
    for (unsigned c = 0; c < t->GetWidth(); ++c)
      p[size_t(r) * t->GetWidth() + c] = h_exp == 0 ? c : 0xFF000000u | r << 12 | c;
  return t;
}

// Draws a span at depth 1 over sub-samples [0, 8) of row 0 and returns its first pixel.
unsigned sample(const KVRTexture& t, double u_texels, double v_texels, unsigned long long word) {
  std::vector<float> z(8, 0.0f);
  std::vector<unsigned> rgb(8, 0x11);
  std::vector<unsigned long long> acc(8, 0);
  const KVRDrawItem_TexSpanSeg item(0, 1, vm::Vector4(0, 1, 8, 1), vm::Vector4(0, 0, 0, 0), 0, word,
                                    vm::Vector3(0, 0, u_texels * kFixed),
                                    vm::Vector3(0, 0, v_texels * kFixed), &t);
  item.RenderScanline(z.data(), rgb.data(), acc.data(), 0, 8);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(rgb[i], rgb[0]);
  return rgb[0];
}

TEST(KVRDrawItem_TexSpanSeg, TexelAddressingRepeatsAndClampsNegatives) {
  const SharedPtr<KVRTexture> t = index_texture(6, 5);  // 64 x 32
  struct Case {
    double u, v;  // texture widths and heights
    unsigned column, row;
  };
  const Case cases[] = {
      {1.25, 0, 16, 0}, {-0.3, 0.5, 0, 16},   {0.5, -2, 32, 0},      {3.999, 1.999, 63, 31},
      {0, 0, 0, 0},     {100.5, 7.25, 32, 8}, {5000.5, 0.5, 32, 16},  // beyond texel 2^18: far past
                                                                      // the old 2^30 limit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sample(*t, c.u * 64, c.v * 32, 0xFFFFFFFF), 0xFF000000u | c.row << 12 | c.column)
        << c.u << ", " << c.v;
  }
  // Widths beyond 2^16 texels: the column keeps all its bits.
  const SharedPtr<KVRTexture> wide = index_texture(22, 0);
  for (double u : {4000000.5, 65536.0 * 17 + 3, 4194303.9, 4194304.0 * 3 + 12345})
    EXPECT_EQ(sample(*wide, u, 0, 0xFFFFFFFF), unsigned(std::fmod(std::floor(u), 4194304.0))) << u;
}

TEST(KVRDrawItem_TexSpanSeg, ColourWordModes) {
  SharedPtr<KVRTexture> t = CreateTexture(nullptr, 0, 1, 1);
  t->GetData()[0] = 0x80C86432;  // alpha 0x80, r 200, g 100, b 50
  EXPECT_EQ(sample(*t, 0.5, 0.5, 0xFFFFFFFF), 0x80C86432u) << "texels unchanged";
  // An opaque lit colour darkens the texel: (c x t) >> 8 per channel, alpha 0.
  EXPECT_EQ(sample(*t, 0.5, 0.5, 0x00FF8040),
            ((255u * 200) >> 8) << 16 | ((128u * 100) >> 8) << 8 | ((64u * 50) >> 8));
  // A transparent word adds its A lane and its colour lanes modulated by the texel.
  const unsigned long long word = (0x400ull | 8) << 48 | 478ull << 32 | 200ull << 16 | 3ull;
  std::vector<float> z(4, 0.0f);
  std::vector<unsigned long long> acc(4, 7);
  const KVRDrawItem_TexSpanSeg item(0, 1, vm::Vector4(0, 1, 4, 1), vm::Vector4(0, 0, 0, 0), 0, word,
                                    vm::Vector3(0, 0, 0.5 * kFixed),
                                    vm::Vector3(0, 0, 0.5 * kFixed), t.GetPtr());
  item.RenderScanline(z.data(), nullptr, acc.data(), 0, 4);
  const unsigned long long expected = 7 + ((0x400ull | 8) << 48 | ((239ull * 200) >> 7) << 32 |
                                           ((100ull * 100) >> 7) << 16 | ((1ull * 50) >> 7));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(acc[i], expected) << i;
  EXPECT_EQ(z[0], 0.0f) << "transparent items leave the depth";
  // Without the buffer its class needs, nothing is drawn.
  std::vector<unsigned> rgb(4, 0x11);
  item.RenderScanline(z.data(), rgb.data(), nullptr, 0, 4);
  EXPECT_EQ(rgb[0], 0x11u);
}

// A perspective span over a row whose middle is hidden draws two runs; after the gap the texture
// goes on exactly as without it (the runs draw parts of one program, so the image does not depend
// on what cut the row), and within a texel of the exact perspective mapping at the pixel's
// neighbours (sub-spans are linear between their perspective-correct ends).
TEST(KVRDrawItem_TexSpanSeg, TextureContinuesAfterAHiddenGap) {
  const SharedPtr<KVRTexture> t = index_texture(10, 0);  // 1024 x 1
  constexpr long kW = 600;
  // Depth 2 at the left falling to 0.2 at the right; u = (x / 2 + 20) / depth texels.
  const double slope = -1.8 / kW;
  auto exact = [slope](double x) { return (0.5 * x + 20.0) / (2.0 + slope * x); };
  const KVRDrawItem_TexSpanSeg item(0, 1, vm::Vector4(0, 2.0, kW, 0.2), vm::Vector4(0, 0, 0, 0),
                                    slope, 0xFFFFFFFF, vm::Vector3(0.5 * kFixed, 0, 20 * kFixed),
                                    vm::Vector3(0, 0, 0), t.GetPtr());
  std::vector<float> z(kW, 0.0f), z_gap(kW, 0.0f);
  std::vector<unsigned> rgb(kW, 0x11), rgb_gap(kW, 0x11);
  for (long i = 200; i < 320; ++i) z_gap[i] = 100.0f;  // a nearer object
  item.RenderScanline(z.data(), rgb.data(), nullptr, 0, kW);
  item.RenderScanline(z_gap.data(), rgb_gap.data(), nullptr, 0, kW);
  for (long i = 0; i < kW; ++i) {
    if (i >= 200 && i < 320) {
      EXPECT_EQ(rgb_gap[i], 0x11u) << i;
      EXPECT_EQ(z_gap[i], 100.0f) << i;
    } else {
      EXPECT_EQ(rgb_gap[i], rgb[i]) << i;
      EXPECT_EQ(z_gap[i], z[i]) << i;
    }
    EXPECT_FLOAT_EQ(z[i], float(2.0 + slope * i)) << i;
    // The column unwrapped next to the exact position (u rises along the row).
    const double u = exact(double(i));
    const double column = rgb[i] + 1024.0 * std::round((u - rgb[i]) / 1024.0);
    EXPECT_GE(column, std::floor(exact(i - 1.0)) - 1) << i;
    EXPECT_LE(column, std::floor(exact(i + 1.0)) + 1) << i;
  }
}

}  // namespace
