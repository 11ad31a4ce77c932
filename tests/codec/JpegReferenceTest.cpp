// The JPEG decoder against libjpeg-turbo: files written by libjpeg-turbo at test time and decoded
// by it and by us. The tolerance gate compares with its fast integer transform (luma at least
// 40 dB); the accurate transform is reported beside it. Chroma upsampling filters legitimately
// differ between decoders, so RGB is gated only where chroma is not sub-sampled.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "JpegTestSupport.h"

namespace {

using namespace jpeg_test;

struct Variant {
  const char* name;
  int flags;
  const char* restart;  // TJ_RESTART: "1B" every MCU, "2" every two MCU rows
  bool optimize;
};

const Variant kVariants[] = {
    {"baseline", 0, nullptr, false},
    {"progressive", TJFLAG_PROGRESSIVE, nullptr, false},
    {"restart every MCU", 0, "1B", false},
    {"restart every 2 rows, optimised tables", 0, "2", true},
};

struct Matrix {
  int w, h;
  std::vector<int> qualities;
  std::vector<int> variants;
};

const Matrix kMatrix[] = {
    {1, 1, {10, 100}, {0, 1}},  {17, 13, {10, 50, 90, 100}, {0, 1, 2, 3}},
    {641, 479, {10, 100}, {0}}, {641, 479, {75}, {1}},
    {641, 479, {50}, {3}},
};

struct Sampling {
  const char* name;
  int tj;
  const char* format;
  // Lowest figures reached over the matrix, in dB, rounded down to 0.01 dB.
  double luma_fast;  // against the fast integer transform: the gate (at least 40)
  double rgb_fast;   // gated for 4:4:4 and grey only
  double luma_accurate;
};

void PrintTo(const Sampling& s, std::ostream* os) { *os << s.name; }

class JpegReference : public testing::TestWithParam<Sampling> {};

TEST_P(JpegReference, MatchesLibjpegTurbo) {
  const Sampling& smp = GetParam();
  CodecTestFiles files;
  double luma_fast = 99, rgb_fast = 99, luma_acc = 99, rgb_acc = 99;
  for (const Matrix& m : kMatrix) {
    const Rgb src = Synthetic(m.w, m.h, unsigned(m.w));
    for (int q : m.qualities)
      for (int v : m.variants) {
        const Variant& var = kVariants[v];
        const std::string jpeg = Encode(src, smp.tj, q, var.flags, var.restart, var.optimize);
        ASSERT_FALSE(jpeg.empty());
        const Decoded ours = OurDecode(files.Write("ref.jpg", jpeg));
        const std::string what = std::string(smp.name) + " " + var.name + " " +
                                 std::to_string(m.w) + "x" + std::to_string(m.h) + " q" +
                                 std::to_string(q);
        ASSERT_EQ(ours.open, 0) << what;
        ASSERT_EQ(ours.line, 0) << what;
        EXPECT_EQ(ours.format, smp.format) << what;
        const Rgb fast = RefDecode(jpeg, TJFLAG_FASTDCT),
                  accurate = RefDecode(jpeg, TJFLAG_ACCURATEDCT);
        const double lf = Psnr(ours.img, fast, true), rf = Psnr(ours.img, fast, false);
        EXPECT_GE(lf, smp.luma_fast) << what;
        luma_fast = std::min(luma_fast, lf);
        rgb_fast = std::min(rgb_fast, rf);
        luma_acc = std::min(luma_acc, Psnr(ours.img, accurate, true));
        rgb_acc = std::min(rgb_acc, Psnr(ours.img, accurate, false));
      }
  }
  std::printf("%s against fast: luma %.3f RGB %.3f dB; against accurate: luma %.3f RGB %.3f dB\n",
              smp.name, luma_fast, rgb_fast, luma_acc, rgb_acc);
  EXPECT_GE(smp.luma_fast, 40.0);
  EXPECT_GE(luma_acc, smp.luma_accurate);
  if (smp.rgb_fast > 0) {
    EXPECT_GE(rgb_fast, smp.rgb_fast);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Samplings, JpegReference,
    testing::Values(Sampling{"Yuv444", TJSAMP_444, "JPEG(444)", 41.19, 37.19, 56.00},
                    Sampling{"Yuv422", TJSAMP_422, "JPEG(422)", 41.21, 0, 53.19},
                    Sampling{"Yuv440", TJSAMP_440, "JPEG(440)", 41.17, 0, 53.24},
                    Sampling{"Yuv420", TJSAMP_420, "JPEG(420)", 41.15, 0, 52.50},
                    Sampling{"Grey", TJSAMP_GRAY, "JPEG(gray)", 41.30, 41.30, 60.27}),
    [](const testing::TestParamInfo<Sampling>& info) { return std::string(info.param.name); });

TEST(JpegReferenceRgb, ComponentsWithTheirOwnTablesAreRgb) {
  // cjpeg writes an RGB file whose components use quantisation tables 0, 1 and 2; libjpeg-turbo
  // decodes it as RGB, and so do we.
  CodecTestFiles files;
  const Rgb src = Synthetic(57, 31);
  std::string ppm = "P6\n57 31\n255\n";
  ppm.append(src.px.begin(), src.px.end());
  const std::string in = files.Write("rgb.ppm", ppm), out = files.Path("rgb.jpg"),
                    tables = files.Path("q.txt");
  std::string q;
  for (int t = 0; t < 3; ++t)
    for (int i = 0; i < 64; ++i) q += std::to_string(2 + t + i / 4) + (i % 8 == 7 ? "\n" : " ");
  files.Write("q.txt", q);
  const std::string cmd =
      "cjpeg -rgb -qtables " + tables + " -qslots 0,1,2 -outfile " + out + " " + in;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string jpeg = CodecTestFiles::Read(out);
  const Decoded ours = OurDecode(out);
  ASSERT_EQ(ours.open, 0);
  EXPECT_EQ(ours.format, "JPEG(rgb)");
  const double fast = Psnr(ours.img, RefDecode(jpeg, TJFLAG_FASTDCT), false);
  const double accurate = Psnr(ours.img, RefDecode(jpeg, TJFLAG_ACCURATEDCT), false);
  std::printf("RGB file: against fast %.3f dB, against accurate %.3f dB\n", fast, accurate);
  EXPECT_GE(fast, 49.84);
  EXPECT_GE(accurate, 61.59);
}

}  // namespace
