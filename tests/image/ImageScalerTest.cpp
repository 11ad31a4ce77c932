/*
 * Checks the streaming image scalers against a direct model built from the reference kernels.
 * all_members lists the variants, make creates one and sets its source size, run feeds it source
 * lines and collects destination lines, and model computes the same result from the whole image;
 * both return an Output, so samples and phases compare directly. The size has to be set before
 * run, which resets the scaler itself. The AVX2 switch is shared by all tests, so those that turn
 * it off turn it on again at their end.
 */
#include "image/ImageScaler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/ImageSimd.h"
#include "image/ScaleImageFixedRatio.h"

namespace {

using namespace scale_fixed_ratio;

// One member of the family as the factory names it, with the facts needed to model it.
struct Member {
  const char* name;
  ImageScaler::ImageScaleFactor factor;
  bool smooth;
  unsigned in_bits, out_bits;
  HorizontalForm hform;
  VerticalFilter vfilter;
  // ring is the number of source lines the vertical filter reads at once. num source pixels become
  // den destination pixels, so 3:2 scaling has num 3 and den 2.
  unsigned ring, num, den;
};

// Crosses the seven filter forms with the three bit-depth pairs, which gives 21 members. A form
// added to the table is picked up by each test that loops over this list.
std::vector<Member> all_members() {
  struct Form {
    const char* name;
    ImageScaler::ImageScaleFactor factor;
    bool smooth;
    HorizontalForm h;
    VerticalFilter v;
    unsigned ring, num, den;
  };
  const Form forms[] = {
      {"21", ImageScaler::eScale2to1, false, eH21, eV21, 4, 2, 1},
      {"21l", ImageScaler::eScale2to1, true, eH21l, eV21l, 6, 2, 1},
      {"32", ImageScaler::eScale3to2, false, eH32, eV32, 4, 3, 2},
      {"32l", ImageScaler::eScale3to2, true, eH32l, eV32l, 5, 3, 2},
      {"43", ImageScaler::eScale4to3, false, eH43, eV43, 4, 4, 3},
      {"43l", ImageScaler::eScale4to3, true, eH43l, eV43l, 5, 4, 3},
      {"11l", ImageScaler::eScale1to1, true, eH11l, eV11l, 3, 1, 1},
  };
  // Input and output bits: 32-bit pixels stay 32-bit, while 8-bit pixels come out either as 16-bit
  // samples or as bytes.
  const unsigned bits[3][2] = {{32, 32}, {8, 16}, {8, 8}};
  std::vector<Member> out;
  for (const Form& f : forms)
    for (const auto& b : bits)
      out.push_back({f.name, f.factor, f.smooth, b[0], b[1], f.h, f.v, f.ring, f.num, f.den});
  return out;
}

// Builds the name shown in failure messages, such as "H21l 8_16".
std::string label(const Member& m) {
  return std::string("H") + m.name + " " + std::to_string(m.in_bits) + "_" +
         std::to_string(m.out_bits);
}

// An image of either input type, one exactly sized heap line per row, so that the sanitizer sees
// any read past a line.
struct Image {
  unsigned width = 0, height = 0, bits = 32;
  std::vector<std::vector<unsigned>> rows32;
  std::vector<std::vector<unsigned char>> rows8;
  // The pointer leads into the image's own row, so the image has to outlive its use.
  const void* Row(unsigned y) const {
    return bits == 32 ? static_cast<const void*>(rows32[y].data()) : rows8[y].data();
  }
  // Channel c of a 32-bit pixel is its byte c counted from the low end: for 0x7FC80A37 channel 0
  // is 0x37 and channel 3 is 0x7F. An 8-bit image has one channel and ignores c.
  unsigned Channel(unsigned x, unsigned y, unsigned c) const {
    return bits == 32 ? (rows32[y][x] >> (8 * c)) & 255u : rows8[y][x];
  }
};

// Calls value(x, y) once per pixel, row by row from left to right. random_image relies on this
// order, since its generator ignores the coordinates. For 8-bit images only the low byte of the
// value is kept.
template <class F>
Image make_image(unsigned bits, unsigned width, unsigned height, F value) {
  Image image;
  image.width = width;
  image.height = height;
  image.bits = bits;
  for (unsigned y = 0; y < height; ++y) {
    if (bits == 32) {
      image.rows32.emplace_back(width);
      for (unsigned x = 0; x < width; ++x) image.rows32.back()[x] = value(x, y);
    } else {
      image.rows8.emplace_back(width);
      for (unsigned x = 0; x < width; ++x)
        image.rows8.back()[x] = static_cast<unsigned char>(value(x, y));
    }
  }
  return image;
}

// The same seed and size give the same image on each run, because the sequence of mt19937 is fixed
// by the C++ standard.
Image random_image(unsigned bits, unsigned width, unsigned height, unsigned seed) {
  std::mt19937 random(seed);
  return make_image(bits, width, height,
                    [&](unsigned, unsigned) { return static_cast<unsigned>(random()); });
}

// Output samples as 16-bit values (8-bit outputs zero-extended), channel-interleaved, row-major.
struct Output {
  unsigned width = 0, height = 0, channels = 1;
  std::vector<unsigned> samples;
  // Counts the null lines that had to be put after the last source line before the remaining
  // destination lines became available.
  unsigned null_puts = 0;
  // Holds the scaler's line position for each destination line, read just before that line was
  // taken.
  std::vector<int> phases;
  unsigned At(unsigned x, unsigned y, unsigned c = 0) const {
    // Widening y first keeps the product out of 32-bit arithmetic. With width 3 and 4 channels,
    // At(1, 2, 3) reads sample (2 x 3 + 1) x 4 + 3 = 31.
    return samples[(size_t(y) * width + x) * channels + c];
  }
};

// Drives a scaler as the image cache does: put, then take what is available and missing.
Output run(ImageScaler& scaler, const Image& image, unsigned out_bits) {
  Output out;
  out.width = scaler.GetDestinationImageWidth();
  out.height = scaler.GetDestinationImageHeight();
  out.channels = image.bits == 32 ? 4 : 1;
  const unsigned count = out.width * out.channels;
  scaler.Reset();
  unsigned put = 0, taken = 0;
  // Ends only when the whole destination has been taken. Once the source is used up, null lines
  // push the last destination lines out of the ring.
  while (taken < out.height) {
    if (put < image.height) {
      scaler.PutSourceImageLine(image.Row(put));
    } else {
      scaler.PutSourceImageLine(nullptr);
      ++out.null_puts;
    }
    ++put;
    unsigned available = scaler.GetAvailableLines();
    // The scaler may offer more lines than the destination has left; without the cap the output
    // would grow past its height.
    if (available > out.height - taken) available = out.height - taken;
    for (unsigned i = 0; i < available; ++i, ++taken) {
      // The position has to be read before the line is taken, because taking a line moves it on by
      // num.
      out.phases.push_back(scaler.GetDestinationLinePosition());
      if (out_bits == 16) {
        // 16-byte aligned with room for whole groups of eight samples, as the contract asks.
        std::vector<unsigned short> line((count + 7) & ~7u);
        scaler.GetDestinationImageLine(line.data());
        out.samples.insert(out.samples.end(), line.begin(), line.begin() + count);
      } else {
        std::vector<unsigned char> line(size_t(out.width) * (out_bits / 8));  // exactly the line
        scaler.GetDestinationImageLine(line.data());
        out.samples.insert(out.samples.end(), line.begin(), line.end());
      }
    }
  }
  return out;
}

// A refused combination comes back as a null pointer with no size set, so callers that may hit one
// have to test IsNull first.
SharedPtr<ImageScaler> make(const Member& m, unsigned width, unsigned height) {
  SharedPtr<ImageScaler> s =
      ImageScaler::CreateImageScaler(m.factor, m.in_bits, m.out_bits, m.smooth);
  if (!s.IsNull()) s->SetSourceImageSize(width, height);
  return s;
}

// The member computed directly from the reference kernels: destination line m is formed after
// put_m = ceil((K + m x num) / den) source lines, from source lines put_m - n .. put_m - 1 clamped
// into the image, at phase put_m x den - K - m x num.
Output model(const Member& m, const Image& image) {
  Output out;
  // Unsigned division truncates, as the scaler is expected to: 721 x 1 / 2 = 360.
  out.width = image.width * m.den / m.num;
  out.height = image.height * m.den / m.num;
  out.channels = image.bits == 32 ? 4 : 1;
  const unsigned count = out.width * out.channels;
  // All source lines are scaled horizontally first, so that the vertical step below can pick lines
  // in whatever order it needs. Each line has eight spare samples beyond count.
  std::vector<std::vector<unsigned short>> inter(image.height,
                                                 std::vector<unsigned short>(count + 8));
  for (unsigned y = 0; y < image.height; ++y) {
    if (image.bits == 32)
      scale_horizontal_reference(m.hform, inter[y].data(), image.rows32[y].data(), image.width, 0,
                                 out.width);
    else
      scale_horizontal_reference(m.hform, inter[y].data(), image.rows8[y].data(), image.width, 0,
                                 out.width);
  }
  // Half the span of ring + 1 lines, in units of 1/den of a source line, rounded up. For sharp
  // 3:2, ring 4 and den 2 give K = (10 + 1) / 2 = 5. Row 0 then needs (5 + 0 + 1) / 2 = 3 lines at
  // phase 3 x 2 - 5 = 1, and row 1 needs (5 + 3 + 1) / 2 = 4 lines at phase 8 - 5 - 3 = 0.
  const int k = int(((m.ring + 1) * m.den + 1) / 2);
  std::vector<unsigned short> line(count + 8);
  for (unsigned row = 0; row < out.height; ++row) {
    const int put = (k + int(row * m.num) + int(m.den) - 1) / int(m.den);
    // Six is the largest ring in the table, used by the smooth 2:1 form.
    const unsigned short* lines[6];
    for (unsigned i = 0; i < m.ring; ++i) {
      // Signed arithmetic is needed here, since the first lines lie above the image. With ring 4
      // and put 3 the lines are -1, 0, 1, 2, clamped to 0, 0, 1, 2; below the image the last line
      // repeats in the same way.
      int y = put - int(m.ring) + int(i);
      y = y < 0 ? 0 : (y >= int(image.height) ? int(image.height) - 1 : y);
      lines[i] = inter[size_t(y)].data();
    }
    const int phase = put * int(m.den) - k - int(row * m.num);
    out.phases.push_back(phase);
    filter_vertical_reference(m.vfilter, line.data(), lines, count, phase);
    // An 8-bit sample is the high byte of the 16-bit one, cut off and not rounded: 25600 >> 8 =
    // 100.
    for (unsigned i = 0; i < count; ++i)
      out.samples.push_back(m.out_bits == 16 ? line[i] : line[i] >> 8);
  }
  return out;
}

TEST(ImageScaler, FactoryAcceptsOnlyTheFamily) {
  struct Case {
    unsigned factor, in_bits, out_bits;
    bool smooth;
  };
  // The pairs 8 to 32, 16 to 16 and 32 to 8 are not among the three in all_members. The other
  // cases have a valid pair and are refused for their factor and smooth flag.
  const Case refused[] = {{0, 8, 8, false},   {4, 32, 32, true},  {3, 8, 32, false},
                          {0, 32, 32, false}, {2, 16, 16, false}, {1, 32, 8, true}};
  for (const Case& c : refused)
    EXPECT_TRUE(ImageScaler::CreateImageScaler(ImageScaler::ImageScaleFactor(c.factor), c.in_bits,
                                               c.out_bits, c.smooth)
                    .IsNull())
        << c.factor << " " << c.in_bits << " " << c.out_bits << " " << c.smooth;

  SharedPtr<ImageScaler> one = ImageScaler::CreateImageScaler(ImageScaler::eScale1to1, 8, 8, true);
  ASSERT_FALSE(one.IsNull());
  // Checks the concrete class and not just that something was created. A dynamic_cast of a null
  // pointer gives null, so the same form of check below also fails if the factory refuses.
  EXPECT_NE(dynamic_cast<ImageScaler_H11l_V11l_8_8*>(one.GetPtr()), nullptr);

  SharedPtr<ImageScaler> cache32 =
      ImageScaler::CreateImageScaler(ImageScaler::eScale2to1, 32, 32, false);
  EXPECT_NE(dynamic_cast<ImageScaler_H21_V21_32_32*>(cache32.GetPtr()), nullptr);
  SharedPtr<ImageScaler> cache8 =
      ImageScaler::CreateImageScaler(ImageScaler::eScale2to1, 8, 8, false);
  EXPECT_NE(dynamic_cast<ImageScaler_H21_V21_8_8*>(cache8.GetPtr()), nullptr);
  SharedPtr<ImageScaler> smooth16 =
      ImageScaler::CreateImageScaler(ImageScaler::eScale3to2, 8, 16, true);
  EXPECT_NE(dynamic_cast<ImageScaler_H32l_V32l_8_16*>(smooth16.GetPtr()), nullptr);

  for (const Member& m : all_members()) {
    SharedPtr<ImageScaler> s = make(m, 10, 10);
    ASSERT_FALSE(s.IsNull()) << label(m);
    // An element is a whole pixel for 32-bit output, hence 4 bytes, and 2 or 1 for the others.
    EXPECT_EQ(s->GetDestinationElementBytes(), m.out_bits / 8) << label(m);
  }
}

TEST(ImageScaler, DestinationSizesAreTruncated) {
  struct Case {
    ImageScaler::ImageScaleFactor factor;
    unsigned w, h, dw, dh;
  };
  // Fractions are dropped on both axes: 641 x 3 / 4 = 480.75 gives 480, and 481 x 3 / 4 = 360.75
  // gives 360.
  const Case cases[] = {{ImageScaler::eScale2to1, 721, 481, 360, 240},
                        {ImageScaler::eScale3to2, 720, 480, 480, 320},
                        {ImageScaler::eScale4to3, 640, 480, 480, 360},
                        {ImageScaler::eScale4to3, 641, 481, 480, 360},
                        {ImageScaler::eScale1to1, 33, 7, 33, 7}};
  for (const Case& c : cases) {
    SharedPtr<ImageScaler> s = ImageScaler::CreateImageScaler(c.factor, 32, 32, true);
    s->SetSourceImageSize(c.w, c.h);
    EXPECT_EQ(s->GetDestinationImageWidth(), c.dw) << c.w;
    EXPECT_EQ(s->GetDestinationImageHeight(), c.dh) << c.h;
  }
}

// The streaming scaler equals the direct model for every member, at sizes from one pixel up, with
// exactly sized source and destination lines (the sanitizer catches any access past them).
TEST(ImageScaler, EveryMemberMatchesTheReferenceModelAtAllSmallSizes) {
  for (const bool avx2 : {true, false}) {
    image_simd::AllowAvx2(avx2);
    for (const Member& m : all_members()) {
      // These sizes include images smaller than the filters, where clamping supplies most of the
      // input. At size 1 the ratios other than 1:1 give a destination size of 0, and run and model
      // then both return no samples.
      for (unsigned w = 1; w <= 20; ++w) {
        for (unsigned h : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 13u}) {
          // The seed differs for each size, as h stays below 100.
          const Image image = random_image(m.in_bits, w, h, w * 100 + h);
          SharedPtr<ImageScaler> s = make(m, w, h);
          const Output got = run(*s, image, m.out_bits);
          const Output want = model(m, image);
          ASSERT_EQ(got.samples, want.samples)
              << label(m) << " " << w << "x" << h << " avx2 " << avx2;
          ASSERT_EQ(got.phases, want.phases) << label(m) << " " << w << "x" << h;
        }
      }
    }
  }
  image_simd::AllowAvx2(true);
}

