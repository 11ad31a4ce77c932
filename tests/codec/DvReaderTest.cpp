#include "codec/DvReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/CodecTestFiles.h"
#include "codec/DvTables.h"
#include "codec/DvWriter.h"
#include "codec/ImgFormats.h"
#include "codec/ImgIo.h"
#include "codec/ReadImage.h"
#include "codec/YuvImage.h"

namespace {

using namespace dv_test;

std::unique_ptr<Simgfd> new_stream() {
  auto s = std::make_unique<Simgfd>();
  std::memset(s.get(), 0, sizeof(Simgfd));
  return s;
}

std::string as_string(const std::vector<unsigned char>& v) {
  return std::string(v.begin(), v.end());
}

TEST(DvReader, HeaderRecordsOfBothLineSystems) {
  struct Case {
    const char* prefix;
    uint32_t height;
    long mode;
    long flags;
    const char* name;
    uint64_t frame_size;
    uint32_t cwidth, cheight, cstride;
  };
  const Case cases[] = {
      {"paldv:", 576, kYuv420, 0x10, "PAL-DV", 144000, 360, 288, 368},
      {"ntscdv:", 480, kYuv411, 0, "NTSC-DV", 120000, 180, 480, 192},
  };
  CodecTestFiles files;
  const std::string path = files.Write("any.dv", std::string(40, '\0'));
  for (const Case& c : cases) {
    auto s = new_stream();
    ASSERT_EQ(img_open_read(s.get(), (c.prefix + path).c_str()), 0) << c.name;
    EXPECT_EQ(s->width, 720u) << c.name;
    EXPECT_EQ(s->height, c.height) << c.name;
    EXPECT_EQ(s->chroma_mode, c.mode) << c.name;
    EXPECT_EQ(s->stream_flags, c.flags) << c.name;
    EXPECT_STREQ(s->format_name, c.name);
    EXPECT_EQ(s->frame_size, c.frame_size) << c.name;
    EXPECT_EQ(s->frame_size, (c.height == 576 ? 12u : 10u) * kDvSequenceBytes) << c.name;
    EXPECT_EQ(s->first_frame_offset, 0) << c.name;
    EXPECT_EQ(s->orientation, 1) << c.name;
    const YuvImage* image = static_cast<const YuvImage*>(s->codec_state);
    ASSERT_NE(image, nullptr) << c.name;
    EXPECT_EQ(image->plane[0].stride, 720u) << c.name;
    for (int p = 1; p < 3; ++p) {
      EXPECT_EQ(image->plane[p].width, c.cwidth) << c.name;
      EXPECT_EQ(image->plane[p].height, c.cheight) << c.name;
      EXPECT_EQ(image->plane[p].stride, c.cstride) << c.name;
    }
    img_close(s.get());
  }
}

// Every bit pattern starts a code of 2 to 16 bits: the code table leaves no hole.
TEST(DvReader, CodeTableCoversEveryBitPattern) {
  for (uint32_t bits = 0; bits < 0x10000; ++bits) {
    dv::Tblk b = {};
    unsigned char seg[kDvSegmentBytes] = {};
    seg[0] = uint8_t(bits >> 8);
    seg[1] = uint8_t(bits);
    b.scan_pos = dv::zigzag[0];
    b.scan_end = dv::zigzag[0] + 64;
    b.weights = dv::unweight_tab[0];
    b.bit_pos = 0;
    b.bit_end = 16;
    dv::parse_blk(&b, seg);
    // The first code (at most 16 bits) always fits, so it is read whatever it does.
    ASSERT_GT(b.bit_pos, 0u) << "no code starts with " << bits;
  }
}

// Spare bits: an end-of-block code that ends exactly at its area's end lends nothing; one that
// ends earlier lends the bits behind it, within the macroblock (pass 2) and, to macroblocks that
// ran out, across the segment (pass 3).
TEST(DvReader, SpareBitsAreLentInTwoPasses) {
  Segment seg;
  // Macroblock 0: Y0 holds 33 codes and the first bit of a 34th; Y1 ends exactly at its area's
  // end; Y2 ends at once, and behind its end-of-block code stand the rests of Y0's code and, for
  // macroblock 1, the same again.
  seg.Block(0, 0, 0, Repeat(kOnePlus, 33) + "0");
  seg.Block(0, 1, 0, Repeat(kOnePlus, 32) + kEob);
  seg.Block(0, 2, 0, kEob + "100" + kEob + "100" + kEob);
  // Macroblock 1: Y0 as macroblock 0's, every other block exactly full: no spare bit of its own.
  seg.Block(1, 0, 0, Repeat(kOnePlus, 33) + "0");
  for (int k = 1; k < 4; ++k) seg.Block(1, k, 0, Repeat(kOnePlus, 32) + kEob);
  for (int k = 4; k < 6; ++k) seg.Block(1, k, 0, kTwoPlus + Repeat(kOnePlus, 20) + kEob);
  seg.Qno(0, 15);
  seg.Qno(1, 15);

  dv::Tmb mb[5] = {};
  std::vector<unsigned char> bytes = seg.bytes;
  ASSERT_EQ(dv::decode_5mcb(mb, bytes.data(), 0), 0);
  EXPECT_EQ(mb[0].done, 1u);
  EXPECT_EQ(mb[1].done, 0u);  // finished only with bits of macroblock 0
  for (int j = 0; j < 2; ++j) {
    const dv::Tblk& y0 = mb[j].blk[0];
    EXPECT_EQ(y0.scan_pos, nullptr) << "macroblock " << j;
    const uint32_t* w = dv::unweight_tab[15];
    for (int p = 1; p <= 33; ++p) {
      const int i = dv::zigzag[0][p];
      ASSERT_EQ(y0.coef[i], int16_t(w[i] >> 10)) << "macroblock " << j << " position " << p;
    }
    const int last = dv::zigzag[0][34];
    EXPECT_EQ(y0.coef[last], int16_t((2 * w[last]) >> 10)) << "macroblock " << j;
    EXPECT_EQ(y0.coef[dv::zigzag[0][35]], 0) << "macroblock " << j;
  }
  // The exactly full block kept its own coefficients and lent nothing.
  EXPECT_EQ(mb[0].blk[1].scan_end, nullptr);
  EXPECT_EQ(mb[0].blk[1].coef[dv::zigzag[0][32]],
            int16_t(dv::unweight_tab[15][dv::zigzag[0][32]] >> 10));
  EXPECT_EQ(mb[0].blk[1].coef[dv::zigzag[0][33]], 0);
}

// A plain reading of one block's codes, one at a time from bit-by-bit peeks (bits past the
// segment read 0): the ground truth for parse_blk's table and bit window.
uint32_t peek16_bitwise(const std::vector<unsigned char>& seg, unsigned pos) {
  uint32_t v = 0;
  for (unsigned bit = pos; bit < pos + 16; ++bit)
    v = v << 1 | (bit / 8 < seg.size() ? (seg[bit / 8] >> (7 - bit % 8)) & 1u : 0u);
  return v;
}

long parse_code_by_code(dv::Tblk* b, const std::vector<unsigned char>& seg) {
  unsigned pos = b->bit_pos;
  for (;;) {
    const uint32_t e = dv::vlc_code(peek16_bitwise(seg, pos));
    const unsigned len = e & 0xFF;
    if (len == 0) {
      b->scan_pos = b->scan_end = nullptr;
      b->bit_pos = uint16_t(pos);
      return dv::kOverrun;
    }
    if (pos + len > b->bit_end) break;
    pos += len;
    b->bit_pos = uint16_t(pos);
    if (e == 4) {
      b->scan_pos = nullptr;
      if (pos == b->bit_end) b->scan_end = nullptr;
      return dv::kComplete;
    }
    const long run1 = (e >> 8) & 0xFF;
    if (run1 >= b->scan_end - b->scan_pos) {
      b->scan_pos = b->scan_end = nullptr;
      return dv::kOverrun;
    }
    b->scan_pos += run1;
    const int i = *b->scan_pos;
    b->coef[i] = int16_t((int64_t(int16_t(e >> 16)) * int64_t(b->weights[i])) >> 10);
  }
  b->bit_pos = uint16_t(pos);
  return dv::kUnfinished;
}

// parse_blk against the code-by-code reading on uniform, sparse (short codes), dense (long codes
// and escapes) and damaged real segments, with blocks of any length anywhere in the segment (up to
// its last bit, as lent bits may lie) and at any scan position, as the spare-bit passes resume
// them. The segment is exactly 400 bytes on the heap: ASan sees any read past it.
TEST(DvReader, BlockParserMatchesCodeByCodeReading) {
  const std::string real = CodecTestFiles::Read(CAMSOLV_TEST_DATA "/codec/dv-pal-ildct.dv");
  ASSERT_GE(real.size(), 144000u);
  std::mt19937 rng(52);
  std::vector<unsigned char> seg(kDvSegmentBytes);
  const char* kinds[] = {"uniform", "sparse", "dense", "damaged"};
  for (int kind = 0; kind < 4; ++kind) {
    for (int n = 0; n < 300; ++n) {
      if (kind == 3) {
        const size_t k = rng() % 27;
        const size_t at = kDvSequenceBytes * (rng() % (real.size() / kDvSequenceBytes)) + 560 +
                          1280 * (k / 3) + 400 * (k % 3);
        std::copy_n(real.begin() + long(at), kDvSegmentBytes, seg.begin());
        for (int f = 0; f < 8; ++f) seg[rng() % kDvSegmentBytes] ^= uint8_t(1u << (rng() % 8));
      } else {
        for (auto& c : seg) {
          const uint32_t r = rng();
          c = uint8_t(kind == 0 ? r : kind == 1 ? r & r >> 8 & r >> 16 : r | r >> 8);
        }
      }
      for (int blk = 0; blk < 20; ++blk) {
        dv::Tblk want = {};
        const int mode = int(rng() % 2);
        for (auto& c : want.coef) c = int16_t(rng());
        want.mode = uint8_t(mode);
        want.weights = dv::unweight_tab[rng() % 128];
        want.scan_pos = dv::zigzag[mode] + rng() % 64;
        want.scan_end = dv::zigzag[mode] + 64;
        const unsigned start = rng() % 3201;
        const unsigned span = blk % 4 == 0 ? 3200 - start : rng() % 300;
        want.bit_pos = uint16_t(start);
        want.bit_end = uint16_t(std::min(3200u, start + span));
        dv::Tblk got = want;
        const long r_want = parse_code_by_code(&want, seg);
        const long r_got = dv::parse_blk(&got, seg.data());
        const std::string where = std::string(kinds[kind]) + " segment " + std::to_string(n) +
                                  " block " + std::to_string(blk);
        ASSERT_EQ(r_got, r_want) << where;
        ASSERT_EQ(got.bit_pos, want.bit_pos) << where;
        ASSERT_EQ(got.scan_pos, want.scan_pos) << where;
        ASSERT_EQ(got.scan_end, want.scan_end) << where;
        for (int i = 0; i < 64; ++i)
          ASSERT_EQ(got.coef[i], want.coef[i]) << where << " index " << i;
      }
    }
  }
}

// prepend against a bit-by-bit copy, for every destination end (byte-aligned or not, up to the
// segment's last bit) and source ends near, far and overlapping: only the 16 bits change.
TEST(DvReader, PrependCopiesSixteenBits) {
  std::mt19937 rng(7);
  std::vector<unsigned char> seg(kDvSegmentBytes);
  for (unsigned p = 16; p <= 3200; ++p) {
    const unsigned ends[] = {16, 3200, (p + 7) / 8 * 8, unsigned(8 * (2 + rng() % 399))};
    for (unsigned e : ends) {
      for (auto& c : seg) c = uint8_t(rng());
      std::vector<unsigned char> want = seg;
      uint32_t v = 0;
      for (unsigned bit = e - 16; bit < e; ++bit)
        v = v << 1 | ((seg[bit / 8] >> (7 - bit % 8)) & 1u);
      for (unsigned i = 0; i < 16; ++i) {
        const unsigned bit = p - 16 + i;
        const unsigned char mask = uint8_t(0x80 >> (bit % 8));
        want[bit / 8] =
            uint8_t(((v >> (15 - i)) & 1) ? want[bit / 8] | mask : want[bit / 8] & ~mask);
      }
      dv::prepend(seg.data(), p, e);
      for (size_t i = 0; i < seg.size(); ++i)
        ASSERT_EQ(seg[i], want[i]) << "p " << p << " e " << e << " byte " << i;
    }
  }
}

TEST(DvReader, DcExtremesGiveFlatBlocks) {
  const struct {
    int dc;
    int pixel;
  } cases[] = {{-256, 0}, {255, 255}, {0, 128}};
  for (const auto& c : cases) {
    Segment seg;
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 6; ++k) seg.Block(j, k, c.dc, kEob);
    dv::Tmb mb[5] = {};
    std::vector<unsigned char> bytes = seg.bytes;
    ASSERT_EQ(dv::decode_5mcb(mb, bytes.data(), 0), 0) << c.dc;
    for (int mode = 0; mode < 2; ++mode) {
      dv::Tblk b = mb[0].blk[0];
      unsigned char px[64];
      if (mode == 0) {
        dv::sidct_88(px, 8, b.coef);
      } else {
        dv::sidct_248(px, 8, b.coef);
      }
      for (int i = 0; i < 64; ++i) ASSERT_EQ(px[i], c.pixel) << "dc " << c.dc << " mode " << mode;
      for (int i = 0; i < 64; ++i) ASSERT_EQ(b.coef[i], 0) << "coefficients cleared";
    }
  }
}

