/*
 * Checks the steps that turn a 32-bit frame into luminance, a mean, a noise estimate and a
 * half-size picture. cv_rgb32_lum is held against a scalar reference, which in turn is held
 * against two formulas written out here, since pixels in groups of eight round differently from
 * single ones. extract_lum is then tested on regions and together with NoiseEstimator, and
 * scale_map against an ImageScaler driven by hand. Tests that turn AVX2 off turn it on again,
 * because the switch outlives the test.
 */
#include "image/FrameLuminance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "image/ImageSimd.h"
#include "image/NoiseEstimator.h"
#include "image/ScaleImageFixedRatio.h"

namespace {

// Alpha takes the top byte, then red, green and blue: rgb(0, 66, 147) is 0x004293.
unsigned rgb(unsigned r, unsigned g, unsigned b, unsigned a = 0) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// The two formulas as stated, in floating point with explicit floors.
unsigned single_formula(unsigned r, unsigned g, unsigned b) {
  // The weights add up to 2048, so a grey keeps its value, and 1024 rounds to nearest. For (0, 66,
  // 147) the sum is 79266 + 34398 + 1024 = 114688, which is exactly 56 * 2048.
  return (613 * r + 1201 * g + 234 * b + 1024) >> 11;
}
unsigned group_formula(unsigned r, unsigned g, unsigned b) {
  // Each product loses its fraction before the sum, which is why this path can come out one lower.
  // For (0, 66, 147) the terms are 4954.125 and 2149.875, cut to 4954 and 2149. With the 64 for
  // rounding that makes 7167, one short of 56 * 128, so the result is 55.
  const double t = std::floor(19616.0 * 128 * r / 65536) + std::floor(38432.0 * 128 * g / 65536) +
                   std::floor(7488.0 * 128 * b / 65536);
  const unsigned l = (static_cast<unsigned>(t) + 64) >> 7;
  return l > 255 ? 255 : l;
}

TEST(Luminance, GroupAndSinglePixelPaths) {
  struct Case {
    unsigned pixel, group, single;
  };
  // The blue-green colour is one where the two paths disagree. It appears with alpha 0 and 200 to
  // show that alpha has no influence.
  const Case cases[] = {{rgb(255, 255, 255), 255, 255}, {rgb(0, 0, 0, 255), 0, 0},
                        {rgb(0, 66, 147), 55, 56},      {rgb(0, 66, 147, 200), 55, 56},
                        {rgb(255, 0, 0), 76, 76},       {rgb(0, 255, 0), 150, 150}};
  for (const Case& c : cases) {
    // Nine pixels: 0..7 are one group, pixel 8 is converted alone.
    std::vector<unsigned> line(9, c.pixel);
    std::vector<unsigned char> lum(9);
    cv_rgb32_lum(lum.data(), line.data(), 9);
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(lum[size_t(i)], c.group) << std::hex << c.pixel << " pixel " << i;
    EXPECT_EQ(lum[8], c.single) << std::hex << c.pixel;
  }
}

// Every colour through both formulas, and the vector forms against the scalar reference.
TEST(Luminance, EveryColourMatchesTheFormulasOnEveryPath) {
  const unsigned kLine = 4096 + 7;  // groups of 32, 16 and 8 and single pixels
  std::vector<unsigned> line(kLine);
  std::vector<unsigned char> want(kLine), avx2(kLine), sse2(kLine);
  int differ = 0, checked = 0;
  for (unsigned block = 0; block < (1u << 24) / 4096; ++block) {
    // The multiplier is odd, so modulo 2^24 it maps the counter one to one: over the 4096 blocks
    // each colour turns up exactly once, in scattered order. The low two bits of i go into the
    // alpha byte, which must not matter.
    for (unsigned i = 0; i < 4096; ++i)
      line[i] = ((block * 4096 + i) * 2654435761u & 0xFFFFFFu) | ((i & 3u) << 30);
    // Seven pixels are too few for a group, so these repeated colours take the single-pixel path.
    for (unsigned i = 4096; i < kLine; ++i) line[i] = line[i - 4096];
    cv_rgb32_lum_reference(want.data(), line.data(), kLine);
    image_simd::AllowAvx2(true);
    cv_rgb32_lum(avx2.data(), line.data(), kLine);
    image_simd::AllowAvx2(false);
    cv_rgb32_lum(sse2.data(), line.data(), kLine);
    // Switched back before the assertions, since a failing ASSERT returns at once and would leave
    // AVX2 off for later tests.
    image_simd::AllowAvx2(true);
    ASSERT_EQ(avx2, want) << "block " << block;
    ASSERT_EQ(sse2, want) << "block " << block;
    // One block in 64 is enough to tie the reference to the formulas: 64 blocks of 4096 colours,
    // 262144 in all.
    if (block % 64 == 0) {
      for (unsigned i = 0; i < kLine; ++i) {
        const unsigned r = (line[i] >> 16) & 255, g = (line[i] >> 8) & 255, b = line[i] & 255;
        ASSERT_EQ(want[i], i < 4096 ? group_formula(r, g, b) : single_formula(r, g, b))
            << std::hex << line[i];
        if (i < 4096) {
          differ += group_formula(r, g, b) != single_formula(r, g, b);
          ++checked;
        }
      }
    }
  }
  // About one colour in 140 comes out one lower on the group path.
  const double share = double(differ) / checked;
  // Of the 262144 colours between 1311 and 2621 may differ. A share outside that range would mean
  // that the two paths no longer round as described.
  EXPECT_GT(share, 1.0 / 200);
  EXPECT_LT(share, 1.0 / 100);
}

// Exactly sized lines of every length up to a few vector widths: the sanitizer catches any access
// past either line.
TEST(Luminance, LinesOfEveryLengthStayInsideTheirBuffers) {
  std::mt19937 random(11);
  for (const bool avx2 : {true, false}) {
    image_simd::AllowAvx2(avx2);
    for (unsigned long n = 0; n <= 80; ++n) {
      // The vectors have exactly n elements, with no spare room behind them. Length 0 is included,
      // where data() may be null.
      std::vector<unsigned> line(n);
      for (auto& p : line) p = static_cast<unsigned>(random());
      std::vector<unsigned char> got(n), want(n);
      cv_rgb32_lum(got.data(), line.data(), n);
      cv_rgb32_lum_reference(want.data(), line.data(), n);
      EXPECT_EQ(got, want) << n << " avx2 " << avx2;
    }
  }
  image_simd::AllowAvx2(true);
}

TEST(Luminance, ByteSums) {
  std::vector<unsigned char> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
  // The lengths lie on both sides of one 16-byte step, and 100 is six such steps with four bytes
  // left over.
  for (unsigned long n : {0ul, 1ul, 15ul, 16ul, 17ul, 100ul}) {
    long want = 0;
    for (unsigned long i = 0; i < n; ++i) want += bytes[i];
    EXPECT_EQ(sum_bytes(bytes.data(), n), want) << n;
  }
  // A megabyte of 255 sums to 267386880, far more than 16-bit partial sums could hold.
  std::vector<unsigned char> white(1 << 20, 255);
  EXPECT_EQ(sum_bytes(white.data(), white.size()), 255l << 20);
}

TEST(ExtractLum, CommonRegionAndMean) {
  // 4 x 4 luminance against 3 x 5 pixels: 3 x 4 converted, divided by 12.
  std::vector<unsigned> pixels(3 * 5);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = rgb(0, 0, 0) + (i == 4 ? rgb(255, 255, 255) : 0);
  pixels[14] = rgb(255, 255, 255);  // line 4: outside the region
  std::vector<unsigned char> lum(4 * 4, 7);
  const double mean = extract_lum(ArrayMap<unsigned char>(lum.data(), 4, 4, 4),
                                  ArrayMap<const unsigned>(pixels.data(), 3, 3, 5));
  EXPECT_DOUBLE_EQ(mean, 255.0 / 12.0);
  // The 7s are the fill value in column 3, which the narrower pixel map does not reach.
  const std::vector<unsigned char> want = {0, 0, 0, 7, 0, 255, 0, 7, 0, 0, 0, 7, 0, 0, 0, 7};
  EXPECT_EQ(lum, want);

  // An empty region has no pixels to divide by, and its mean is 0 instead of 0 / 0.
  EXPECT_EQ(extract_lum(ArrayMap<unsigned char>(lum.data(), 4, 0, 4),
                        ArrayMap<const unsigned>(pixels.data(), 3, 3, 5)),
            0.0);
}

TEST(NoiseEstimator, PairsLinesAndCountsColumnPairs) {
  // The 99 in column 4 has no partner to its right and must not be counted.
  const unsigned char l0[] = {10, 20, 30, 31, 99};
  const unsigned char l1[] = {12, 20, 30, 40, 99};
  const unsigned char l2[] = {0, 0};
  const unsigned char l3[] = {5, 0, 7};
  NoiseEstimator e;
  e.AddLine(l0, 5);
  e.AddLine(l1,
            5);  // pairs (0, 1) of line 0 and 1: |10 + 12 - 20 - 20| = 18, |30 + 30 - 31 - 40| = 11
  e.AddLine(l2, 2);
  e.AddLine(l3, 3);  // only the column pair both lines have: |0 + 5 - 0 - 0| = 5
  const int* d = e.GetDifferenceHistogram();
  int total = 0;
  // Two pixels against two differ by at most 2 * 255 = 510, so 512 bins cover every difference.
  for (int i = 0; i < 512; ++i) total += d[i];
  EXPECT_EQ(total, 3);
  EXPECT_EQ(d[18], 1);
  EXPECT_EQ(d[11], 1);
  EXPECT_EQ(d[5], 1);
  // The upper and lower histograms are checked at the left pixel of a column pair: 10, 30 and 0
  // from the upper lines, 12 and 5 from the lower ones.
  EXPECT_EQ(e.GetUpperHistogram()[10], 1);
  EXPECT_EQ(e.GetUpperHistogram()[30], 1);
  EXPECT_EQ(e.GetUpperHistogram()[0], 1);
  EXPECT_EQ(e.GetLowerHistogram()[12], 1);
  EXPECT_EQ(e.GetLowerHistogram()[5], 1);
  EXPECT_EQ(NoiseEstimator().EstimateSigma(), 0.0);
}

// A smooth image with Gaussian noise of known deviation: the estimate is within 10 %.
TEST(NoiseEstimator, EstimatesTheDeviationOfAddedNoise) {
  const unsigned w = 320, h = 240;
  for (double sigma : {3.0, 6.0, 12.0}) {
    std::mt19937 random(static_cast<unsigned>(sigma * 10));
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<unsigned> pixels(size_t(w) * h);
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) {
        // The base moves slowly between 88 and 168, so neighbouring pixels differ almost only by
        // noise. Both ends are over seven deviations of the strongest noise away from the clamps
        // at 0 and 255, which therefore hardly distort it.
        const double base = 128 + 40 * std::sin(x * 0.02) * std::cos(y * 0.015);
        const auto channel = [&]() {
          const double v = std::round(base + noise(random));
          return static_cast<unsigned>(v < 0 ? 0 : (v > 255 ? 255 : v));
        };
        // Independent draws per channel would partly average out in the weighted sum, and the
        // luminance would carry less noise than sigma.
        const unsigned grey = channel();  // one noise draw per pixel, equal channels
        pixels[size_t(y) * w + x] = rgb(grey, grey, grey);
      }
    std::vector<unsigned char> lum(size_t(w) * h);
    NoiseEstimator even, odd;
    extract_lum(ArrayMap<unsigned char>(lum.data(), w, w, h),
                ArrayMap<const unsigned>(pixels.data(), w, w, h), &even, &odd);
    EXPECT_NEAR(even.EstimateSigma(), sigma, 0.1 * sigma) << sigma;
    EXPECT_NEAR(odd.EstimateSigma(), sigma, 0.1 * sigma) << sigma;
  }
}