TEST(ImageScaler, VectorBulkMatchesTheReferenceOnLongLines) {
  for (const bool avx2 : {true, false}) {
    image_simd::AllowAvx2(avx2);
    for (const Member& m : all_members()) {
      // Widths 64 to 68 leave 0 to 4 pixels over after a multiple of 64, so the hand-over from
      // vector blocks to the rest of the line is tried at several offsets.
      for (unsigned w : {37u, 64u, 65u, 66u, 67u, 68u, 101u, 250u}) {
        const Image image = random_image(m.in_bits, w, 9, w);
        SharedPtr<ImageScaler> s = make(m, w, 9);
        ASSERT_EQ(run(*s, image, m.out_bits).samples, model(m, image).samples)
            << label(m) << " width " << w;
      }
    }
  }
  image_simd::AllowAvx2(true);
}

TEST(ImageScaler, ConstantImagesStayConstant) {
  for (const Member& m : all_members()) {
    for (unsigned w : {1u, 2u, 3u, 5u, 16u, 17u, 31u, 40u}) {
      for (unsigned h : {1u, 2u, 3u, 6u, 11u, 24u}) {
        // The four channels hold 55, 10, 200 and 127, all different, so swapped channels would be
        // noticed. 8-bit images use 200.
        const unsigned pixel = m.in_bits == 32 ? 0x7FC80A37u : 0xC8u;
        const Image image = make_image(m.in_bits, w, h, [&](unsigned, unsigned) { return pixel; });
        SharedPtr<ImageScaler> s = make(m, w, h);
        const Output out = run(*s, image, m.out_bits);
        for (unsigned y = 0; y < out.height; ++y)
          for (unsigned x = 0; x < out.width; ++x)
            for (unsigned c = 0; c < out.channels; ++c) {
              const unsigned v = image.Channel(0, 0, c);
              // Equality is exact: the filter weights must sum to one in fixed point. A value of
              // 200 gives 51200 in 16 bits and 200 in 8 bits.
              ASSERT_EQ(out.At(x, y, c), m.out_bits == 16 ? v * 256 : v)
                  << label(m) << " " << w << "x" << h << " at " << x << "," << y;
            }
      }
    }
  }
}

