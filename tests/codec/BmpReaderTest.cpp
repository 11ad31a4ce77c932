// The BMP reader on hand-made files: padding, orientation, palettes after 40-byte
// and V4/V5 headers, run-length lines with runs, deltas and escapes, bit fields, refusals.

#include "codec/BmpReader.h"

#include <gtest/gtest.h>

#include "StillImageSupport.h"

namespace {

using still::Bytes;
using still::rgb;

// Builds small BMP files byte by byte and checks what the decoder makes of them. A test fills in
// the fields, calls Build for the file's bytes and passes them to still::decode with its own
// scratch directory. The result keeps two codes apart: `open` for a file refused from its headers,
// `line` for pixel data that fails during decoding. Pixels are compared in file order, so a
// bottom-up image lists its lowest line first. Build changes no field, so a test can alter one and
// build again, and earlier settings carry over to later cases.
struct Bmp {
  int bits = 24, compression = 0;
  uint32_t width = 1;
  int64_t height = 1;
  uint32_t header = 40;
  std::vector<uint32_t> palette;  // as 32-bit pixels
  std::vector<uint32_t> masks;    // after a 40-byte header, or inside a longer one at 54
  int64_t offset = -1;            // pixel data offset; -1: right after header and palette
  Bytes data;
  Bytes Build() const {
    Bytes h = "BM";
    Bytes info;
    still::le(info, header, 4);
    still::le(info, width, 4);
    // A negative height goes out as the low four bytes of its two's complement, so -2 is stored as
    // FE FF FF FF.
    still::le(info, uint64_t(height), 4);
    still::le(info, 1, 2);
    still::le(info, uint64_t(bits), 2);
    still::le(info, uint64_t(compression), 4);
    // The fields above take 20 bytes. A header size of 12 cuts them short, a larger one is filled
    // up with zeros.
    info.resize(header, '\0');
    Bytes after;
    for (size_t i = 0; i < masks.size(); ++i) {
      if (header > 40)
        still::put_le(info, 40 + 4 * i, masks[i], 4);
      else
        still::le(after, masks[i], 4);
    }
    for (uint32_t p : palette) still::le(after, p, 4);
    // With a 40-byte header and no palette this gives 14 + 40 = 54; a 256-entry palette moves it
    // to 1078.
    const uint64_t at = offset >= 0 ? uint64_t(offset) : 14 + info.size() + after.size();
    still::le(h, 14 + info.size() + after.size() + data.size(), 4);
    still::le(h, 0, 4);
    still::le(h, at, 4);
    Bytes b = h + info + after;
    // An offset past the palette gets a gap of zeros. One that points inside the header must not
    // shorten the file, hence the max.
    b.resize(std::max<size_t>(b.size(), at), '\0');
    return b + data;
  }
};

TEST(BmpReader, Width1LinesArePaddedAndBottomUp) {
  CodecTestFiles files;
  Bmp b;
  b.height = 2;
  // One 3-byte pixel and a pad byte per line, since lines fill multiples of four bytes. Samples
  // are stored blue first, so 1, 2, 3 reads as rgb(3, 2, 1).
  b.data = Bytes{1, 2, 3, 0, 4, 5, 6, 0};
  const still::Decoded d = still::decode(files, b.Build());
  ASSERT_EQ(d.line, 0) << d.err;
  EXPECT_EQ(d.name, "BMP-24");
  EXPECT_EQ(d.orientation, 4);
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{rgb(3, 2, 1), rgb(6, 5, 4)}));
  EXPECT_EQ(d.first_frame_offset, 54);
  EXPECT_EQ(d.frame_size, 54u + 8u);
  b.height = -2;
  const still::Decoded t = still::decode(files, b.Build());
  EXPECT_EQ(t.orientation, 1);
  EXPECT_EQ(t.height, 2u);
  // Frame 1 of two files in a row.
  Bmp c = b;
  c.data = Bytes{7, 8, 9, 0, 10, 11, 12, 0};
  const still::Decoded f = still::decode_path(files.Write("two.bmp", b.Build() + c.Build()) + ":1");
  EXPECT_EQ(f.pixels, (std::vector<uint32_t>{rgb(9, 8, 7), rgb(12, 11, 10)}));
}

