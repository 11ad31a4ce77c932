// The DPX and Cineon readers on hand-made files: byte orders, the data offset, 10-bit
// words, 4:2:2 lines, the YCbCr helpers, orientation, refusals and frame values.

#include "codec/DpxReader.h"

#include <gtest/gtest.h>

#include "StillImageSupport.h"

namespace {

using still::Bytes;
using still::rgb;

// Each test sets the fields it cares about and Build() turns them into a complete file. The
// defaults describe a one-pixel 10-bit big-endian RGB image that the reader accepts. `big` affects
// just the header fields Build() writes: `data` is appended byte for byte, so a test that flips
// `big` must also supply data in the matching order.
struct Dpx {
  bool big = true;
  int bits = 10, descriptor = 50;
  uint32_t width = 1, height = 1;
  uint32_t offset = 1408;
  int orientation = 0, packing = 1, encoding = 0;
  Bytes data;
  Bytes Build() const {
    // The buffer covers 1408 bytes even for a smaller offset, so the fixed-position writes below
    // stay in bounds; the resize near the end then brings it to exactly `offset`, where the data
    // has to begin.
    Bytes b(std::max<uint32_t>(offset, 1408), '\0');
    auto u4 = [&](size_t at, uint32_t v) {
      big ? still::put_be(b, at, v, 4) : still::put_le(b, at, v, 4);
    };
    auto u2 = [&](size_t at, uint32_t v) {
      big ? still::put_be(b, at, v, 2) : still::put_le(b, at, v, 2);
    };
    std::memcpy(&b[0], big ? "SDPX" : "XPDS", 4);
    u4(4, offset);
    u2(768, uint32_t(orientation));
    u2(770, 1);
    u4(772, width);
    u4(776, height);
    // Descriptor and bit depth are single bytes, so they bypass the byte-order helpers.
    b[800] = char(descriptor);
    b[803] = char(bits);
    u2(804, uint32_t(packing));
    u2(806, uint32_t(encoding));
    b.resize(offset);
    return b + data;
  }
};

// One 10-bit RGB word, stored in the file's byte order.
Bytes word(bool big, uint32_t r, uint32_t g, uint32_t b) {
  // Three 10-bit samples fill bits 31 to 2 and the two lowest bits stay zero: (1023, 0, 512)
  // becomes 0xFFC00800. A sample above 1023 would spill into its neighbour.
  const uint32_t w = r << 22 | g << 12 | b << 2;
  Bytes out;
  big ? still::be(out, w, 4) : still::le(out, w, 4);
  return out;
}

TEST(DpxReader, TenBitInBothByteOrdersGivesTheSamePixels) {
  CodecTestFiles files;
  std::vector<uint32_t> first;
  for (bool big : {true, false}) {
    Dpx d;
    d.big = big;
    d.width = 3;
    // The 8-bit results drop the two low bits of each sample: 512 >> 2 = 128, 1020 >> 2 = 255, 300
    // >> 2 = 75.
    d.data = word(big, 1023, 0, 512) + word(big, 4, 8, 1020) + word(big, 100, 200, 300);
    const still::Decoded r = still::decode(files, d.Build());
    ASSERT_EQ(r.line, 0) << r.err;
    EXPECT_EQ(r.name, "DPX-RGB10");
    EXPECT_EQ(r.pixels, (std::vector<uint32_t>{rgb(255, 0, 128), rgb(1, 2, 255), rgb(25, 50, 75)}));
    if (big) first = r.pixels;
    EXPECT_EQ(r.pixels, first);
  }
}

TEST(DpxReader, PixelsStartAtTheDataOffset) {
  CodecTestFiles files;
  Dpx d;
  d.offset = 2048;
  d.data = word(true, 1023, 1023, 1023);
  const still::Decoded r = still::decode(files, d.Build());
  ASSERT_EQ(r.line, 0) << r.err;
  EXPECT_EQ(r.pixels, (std::vector<uint32_t>{0x00FFFFFFu}));
  EXPECT_EQ(r.first_frame_offset, 2048);
  // The frame size counts from the start of the header: 2048 bytes up to the data plus one 4-byte
  // word.
  EXPECT_EQ(r.frame_size, 2052u);
  // Far past the header too (more than a buffer's worth).
  d.offset = 200000;
  EXPECT_EQ(still::decode(files, d.Build()).pixels, (std::vector<uint32_t>{0x00FFFFFFu}));
  // An offset that cannot be reached.
  Bytes cut = d.Build();
  // The file now ends halfway to the promised offset of 200000, so opening already fails, before a
  // line is read.
  cut.resize(100000);
  EXPECT_EQ(still::decode(files, cut).open, -66);
  // Frame 1 of two files in a row.
  d.offset = 2048;
  Dpx e = d;
  e.data = word(true, 0, 1020, 0);
  // Frame numbers start at 0. The second header sits at byte 2052, right after the first frame,
  // and its own offset of 2048 counts from there.
  EXPECT_EQ(still::decode_path(files.Write("two.dpx", d.Build() + e.Build()) + ":1").pixels,
            (std::vector<uint32_t>{rgb(0, 255, 0)}));
}

TEST(DpxReader, TenBitConverters) {
  const Bytes w = word(false, 1023, 1023, 1023);
  uint32_t p32 = 1;
  cv_dpxrgb10_32(reinterpret_cast<unsigned char*>(&p32),
                 reinterpret_cast<const unsigned char*>(w.data()), 1);
  EXPECT_EQ(p32, 0x00FFFFFFu);
  uint64_t p64 = 1;
  cv_dpxrgb10_64(reinterpret_cast<unsigned char*>(&p64),
                 reinterpret_cast<const unsigned char*>(w.data()), 1);
  // Each sample moves to the top of a 16-bit lane, 1023 << 6 = 0xFFC0, and the highest lane stays
  // zero.
  EXPECT_EQ(p64, 0x0000FFC0FFC0FFC0ull);
  const Bytes s = word(true, 1023, 1023, 1023);
  cv_dpxrgb10s_64(reinterpret_cast<unsigned char*>(&p64),
                  reinterpret_cast<const unsigned char*>(s.data()), 1);
  EXPECT_EQ(p64, 0x0000FFC0FFC0FFC0ull);
}

TEST(DpxReader, Orientation) {
  CodecTestFiles files;
  Dpx d;
  d.data = word(true, 0, 0, 0);
  EXPECT_EQ(still::decode(files, d.Build()).orientation, 1);
  // Bottom to top from the left is a top-bottom mirror, from the right a half turn.
  const int codes[8] = {1, 2, 4, 3, 5, 6, 8, 7};
  for (int o = 0; o < 8; ++o) {
    d.orientation = o;
    EXPECT_EQ(still::decode(files, d.Build()).orientation, codes[o]) << "DPX orientation " << o;
  }
  // All bits set marks an undefined header field in DPX; the orientation is then reported as 0,
  // outside the codes 1 to 8.
  d.orientation = 0xFFFF;
  EXPECT_EQ(still::decode(files, d.Build()).orientation, 0);
}

TEST(DpxReader, Yuv422Lines) {
  CodecTestFiles files;
  Dpx d;
  d.descriptor = 100;
  d.width = 6;
  d.data = Bytes(16, '\0');
  // Six pixels carry 12 components, three to a word: 4 words, 16 bytes.
  EXPECT_EQ(still::decode(files, d.Build()).line_bytes, 16u);
  EXPECT_EQ(still::decode(files, d.Build()).name, "DPX-UYVY10");
  d.width = 7;
  d.data = Bytes(24, '\0');
  // 24 bytes are what eight pixels need, 16 components in 6 words; the 14 components of seven
  // pixels alone would fit in 20.
  EXPECT_EQ(still::decode(files, d.Build()).line_bytes, 24u);
  // 8-bit, width 3: 8 bytes; the third pixel is the second word's Y0 with that word's chroma.
  d.bits = 8;
  d.width = 3;
  d.data = Bytes{char(128), 16, char(128), 50, char(128), char(255), char(128), 0};
  for (bool big : {true, false}) {
    d.big = big;
    Dpx e = d;
    // The same components with each 4-byte word reversed, so both byte orders must give the same
    // pixels. The final luma of 0 belongs to a fourth pixel outside the width and must not appear.
    if (!big) e.data = Bytes{50, char(128), 16, char(128), 0, char(128), char(255), char(128)};
    const still::Decoded r = still::decode(files, e.Build());
    ASSERT_EQ(r.line, 0) << r.err;
    EXPECT_EQ(r.line_bytes, 8u);
    EXPECT_EQ(r.name, "DPX-UYVY8");
    EXPECT_EQ(r.pixels,
              (std::vector<uint32_t>{rgb(16, 16, 16), rgb(50, 50, 50), rgb(255, 255, 255)}));
  }
  // 10-bit, six grey pixels and neutral chroma (512): Y 64, 128, ..., 1023.
  d.bits = 10;
  d.width = 6;
  d.big = true;
  const uint32_t Y[6] = {64, 128, 256, 512, 768, 1023};
  const uint32_t comps[12] = {512, Y[0], 512, Y[1], 512, Y[2], 512, Y[3], 512, Y[4], 512, Y[5]};
  d.data.clear();
  for (int w = 0; w < 4; ++w)
    still::be(d.data, comps[3 * w] << 22 | comps[3 * w + 1] << 12 | comps[3 * w + 2] << 2, 4);
  const still::Decoded r = still::decode(files, d.Build());
  ASSERT_EQ(r.line, 0) << r.err;
  std::vector<uint32_t> expect;
  // The shift scales 10 bits to 16, which also takes the neutral chroma 512 to 32768.
  for (uint32_t y : Y) expect.push_back(yuv32_16(long(y << 6), 32768, 32768));
  EXPECT_EQ(r.pixels, expect);
  EXPECT_EQ(r.pixels[5], rgb(255, 255, 255));
}

TEST(DpxReader, YcbcrHelpers) {
  EXPECT_EQ(yuv32(16, 128, 128), rgb(16, 16, 16));
  EXPECT_EQ(yuv32(255, 128, 128), rgb(255, 255, 255));
  EXPECT_EQ(yuv32(0, 128, 128), 0u);
  EXPECT_EQ(yuv64(255, 128, 128), 0x0000FF00FF00FF00ull);
  EXPECT_EQ(yuv32_16(65535, 32768, 32768), rgb(255, 255, 255));
  // 0x1080 lies halfway between 0x10 and 0x11 and must round up; plain truncation would give 0x10.
  EXPECT_EQ(yuv32_16(0x1080, 32768, 32768), rgb(0x11, 0x11, 0x11));
  EXPECT_EQ(yuv64_16(4096, 32768, 32768), 0x0000100010001000ull);
  // Saturated chroma clamps.
  EXPECT_EQ(yuv32(255, 255, 255) & 0xFF0000u, 0xFF0000u);
  EXPECT_EQ(yuv32(0, 0, 0) & 0xFFu, 0u);
}

TEST(DpxReader, LittleEndianSamplesAreRgbInFileOrder) {
  CodecTestFiles files;
  Dpx d;
  d.big = false;
  d.bits = 8;
  d.width = 1;
  // Unlike the little-endian 4:2:2 words above, 8-bit RGB samples are not reversed within a word.
  // The fourth byte pads the line.
  d.data = Bytes{10, 20, 30, 0};
  EXPECT_EQ(still::decode(files, d.Build()).pixels, (std::vector<uint32_t>{rgb(10, 20, 30)}));
  d.bits = 16;
  // The low bytes 1, 2 and 3 differ from the high ones, so picking the wrong half of a sample
  // would show up in the pixels.
  d.data = Bytes{1, 10, 2, 20, 3, 30, 0, 0};
  EXPECT_EQ(still::decode(files, d.Build()).pixels, (std::vector<uint32_t>{rgb(10, 20, 30)}));
  d.big = true;
  d.data = Bytes{10, 1, 20, 2, 30, 3, 0, 0};
  EXPECT_EQ(still::decode(files, d.Build()).pixels, (std::vector<uint32_t>{rgb(10, 20, 30)}));
}

TEST(DpxReader, UnpaddedLinesWhenTheFileIsTooShortForPaddedOnes) {
  CodecTestFiles files;
  Dpx d;
  d.bits = 16;
  d.width = 1;
  d.height = 2;
  // A line holds 6 bytes, or 8 when padded. Two padded lines need 16 bytes but only 12 are
  // present, so the reader settles on 6; the 16 bytes further down select 8.
  d.data = Bytes{10, 0, 20, 0, 30, 0, 40, 0, 50, 0, 60, 0};
  const still::Decoded r = still::decode(files, d.Build());
  ASSERT_EQ(r.line, 0) << r.err;
  EXPECT_EQ(r.line_bytes, 6u);
  EXPECT_EQ(r.pixels, (std::vector<uint32_t>{rgb(10, 20, 30), rgb(40, 50, 60)}));
  d.data = Bytes{10, 0, 20, 0, 30, 0, 0, 0, 40, 0, 50, 0, 60, 0, 0, 0};
  const still::Decoded p = still::decode(files, d.Build());
  EXPECT_EQ(p.line_bytes, 8u);
  EXPECT_EQ(p.pixels, r.pixels);
}

TEST(DpxReader, Refusals) {
  CodecTestFiles files;
  // One struct serves all the cases, so each field goes back to an accepted value before the next
  // is spoiled; otherwise an earlier refusal could hide the one under test.
  Dpx d;
  d.data = word(true, 0, 0, 0);
  d.descriptor = 6;
  EXPECT_EQ(still::decode(files, d.Build()).open, -67);
  d.descriptor = 50;
  d.bits = 1;
  EXPECT_EQ(still::decode(files, d.Build()).open, -69);
  d.bits = 32;
  EXPECT_EQ(still::decode(files, d.Build()).open, -69);
  d.bits = 10;
  d.packing = 0;
  EXPECT_EQ(still::decode(files, d.Build()).open, kDpxErrPacking);
  d.packing = 2;
  EXPECT_EQ(still::decode(files, d.Build()).open, kDpxErrPacking);
  d.packing = 1;
  d.encoding = 1;
  EXPECT_EQ(still::decode(files, d.Build()).open, kDpxErrEncoding);
  d.encoding = 0;
  d.bits = 16;
  d.packing = 0;  // 16-bit samples fill their words whatever the packing says
  d.data = Bytes(8, '\0');
  EXPECT_EQ(still::decode(files, d.Build()).open, 0);
  Bytes bad = d.Build();
  bad[0] = 'X';
  EXPECT_EQ(still::decode(files, bad, "dpx:").open, -65);
  // These bytes are both too short and wrongly marked; -64 rather than -65 shows that the length
  // is checked first.
  EXPECT_EQ(still::decode(files, bad.substr(0, 1000), "dpx:").open, -64);
}

// The Cineon counterpart of Dpx::Build(): header numbers are big-endian throughout, and `data`
// follows unchanged at `offset`.
Bytes cineon(int bits, uint32_t width, uint32_t height, uint32_t offset, const Bytes& data) {
  Bytes b(std::max<uint32_t>(offset, 1024), '\0');
  still::put_be(b, 0, 0x802A5FD7u, 4);
  still::put_be(b, 4, offset, 4);
  b[193] = 3;
  b[198] = char(bits);
  still::put_be(b, 200, width, 4);
  still::put_be(b, 204, height, 4);
  b.resize(offset);
  return b + data;
}

TEST(CineonReader, TenBitWordsAreBigEndian) {
  CodecTestFiles files;
  const still::Decoded r =
      still::decode(files, cineon(10, 2, 1, 1024, word(true, 1023, 512, 0) + word(true, 4, 8, 12)));
  ASSERT_EQ(r.line, 0) << r.err;
  EXPECT_EQ(r.name, "CIN-RGB10");
  EXPECT_EQ(r.orientation, 1);
  EXPECT_EQ(r.pixels, (std::vector<uint32_t>{rgb(255, 128, 0), rgb(1, 2, 3)}));
  EXPECT_EQ(r.first_frame_offset, 1024);
  EXPECT_EQ(r.frame_size, 1032u);
  const still::Decoded e = still::decode(files, cineon(8, 1, 1, 2000, Bytes{1, 2, 3, 0}));
  EXPECT_EQ(e.pixels, (std::vector<uint32_t>{rgb(1, 2, 3)}));
  EXPECT_EQ(still::decode(files, cineon(9, 1, 1, 1024, Bytes(4, '\0'))).open, -72);
  // 3000 bytes hold the whole header but end before the data offset of 5000, which separates this
  // refusal from the truncated header below.
  EXPECT_EQ(still::decode(files, cineon(10, 1, 1, 5000, Bytes()).substr(0, 3000)).open, -71);
  EXPECT_EQ(still::decode(files, cineon(10, 1, 1, 1024, "").substr(0, 500), "cin:").open, -70);
}

}  // namespace