// A vertical kernel equals the horizontal kernel of the same index (up to the rounding of the
// vertical operations): scaling rows that vary only downwards matches scaling the transposed
// image, at every phase.
TEST(ImageScaler, VerticalFiltersFollowTheHorizontalKernels) {
  std::mt19937 random(7);
  std::vector<unsigned> f(60);
  for (unsigned& v : f) v = random() & 255;
  // Both images carry the same 60 values, one down the rows and one across the columns. Column 5
  // of the first result can therefore be held against row 5 of the second.
  const Image down = make_image(8, 60, 60, [&](unsigned, unsigned y) { return f[y]; });
  const Image across = make_image(8, 60, 60, [&](unsigned x, unsigned) { return f[x]; });
  for (const Member& m : all_members()) {
    // Only 16-bit output keeps the fraction that an 8-bit result would cut off. These members also
    // take 8-bit input, which the two images have.
    if (m.out_bits != 16) continue;
    SharedPtr<ImageScaler> a = make(m, 60, 60);
    SharedPtr<ImageScaler> b = make(m, 60, 60);
    const Output vertical = run(*a, down, 16);
    const Output horizontal = run(*b, across, 16);
    // The sharp 2:1 and 1:1 stages give pixel 0 a kernel of its own; their line 0 does not.
    const unsigned start = (m.hform == eH21 || m.hform == eH11l) ? 1 : 0;
    // The tolerance of 6 is in 16-bit units, where one 8-bit step is 256.
    for (unsigned i = start; i < vertical.height; ++i)
      EXPECT_NEAR(double(vertical.At(5, i)), double(horizontal.At(i, 5)), 6.0)
          << label(m) << " index " << i;
  }
}

