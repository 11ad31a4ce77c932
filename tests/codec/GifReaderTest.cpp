// The GIF reader with a test-side writer: extensions, animation, interlace order,
// LZW corner cases (growing code width, full table, KwKwK, bad codes), colour tables, early ends
// and cut data.

#include "codec/GifReader.h"

#include <gtest/gtest.h>

#include "GifTestWriter.h"
#include "StillImageSupport.h"

namespace {

using gif_test::Bytes;
using gif_test::CodeWriter;
using gif_test::Image;
using gif_test::RootCodes;

uint32_t px(uint32_t rrggbb) { return rrggbb; }  // 32-bit pixels are 0x00RRGGBB with alpha 0

std::vector<uint32_t> Grey256() {
  std::vector<uint32_t> t;
  for (uint32_t i = 0; i < 256; ++i) t.push_back(i << 16 | (255 - i) << 8 | (i * 7 & 255));
  return t;
}

std::vector<int> Ramp(int n, int mod = 256) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back((i * 37 + i / 5) % mod);
  return v;
}

std::vector<uint32_t> Through(const std::vector<uint32_t>& table, const std::vector<int>& idx) {
  std::vector<uint32_t> out;
  for (int i : idx) out.push_back(px(table[size_t(i)]));
  return out;
}

TEST(GifReader, PlainImageWithExtensionsBefore) {
  CodecTestFiles files;
  Image im;
  im.width = 7;
  im.height = 5;
  const std::vector<int> idx = Ramp(35);
  im.data = RootCodes(idx, 8);
  im.block = 10;
  const Bytes gce = Bytes("\x21\xF9\x04\x01\x00\x00\x05\x00", 8);
  const Bytes comment = Bytes(
      "\x21\xFE\x03"
      "abc"
      "\x02"
      "xy"
      "\x00",
      10);
  const still::Decoded d = still::decode(files, gif_test::File({im}, Grey256(), gce + comment));
  ASSERT_EQ(d.open, 0) << d.err;
  ASSERT_EQ(d.line, 0) << d.err;
  EXPECT_EQ(d.name, "GIF89a-256");
  EXPECT_EQ(d.orientation, 0);
  EXPECT_EQ(d.pixels, Through(Grey256(), idx));  // the transparent index 5 shows its colour
  EXPECT_EQ(d.frame_size, 0u);
}

TEST(GifReader, AnimationGivesItsFirstImageAtItsOwnSize) {
  CodecTestFiles files;
  Image a, b;
  a.width = 3;
  a.height = 2;
  a.data = RootCodes({1, 2, 3, 4, 5, 6}, 8);
  b.width = 9;
  b.height = 9;
  b.data = RootCodes(Ramp(81), 8);
  const still::Decoded d = still::decode(files, gif_test::File({a, b}, Grey256(), "", 9, 9));
  ASSERT_EQ(d.line, 0) << d.err;
  EXPECT_EQ(d.width, 3u);
  EXPECT_EQ(d.height, 2u);
  EXPECT_EQ(d.pixels, Through(Grey256(), {1, 2, 3, 4, 5, 6}));
}

// Rows in the order of the four passes.
std::vector<int> PassOrder(int height) {
  std::vector<int> rows;
  const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int p = 0; p < 4; ++p)
    for (int y = start[p]; y < height; y += step[p]) rows.push_back(y);
  return rows;
}

