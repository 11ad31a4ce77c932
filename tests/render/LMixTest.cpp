#include "render/LMix.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

// A transparent layer as a colour word: opacity b / 16, channels pre-multiplied by b / 8.
t_u_64 layer(unsigned b, unsigned red, unsigned green, unsigned blue) {
  return (0x400ull | b) << 48 | t_u_64(red * b >> 3) << 32 | t_u_64(green * b >> 3) << 16 |
         (blue * b >> 3);
}

t_u_32 rgb(unsigned r, unsigned g, unsigned b) { return r << 16 | g << 8 | b; }

// The blend weights for j layers of opacity sum k, from their definition.
void weights(unsigned j, unsigned k, unsigned& background, unsigned& accumulated) {
  accumulated = j == 0 ? 0 : j == 1 ? 32767 : 32768 / j;
  background = (65535 - ((accumulated * k) >> 3)) & 0xFFFF;
}

TEST(LMix, TableFollowsItsDefinition) {
  for (unsigned j : {0u, 1u, 2u, 3u, 17u, 63u}) {
    for (unsigned k : {0u, 1u, 8u, 15u, 30u, 945u, 1023u}) {
      unsigned wb, wa;
      weights(j, k, wb, wa);
      EXPECT_EQ(GlobalLMixer.GetBackgroundWeight(j << 10 | k), wb) << j << " " << k;
      EXPECT_EQ(GlobalLMixer.GetAccumulatorWeight(j << 10 | k), wa) << j << " " << k;
    }
  }
}

TEST(LMix, LayersBlendWithTheirMean) {
  struct Case {
    t_u_32 background;
    std::vector<t_u_64> layers;
    t_u_32 expected;
  };
  const Case cases[] = {
      {rgb(100, 100, 100), {layer(8, 200, 200, 200)}, rgb(149, 149, 149)},  // exact mean 150
      {rgb(0, 0, 0), {layer(15, 255, 0, 0), layer(15, 0, 0, 255)}, rgb(119, 0, 119)},
      {rgb(0, 0, 0), {layer(15, 0, 0, 255), layer(15, 255, 0, 0)}, rgb(119, 0, 119)},
      {rgb(255, 255, 255), {layer(1, 0, 0, 0)}, rgb(239, 239, 239)},
      {0xFF405060, {}, 0xFF405060},  // no layer: colour and alpha kept
  };
  for (const auto& c : cases) {
    t_u_32 pixel = c.background;
    t_u_64 acc = 0;
    for (t_u_64 l : c.layers) acc += l;
    GlobalLMixer.MixOverlay(&pixel, &acc, 1);
    EXPECT_EQ(pixel, c.expected) << std::hex << c.background << " " << c.layers.size();
    EXPECT_EQ(acc, 0u);
  }
  // A 64th layer wraps the count to 0: what is left is background x 65535 >> 16.
  t_u_32 pixel = rgb(100, 0, 255);
  t_u_64 acc = 0;
  for (int i = 0; i < 64; ++i) acc += layer(1, 255, 255, 255);
  GlobalLMixer.MixOverlay(&pixel, &acc, 1);
  EXPECT_EQ(pixel, rgb(99, 0, 254));
}

// 127 layers whose opacities sum to 1024 wrap the whole A lane to 0 and leave their colour lanes.
t_u_64 wrapped_layers() {
  t_u_64 acc = 0;
  for (int i = 0; i < 125; ++i) acc += layer(8, 255, 128, 0);
  acc += 2 * layer(12, 255, 128, 0);
  return acc;
}

TEST(LMix, WrappedLayersLeaveThePixelAndClearTheAccumulator) {
  // The row buffers keep their accumulators from row to row: left over lanes would tint the next
  // row's layers.
  ASSERT_EQ(wrapped_layers() >> 48, 0u);
  ASSERT_NE(wrapped_layers(), 0u);
  t_u_32 pixel = 0xFF405060;
  t_u_64 acc = wrapped_layers();
  GlobalLMixer.MixOverlay(&pixel, &acc, 1);
  EXPECT_EQ(pixel, 0xFF405060u);
  EXPECT_EQ(acc, 0u);

  for (unsigned count : {2u, 3u}) {
    for (int layered_partner = 0; layered_partner < 2; ++layered_partner) {
      std::vector<t_u_32> pixels(count, rgb(40, 80, 120));
      std::vector<t_u_64> accs(count, 0);
      accs[0] = wrapped_layers();
      if (layered_partner) accs[1] = layer(8, 200, 200, 200);
      t_u_64 out = 0;
      GlobalLMixer.MixOverlayAkk(&out, pixels.data(), accs.data(), count, 1);
      for (t_u_64 a : accs) EXPECT_EQ(a, 0u) << "count " << count << " " << layered_partner;
      if (!layered_partner) {
        EXPECT_EQ(out, t_u_64(40 * count) << 32 | t_u_64(80 * count) << 16 | 120 * count)
            << "count " << count;
      }
    }
  }
}