TEST(ImageScaler, SharpHalvingEdgeFacts) {
  // Lines all begin 0, 200, 200, ...: pixel 0 is the mean of the first two.
  const Image image = make_image(8, 8, 6, [](unsigned x, unsigned) { return x == 0 ? 0u : 200u; });
  SharedPtr<ImageScaler> s16 =
      ImageScaler::CreateImageScaler(ImageScaler::eScale2to1, 8, 16, false);
  s16->SetSourceImageSize(8, 6);
  // The mean of 0 and 200 is 100, and 100 x 256 = 25600.
  EXPECT_EQ(run(*s16, image, 16).At(0, 0), 25600u);
  SharedPtr<ImageScaler> s8 = ImageScaler::CreateImageScaler(ImageScaler::eScale2to1, 8, 8, false);
  s8->SetSourceImageSize(8, 6);
  EXPECT_EQ(run(*s8, image, 8).At(0, 0), 100u);

  // Line 0 is the (1, 3, 3, 1) kernel over lines 0, 0, 1, 2: 8 x 4 rounds through the averages.
  const Image rows = make_image(8, 4, 4, [](unsigned, unsigned y) { return y == 0 ? 0u : 160u; });
  s16->SetSourceImageSize(4, 4);
  EXPECT_EQ(run(*s16, rows, 16).At(1, 0), 160u * 256u / 2u);

  // 8 -> 16 bits hands out 256 x the result.
  const Image white = make_image(8, 9, 9, [](unsigned, unsigned) { return 255u; });
  s16->SetSourceImageSize(9, 9);
  // White is 255 x 256 = 65280 and not 65535, as the low byte is not filled.
  EXPECT_EQ(run(*s16, white, 16).At(3, 3), 65280u);

  // The 1:1 smoothing keeps pixel 0 and gives line 0 (3 x line 0 + line 1) / 4.
  const Image ramp = make_image(
      8, 5, 5, [](unsigned x, unsigned y) { return x == 0 ? 40u + 100u * (y == 1) : 0u; });
  SharedPtr<ImageScaler> one = ImageScaler::CreateImageScaler(ImageScaler::eScale1to1, 8, 16, true);
  one->SetSourceImageSize(5, 5);
  const Output o = run(*one, ramp, 16);
  EXPECT_EQ(o.At(0, 0), (3u * 40u + 140u) * 256u / 4u);
}

