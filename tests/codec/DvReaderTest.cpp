#include "codec/DvReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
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