// A code past coefficient 63 fails its segment: it and the rest of its DIF sequence stay as they
// were; the other sequences and the frame as a whole are decoded without error.
TEST(DvReader, DamagedSegmentLeavesRestOfItsSequence) {
  Segment flat;  // DC 0: grey 128
  Segment damaged;
  damaged.Block(2, 3, 0, kRunPast);
  {
    dv::Tmb mb[5] = {};
    std::vector<unsigned char> bytes = damaged.bytes;
    EXPECT_EQ(dv::decode_5mcb(mb, bytes.data(), 0), -1);
  }
  std::vector<unsigned char> frame;
  const int kBad = 3, kBadSegment = 5;
  for (int q = 0; q < 12; ++q) {
    std::vector<unsigned char> seq = Sequence(flat);
    if (q == kBad) SetSegment(&seq, kBadSegment, damaged);
    frame.insert(frame.end(), seq.begin(), seq.end());
  }
  std::vector<unsigned char> y(720 * 576, 7), u(368 * 288, 7), v(368 * 288, 7);
  for (int q = 0; q < 12; ++q) {
    const long r =
        dv::decode_dvs_420(y.data(), u.data(), v.data(), frame.data() + q * kDvSequenceBytes, q);
    EXPECT_EQ(r, q == kBad ? -1 : 0) << q;
  }
  for (int q = 0; q < 12; ++q) {
    for (int k = 0; k < 27; ++k) {
      for (int j = 0; j < 5; ++j) {
        const uint8_t* place = dv::mbpos_420 + 270 * q + 10 * k + 2 * j;
        const int want = (q == kBad && k >= kBadSegment) ? 7 : 128;
        ASSERT_EQ(y[(16 * place[1]) * 720 + 16 * place[0]], want) << q << " " << k << " " << j;
        ASSERT_EQ(u[(8 * place[1]) * 368 + 8 * place[0] + 7], want) << q << " " << k << " " << j;
      }
    }
  }
  // Through the stream: every line is delivered.
  CodecTestFiles files;
  const std::string path = files.Write("damaged.dv", as_string(frame));
  auto s = new_stream();
  ASSERT_EQ(img_open_read(s.get(), ("paldv:" + path).c_str()), 0);
  std::vector<unsigned char> line(720 * 4);
  for (int l = 0; l < 576; ++l) ASSERT_EQ(img_read_rgb32_line(line.data(), s.get()), 0) << l;
  img_close(s.get());
}