TEST(ImageScaler, HalvingNeedsOneNullPutForEvenHeightsOnly) {
  for (unsigned h = 2; h <= 12; ++h) {
    SharedPtr<ImageScaler> s =
        ImageScaler::CreateImageScaler(ImageScaler::eScale2to1, 32, 32, false);
    s->SetSourceImageSize(6, h);
    const Output out = run(*s, random_image(32, 6, h, h), 32);
    // Destination line m needs 3 + 2 x m source lines. For height 6 the last line is m = 2 and
    // needs 7, one more than there are; for height 7 it is also m = 2, and the 7 lines suffice.
    EXPECT_EQ(out.null_puts, h % 2 == 0 ? 1u : 0u) << "height " << h;
  }
}

TEST(ImageScaler, ResetRestartsTheImageAndItsPhases) {
  // Each row belongs to the factor at the same index below, with the smooth form at odd indexes.
  // For sharp 4:3, K is 8: the lines form after 3, 4 and 6 puts, at 9 - 8 = 1, 12 - 8 - 4 = 0 and
  // 18 - 8 - 8 = 2.
  const std::vector<int> cycles[] = {
      {1, 0, 1, 0, 1, 0}, {0, 1, 0, 1, 0, 1}, {1, 0, 2, 1, 0, 2}, {0, 2, 1, 0, 2, 1}};
  const ImageScaler::ImageScaleFactor factors[] = {ImageScaler::eScale3to2, ImageScaler::eScale3to2,
                                                   ImageScaler::eScale4to3,
                                                   ImageScaler::eScale4to3};
  for (int i = 0; i < 4; ++i) {
    SharedPtr<ImageScaler> fresh = ImageScaler::CreateImageScaler(factors[i], 32, 32, i % 2 == 1);
    SharedPtr<ImageScaler> reused = ImageScaler::CreateImageScaler(factors[i], 32, 32, i % 2 == 1);
    fresh->SetSourceImageSize(24, 24);
    reused->SetSourceImageSize(24, 24);
    const Image first = random_image(32, 24, 24, 1);
    const Image second = random_image(32, 24, 24, 2);
    // An image abandoned halfway, then a whole one.
    reused->Reset();
    // Seven puts and one take leave old lines in the ring and both counters mid-image. The Reset
    // inside run has to drop all of it, or the samples would differ from those of the fresh
    // scaler.
    for (unsigned y = 0; y < 7; ++y) reused->PutSourceImageLine(first.Row(y));
    reused->GetDestinationImageLine(std::vector<unsigned>(24).data());
    const Output a = run(*reused, second, 32);
    const Output b = run(*fresh, second, 32);
    EXPECT_EQ(a.samples, b.samples) << i;
    // Guards the iterator range below, which reads six phases.
    ASSERT_GE(a.phases.size(), 6u);
    EXPECT_EQ(std::vector<int>(a.phases.begin(), a.phases.begin() + 6), cycles[i]) << i;
  }
}

