// The TGA reader on hand-made files: orientation, packets across lines, colour maps,
// alpha, names, refusals, cut data and frame values.

#include "codec/TgaReader.h"

#include <gtest/gtest.h>

#include "StillImageSupport.h"

namespace {

using still::Bytes;
using still::rgb;

struct Tga {
  int type = 2, bits = 24, width = 1, height = 1, descriptor = 0;
  Bytes id;
  int map_type = 0, map_first = 0, map_length = 0, map_bits = 24;
  Bytes map, pixels;
  Bytes Build() const {
    Bytes b;
    b += char(id.size());
    b += char(map_type);
    b += char(type);
    still::le(b, map_first, 2);
    still::le(b, map_length, 2);
    b += char(map_bits);
    still::le(b, 0, 4);
    still::le(b, width, 2);
    still::le(b, height, 2);
    b += char(bits);
    b += char(descriptor);
    return b + id + map + pixels;
  }
};

// Small files are forced by the prefix: recognition needs 32 bytes.
still::Decoded decode(CodecTestFiles& files, const Bytes& bytes) {
  return still::decode(files, bytes, "tga:");
}

Bytes bgr(int r, int g, int b) { return Bytes{char(b), char(g), char(r)}; }

TEST(TgaReader, BottomUpFileHasOrientation4AndDeliversStoredLinesFirst) {
  CodecTestFiles files;
  Tga t;
  t.height = 2;
  t.pixels = bgr(1, 2, 3) + bgr(4, 5, 6);  // first stored line: the bottom of the picture
  const still::Decoded d = decode(files, t.Build());
  ASSERT_EQ(d.open, 0) << d.err;
  EXPECT_EQ(d.orientation, 4);
  EXPECT_EQ(d.name, "TGA-24");
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{rgb(1, 2, 3), rgb(4, 5, 6)}));
  EXPECT_EQ(still::upright(d), (std::vector<uint32_t>{rgb(4, 5, 6), rgb(1, 2, 3)}));
  for (int desc : {0x10, 0x20, 0x30}) {
    t.descriptor = desc;
    EXPECT_EQ(decode(files, t.Build()).orientation, desc == 0x10 ? 3 : desc == 0x20 ? 1 : 2);
  }
}

TEST(TgaReader, RunAndRawPacketsOf128) {
  CodecTestFiles files;
  Tga t;
  t.type = 10;
  t.width = 128;
  t.height = 2;
  t.pixels = char(0xFF) + bgr(9, 8, 7) + char(0x7F);
  for (int i = 0; i < 128; ++i) t.pixels += bgr(i, 0, 255 - i);
  const still::Decoded d = decode(files, t.Build());
  ASSERT_EQ(d.open, 0) << d.err;
  ASSERT_EQ(d.line, 0) << d.err;
  EXPECT_EQ(d.name, "TGA-24c");
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(d.pixels[size_t(i)], rgb(9, 8, 7));
    EXPECT_EQ(d.pixels[size_t(128 + i)], rgb(uint32_t(i), 0, uint32_t(255 - i)));
  }
}

TEST(TgaReader, PacketsRunOnAcrossLineEnds) {
  CodecTestFiles files;
  Tga t;
  t.type = 10;
  t.width = 5;
  t.height = 2;
  // Two literal pixels, then a run of 6 starting 3 pixels before the end of line 1, then 2 more.
  t.pixels = char(1) + bgr(1, 1, 1) + bgr(2, 2, 2) + char(0x85) + bgr(7, 7, 7) + char(1) +
             bgr(3, 3, 3) + bgr(4, 4, 4);
  const still::Decoded d = decode(files, t.Build());
  ASSERT_EQ(d.line, 0) << d.err;
  const uint32_t a = rgb(1, 1, 1), b = rgb(2, 2, 2), r = rgb(7, 7, 7);
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{a, b, r, r, r, r, r, r, rgb(3, 3, 3), rgb(4, 4, 4)}));
  // A raw packet across the line end as well.
  t.pixels = char(6);
  for (int i = 0; i < 7; ++i) t.pixels += bgr(i, i, i);
  t.pixels += char(0x82) + bgr(9, 9, 9);
  const still::Decoded e = decode(files, t.Build());
  ASSERT_EQ(e.line, 0) << e.err;
  EXPECT_EQ(e.pixels[6], rgb(6, 6, 6));
  EXPECT_EQ(e.pixels[9], rgb(9, 9, 9));
}