// The 525-line right border: 16 x 16 macroblocks whose chroma block's left four columns fill
// chroma lines 0..7 and its right four lines 8..15 of columns 176..179.
TEST(DvReader, RightBorderChromaFilledInTwoHalves) {
  Segment seg;
  // Macroblock 4 of segment 24 lies on the border; its Cr block gets a vertical ramp and its Cb
  // a horizontal one, so that both halves differ.
  seg.Block(4, 4, 20, "01110" + kEob);   // run 1, amplitude +1: index 1 (first vertical frequency)
  seg.Block(4, 5, -20, "10010" + kEob);  // run 0, amplitude +4: index 8 (first horizontal one)
  seg.Qno(4, 0);
  std::vector<unsigned char> sequence = Sequence(Segment());
  SetSegment(&sequence, 24, seg);
  std::vector<unsigned char> y(720 * 480, 7), u(192 * 480, 7), v(192 * 480, 7);
  ASSERT_EQ(dv::decode_dvs_411(y.data(), u.data(), v.data(), sequence.data(), 0), 0);

  const uint8_t* place = dv::mbpos_411 + 10 * 24 + 2 * 4;
  ASSERT_EQ(place[0], 22);
  const int line0 = 8 * place[1];
  dv::Tmb mb[5] = {};
  std::vector<unsigned char> bytes = seg.bytes;
  ASSERT_EQ(dv::decode_5mcb(mb, bytes.data(), 0), 0);
  const unsigned char* planes[2] = {v.data(), u.data()};  // Cr, Cb
  for (int c = 0; c < 2; ++c) {
    unsigned char block[64];
    dv::sidct_88(block, 8, mb[4].blk[4 + c].coef);
    for (int l = 0; l < 8; ++l) {
      for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(planes[c][(line0 + l) * 192 + 176 + x], block[8 * l + x]) << c << " " << l;
        EXPECT_EQ(planes[c][(line0 + 8 + l) * 192 + 176 + x], block[8 * l + 4 + x])
            << c << " " << l;
      }
    }
    EXPECT_EQ(planes[c][line0 * 192 + 180], 7) << "column 180 is not the border's";
  }
  // The luma of the border macroblock covers 16 x 16 pixels from column 704.
  for (int l = 0; l < 16; ++l) {
    EXPECT_EQ(y[(line0 + l) * 720 + 704], 128) << l;
    EXPECT_EQ(y[(line0 + l) * 720 + 719], 128) << l;
  }
}