TEST(ImageScaler, RingMemoryFollowsTheDestinationSize) {
  SharedPtr<ImageScaler> s = ImageScaler::CreateImageScaler(ImageScaler::eScale2to1, 8, 8, false);
  s->SetSourceImageSize(16, 16);
  // Setting the size reserves nothing; the ring appears with the first source line.
  EXPECT_EQ(s->GetResultsLine(), nullptr);
  // Taking without ring memory writes nothing but counts the line.
  std::vector<unsigned char> line(8, 0xAB);
  s->GetDestinationImageLine(line.data());
  EXPECT_EQ(line, std::vector<unsigned char>(8, 0xAB));
  // With ring 4 and den 1 the position starts at -3, and one taken line moves it down by 2, with
  // no put to raise it.
  EXPECT_EQ(s->GetDestinationLinePosition(), -3 - 2);
  s->Reset();
  s->PutSourceImageLine(std::vector<unsigned char>(16, 9).data());
  unsigned short* ring = s->GetResultsLine();
  ASSERT_NE(ring, nullptr);
  s->SetSourceImageSize(17, 17);  // same destination size: the ring stays
  EXPECT_EQ(s->GetResultsLine(), ring);
  // 17 / 2 is still 8, but 18 / 2 = 9 changes the destination width, so the old ring is given up
  // and the next put would need a new one.
  s->SetSourceImageSize(18, 18);
  EXPECT_EQ(s->GetResultsLine(), nullptr);
  // Each byte moves into a 16-bit lane of its own, in the same order and with zeros above it.
  EXPECT_EQ(ImageScaler::ExpandPixel(0x80FF017Fu), 0x0080'00FF'0001'007Ful);
}

// A destination size set directly, apart from the source size, only widens the clamping.
TEST(ImageScaler, DestinationSetApartFromTheSourceNeverReadsPastIt) {
  for (const Member& m : all_members()) {
    SharedPtr<ImageScaler> s = make(m, 6, 6);
    // Asks for more pixels and lines than six by six source pixels can supply, so reads beyond the
    // source have to repeat its edge. run supplies null lines until all seven destination lines
    // are out.
    s->SetDestinationImageSize(40, 7);
    const Image image = random_image(m.in_bits, 6, 6, 9);
    const Output out = run(*s, image, m.out_bits);
    EXPECT_EQ(out.samples.size(), size_t(40) * 7 * (m.in_bits == 32 ? 4 : 1)) << label(m);

    // No source pixels at all: black lines, nothing read.
    SharedPtr<ImageScaler> empty = make(m, 0, 0);
    empty->SetDestinationImageSize(3, 2);
    // Two rows without a single pixel: the scaler still receives two line pointers, but there is
    // nothing behind them to read.
    Image none = make_image(m.in_bits, 0, 2, [](unsigned, unsigned) { return 0u; });
    const Output black = run(*empty, none, m.out_bits);
    EXPECT_EQ(black.samples, std::vector<unsigned>(black.samples.size(), 0u)) << label(m);
  }
}

TEST(ScaleKernels, VectorFormsMatchTheReferenceBitForBit) {
  std::mt19937 random(3);
  std::vector<std::vector<unsigned short>> lines(6, std::vector<unsigned short>(80));
  for (auto& l : lines)
    for (auto& v : l) v = static_cast<unsigned short>(random());
  const unsigned short* ptrs[6];
  for (int i = 0; i < 6; ++i) ptrs[i] = lines[size_t(i)].data();
  const VerticalFilter filters[] = {eV21, eV21l, eV32, eV32l, eV43, eV43l, eV11l};
  std::vector<unsigned short> samples(80);
  for (auto& v : samples) v = static_cast<unsigned short>(random());
  // The high byte is 0x80 and the low byte is as large as it can be, so a conversion that rounds
  // would give 0x81. The check on got[0] below tells the two apart.
  samples[0] = 0x80FF;
  for (const bool avx2 : {true, false}) {
    image_simd::AllowAvx2(avx2);
    for (VerticalFilter f : filters) {
      for (unsigned count : {8u, 24u, 40u, 72u}) {  // whole and half 16-sample registers
        // Goes beyond the phases 0 to 2 seen in the 3:2 and 4:3 cycles above, so the forms have to
        // agree on other values as well.
        for (int phase = -2; phase <= 3; ++phase) {
          // Both buffers start with the same filler and are compared over all 80 samples, so a
          // write past count by one form shows up.
          std::vector<unsigned short> want(80, 0xEEEE), got(80, 0xEEEE);
          filter_vertical_reference(f, want.data(), ptrs, count, phase);
          filter_vertical(f, got.data(), ptrs, count, phase);
          EXPECT_EQ(got, want) << "filter " << f << " count " << count << " phase " << phase
                               << " avx2 " << avx2;
        }
      }
    }
    // Runs through every remainder of the vector blocks, including no samples at all. The buffers
    // have 71 bytes, which leaves at least one filler byte behind the longest run.
    for (unsigned count = 0; count <= 70; ++count) {
      std::vector<unsigned char> want(71, 0xEE), got(71, 0xEE);
      convert_16_8_reference(want.data(), samples.data(), count);
      convert_16_8(got.data(), samples.data(), count);
      EXPECT_EQ(got, want) << "count " << count << " avx2 "
                           << avx2;  // also: nothing written past count
      if (count > 0) {
        EXPECT_EQ(got[0], 0x80);
      }
    }
  }
  image_simd::AllowAvx2(true);
}

}  // namespace