TEST(BmpReader, OneBitMostSignificantFirst) {
  CodecTestFiles files;
  Bmp b;
  b.bits = 1;
  b.width = 10;
  b.palette = {rgb(0, 0, 0), rgb(255, 255, 255)};
  // 0xA5 is 10100101 and gives eight pixels, the top two bits of 0x80 the last two; two zero bytes
  // pad the line.
  b.data = Bytes{char(0xA5), char(0x80), 0, 0};
  const still::Decoded d = still::decode(files, b.Build());
  ASSERT_EQ(d.line, 0) << d.err;
  EXPECT_EQ(d.name, "BMP-1");
  const uint32_t W = rgb(255, 255, 255), K = 0;
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{W, K, W, K, K, W, K, W, W, K}));
  // 4-bit: high nibble first; an index past the stored palette reads a cleared entry.
  b.bits = 4;
  b.width = 3;
  // The nibbles are 1, 0, 5, and entry 5 is past the two stored ones.
  b.data = Bytes{0x10, 0x50, 0, 0};
  EXPECT_EQ(still::decode(files, b.Build()).pixels, (std::vector<uint32_t>{W, K, 0}));
  b.data = Bytes{0x15, 0x10, 0, 0};
  EXPECT_EQ(still::decode(files, b.Build()).pixels, (std::vector<uint32_t>{W, 0, W}));
}

TEST(BmpReader, PaletteSizeFromTheDataOffset) {
  CodecTestFiles files;
  Bmp b;
  b.bits = 8;
  b.width = 2;
  for (uint32_t i = 0; i < 256; ++i) b.palette.push_back(rgb(i, 255 - i, 7));
  b.data = Bytes{0, char(255), 0, 0};
  const still::Decoded d = still::decode(files, b.Build());
  ASSERT_EQ(d.line, 0) << d.err;
  EXPECT_EQ(d.name, "BMP-8");
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{rgb(0, 255, 7), rgb(255, 0, 7)}));
  Bmp more = b;
  // 1082 - 54 = 1028 bytes, room for 257 entries, one more than 8 bits can index.
  more.offset = 1082;
  EXPECT_EQ(still::decode(files, more.Build()).open, -23);
  // V4 and V5 headers: the palette follows the header, a full 8-bit palette reads.
  for (uint32_t header : {108u, 124u}) {
    Bmp v = b;
    v.header = header;
    const still::Decoded e = still::decode(files, v.Build());
    ASSERT_EQ(e.open, 0) << header << e.err;
    EXPECT_EQ(e.pixels, d.pixels) << header;
  }
}

TEST(BmpReader, HeadersBelow40BytesAndDataInsideTheHeaderAreRefused) {
  CodecTestFiles files;
  Bmp b;
  b.header = 12;
  b.offset = 54;
  EXPECT_EQ(still::decode(files, b.Build()).open, kBmpErrHeaderSize);
  b.header = 124;
  // The headers end at 14 + 124 = 138, so 100 falls inside them.
  b.offset = 100;
  const still::Decoded d = still::decode(files, b.Build());
  EXPECT_EQ(d.open, kBmpErrDataOffset);
  EXPECT_NE(d.err.find("inside"), std::string::npos);
}

// Entry i is rgb(16 * i, i, 1). The blue of 1 keeps entry 0 distinct from a pixel value of 0, so
// tests can tell skipped pixels painted with entry 0 from ones merely cleared.
Bmp rle8(uint32_t width, int64_t height, const Bytes& data) {
  Bmp b;
  b.bits = 8;
  b.compression = 1;
  b.width = width;
  b.height = height;
  for (uint32_t i = 0; i < 16; ++i) b.palette.push_back(rgb(i * 16, i, 1));
  b.data = data;
  return b;
}