TEST(ScaleMap, HalvesFramesAsTheStreamingLoopDoes) {
  const unsigned w = 37, h = 23;
  std::mt19937 random(5);
  std::vector<unsigned> frame(size_t(w) * h);
  for (auto& p : frame) p = static_cast<unsigned>(random());
  SharedPtr<ImageScaler> s = ImageScaler::CreateImageScaler(ImageScaler::eScale2to1, 32, 32, false);
  // Half of 37 x 23 is 18 x 11, with the odd column and line dropped.
  s->SetSourceImageSize(w, h);
  std::vector<unsigned> half(size_t(18) * 11, 0);
  scale_map(ArrayMap<unsigned>(half.data(), 18, 18, 11),
            ArrayMap<const unsigned>(frame.data(), w, w, h), *s);

  // The same frame through the scaler by hand.
  SharedPtr<ImageScaler> t = ImageScaler::CreateImageScaler(ImageScaler::eScale2to1, 32, 32, false);
  t->SetSourceImageSize(w, h);
  t->Reset();
  std::vector<unsigned> want;
  unsigned put = 0;
  while (want.size() < half.size()) {
    // Once the 23 source lines are used up, nullptr goes in instead, so that lines still held in
    // the scaler can come out.
    t->PutSourceImageLine(put < h ? frame.data() + size_t(put) * w : nullptr);
    ++put;
    // One source line may make no destination line or several. The size check ends the fetch at
    // the eleventh line even if more are on offer.
    for (unsigned n = t->GetAvailableLines(); n > 0 && want.size() < half.size(); --n) {
      std::vector<unsigned> line(18);
      t->GetDestinationImageLine(line.data());
      want.insert(want.end(), line.begin(), line.end());
    }
  }
  EXPECT_EQ(half, want);

  // A destination of height 0 gets nothing.
  std::vector<unsigned> untouched(4, 1);
  scale_map(ArrayMap<unsigned>(untouched.data(), 4, 4, 0),
            ArrayMap<const unsigned>(frame.data(), w, w, h), *s);
  EXPECT_EQ(untouched, std::vector<unsigned>(4, 1));
}

