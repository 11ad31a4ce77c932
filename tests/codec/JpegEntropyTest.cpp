#include "codec/JpegEntropy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>

#include "JpegTestSupport.h"
#include "codec/JpegTables.h"

namespace {

using namespace jpeg_test;

const JpegBuilder::Table& DcTable() {
  static const JpegBuilder::Table t = JpegBuilder::MakeTable(def_huff0_dc_bits, def_huff0_dc_idx);
  return t;
}

// A progressive-style AC table: 16 symbols of 4 bits (EOB, EOB2, EOB4 and the run/size pairs used).
const JpegBuilder::Table& AcTable() {
  static const unsigned char bits[16] = {0, 0, 0, 16};
  static const unsigned char values[16] = {0x00, 0x10, 0x20, 0x01, 0x02, 0x03, 0x11, 0x12,
                                           0x13, 0x21, 0x22, 0x31, 0x41, 0xF0, 0xF1, 0x04};
  static const JpegBuilder::Table t = JpegBuilder::MakeTable(bits, values);
  return t;
}

struct Coef {
  int block, k, value;
};

// Tables and frame of a 24x8 grey file (three blocks): SOF0 or SOF2.
JpegBuilder Grey24x8(unsigned sof) {
  JpegBuilder b;
  b.Dqt(0, 2);
  b.Sof(sof, 24, 8, {{1, 0x11, 0}});
  b.Dht(0, 0, DcTable());
  b.Dht(1, 0, AcTable());
  return b;
}

// A 24x8 grey baseline file with the given DC values and AC coefficients.
std::string Baseline(const int dc[3], const std::vector<Coef>& coefs) {
  JpegBuilder b = Grey24x8(0xC0);
  b.Sos({{1, 0, 0}});
  int pred = 0;
  for (int blk = 0; blk < 3; ++blk) {
    b.Dc(DcTable(), dc[blk] - pred);
    pred = dc[blk];
    int k = 0;
    for (const Coef& c : coefs)
      if (c.block == blk) {
        b.Ac(AcTable(), unsigned(c.k - k - 1), c.value);
        k = c.k;
      }
    b.Eob(AcTable());
  }
  b.Eoi();
  return b.Bytes();
}

TEST(JpegEntropy, EndOfBandRunRefinesEveryBlockItSpans) {
  // Progressive: DC, then band 1..5 at Al = 1 (block 0: +3 at 1, block 1: -2 at 2, block 2: none),
  // then one refinement scan (Ah 1, Al 0) that is a single EOB run over all three blocks: its
  // correction bits refine block 0 to 7 and block 1 to -5. Equal to the baseline file with those.
  const int dc[3] = {10, -20, 5};
  JpegBuilder b = Grey24x8(0xC2);
  b.Sos({{1, 0, 0}}, 0, 0, 0, 0);
  for (int blk = 0, pred = 0; blk < 3; ++blk) {
    b.Dc(DcTable(), dc[blk] - pred);
    pred = dc[blk];
  }
  b.Sos({{1, 0, 0}}, 1, 5, 0, 1);
  b.Ac(AcTable(), 0, 3);
  b.Eob(AcTable());
  b.Ac(AcTable(), 1, -2);
  b.Eob(AcTable());
  b.Eob(AcTable());
  b.Sos({{1, 0, 0}}, 1, 5, 1, 0);
  b.Symbol(AcTable(), 0x10);  // EOB run of 2 + 1 = 3 blocks
  b.Bits(1, 1);
  b.Bits(1, 1);  // block 0, position 1: 3 -> 7
  b.Bits(1, 1);  // block 1, position 2: -2 -> -5
  b.Eoi();
  CodecTestFiles files;
  const Decoded prog = OurDecode(files.Write("p.jpg", b.Bytes()));
  const Decoded base = OurDecode(files.Write("b.jpg", Baseline(dc, {{0, 1, 7}, {1, 2, -5}})));
  ASSERT_EQ(prog.open, 0);
  ASSERT_EQ(base.open, 0);
  EXPECT_EQ(prog.img.px, base.img.px);
  const Decoded unrefined = OurDecode(files.Write("u.jpg", Baseline(dc, {{0, 1, 6}, {1, 2, -4}})));
  EXPECT_NE(prog.img.px, unrefined.img.px);
}

TEST(JpegEntropy, BaselineRunPastTheBlockEndsIt) {
  // Runs of 16 (symbol 0xF1) reach 16, 32, 48; the fourth would pass 63 and ends the block, which
  // then equals the block without it.
  const int dc[3] = {1, 2, 3};
  JpegBuilder b = Grey24x8(0xC0);
  b.Sos({{1, 0, 0}});
  b.Dc(DcTable(), 1);
  for (int i = 0; i < 4; ++i) b.Ac(AcTable(), 15, 1);
  b.Eob(AcTable());  // read as the next block's DC by a decoder that did not stop at the run
  b.Dc(DcTable(), 1);
  b.Eob(AcTable());
  b.Dc(DcTable(), 1);
  b.Eob(AcTable());
  b.Eoi();
  CodecTestFiles files;
  const Decoded d = OurDecode(files.Write("r.jpg", b.Bytes()));
  ASSERT_EQ(d.open, 0);
  EXPECT_EQ(d.line, 0);
  const Decoded three =
      OurDecode(files.Write("t.jpg", Baseline(dc, {{0, 16, 1}, {0, 32, 1}, {0, 48, 1}})));
  // The first block matches the one with three coefficients (the rest of the stream is misread).
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(d.img.px[size_t(y * 24 + x) * 3], three.img.px[size_t(y * 24 + x) * 3])
          << x << "," << y;
}

// Byte ranges of the entropy-coded data of each scan: from the end of the SOS segment to the
// marker that ends the scan (restart markers and stuffed zeros belong to the data).
std::vector<std::pair<size_t, size_t>> ScanData(const std::string& j) {
  std::vector<std::pair<size_t, size_t>> scans;
  size_t i = 2;
  while (i + 4 <= j.size() && uint8_t(j[i]) == 0xFF && uint8_t(j[i + 1]) != 0xD9) {
    const unsigned marker = uint8_t(j[i + 1]);
    i += 2 + (size_t(uint8_t(j[i + 2])) << 8 | uint8_t(j[i + 3]));
    if (marker != 0xDA) continue;
    const size_t start = i;
    while (i + 1 < j.size() &&
           !(uint8_t(j[i]) == 0xFF && j[i + 1] != 0 && (uint8_t(j[i + 1]) & 0xF8) != 0xD0))
      ++i;
    scans.emplace_back(start, i);
  }
  return scans;
}

TEST(JpegEntropy, FileCutInsideAScanFails) {
  // A cut inside the scan data fails within a few MCUs instead of decoding zeros into garbage
  // stripes: baseline files (with and without restart markers) deliver the lines before the cut
  // and then fail; progressive files fail at the open. Losing only the EOI marker is harmless, and
  // a progressive file may end right after a complete scan.
  CodecTestFiles files;
  const Rgb src = Synthetic(64, 48);
  const struct {
    int flags;
    const char* restart;
    const char* what;
  } kinds[] = {{0, nullptr, "baseline"},
               {0, "1B", "baseline with restarts"},
               {TJFLAG_PROGRESSIVE, nullptr, "progressive"}};
  for (const auto& kind : kinds)
    for (int samp : {TJSAMP_420, TJSAMP_444}) {
      const std::string j = Encode(src, samp, 90, kind.flags, kind.restart);
      const Decoded full = OurDecode(files.Write("full.jpg", j));
      ASSERT_EQ(full.open, 0);
      ASSERT_EQ(full.line, 0);
      const std::string what = std::string(kind.what) + (samp == TJSAMP_420 ? " 4:2:0" : " 4:4:4");
      for (size_t lost : {1, 2}) {
        const Decoded d = OurDecode(files.Write("noeoi.jpg", j.substr(0, j.size() - lost)));
        EXPECT_EQ(d.line, 0) << what << " without EOI";
        EXPECT_EQ(d.img.px, full.img.px) << what << " without EOI";
      }
      const auto scans = ScanData(j);
      ASSERT_EQ(scans.size() > 1, kind.flags != 0) << what;
      if (kind.flags) {
        for (size_t k = 0; k < scans.size(); ++k) {
          const size_t cut = (scans[k].first + scans[k].second) / 2;
          testing::internal::CaptureStderr();
          const Decoded d = OurDecode(files.Write("cut.jpg", j.substr(0, cut)));
          testing::internal::GetCapturedStderr();
          EXPECT_LT(d.open, 0) << what << " scan " << k << " cut at " << cut;
          const Decoded whole = OurDecode(files.Write("ends.jpg", j.substr(0, scans[k].second)));
          EXPECT_EQ(whole.open, 0) << what << " ends after scan " << k;
          EXPECT_EQ(whole.line, 0) << what << " ends after scan " << k;
        }
        continue;
      }
      // Cut right after the scan header: no MCU is data (the decoder once addressed the blocks of
      // such an MCU past the first block's array, which clang's bounds check reports).
      testing::internal::CaptureStderr();
      const Decoded none = OurDecode(files.Write("sos.jpg", j.substr(0, scans[0].first)));
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(none.open, 0) << what;
      EXPECT_EQ(none.line, kImgErrLine) << what;
      EXPECT_EQ(none.lines_ok, 0) << what;
      const int mcu_rows = samp == TJSAMP_420 ? 16 : 8;
      for (int part = 1; part < 8; ++part) {
        const size_t cut = scans[0].first + (scans[0].second - scans[0].first) * size_t(part) / 8;
        // The stream buffer keeps what it held before the open: if the decoder read past the data,
        // the bytes found there would show in the pixels.
        const std::string path = files.Write("cut.jpg", j.substr(0, cut));
        testing::internal::CaptureStderr();
        const Decoded d = OurDecode(path, 0x00), other = OurDecode(path, 0xA5);
        testing::internal::GetCapturedStderr();
        const std::string at = what + " cut at " + std::to_string(cut);
        ASSERT_EQ(d.open, 0) << at;
        EXPECT_EQ(d.line, kImgErrLine) << at;
        EXPECT_EQ(d.lines_ok, other.lines_ok) << at;
        EXPECT_EQ(d.img.px, other.img.px) << at;
        // Every line delivered is the image's own, but for those of the MCU row holding the cut
        // when the zeros decoded after it filled only its last MCU.
        const size_t good = size_t(std::max(0, d.lines_ok - mcu_rows)) * 64 * 3;
        EXPECT_TRUE(
            std::equal(d.img.px.begin(), d.img.px.begin() + long(good), full.img.px.begin()))
            << at;
        EXPECT_GE(d.lines_ok, (part - 1) * 48 / 8 - mcu_rows) << at;
      }
    }
}

TEST(JpegEntropy, DamagedScanDataNeverReadsOutOfBounds) {
  // Random bytes over the scan data (markers and fill bytes among them): any result but a crash.
  CodecTestFiles files;
  const Rgb src = Synthetic(40, 24);
  std::mt19937 rng(17);
  for (int flags : {0, TJFLAG_PROGRESSIVE}) {
    const std::string j = Encode(src, TJSAMP_420, 95, flags, flags ? nullptr : "1B");
    const size_t header = FindSeg(j, 0xDA).pos + FindSeg(j, 0xDA).size;
    for (int trial = 0; trial < 24; ++trial) {
      std::string f = j;
      std::uniform_int_distribution<size_t> at(header, f.size() - 1);
      const int hits = 1 + trial % 8;
      for (int i = 0; i < hits; ++i) f[at(rng)] = char(trial % 3 == 0 ? 0xFF : rng() & 0xFF);
      testing::internal::CaptureStderr();
      const Decoded d = OurDecode(files.Write("d.jpg", f));
      testing::internal::GetCapturedStderr();
      EXPECT_LE(d.open, 0);
      EXPECT_TRUE(d.line == 0 || d.line == kImgErrLine);
    }
  }
}

TEST(JpegEntropy, RestartMarkersAreFoundByCounting) {
  // Restarts after every MCU decode like none, whatever number the markers carry.
  CodecTestFiles files;
  const Rgb src = Synthetic(83, 37);
  for (int samp : {TJSAMP_422, TJSAMP_420}) {
    const Decoded plain = OurDecode(files.Write("n.jpg", Encode(src, samp, 95)));
    std::string rst = Encode(src, samp, 95, 0, "1B");
    ASSERT_NE(FindSeg(rst, 0xDD).size, 0u);
    ASSERT_NE(rst.find(std::string("\xFF\x00", 2)), std::string::npos) << "stuffed bytes occur";
    EXPECT_EQ(OurDecode(files.Write("r.jpg", rst)).img.px, plain.img.px);
    const size_t header = FindSeg(rst, 0xDA).pos + FindSeg(rst, 0xDA).size;
    int markers = 0;
    for (size_t i = header; i + 1 < rst.size(); ++i)
      if (uint8_t(rst[i]) == 0xFF && (uint8_t(rst[i + 1]) & 0xF8) == 0xD0) {
        rst[i + 1] = char(0xD0 + (i % 5));
        ++markers;
      }
    EXPECT_GE(markers, 17);
    EXPECT_EQ(OurDecode(files.Write("w.jpg", rst)).img.px, plain.img.px);
    // Progressive with restarts: the same coefficients, so the same pixels.
    EXPECT_EQ(
        OurDecode(files.Write("p.jpg", Encode(src, samp, 95, TJFLAG_PROGRESSIVE, "1B"))).img.px,
        plain.img.px);
  }
}

TEST(JpegEntropy, ProgressiveDecodesLikeBaseline) {
  // Lossless transcoding to progressive (DC first at Al = 1 with its refinement, AC bands with
  // successive approximation and end-of-band runs) keeps every coefficient: the pixels are
  // identical. Widths and heights that leave half-covered MCUs exercise the luminance-only scans
  // (4:2:2 of width 20: three blocks a row; 4:2:0 of height 20: no lower block row at the end).
  CodecTestFiles files;
  struct Case {
    int samp, w, h;
  };
  const Case cases[] = {{TJSAMP_422, 20, 16},  {TJSAMP_420, 16, 20}, {TJSAMP_420, 20, 20},
                        {TJSAMP_440, 19, 21},  {TJSAMP_444, 13, 9},  {TJSAMP_GRAY, 11, 7},
                        {TJSAMP_420, 257, 131}};
  for (const Case& c : cases) {
    const std::string base = Encode(Synthetic(c.w, c.h, unsigned(c.w)), c.samp, 92);
    const std::string prog = Transform(base, TJXOPT_PROGRESSIVE);
    ASSERT_NE(FindSeg(prog, 0xC2).size, 0u);
    const Decoded a = OurDecode(files.Write("b.jpg", base)),
                  b = OurDecode(files.Write("p.jpg", prog));
    ASSERT_EQ(b.open, 0) << c.w << "x" << c.h;
    EXPECT_EQ(a.img.px, b.img.px) << c.w << "x" << c.h;
  }
}

}  // namespace