TEST(BmpReader, Rle8RunsAndEndOfLine) {
  CodecTestFiles files;
  const uint32_t p0 = rgb(0, 0, 1), p3 = rgb(48, 3, 1), p4 = rgb(64, 4, 1);
  const still::Decoded d = still::decode(files, rle8(5, 1, Bytes{5, 3, 0, 0}).Build());
  ASSERT_EQ(d.line, 0) << d.err;
  EXPECT_EQ(d.name, "BMP-8c");
  EXPECT_EQ(d.pixels, std::vector<uint32_t>(5, p3));
  // End of line after 4 of 5 pixels is an error; the line is not filled up.
  EXPECT_EQ(still::decode(files, rle8(5, 1, Bytes{4, 3, 0, 0}).Build()).line, -22);
  // A run of 9 with 6 pixels left fills the 6.
  const still::Decoded e = still::decode(files, rle8(7, 1, Bytes{1, 4, 9, 3, 0, 0}).Build());
  ASSERT_EQ(e.line, 0) << e.err;
  EXPECT_EQ(e.pixels, (std::vector<uint32_t>{p4, p3, p3, p3, p3, p3, p3}));
  // An absolute run: 3 indices and a pad byte.
  const still::Decoded a = still::decode(files, rle8(3, 1, Bytes{0, 3, 4, 0, 3, 0, 0, 0}).Build());
  ASSERT_EQ(a.line, 0) << a.err;
  EXPECT_EQ(a.pixels, (std::vector<uint32_t>{p4, p0, p3}));
  // An absolute run longer than the rest of the line fails the line.
  EXPECT_EQ(still::decode(files, rle8(3, 1, Bytes{1, 4, 0, 3, 4, 0, 3, 0, 0, 0}).Build()).line,
            -22);
  // A run-length frame reports size 0, unlike the uncompressed one in the first test.
  EXPECT_EQ(d.frame_size, 0u);
}

TEST(BmpReader, DeltaRunsIntoTheNextLine) {
  CodecTestFiles files;
  const uint32_t p0 = rgb(0, 0, 1), p2 = rgb(32, 2, 1), p5 = rgb(80, 5, 1);
  // Width 8: 3 pixels, delta (2, 1), then the next line goes on at column 5.
  const still::Decoded d =
      still::decode(files, rle8(8, 2, Bytes{3, 2, 0, 2, 2, 1, 3, 5, 0, 0}).Build());
  ASSERT_EQ(d.line, 0) << d.err;
  // The delta moves from column 3 to column 5 one line down. The five pixels left of the first
  // line and the first five of the second take entry 0.
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{p2, p2, p2, p0, p0, p0, p0, p0,  //
                                             p0, p0, p0, p0, p0, p5, p5, p5}));
  // A delta to the end of its own line (dx 5, dy 0) leaves that line's end-of-line escape to it;
  // one of a whole line down from column 0 (dx 0, dy 1) ends the line without one.
  const std::vector<uint32_t> want = {p2, p2, p2, p0, p0, p0, p0, p0,  //
                                      p5, p5, p5, p5, p5, p5, p5, p5};
  const still::Decoded e =
      still::decode(files, rle8(8, 2, Bytes{3, 2, 0, 2, 5, 0, 0, 0, 8, 5, 0, 0}).Build());
  ASSERT_EQ(e.line, 0) << e.err;
  EXPECT_EQ(e.pixels, want);
  const still::Decoded f = still::decode(files, rle8(8, 2, Bytes{0, 2, 0, 1, 8, 5, 0, 0}).Build());
  ASSERT_EQ(f.line, 0) << f.err;
  std::vector<uint32_t> skipped(8, p0);
  skipped.insert(skipped.end(), want.begin() + 8, want.end());
  EXPECT_EQ(f.pixels, skipped);
}

TEST(BmpReader, EndOfBitmapLeavesTheRestAtEntry0) {
  CodecTestFiles files;
  const uint32_t p0 = rgb(0, 0, 1), p2 = rgb(32, 2, 1);
  // The second line gets one pixel before the end-of-bitmap escape (0, 1). Its other two pixels
  // and the whole third line still decode without an error.
  const still::Decoded d = still::decode(files, rle8(3, 3, Bytes{3, 2, 0, 0, 1, 2, 0, 1}).Build());
  ASSERT_EQ(d.line, 0) << d.err;
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{p2, p2, p2, p2, p0, p0, p0, p0, p0}));
}