TEST(GifReader, InterlacedRowsComeOutInOrder) {
  CodecTestFiles files;
  const int w = 4, h = 10;
  EXPECT_EQ(PassOrder(h), (std::vector<int>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
  std::vector<int> stored;
  for (int y : PassOrder(h))
    for (int x = 0; x < w; ++x) stored.push_back(y * 10 + x);
  Image im;
  im.width = w;
  im.height = h;
  im.interlaced = true;
  im.data = RootCodes(stored, 8);
  const Bytes file = gif_test::File({im}, Grey256());
  const still::Decoded d = still::decode(files, file);
  ASSERT_EQ(d.line, 0) << d.err;
  std::vector<int> upright;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) upright.push_back(y * 10 + x);
  EXPECT_EQ(d.pixels, Through(Grey256(), upright));

  // Cut after the codes of passes 1 to 3 (rows 0, 8, 4, 2, 6), each root code 9 bits wide: the
  // first request decodes those rows, so the even rows come out until an odd row needs data.
  CodeWriter cw(8);
  cw.Code(256);
  for (size_t i = 0; i < 5 * w; ++i) cw.Code(stored[i]);
  Image cut = im;
  cut.data = cw.Data();
  Bytes cut_file = gif_test::File({cut}, Grey256());
  cut_file.resize(cut_file.size() - 2);  // no terminator, no trailer
  const still::Decoded c = still::decode(files, cut_file);
  EXPECT_EQ(c.lines_read, 1);
  EXPECT_EQ(c.line, -22);
  // Cut inside pass 4 at row 5: rows 0 to 4 come out.
  CodeWriter cw2(8);
  cw2.Code(256);
  for (size_t i = 0; i < 7 * w + 2; ++i) cw2.Code(stored[i]);
  cut.data = cw2.Data();
  cut_file = gif_test::File({cut}, Grey256());
  cut_file.resize(cut_file.size() - 2);
  const still::Decoded c2 = still::decode(files, cut_file);
  EXPECT_EQ(c2.lines_read, 5);
  EXPECT_EQ(c2.line, -22);
  // Cut inside pass 3: row 0 comes out, row 1 fails.
  CodeWriter cw3(8);
  cw3.Code(256);
  for (size_t i = 0; i < 4 * w; ++i) cw3.Code(stored[i]);
  cut.data = cw3.Data();
  cut_file = gif_test::File({cut}, Grey256());
  cut_file.resize(cut_file.size() - 2);
  EXPECT_EQ(still::decode(files, cut_file).lines_read, 1);
}

TEST(GifReader, CodeWidthStopsAt12AndAFullTableAddsNothing) {
  CodecTestFiles files;
  // 4,100 root codes after one clear: the table fills at code 3,838 and the rest are read at
  // width 12 without entries.
  const int w = 100, h = 41;
  const std::vector<int> idx = Ramp(w * h);
  CodeWriter cw(8);
  cw.Code(256);
  for (int i : idx) cw.Code(i);
  EXPECT_EQ(cw.Width(), 12);
  EXPECT_EQ(cw.Next(), 4096);
  // A code of the full table (entry 4095: the last two indices before it) still decodes.
  cw.Code(4095);
  cw.Code(257);
  Image im;
  im.width = w;
  im.height = h + 1;
  im.data = cw.Data();
  const still::Decoded d = still::decode(files, gif_test::File({im}, Grey256()));
  ASSERT_EQ(d.line, 0) << d.err;
  std::vector<int> expect = idx;
  // Entry 4095 = string of the code before entry 4095 was made + first index of the next.
  expect.push_back(idx[4095 - 258]);
  expect.push_back(idx[4095 - 258 + 1]);
  expect.resize(size_t(w) * (h + 1), 0);  // the end code leaves index 0
  EXPECT_EQ(d.pixels, Through(Grey256(), expect));
}

TEST(GifReader, CodeEqualToTheNextCode) {
  CodecTestFiles files;
  // Minimum size 2: clear 4, end 5, next 6. Codes 1, 6 (= previous string "1" plus its first
  // index), 7 (= "1 1" plus "1"), then 2 and 9 ("2" plus "2").
  CodeWriter cw(2);
  for (int c : {4, 1, 6, 7, 2, 9, 5}) cw.Code(c);
  Image im;
  im.width = 10;
  im.min_size = 2;
  im.data = cw.Data();
  const std::vector<uint32_t> t = {0x000000, 0x111111, 0x222222, 0x333333};
  const still::Decoded d = still::decode(files, gif_test::File({im}, t));
  ASSERT_EQ(d.line, 0) << d.err;
  EXPECT_EQ(d.name, "GIF89a-4");
  EXPECT_EQ(d.pixels, Through(t, {1, 1, 1, 1, 1, 1, 2, 2, 2, 0}));
  EXPECT_NE(d.err.find("Exit! n=1"), std::string::npos);
}

TEST(GifReader, ClearCodeInMidStreamResetsTheTable) {
  CodecTestFiles files;
  CodeWriter cw(2);
  for (int c : {4, 1, 2, 6, 4, 3, 6, 5}) cw.Code(c);  // 6 = "1 2" before, "3 3" after the clear
  Image im;
  im.width = 6;
  im.min_size = 2;
  im.data = cw.Data();
  const std::vector<uint32_t> t = {0x000000, 0x111111, 0x222222, 0x333333};
  const still::Decoded d = still::decode(files, gif_test::File({im}, t));
  ASSERT_EQ(d.line, 0) << d.err;
  EXPECT_EQ(d.pixels, Through(t, {1, 2, 1, 2, 3, 3}));
}

TEST(GifReader, InvalidCodesFailTheRow) {
  CodecTestFiles files;
  const std::vector<uint32_t> t = {0x000000, 0x111111, 0x222222, 0x333333};
  auto run = [&](std::initializer_list<int> codes, int width) {
    CodeWriter cw(2);
    for (int c : codes) cw.Code(c);
    Image im;
    im.width = width;
    im.height = 2;
    im.min_size = 2;
    im.data = cw.Data();
    return still::decode(files, gif_test::File({im}, t));
  };
  // A code above the next free code.
  const still::Decoded above = run({4, 1, 7, 1, 1, 5}, 2);
  EXPECT_EQ(above.lines_read, 0);
  EXPECT_EQ(above.line, -22);
  // After a clear, a first code that is no root index.
  const still::Decoded first = run({4, 1, 2, 4, 6, 5}, 2);
  EXPECT_EQ(first.lines_read, 1);
  EXPECT_EQ(first.line, -22);
  // Without a leading clear the first code adds an entry from index 0.
  const still::Decoded no_clear = run({1, 6, 5}, 2);
  ASSERT_EQ(no_clear.line, 0) << no_clear.err;
  EXPECT_EQ(no_clear.pixels, Through(t, {1, 0, 1, 0}));
}

TEST(GifReader, LocalTableOverTheGlobalOne) {
  CodecTestFiles files;
  Image im;
  im.width = 4;
  im.local = {0xA00000, 0x00B000, 0x0000C0, 0xD0D0D0};
  im.data = RootCodes({3, 4, 255, 0}, 8);
  const still::Decoded d = still::decode(files, gif_test::File({im}, Grey256()));
  ASSERT_EQ(d.line, 0) << d.err;
  EXPECT_EQ(d.name, "GIF89a-4");
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0xD0D0D0, Grey256()[4], Grey256()[255], 0xA00000}));
}