TEST(TgaReader, ColourMapFromItsFirstEntry) {
  CodecTestFiles files;
  Tga t;
  t.type = 1;
  t.bits = 8;
  t.width = 4;
  t.map_type = 1;
  t.map_first = 2;
  t.map_length = 254;
  for (int i = 0; i < 254; ++i) t.map += bgr(i, 100, 200);
  t.pixels = Bytes{0, 1, 2, char(255)};
  const still::Decoded d = decode(files, t.Build());
  ASSERT_EQ(d.line, 0) << d.err;
  EXPECT_EQ(d.name, "TGA-8");
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0, 0, rgb(0, 100, 200), rgb(253, 100, 200)}));
  // Frame values count the colour map and one stored byte per pixel.
  EXPECT_EQ(d.first_frame_offset, 18 + 254 * 3);
  EXPECT_EQ(d.frame_size, uint64_t(18 + 254 * 3 + 4));
  // The same map run-length encoded, and 15/16/32-bit map entries.
  t.type = 9;
  t.pixels = Bytes{char(0x83), 3};
  EXPECT_EQ(decode(files, t.Build()).pixels, std::vector<uint32_t>(4, rgb(1, 100, 200)));
  t.type = 1;
  t.map_first = 0;
  t.map_length = 2;
  t.map_bits = 32;
  t.map = Bytes{1, 2, 3, 4, 5, 6, 7, 8};
  t.pixels = Bytes{1, 0, 1, 2};
  const still::Decoded m = decode(files, t.Build());
  EXPECT_EQ(m.pixels, (std::vector<uint32_t>{0x08070605u, 0x04030201u, 0x08070605u, 0}));
  t.map_bits = 16;  // 5-6-5, each value in the top bits of its byte
  t.map = Bytes{char(0xE0), 0x07, char(0x1F), 0};
  EXPECT_EQ(decode(files, t.Build()).pixels[1], rgb(0, 252, 0));
  t.map_bits = 15;
  t.map = Bytes{char(0xE0), 0x03, char(0x1F), 0};
  EXPECT_EQ(decode(files, t.Build()).pixels[1], rgb(0, 248, 0));
}

TEST(TgaReader, AlphaOnlyFrom32BitFiles) {
  CodecTestFiles files;
  Tga t;
  t.bits = 32;
  t.width = 2;
  t.pixels = Bytes{1, 2, 3, char(0x80), 4, 5, 6, char(0xFF)};
  const still::Decoded d = decode(files, t.Build());
  EXPECT_EQ(d.channels, 4);
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{rgb(3, 2, 1, 0x80), rgb(6, 5, 4, 0xFF)}));
  t.type = 10;
  t.pixels = Bytes{char(0x81), 1, 2, 3, char(0x7F)};
  EXPECT_EQ(decode(files, t.Build()).pixels, std::vector<uint32_t>(2, rgb(3, 2, 1, 0x7F)));
  // 15 and 16-bit pixels are 5-5-5 (each value in the top bits of its byte), top bit ignored,
  // alpha 0.
  for (int bits : {15, 16}) {
    t.type = 2;
    t.bits = bits;
    t.pixels = Bytes{char(0xFF), char(0xFF), char(0x1F), 0};
    const still::Decoded e = decode(files, t.Build());
    EXPECT_EQ(e.name, "TGA-" + std::to_string(bits));
    EXPECT_EQ(e.pixels, (std::vector<uint32_t>{rgb(248, 248, 248), rgb(0, 0, 248)}));
  }
}

