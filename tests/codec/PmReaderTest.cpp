// The PM reader: byte orders, sample sizes, the colour line layout and refusals.

#include "codec/PmReader.h"

#include <gtest/gtest.h>

#include "StillImageSupport.h"

namespace {

using still::Bytes;
using still::rgb;

// Builds a 28-byte header, the four magic letters and six 32-bit fields, and appends the data. The
// flag picks both the magic and the byte order of the fields. The data goes in as given, so
// callers must order multi-byte samples themselves. Rows come before columns, and a nonzero
// comment value adds no comment bytes.
Bytes pm(bool big, uint32_t planes, uint32_t rows, uint32_t cols, uint32_t bands, uint32_t format,
         uint32_t comment, const Bytes& data) {
  Bytes b = big ? "VIEW" : "WEIV";
  for (uint32_t v : {planes, rows, cols, bands, format, comment})
    big ? still::be(b, v, 4) : still::le(b, v, 4);
  return b + data;
}

TEST(PmReader, GreyBytes) {
  CodecTestFiles files;
  const still::Decoded d =
      still::decode(files, pm(true, 1, 2, 3, 1, 0x8001, 0, "\x01\x02\x03\x04\x05\x06"));
  ASSERT_EQ(d.line, 0) << d.err;
  EXPECT_EQ(d.name, "PM-8(BE)");
  EXPECT_EQ(d.bits, 8);
  EXPECT_EQ(d.line_bytes, 3u);
  EXPECT_EQ(d.orientation, 1);
  EXPECT_EQ(d.pixels[5], rgb(6, 6, 6));
  EXPECT_EQ(still::decode(files, pm(false, 1, 1, 4, 1, 0x8001, 0, "\x07\x07\x07\x07")).name,
            "PM-8(LE)");
}

// The same four bytes are read in both orders. The pair 12 34 is 0x3412 in the little-endian file
// and shows 0x34, but 0x1234 in the big-endian one and shows 0x12.
TEST(PmReader, SixteenBitGreyShowsTheHighByte) {
  CodecTestFiles files;
  const still::Decoded le =
      still::decode(files, pm(false, 1, 1, 2, 1, 0x8002, 0, "\x12\x34\x56\x78"));
  EXPECT_EQ(le.name, "PM-16(LE)");
  EXPECT_EQ(le.pixels, (std::vector<uint32_t>{rgb(0x34, 0x34, 0x34), rgb(0x78, 0x78, 0x78)}));
  const still::Decoded be =
      still::decode(files, pm(true, 1, 1, 2, 1, 0x8002, 0, "\x12\x34\x56\x78"));
  EXPECT_EQ(be.name, "PM-16(BE)");
  EXPECT_EQ(be.pixels, (std::vector<uint32_t>{rgb(0x12, 0x12, 0x12), rgb(0x56, 0x56, 0x56)}));
}

TEST(PmReader, ColourLinesHold12BytesAPixelAndConvertTheFirst4) {
  CodecTestFiles files;
  std::vector<uint32_t> first;
  for (bool big : {true, false}) {
    Bytes data;
    for (int y = 0; y < 2; ++y) {
      Bytes line;
      for (uint32_t x = 0; x < 10; ++x) {
        // The first component sits in the low byte of the word and the fourth in the top byte. For
        // x = 3 on the second line the word is 0x8330200D, expected below as pixel 13.
        const uint32_t v = (x + 10 * y) | 0x20u << 8 | 0x30u << 16 | (0x80u + x) << 24;
        big ? still::be(line, v, 4) : still::le(line, v, 4);
      }
      // Ten pixels fill only the first 40 of the 120 bytes. The filler would show up in the pixels
      // if the reader moved on by less than a full line.
      line.resize(120, char(0xEE));
      data += line;
    }
    const still::Decoded d = still::decode(files, pm(big, 3, 2, 10, 1, 0x8004, 0, data));
    ASSERT_EQ(d.line, 0) << d.err;
    EXPECT_EQ(d.name, big ? "PM-24(BE)" : "PM-24(LE)");
    EXPECT_EQ(d.line_bytes, 120u);
    EXPECT_EQ(d.pixels[3], rgb(3, 0x20, 0x30, 0x83));
    EXPECT_EQ(d.pixels[13], rgb(13, 0x20, 0x30, 0x83));
    // The big-endian pass runs first and sets the reference, which the little-endian pass must
    // then match.
    if (big) first = d.pixels;
    EXPECT_EQ(d.pixels, first);
  }
}

TEST(PmReader, Refusals) {
  CodecTestFiles files;
  const Bytes px(64, '\0');
  // Field values refused on their own give -82, and a plane count that does not go with the format
  // gives -83. Row counts of zero or 70000 give -120.
  EXPECT_EQ(still::decode(files, pm(true, 1, 1, 1, 2, 0x8001, 0, px)).open, -82);
  EXPECT_EQ(still::decode(files, pm(true, 2, 1, 1, 1, 0x8001, 0, px)).open, -82);
  EXPECT_EQ(still::decode(files, pm(true, 1, 1, 1, 1, 0x8003, 0, px)).open, -82);
  EXPECT_EQ(still::decode(files, pm(true, 3, 1, 1, 1, 0x8001, 0, px)).open, -83);
  EXPECT_EQ(still::decode(files, pm(true, 4, 1, 1, 1, 0x8004, 0, px)).open, -83);
  EXPECT_EQ(still::decode(files, pm(true, 1, 1, 1, 1, 0x8004, 0, px)).open, -83);
  EXPECT_EQ(still::decode(files, pm(true, 1, 0, 1, 1, 0x8001, 0, px)).open, -120);
  EXPECT_EQ(still::decode(files, pm(true, 1, 70000, 1, 1, 0x8001, 0, px)).open, -120);
}

// A comment size of 1000 must not move the pixels, which directly follow the header here. The
// second file promises two lines of 4 bytes but holds 5, so its second line fails.
TEST(PmReader, PixelsStartAt28WhateverTheCommentSize) {
  CodecTestFiles files;
  const still::Decoded d =
      still::decode(files, pm(true, 1, 1, 4, 1, 0x8001, 1000, "\x09\x08\x07\x06"));
  ASSERT_EQ(d.line, 0) << d.err;
  EXPECT_EQ(d.pixels[0], rgb(9, 9, 9));
  // A cut line fails.
  EXPECT_EQ(still::decode(files, pm(true, 1, 2, 4, 1, 0x8001, 0, "\x09\x08\x07\x06\x01")).line,
            -22);
}

}  // namespace