TEST(GifReader, IndexPastTheStoredTableReadsAClearedEntry) {
  CodecTestFiles files;
  Image im;
  im.width = 3;
  im.min_size = 2;
  im.data = RootCodes({0, 1, 3}, 2);
  const still::Decoded d = still::decode(files, gif_test::File({im}, {0x102030, 0x405060}));
  ASSERT_EQ(d.line, 0) << d.err;
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0x102030, 0x405060, 0}));
  // No table at all: every entry is cleared.
  EXPECT_EQ(still::decode(files, gif_test::File({im}, {}), "gif:").name, "GIF89a-0");
}

TEST(GifReader, EarlyEndGivesIndex0ToTheRest) {
  CodecTestFiles files;
  const std::vector<uint32_t> t = {0x010101, 0x111111, 0x222222, 0x333333};
  for (bool terminator : {false, true}) {
    CodeWriter cw(2);
    for (int c : {4, 1, 2, 3}) cw.Code(c);
    if (!terminator) cw.Code(5);
    Image im;
    im.width = 2;
    im.height = 3;
    im.min_size = 2;
    im.data = cw.Data();
    const still::Decoded d = still::decode(files, gif_test::File({im}, t));
    ASSERT_EQ(d.line, 0) << d.err;
    EXPECT_EQ(d.pixels, Through(t, {1, 2, 3, 0, 0, 0})) << terminator;
  }
}

TEST(GifReader, CutDataFailsAtTheFirstRowThatNeedsIt) {
  CodecTestFiles files;
  Image im;
  im.width = 10;
  im.height = 6;
  im.data = RootCodes(Ramp(60), 8);
  im.block = 5;
  const Bytes file = gif_test::File({im}, Grey256());
  // Sub-blocks of 5 bytes; each is read whole. 9-bit codes: after 6 sub-blocks (30 bytes) the
  // clear code and 25 indices are there: 2 rows complete, the third needs the seventh sub-block.
  const size_t blocks = gif_test::SubBlocks(im.data, 5).size();
  const size_t data_at = file.size() - 1 - blocks;
  for (size_t extra : {0, 3}) {
    const still::Decoded d = still::decode(files, file.substr(0, data_at + 36 + extra));
    EXPECT_EQ(d.lines_read, 2) << extra;
    EXPECT_EQ(d.line, -22) << extra;
    EXPECT_EQ(d.descriptors_left, 0);
  }
  const still::Decoded d = still::decode(files, file.substr(0, data_at + 12));
  EXPECT_EQ(d.lines_read, 0);
  EXPECT_EQ(d.descriptors_left, 0);
}

TEST(GifReader, MinimumCodeSizeOf12IsRefused) {
  CodecTestFiles files;
  Image im;
  im.min_size = 12;
  im.data = "\x01";
  const still::Decoded d = still::decode(files, gif_test::File({im}, Grey256()));
  EXPECT_EQ(d.open, kGifErrCodeSize);
  EXPECT_EQ(d.descriptors_left, 0);
  // 11 is read: its roots are taken modulo 256.
  CodeWriter cw(11);
  for (int c : {2048, 300, 2049}) cw.Code(c);
  im.min_size = 11;
  im.data = cw.Data();
  const still::Decoded e = still::decode(files, gif_test::File({im}, Grey256()));
  ASSERT_EQ(e.line, 0) << e.err;
  EXPECT_EQ(e.pixels, Through(Grey256(), {300 % 256}));
}

TEST(GifReader, IndicesOfTheStreamDirectly) {
  CodecTestFiles files;
  Image im;
  im.width = 300;
  im.height = 2;
  // A long run compresses into long strings, which cross the row end.
  im.data = RootCodes(std::vector<int>(600, 9), 8);
  CodeWriter cw(8);
  cw.Code(256);
  cw.Code(9);
  int len = 1, code = 258, total = 1;
  while (total + len + 1 <= 600) {
    cw.Code(code++);  // strings of 2, 3, 4, ... nines
    total += ++len;
  }
  while (total++ < 600) cw.Code(9);
  cw.Code(257);
  im.data = cw.Data();
  const still::Decoded d = still::decode(files, gif_test::File({im}, Grey256()));
  ASSERT_EQ(d.line, 0) << d.err;
  EXPECT_EQ(d.pixels, std::vector<uint32_t>(600, Grey256()[9]));
}

}  // namespace