TEST(TgaReader, GreyNamesAndIdField) {
  CodecTestFiles files;
  Tga t;
  t.type = 11;
  t.bits = 8;
  t.width = 3;
  t.id = "seven b";
  t.pixels = Bytes{char(0x82), 0x40};
  const still::Decoded d = decode(files, t.Build());
  EXPECT_EQ(d.name, "TGA-8gc");
  EXPECT_EQ(d.comment, "seven b");
  EXPECT_EQ(d.pixels, std::vector<uint32_t>(3, rgb(0x40, 0x40, 0x40)));
  EXPECT_EQ(d.frame_size, 0u);  // run-length: not positionable
  t.type = 3;
  t.pixels = Bytes{1, 2, 3};
  const still::Decoded g = decode(files, t.Build());
  EXPECT_EQ(g.name, "TGA-8g");
  EXPECT_EQ(g.channels, 1);
  EXPECT_EQ(g.pixels, (std::vector<uint32_t>{rgb(1, 1, 1), rgb(2, 2, 2), rgb(3, 3, 3)}));
}

// The stream record keeps `comment` from one open to the next: each TGA open leaves exactly its
// own ID field there, ended by a NUL, so a shorter or missing ID shows nothing of an earlier file.
TEST(TgaReader, CommentHoldsOnlyThisFilesId) {
  CodecTestFiles files;
  Tga t;
  t.pixels = bgr(1, 2, 3);
  auto s = new_stream();
  std::memset(s->comment, 'x', sizeof(s->comment));
  for (const Bytes& id : {Bytes(255, 'L'), Bytes("short"), Bytes()}) {
    t.id = id;
    testing::internal::CaptureStderr();
    const long open = img_open_read(s.get(), ("tga:" + files.Write("c.tga", t.Build())).c_str());
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(open, 0) << id.size();
    EXPECT_EQ(std::string(s->comment), id);
    img_close(s.get());
  }
}

TEST(TgaReader, RefusedVariants) {
  CodecTestFiles files;
  Tga t;
  t.type = 10;
  t.bits = 16;
  EXPECT_EQ(still::decode(files, t.Build(), "tga:").open, -18);
  t.type = 3;
  EXPECT_EQ(still::decode(files, t.Build(), "tga:").open, -18);
  t.type = 1;
  EXPECT_EQ(still::decode(files, t.Build(), "tga:").open, -18);
  t.type = 2;
  t.bits = 0;
  EXPECT_EQ(still::decode(files, t.Build(), "tga:").open, -14);
  t.bits = 33;
  EXPECT_EQ(still::decode(files, t.Build(), "tga:").open, -14);
}

TEST(TgaReader, CutRunLengthDataDeliversTheCompleteLines) {
  CodecTestFiles files;
  Tga t;
  t.type = 10;
  t.width = 4;
  t.height = 3;
  t.pixels = char(0x87) + bgr(1, 2, 3) + char(0x03) + bgr(1, 1, 1) + bgr(2, 2, 2);
  const still::Decoded d = decode(files, t.Build());
  EXPECT_EQ(d.lines_read, 2);
  EXPECT_EQ(d.line, -22);
  EXPECT_EQ(d.descriptors_left, 0);
}

// Two uncompressed files one after the other: frame 1 is the second file's pixels.
TEST(TgaReader, FrameSuffixFindsTheNextFile) {
  CodecTestFiles files;
  Tga t;
  t.type = 1;
  t.bits = 8;
  t.width = 3;
  t.id = "x";
  t.map_type = 1;
  t.map_length = 3;
  t.map = bgr(10, 0, 0) + bgr(0, 20, 0) + bgr(0, 0, 30);
  t.pixels = Bytes{0, 1, 2};
  Tga u = t;
  u.pixels = Bytes{2, 2, 1};
  const std::string path = files.Write("two.tga", t.Build() + u.Build());
  const still::Decoded d = still::decode_path("tga:" + path + ":1");
  ASSERT_EQ(d.open, 0) << d.err;
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{rgb(0, 0, 30), rgb(0, 0, 30), rgb(0, 20, 0)}));
  t.type = 9;
  t.pixels = Bytes{char(0x82), 1};
  EXPECT_EQ(still::decode_path("tga:" + files.Write("rle.tga", t.Build() + t.Build()) + ":1").open,
            -78);
}

}  // namespace