TEST(BmpReader, Rle4RunsMustFitTheLine) {
  CodecTestFiles files;
  // A 4-bit run alternates the two nibbles of its byte: 6 of 0x32 is 3, 2, 3, 2, 3, 2.
  Bmp b = rle8(7, 1, Bytes{1, 0x40, 6, 0x32, 0, 0});
  b.bits = 4;
  b.compression = 2;
  const uint32_t p2 = rgb(32, 2, 1), p3 = rgb(48, 3, 1), p4 = rgb(64, 4, 1);
  const still::Decoded d = still::decode(files, b.Build());
  ASSERT_EQ(d.line, 0) << d.err;
  EXPECT_EQ(d.name, "BMP-4c");
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{p4, p3, p2, p3, p2, p3, p2}));
  // 1 + 9 pixels exceed the width of 7. Unlike the 8-bit run above, which is clipped, this fails
  // the line.
  b.data = Bytes{1, 0x40, 9, 0x32, 0, 0};
  EXPECT_EQ(still::decode(files, b.Build()).line, -22);
  // Absolute: 3 nibbles in 2 bytes, no pad; 5 nibbles in 3 bytes and a pad byte.
  b.width = 8;
  b.data = Bytes{0, 3, 0x23, 0x40, 0, 5, 0x23, 0x42, 0x30, 0, 0, 0};
  const still::Decoded a = still::decode(files, b.Build());
  ASSERT_EQ(a.line, 0) << a.err;
  EXPECT_EQ(a.pixels, (std::vector<uint32_t>{p2, p3, p4, p2, p3, p4, p2, p3}));
  // Nine nibbles, correctly padded, for a line of 8: the count alone makes it fail.
  b.data = Bytes{0, 9, 0x23, 0x42, 0x30, 0x22, 0x22, 0, 0, 0};
  EXPECT_EQ(still::decode(files, b.Build()).line, -22);
}

TEST(BmpReader, BitFields) {
  CodecTestFiles files;
  Bmp b;
  b.bits = 16;
  b.compression = 3;
  b.width = 2;
  b.masks = {0xF800, 0x07E0, 0x001F};
  // The first pixel is 0x07E0, green at its maximum. Six bits shifted up by two give 252 and five
  // bits shifted by three give 248, so full intensity does not reach 255.
  b.data = Bytes{char(0xE0), 0x07, char(0xFF), char(0xFF)};
  const still::Decoded d = still::decode(files, b.Build());
  ASSERT_EQ(d.line, 0) << d.err;
  EXPECT_EQ(d.name, "BMP-16v");
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{rgb(0, 252, 0), rgb(248, 252, 248)}));
  // 62 leaves 8 bytes after the 54 of headers, but three masks need 12.
  b.offset = 62;
  b.header = 40;
  EXPECT_EQ(still::decode(files, b.Build()).open, -94);
  // Back to the computed offset, so that the masks themselves are what gets refused next.
  b.offset = -1;
  b.masks = {0xF000, 0x0F00, 0x00F0};
  EXPECT_EQ(still::decode(files, b.Build()).open, -93);
  b.bits = 32;
  // Red is in the lowest byte here. The fourth byte, which no mask covers, comes out as the fourth
  // component.
  b.masks = {0xFF, 0xFF00, 0xFF0000};
  b.data = Bytes{1, 2, 3, 4, 5, 6, 7, 8};
  const still::Decoded r = still::decode(files, b.Build());
  ASSERT_EQ(r.line, 0) << r.err;
  EXPECT_EQ(r.name, "BMP-32v");
  EXPECT_EQ(r.pixels, (std::vector<uint32_t>{rgb(1, 2, 3, 4), rgb(5, 6, 7, 8)}));
  b.masks = {0x1, 0x2, 0x4};
  EXPECT_EQ(still::decode(files, b.Build()).open, -95);
  // V5 header: masks inside the header.
  b.header = 124;
  // Red now sits in the third byte, so bytes 1, 2, 3, 4 read as rgb(3, 2, 1, 4).
  b.masks = {0xFF0000, 0xFF00, 0xFF};
  const still::Decoded v = still::decode(files, b.Build());
  EXPECT_EQ(v.pixels, (std::vector<uint32_t>{rgb(3, 2, 1, 4), rgb(7, 6, 5, 8)}));
}

TEST(BmpReader, SizesAreCheckedIn64Bits) {
  CodecTestFiles files;
  Bmp b;
  // Negating this height gives 2^31, which does not fit a signed 32-bit integer.
  b.height = int64_t(INT32_MIN);
  EXPECT_EQ(still::decode(files, b.Build()).open, -120);
  b.height = 1;
  // At 3 bytes a pixel the line would need 12884901885 bytes, more than 32 bits hold.
  b.width = 0xFFFFFFFFu;
  EXPECT_EQ(still::decode(files, b.Build()).open, -120);
  b.width = 0;
  EXPECT_EQ(still::decode(files, b.Build()).open, -120);
}

}  // namespace