TEST(LMix, SubSampleSumsOfBlendedPixels) {
  // Four output pixels of `count` sub-samples each, some with layers.
  for (unsigned count : {2u, 3u}) {
    const unsigned n = 4;
    std::vector<t_u_32> pixels;
    std::vector<t_u_64> acc;
    for (unsigned i = 0; i < n * count; ++i) {
      pixels.push_back(rgb(10 * i, 255 - 7 * i, 3 * i + 1));
      const bool layered = i % 3 != 1 && i != n * count - 1;  // the last pixel has none
      acc.push_back(layered ? layer(1 + i % 15, 250, 20 * i % 256, 128) : 0);
      if (i % 5 == 0 && layered) acc.back() += layer(9, 3, 200, 77);
    }
    // Expected sums from the weights' definition: one sub-sample at a time, or, for two, the pair
    // weighted together (a sub-sample without layers then takes weight 65535 of itself).
    std::vector<t_u_64> expected(n, 0);
    for (unsigned j = 0; j < n; ++j) {
      unsigned sums[3] = {0, 0, 0};
      unsigned pair[3] = {0, 0, 0};
      bool any = false;
      for (unsigned s = 0; s < count; ++s) {
        const unsigned i = j * count + s;
        const unsigned a = unsigned(acc[i] >> 48);
        unsigned wb, wa;
        weights(a >> 10, a & 1023, wb, wa);
        any |= a != 0;
        for (int c = 0; c < 3; ++c) {
          const unsigned p = (pixels[i] >> (8 * c)) & 0xFF, l = (acc[i] >> (16 * c)) & 0xFFFF;
          sums[c] += a == 0 ? p : (p * wb + l * wa) >> 16;
          pair[c] += p * wb + l * wa;
        }
      }
      for (int c = 0; c < 3; ++c) {
        const unsigned v = count == 2 && any ? pair[c] >> 16 : sums[c];
        expected[j] += t_u_64(v) << (c == 2 ? 32 : 16 * c);
      }
    }
    std::vector<t_u_64> out(n, 5);  // sums are added to what is there
    GlobalLMixer.MixOverlayAkk(out.data(), pixels.data(), acc.data(), count, n);
    for (unsigned j = 0; j < n; ++j)
      EXPECT_EQ(out[j], expected[j] + 5) << "count " << count << " pixel " << j;
    for (t_u_64 a : acc) EXPECT_EQ(a, 0u);
  }
}

TEST(LMix, ScaleDividesTheSums) {
  struct Case {
    long samples;
    unsigned r, g, b;  // each channel's sum is samples x this
    t_u_32 expected;
  };
  const Case cases[] = {
      {1, 200, 100, 7, rgb(200, 100, 7)},       {4, 10, 20, 30, rgb(10, 20, 30)},
      {3, 255, 255, 255, rgb(254, 254, 254)},  // (765 x 85) >> 8
      {9, 255, 255, 255, rgb(251, 251, 251)},  // (2295 x 7) >> 6
      {16, 255, 255, 255, rgb(255, 255, 255)},  {6, 255, 0, 128, rgb(251, 0, 126)},
      {25, 255, 10, 0, rgb(255, 10, 0)},  // by division
      {256, 255, 255, 255, rgb(255, 255, 255)},
  };
  for (const auto& c : cases) {
    t_u_64 acc = t_u_64(c.samples * c.r) << 32 | t_u_64(c.samples * c.g) << 16 | c.samples * c.b;
    unsigned pixel = 0xFF000000;
    scale_64_32(&pixel, &acc, c.samples, 1);
    EXPECT_EQ(pixel, c.expected) << c.samples;
    EXPECT_EQ(acc, 0u);
  }
}

TEST(LMix, Replicate) {
  const unsigned src[3] = {1, 2, 3};
  for (long count = 1; count <= 5; ++count) {
    std::vector<unsigned> dst(15, 0);
    rep_32(dst.data(), src, count, 3);
    for (long i = 0; i < 15; ++i)
      EXPECT_EQ(dst[i], i < 3 * count ? unsigned(1 + i / count) : 0u) << count;
  }
}

}  // namespace