// The cache's scalers are sized once per sequence; a frame of another size must neither be read nor
// written past its lines.
TEST(ScaleMap, AdaptsToFramesOfAnotherSizeAndNarrowDestinations) {
  SharedPtr<ImageScaler> s = ImageScaler::CreateImageScaler(ImageScaler::eScale2to1, 8, 8, false);
  s->SetSourceImageSize(64, 64);
  std::vector<unsigned char> small(10 * 6, 90);
  std::vector<unsigned char> out(5 * 3, 0);
  scale_map(ArrayMap<unsigned char>(out.data(), 5, 5, 3),
            ArrayMap<const unsigned char>(small.data(), 10, 10, 6), *s);
  // Averaging equal values gives the same value, so any other number would come from outside the
  // small frame.
  EXPECT_EQ(out, std::vector<unsigned char>(15, 90));
  EXPECT_EQ(s->GetSourceImageWidth(), 10u);

  // Destination narrower than the scaled lines: cut, nothing written past each line.
  std::vector<unsigned char> wide(40 * 4, 200);
  // Exactly 3 x 2 bytes, while a scaled line has 20 pixels, so writing a whole line would leave
  // the buffer.
  std::vector<unsigned char> narrow(3 * 2);
  scale_map(ArrayMap<unsigned char>(narrow.data(), 3, 3, 2),
            ArrayMap<const unsigned char>(wide.data(), 40, 40, 4), *s);
  EXPECT_EQ(narrow, std::vector<unsigned char>(6, 200));

  // A 16-bit scaler cannot fill a byte map.
  SharedPtr<ImageScaler> s16 =
      ImageScaler::CreateImageScaler(ImageScaler::eScale2to1, 8, 16, false);
  std::vector<unsigned char> keep(5 * 3, 1);
  scale_map(ArrayMap<unsigned char>(keep.data(), 5, 5, 3),
            ArrayMap<const unsigned char>(small.data(), 10, 10, 6), *s16);
  EXPECT_EQ(keep, std::vector<unsigned char>(15, 1));
}

}  // namespace