// Frames by number, short data and the frame store's first content.
TEST(DvReader, StreamsFramesAndShortData) {
  CodecTestFiles files;
  std::vector<unsigned char> frames;
  for (int f = 0; f < 3; ++f) {
    Segment seg;
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 6; ++k) seg.Block(j, k, 40 * f - 60, kEob);
    for (int q = 0; q < 12; ++q) {
      const std::vector<unsigned char> s = Sequence(seg);
      frames.insert(frames.end(), s.begin(), s.end());
    }
  }
  const std::string clip = files.Write("clip.dv", as_string(frames));
  const std::string half =
      files.Write("half.dv", as_string(frames) + std::string(144000 / 2, '\0'));
  EXPECT_EQ(ReadImage(("paldv:" + clip).c_str()).GetNumberOfFrames(), 3u);
  EXPECT_EQ(ReadImage(("paldv:" + half).c_str()).GetNumberOfFrames(), 3u);
  for (int f = 0; f < 3; ++f) {
    auto s = new_stream();
    const std::string name = "paldv:" + clip + ":00000" + std::to_string(f);
    ASSERT_EQ(img_open_read(s.get(), name.c_str()), 0) << name;
    const YuvImage* image = static_cast<const YuvImage*>(s->codec_state);
    EXPECT_EQ(image->plane[0].data[0], 16) << "store cleared at allocation";
    EXPECT_EQ(img_read_rgb32_line(nullptr, s.get()), 0);
    EXPECT_EQ(image->plane[0].data[0], (40 * f - 60 + 257) / 2) << name;
    img_close(s.get());
  }
  // Fewer than 12000 bytes for a sequence: the line fails.
  std::vector<unsigned char> cut(frames.begin(), frames.begin() + 5 * kDvSequenceBytes + 11999);
  const std::string short_path = files.Write("short.dv", as_string(cut));
  auto s = new_stream();
  ASSERT_EQ(img_open_read(s.get(), ("paldv:" + short_path).c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(img_read_rgb32_line(nullptr, s.get()), kImgErrLine);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error -131"), std::string::npos) << err;
  img_close(s.get());
}

}  // namespace
