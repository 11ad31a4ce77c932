// The JPEG decoder against libjpeg-turbo: files written by libjpeg-turbo at test time and decoded
// by it and by us. The tolerance gate compares with its fast integer transform (luma at least
// 40 dB); the accurate transform is reported beside it. Chroma upsampling filters legitimately
// differ between decoders, so RGB is gated only where chroma is not sub-sampled.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <string>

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

namespace {

using namespace jpeg_test;

// Sampling factors with a common divisor code the layout of the divided factors in groups of MCUs
// (every component 1x2: two 4:4:4 MCUs down). The encoder codes the same blocks either way, so the
// grouped file must decode to exactly the pixels of the plain one, at sizes whose last group
// reaches past the image across, down, or both; baseline with and without restarts, progressive.
// (No height of 2 mod 4: libjpeg's encoder then pads the chroma of a 1x4 group's last rows
// otherwise than a 1x2 MCU's, and the files differ.)
TEST(JpegSampling, GroupedFactorsDecodeAsTheirLayout) {
  const struct {
    const char* grouped;
    const char* plain;
    const char* format;
  } sets[] = {
      {"1x2,1x2,1x2", "1x1,1x1,1x1", "JPEG(444)"},  // ffmpeg's yuvj444p
      {"2x1,2x1,2x1", "1x1,1x1,1x1", "JPEG(444)"}, {"3x1,3x1,3x1", "1x1,1x1,1x1", "JPEG(444)"},
      {"2x2,1x2,1x2", "2x1,1x1,1x1", "JPEG(422)"},  // ffmpeg's yuvj422p
      {"4x1,2x1,2x1", "2x1,1x1,1x1", "JPEG(422)"}, {"2x2,2x1,2x1", "1x2,1x1,1x1", "JPEG(440)"},
      {"1x4,1x2,1x2", "1x2,1x1,1x1", "JPEG(440)"},
  };
  const char* variants[] = {"", "-restart 1B", "-progressive"};
  const int sizes[][2] = {{37, 21}, {16, 16}, {1, 1}, {71, 45}};
  CodecTestFiles files;
  for (const auto& set : sets)
    for (const char* variant : variants)
      for (const auto& size : sizes) {
        const Rgb src = Synthetic(size[0], size[1], unsigned(size[0]));
        const std::string what = std::string(set.grouped) + " " + variant + " " +
                                 std::to_string(size[0]) + "x" + std::to_string(size[1]);
        const std::string options = std::string("-quality 90 ") + variant + " -sample ";
        const std::string grouped = Cjpeg(files, src, options + set.grouped),
                          plain = Cjpeg(files, src, options + set.plain);
        ASSERT_FALSE(grouped.empty() || plain.empty()) << what;
        const Decoded a = OurDecode(files.Write("grouped.jpg", grouped)),
                      b = OurDecode(files.Write("plain.jpg", plain));
        ASSERT_EQ(a.open, 0) << what;
        ASSERT_EQ(a.line, 0) << what;
        ASSERT_EQ(b.open, 0) << what;
        EXPECT_EQ(a.format, set.format) << what;
        EXPECT_EQ(b.format, set.format) << what;
        EXPECT_TRUE(a.img.px == b.img.px) << what;
      }
}

// Files as ffmpeg's and ImageMagick's encoders write them (tests/data/codec, make-jpeg-fixtures.sh)
// against libjpeg-turbo's decode (its fast transform), gated as above for luma and, where chroma is
// not sub-sampled, RGB. The colour difference is gated per layout at the lowest figure reached,
// rounded down: libjpeg-turbo doubles chroma with a triangle filter and repeats 4:1:1 chroma four
// times, where we double with a 5-tap filter and quadruple linearly, so at the picture's sharp
// colour edges the two differ by more the fewer chroma samples there are.
TEST(JpegToolFixtures, MatchLibjpegTurbo) {
  const std::map<std::string, double> chroma_gate = {{"JPEG(444)", 49.0}, {"JPEG(gray)", 99.0},
                                                     {"JPEG(422)", 30.8}, {"JPEG(440)", 31.7},
                                                     {"JPEG(420)", 28.6}, {"JPEG(411)", 24.6}};
  const std::string dir = CAMSOLV_TEST_DATA "/codec/";
  std::ifstream list(dir + "jpeg-fixtures.txt");
  std::string file, format;
  int count = 0;
  CodecTestFiles files;
  while (list >> file >> format) {
    SCOPED_TRACE(file);
    ++count;
    const Decoded ours = OurDecode(dir + file);
    ASSERT_EQ(ours.open, 0);
    ASSERT_EQ(ours.line, 0);
    EXPECT_EQ(ours.format, format);
    const Rgb ref = Djpeg(files, dir + file);
    const double luma = Psnr(ours.img, ref, true), rgb = Psnr(ours.img, ref, false),
                 chroma = PsnrChroma(ours.img, ref);
    std::printf("%-24s luma %.2f RGB %.2f chroma %.2f dB\n", file.c_str(), luma, rgb, chroma);
    EXPECT_GE(luma, 40.0);
    if (format == "JPEG(444)" || format == "JPEG(gray)") {
      EXPECT_GE(rgb, 37.0);
    }
    ASSERT_EQ(chroma_gate.count(format), 1u);
    EXPECT_GE(chroma, chroma_gate.at(format));
  }
  EXPECT_EQ(count, 15);
}

}  // namespace
