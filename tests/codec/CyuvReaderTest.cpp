#include "codec/CyuvReader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CodecTestFiles.h"
#include "codec/CyuvCodeTables.h"
#include "codec/CyuvEncoder.h"
#include "codec/ImgIo.h"
#include "codec/JpegConvert.h"

namespace {

using cyuv_test::BitWriter;
using cyuv_test::CyuvEncoder;
using cyuv_test::CyuvPlanes;
using Words = std::vector<uint32_t>;

// Regions of every kind of block: flat bands (long runs), ramps that some predictors hit exactly,
// ramps with noise of growing amplitude (classes 2 to 6), and plain noise (raw blocks).
uint8_t content(int p, uint32_t x, uint32_t y) {
  const uint32_t hash = (x * 73856093u) ^ (y * 19349663u) ^ (uint32_t(p + 1) * 83492791u);
  const uint32_t noise = (hash ^ (hash >> 13)) * 0x5bd1e995u >> 24;
  const uint32_t ramp = 3 * x + 2 * y + 60 * uint32_t(p);
  if (y < 4) return uint8_t(90 + 40 * p);
  static const uint32_t kAmplitude[7] = {0, 0, 1, 3, 12, 40, 255};
  const uint32_t region = (x / 16 + (y / 8) * 3 + uint32_t(p)) % 7;
  if (region == 0) return uint8_t(70 + 50 * p);
  const uint32_t a = kAmplitude[region];
  return uint8_t(ramp + noise % (2 * a + 1) - a);
}

// The pixels of line y from the source planes: luma x 64, chroma centred x 64 after the vertical
// (4:2:0) and horizontal (4:2:0, 4:2:2) interpolation, through the JPEG converter.
std::vector<uint32_t> expected_line(const CyuvPlanes& pl, uint32_t y) {
  const uint32_t w = pl.width, cw = pl.ChromaWidth();
  std::vector<int16_t> rows[3];
  for (auto& r : rows) r.assign(w + 1, 0);
  for (uint32_t x = 0; x < w; ++x) rows[0][x] = int16_t(64 * pl.At(0, x, y));
  for (int c = 1; c < 3; ++c) {
    std::vector<int> a(cw);  // chroma samples for line y, centred
    for (uint32_t i = 0; i < cw; ++i) {
      int v = pl.At(c, i, pl.type == cyuv_test::k420 ? y / 2 : y);
      if (pl.type == cyuv_test::k420) {
        const uint32_t k = y / 2, prev = k == 0 ? 0 : k - 1;
        const uint32_t next = k + 1 < pl.lines[c] ? k + 1 : k;
        v = y % 2 == 0 ? (pl.At(c, i, prev) + 3 * v + 2) >> 2
                       : (3 * v + pl.At(c, i, next) + 2) >> 2;
      }
      a[i] = v - 128;
    }
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t i = x / 2;
      if (pl.type == cyuv_test::k444)
        rows[c][x] = int16_t(64 * a[x]);
      else if (x % 2 == 0)
        rows[c][x] = int16_t(16 * (3 * a[i] + a[i == 0 ? 0 : i - 1]));
      else
        rows[c][x] = int16_t(i + 1 < cw ? 16 * (3 * a[i] + a[i + 1]) : 64 * a[i]);
    }
  }
  const int16_t* rec[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
  std::vector<uint32_t> out(w);
  cv_jpg_yuv_32(reinterpret_cast<unsigned char*>(out.data()),
                reinterpret_cast<const unsigned char*>(rec), long(w));
  return out;
}

// Reads every line of `path` and compares it with the planes; the stream must end with the image.
void expect_decodes(const std::string& path, const CyuvPlanes& pl, const std::string& what) {
  auto s = new_stream();
  ASSERT_EQ(img_open_read(s.get(), path.c_str()), 0) << what;
  EXPECT_EQ(s->width, pl.width) << what;
  EXPECT_EQ(s->height, pl.height) << what;
  std::vector<uint32_t> line(pl.width);
  for (uint32_t y = 0; y < pl.height; ++y) {
    ASSERT_EQ(img_read_rgb32_line(reinterpret_cast<unsigned char*>(line.data()), s.get()), 0)
        << what << " line " << y;
    ASSERT_EQ(line, expected_line(pl, y)) << what << " line " << y;
  }
  EXPECT_TRUE(s->rd_pos == s->rd_end && refresh_buffer(s.get(), 1) == nullptr)
      << what << ": chunks left unread";
  img_close(s.get());
}

// A chunk of raw blocks: one descriptor, then the four bytes of each.
Words raw_chunk(const std::vector<uint32_t>& blocks) {
  BitWriter bits;
  bits.Put(uint32_t(blocks.size()) << 6, 13);
  for (uint32_t b : blocks) bits.Put(b, 32);
  return cyuv_test::ChunkWords(1, bits);
}

Words concat(std::initializer_list<Words> parts) {
  Words out;
  for (const Words& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(CyuvCodeTables, CodesFollowTheStatedRule) {
  const CyuvCodeTables& t = cyuv_code_tables();
  const uint16_t first[9] = {0x4444, 0x3444, 0x5444, 0x4344, 0x4544,
                             0x4434, 0x4454, 0x4445, 0x4443};
  auto l1 = [](const int d[4]) {
    return std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2]) + std::abs(d[3]);
  };
  auto l1_of_entry = [&](int e) {
    int sum = 0;
    for (int i = 0; i < 4; ++i) sum += std::abs(((t.amp4d[e] >> (12 - 4 * i)) & 15) - 4);
    return sum;
  };
  std::vector<bool> seen(1 << 16);
  int previous = 0;
  for (int e = 0; e < kCyuvAmp4dSize; ++e) {
    const uint16_t a = t.amp4d[e];
    if (e < 9) {
      EXPECT_EQ(a, first[e]) << e;
    }
    EXPECT_FALSE(seen[a]) << "entry " << e << " repeats";
    seen[a] = true;
    int d[4];
    for (int i = 0; i < 4; ++i) {
      d[i] = ((a >> (12 - 4 * i)) & 15) - 4;
      ASSERT_TRUE(d[i] >= -4 && d[i] <= 4) << e;
    }
    EXPECT_GE(l1(d), previous) << "entry " << e << " is a smaller correction than the one before";
    previous = l1(d);
  }
  // All 2881 quadruples of at most 8 steps in all, then 168 of 9.
  EXPECT_EQ(previous, 9);
  EXPECT_EQ(l1_of_entry(2880), 8);

  // d_code_1: each code covers 2^(9 - length) consecutive windows starting at a multiple of that,
  // the codes are distinct, and longer codes never carry smaller corrections.
  std::vector<int> length_of(4096, 0);
  int longest_l1_by_length[10] = {};
  for (int i = 0; i < 512;) {
    const uint16_t e = t.d_code_1[i];
    const int len = e & 15;
    ASSERT_TRUE(len >= 3 && len <= 9) << "window " << i;
    const int span = 1 << (9 - len);
    ASSERT_EQ(i % span, 0) << "window " << i;
    for (int k = 0; k < span; ++k) ASSERT_EQ(t.d_code_1[i + k], e) << "window " << i + k;
    const int sym = e >> 4;
    EXPECT_EQ(length_of[sym], 0) << "symbol of window " << i << " has two codes";
    length_of[sym] = len;
    const int d[4] = {(sym >> 9) - 2, ((sym >> 6) & 7) - 2, ((sym >> 3) & 7) - 2, (sym & 7) - 2};
    for (int shorter = 3; shorter < len; ++shorter)
      EXPECT_LE(longest_l1_by_length[shorter], l1(d)) << "window " << i;
    longest_l1_by_length[len] = std::max(longest_l1_by_length[len], l1(d));
    i += span;
  }
  EXPECT_EQ(t.d_code_1[0], 0x492 << 4 | 3);  // "000": no correction

  // d_code_2 spot checks: "00111" is entry 0 alone, "000000" the last 512 entries.
  EXPECT_EQ(t.d_code_2[0x0E].h, 5);
  EXPECT_EQ(t.d_code_2[0x0F].base, 0);
  EXPECT_EQ(t.d_code_2[0x0F].s, 0);
  EXPECT_EQ(t.d_code_2[0].base + (1 << t.d_code_2[0].s), kCyuvAmp4dSize);
  EXPECT_EQ(t.d_code_2[63].base, 1);
}

TEST(CyuvReader, TableIndicesAndBitReads) {
  const struct {
    unsigned index;
    int predictor, cls;
  } codings[] = {{0, 0, 0},   {1, 1, 1},  {6, 1, 6},  {7, 2, 1}, {30, 5, 6},
                 {60, 10, 6}, {61, 0, 0}, {62, 0, 0}, {63, 0, 0}};
  for (const auto& c : codings) {
    EXPECT_EQ(cyuv::pctab(c.index).predictor, c.predictor) << c.index;
    EXPECT_EQ(cyuv::pctab(c.index).cls, c.cls) << c.index;
  }
  const uint32_t words[2] = {0x80000001, 0xF0000003};
  const struct {
    long position, n;
    uint32_t bits;
  } reads[] = {{0, 1, 1},   {0, 32, 0x80000001}, {31, 5, 31},    {32, 32, 0xF0000003},
               {62, 4, 12}, {64, 32, 0},         {36, 32, 0x30}, {5, 0, 0}};
  for (const auto& r : reads)
    EXPECT_EQ(cyuv::readbits(words, 2, r.position, r.n), r.bits) << r.position << "+" << r.n;
}

// Four lines of 32 bytes with the neighbours of the block at column 4 (and at column 0).
struct Area {
  static constexpr long L = 32;
  unsigned char bytes[4 * L] = {};
  unsigned char* Line(int k) { return bytes + k * L; }
  Area() {
    Line(0)[4] = 40, Line(0)[5] = 60;                     // UU, UUR
    Line(1)[3] = 90, Line(1)[4] = 100, Line(1)[5] = 110;  // UL, U, UR
    Line(2)[2] = 66, Line(2)[3] = 80;                     // L0', L0
    Line(3)[2] = 75, Line(3)[3] = 85;                     // L1', L1
    // Column 0: left of it lies the end of the line above.
    Line(0)[31] = 7, Line(1)[0] = 33, Line(1)[30] = 10, Line(1)[31] = 20;
    Line(2)[30] = 30, Line(2)[31] = 50;
  }
};

TEST(CyuvReader, TenPredictorsOnOneBlock) {
  const struct {
    int predictor;
    long column;
    int tl, tr, bl, br;
  } cases[] = {
      {1, 4, 80, 80, 85, 85},    {2, 4, 90, 100, 95, 105},   {3, 4, 90, 100, 88, 94},
      {4, 4, 90, 100, 80, 90},   {5, 4, 85, 91, 85, 87},     {6, 4, 95, 106, 93, 103},
      {7, 4, 94, 108, 95, 105},  {8, 4, 100, 110, 100, 110}, {9, 4, 160, 160, 220, 210},
      {10, 4, 40, 60, 100, 110}, {7, 0, 30, 40, 70, 90},     {4, 0, 7, 33, 20, 7},
  };
  const uint32_t none = 0;
  for (const auto& c : cases) {
    Area area;
    unsigned char* block = area.Line(2) + c.column;
    EXPECT_EQ(cyuv::cyuv_decode(block, Area::L, &none, 1, 7, c.predictor, 1), 7);  // no bits
    const int got[4] = {block[0], block[1], block[Area::L], block[Area::L + 1]};
    EXPECT_EQ(got[0], c.tl) << "predictor " << c.predictor << " column " << c.column;
    EXPECT_EQ(got[1], c.tr) << "predictor " << c.predictor << " column " << c.column;
    EXPECT_EQ(got[2], c.bl) << "predictor " << c.predictor << " column " << c.column;
    EXPECT_EQ(got[3], c.br) << "predictor " << c.predictor << " column " << c.column;
  }

  // Later terms take the values formed before them unreduced: TL = 254 + 4 = 258 is stored as 2,
  // but TR = (258 + 0 + 1) >> 1 = 129, not (2 + 0 + 1) >> 1.
  Area area;
  area.Line(2)[3] = 254, area.Line(1)[4] = 254, area.Line(1)[5] = 0, area.Line(3)[3] = 100;
  BitWriter bits;
  const int r[4] = {4, 0, 0, 0};
  ASSERT_TRUE(CyuvEncoder(CyuvEncoder::kCheapest).Fit(3, r, &bits));
  unsigned char* block = area.Line(2) + 4;
  EXPECT_EQ(cyuv::cyuv_decode(block, Area::L, bits.Words().data(), 1, 0, 3, 3), bits.Bits());
  EXPECT_EQ(block[0], 2);
  EXPECT_EQ(block[1], 129);
  EXPECT_EQ(block[Area::L], (100 + 258 + 1) >> 1);
  EXPECT_EQ(block[Area::L + 1], (179 + 129 + 1) >> 1);
}

// Classes 4 to 6 end in a field whose top bits decide whether its last bit belongs to it: below
// the split the value is the field halved on one bit less. Entry 0 of amp4d ("00111") gives the
// base corrections -1, -3 and -7; the digits (TL most significant) add to them.
TEST(CyuvReader, CorrectionFieldsSplitAtTheirHalf) {
  const struct {
    int cls;
    uint32_t field;
    int bits;  // field width
    long used;
    int tl, tr, bl, br;
  } cases[] = {
      {4, 93, 7, 5 + 6, 0, 1, 255, 0},             // 46 = 1,2,0,1 in base 3
      {4, 94, 7, 5 + 7, 0, 1, 255, 1},             // 47
      {5, 3389, 12, 5 + 11, 1, 3, 1, 253},         // 1694 = 4,6,4,0 in base 7
      {5, 3390, 12, 5 + 12, 1, 3, 1, 254},         // 1695
      {6, 29821, 16, 5 + 15, 253, 255, 253, 249},  // 14910 = 4,6,4,0 in base 15
      {6, 29822, 16, 5 + 16, 253, 255, 253, 250},  // 14911
  };
  for (const auto& c : cases) {
    BitWriter bits;
    bits.Put(0x07, 5);  // "00111"
    bits.Put(c.field, c.bits);
    unsigned char area[4 * 32] = {};
    unsigned char* block = area + 64;
    EXPECT_EQ(cyuv::cyuv_decode(block, 32, bits.Words().data(), 1, 0, 0, c.cls), c.used)
        << "class " << c.cls << " field " << c.field;
    EXPECT_EQ(block[0], c.tl) << "class " << c.cls << " field " << c.field;
    EXPECT_EQ(block[1], c.tr) << "class " << c.cls << " field " << c.field;
    EXPECT_EQ(block[32], c.bl) << "class " << c.cls << " field " << c.field;
    EXPECT_EQ(block[33], c.br) << "class " << c.cls << " field " << c.field;
  }
}

TEST(CyuvReader, ChromaLineEnds) {
  // a = 10, -20, 5: the first output is a(0) alone, an even width ends on a(n-1) alone, an odd
  // one on (3 a(n-1) + a(n-2)) x 16.
  const unsigned char in[3] = {138, 108, 133};
  int16_t out[6];
  cyuv::upsample2_u8_s15(out, in, 3);
  const int16_t want[6] = {640, 160, -800, -880, -80, 320};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << i;
  cyuv::upsample2_u8_s15(out, in, 1);
  EXPECT_EQ(out[0], 640);
  EXPECT_EQ(out[1], 640);

  const unsigned char prev[2] = {0, 100}, cur[2] = {100, 100}, next[2] = {200, 101};
  unsigned char upper[2], lower[2];
  cyuv::v_interpol_2_pmq(upper, lower, prev, cur, next, 2);
  EXPECT_EQ(upper[0], 75);  // (0 + 300 + 2) >> 2
  EXPECT_EQ(lower[0], 125);
  EXPECT_EQ(upper[1], 100);
  EXPECT_EQ(lower[1], 100);  // (300 + 101 + 2) >> 2
}

// Every chroma type in both byte orders at three sizes, with both block choices: the pixels are
// the source planes' through the chroma interpolation, and every predictor and class occurs.
TEST(CyuvReader, EncodedFilesDecodeExactly) {
  CodecTestFiles files;
  cyuv_test::Stats stats;
  const char* const kNames[3] = {"CYUV 420", "CYUV 422", "CYUV 444"};
  for (int type : {cyuv_test::k420, cyuv_test::k422, cyuv_test::k444})
    for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {17, 13}, {641, 479}})
      for (auto policy : {CyuvEncoder::kCheapest, CyuvEncoder::kRotate}) {
        const CyuvPlanes pl = CyuvPlanes::Make(type, w, h, content);
        const Words words = CyuvEncoder(policy).Encode(pl, &stats);
        for (bool big : {false, true}) {
          const std::string what = std::string(kNames[type]) + " " + std::to_string(w) + "x" +
                                   std::to_string(h) +
                                   (policy == CyuvEncoder::kRotate ? " rotated" : " cheapest") +
                                   (big ? " big-endian" : " little-endian");
          const std::string path = files.Write("image.cyuv", cyuv_test::FileBytes(words, big));
          expect_decodes(path, pl, what);
          auto s = new_stream();
          ASSERT_EQ(img_open_read(s.get(), path.c_str()), 0);
          EXPECT_STREQ(s->format_name, kNames[type]) << what;
          EXPECT_EQ(s->codec_aux != nullptr, big) << what;
          EXPECT_EQ(s->orientation, 1);
          EXPECT_EQ(s->channels, 3);
          EXPECT_EQ(s->bits_per_pixel, 8);
          EXPECT_EQ(s->frame_size, 0u);
          img_close(s.get());
        }
      }
  for (int p = 0; p <= 10; ++p) EXPECT_GT(stats.predictor[p], 0) << "predictor " << p;
  for (int c = 0; c <= 6; ++c) EXPECT_GT(stats.cls[c], 0) << "class " << c;
  for (int raw : {0, 61, 62, 63}) EXPECT_GT(stats.index[raw], 0) << "raw index " << raw;
  EXPECT_EQ(stats.max_repeat, 127);
}

// Height 6 at 4:2:0 is two groups: the second is read at line 2 (its first chroma line is the
// next line of chroma line 1), and lines 4 and 5 come from it.
TEST(CyuvReader, FourTwoZeroReadsAGroupAheadOfItsLines) {
  const CyuvPlanes pl = CyuvPlanes::Make(cyuv_test::k420, 9, 6, content);
  const Words words = CyuvEncoder(CyuvEncoder::kCheapest).Encode(pl);
  CodecTestFiles files;
  expect_decodes(files.Write("six.cyuv", cyuv_test::FileBytes(words, false)), pl, "height 6");

  // Without the second group lines 0 and 1 still decode, line 2 finds no chunk.
  size_t end = 6;
  for (int chunk = 0; chunk < 4; ++chunk) end += words[end] >> 16;
  const Words first(words.begin(), words.begin() + long(end));
  auto s = new_stream();
  ASSERT_EQ(
      img_open_read(s.get(), files.Write("cut.cyuv", cyuv_test::FileBytes(first, false)).c_str()),
      0);
  std::vector<uint32_t> line(9);
  for (uint32_t y = 0; y < 2; ++y) {
    ASSERT_EQ(img_read_rgb32_line(reinterpret_cast<unsigned char*>(line.data()), s.get()), 0);
    EXPECT_EQ(line, expected_line(pl, y)) << y;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(img_read_rgb32_line(reinterpret_cast<unsigned char*>(line.data()), s.get()),
            kImgErrLine);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error -1\nError -22\n");
  img_close(s.get());
}

TEST(CyuvReader, HeaderChecks) {
  const Words good = cyuv_test::HeaderWords(cyuv_test::k444, 1, 1);
  const Words chunk = raw_chunk({0x10203040});
  std::string odd_chroma = cyuv_test::FileBytes(concat({good, chunk, chunk, chunk}), false);
  odd_chroma[10] = '1';  // "441\n"
  std::string mixed = cyuv_test::FileBytes(concat({good, chunk, chunk, chunk}), true);
  mixed.replace(0, 8, "lcmpyuv\n");  // little-endian magic, big-endian chroma
  const struct {
    std::string bytes;
    long result;
    const char* message;
  } cases[] = {
      {cyuv_test::FileBytes(good, false).substr(0, 23), kCyuvErrShort, "Error -84\n"},
      {"lcmpyuvX444\nxxxxxxxxxxxxxxxxxxxxxxxxxxxx", kCyuvErrMagic, "Error -85\n"},
      {odd_chroma, kCyuvErrMagic, "Error -85\n"},
      {mixed, kCyuvErrMagic, "Error -85\n"},
      {cyuv_test::FileBytes(concat({cyuv_test::HeaderWords(0, 0, 4), chunk}), false),
       kImgErrImageSize, nullptr},
      {cyuv_test::FileBytes(concat({cyuv_test::HeaderWords(1, 65536, 1), chunk}), true),
       kImgErrImageSize, nullptr},
  };
  CodecTestFiles files;
  auto s = new_stream();
  const int descriptors = open_descriptor_count();
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = files.Write("h" + std::to_string(i++), c.bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(img_open_read(s.get(), ("cyuv:" + path).c_str()), c.result) << i;
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.message) {
      EXPECT_EQ(err, c.message) << i;
    }
    EXPECT_EQ(open_descriptor_count(), descriptors) << i;
  }
}

// Damaged chunks of a 1x2 4:4:4 image (L = 32): each fails its line with its number, printed,
// then -22; the next line then fails at once.
TEST(CyuvReader, DamagedChunksAreRefused) {
  const Words header = cyuv_test::HeaderWords(cyuv_test::k444, 1, 2);
  const Words good = raw_chunk({0x50607080});  // 13 + 32 bits: ends inside its third word
  auto with_count = [](Words c, uint32_t count) {
    c[0] = (c[0] & 0xFFFF) | count << 16;
    c.resize(count, 0);
    return c;
  };
  auto descriptors = [](std::vector<uint32_t> list, int extra_bits) {
    BitWriter bits;
    for (uint32_t d : list) bits.Put(d, 13);
    bits.Put(0, extra_bits);
    return cyuv_test::ChunkWords(uint32_t(list.size()), bits);
  };
  std::vector<uint32_t> sixteen(15, 0);  // 15 empty runs, then one raw block
  sixteen.push_back(1 << 6);
  BitWriter sixteen_bits;
  for (uint32_t d : sixteen) sixteen_bits.Put(d, 13);
  sixteen_bits.Put(0xAABBCCDD, 32);
  const struct {
    const char* what;
    Words y_chunk;
    long result;  // of the chunk; 0 for a good one
    const char* message;
  } cases[] = {
      {"ends inside its last word", good, 0, ""},
      {"sixteen descriptors", cyuv_test::ChunkWords(16, sixteen_bits), 0, ""},
      {"sixteen predicted blocks", descriptors({16 << 6 | 1}, 0), 0, ""},
      {"one word more", with_count(good, 4), kCyuvErrBits,
       "CYUV: Wrong number of bits decoded per line (3!=4)\n"},
      {"one word fewer", with_count(good, 2), kCyuvErrBits,
       "CYUV: Wrong number of bits decoded per line (3!=2)\n"},
      {"count at 3L + 4", with_count(good, 100), kCyuvErrBits,
       "CYUV: Wrong number of bits decoded per line (3!=100)\n"},
      {"count above 3L + 4", with_count(good, 101), kCyuvErrCounts, ""},
      {"seventeen descriptors", descriptors(std::vector<uint32_t>(17, 0), 0), kCyuvErrCounts, ""},
      {"seventeen blocks", descriptors({17 << 6 | 1}, 0), kCyuvErrCounts, ""},
      {"blocks beyond the chunk", with_count(raw_chunk(std::vector<uint32_t>(10, 0)), 3),
       kCyuvErrBits, "CYUV: Wrong number of bits decoded per line (4!=3)\n"},
      {"descriptors beyond the chunk", with_count(descriptors({1 << 6, 1 << 6, 1 << 6}, 0), 1),
       kCyuvErrBits, "CYUV: Wrong number of bits decoded per line (3!=1)\n"},
  };
  CodecTestFiles files;
  auto s = new_stream();
  for (const auto& c : cases) {
    const std::string path =
        files.Write("c.cyuv", cyuv_test::FileBytes(concat({header, c.y_chunk, good, good}), false));
    ASSERT_EQ(img_open_read(s.get(), path.c_str()), 0) << c.what;
    testing::internal::CaptureStderr();
    const long first = img_read_rgb32_line(nullptr, s.get());
    const long second = img_read_rgb32_line(nullptr, s.get());
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.result == 0) {
      EXPECT_EQ(first, 0) << c.what;
      EXPECT_EQ(second, 0) << c.what;
      EXPECT_EQ(err, "") << c.what;
    } else {
      EXPECT_EQ(first, kImgErrLine) << c.what;
      EXPECT_EQ(second, kImgErrLine) << c.what;
      EXPECT_EQ(err, std::string(c.message) + "Error " + std::to_string(c.result) +
                         "\nError -22\nCYUV: no line after a damaged chunk\nError -136\n"
                         "Error -22\n")
          << c.what;
    }
    img_close(s.get());
  }

  // The file ends before a chunk header, inside one, or inside a chunk's words.
  const struct {
    Words tail;
    long result;
  } cuts[] = {{{}, kCyuvErrNoChunk},
              {good, kCyuvErrNoChunk},
              {Words(good.begin(), good.end() - 1), kCyuvErrNoData}};
  for (const auto& c : cuts) {
    std::string bytes = cyuv_test::FileBytes(concat({header, c.tail}), false);
    const std::string path = files.Write("cut.cyuv", bytes);
    ASSERT_EQ(img_open_read(s.get(), ("cyuv:" + path).c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(img_read_rgb32_line(nullptr, s.get()), kImgErrLine);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error " + std::to_string(c.result) + "\nError -22\n");
    img_close(s.get());
  }
  // A chunk header cut short is a missing header too.
  const std::string partial = cyuv_test::FileBytes(concat({header, good}), false) + "ab";
  ASSERT_EQ(img_open_read(s.get(), files.Write("p.cyuv", partial).c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(img_read_rgb32_line(nullptr, s.get()), kImgErrLine);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error -1\nError -22\n");
  img_close(s.get());
}

// The first chunk of each plane predicts from a previous line pair that no chunk wrote: it reads
// zeros, whatever the memory held before.
TEST(CyuvReader, FirstChunkPredictsFromClearedLines) {
  BitWriter bits;
  bits.Put(1 << 6 | 49, 13);  // predictor 9 (2 U - UU), class 1
  const Words chunk = cyuv_test::ChunkWords(1, bits);
  BitWriter left;
  left.Put(1 << 6 | 1, 13);  // predictor 1: left of column 0 is the end of the line above
  const Words left_chunk = cyuv_test::ChunkWords(1, left);
  const Words words =
      concat({cyuv_test::HeaderWords(cyuv_test::k444, 1, 1), chunk, left_chunk, chunk});
  CodecTestFiles files;
  const CyuvPlanes zero =
      CyuvPlanes::Make(cyuv_test::k444, 1, 1, [](int, uint32_t, uint32_t) { return uint8_t(0); });
  for (bool big : {false, true})
    expect_decodes(files.Write("zero.cyuv", cyuv_test::FileBytes(words, big)), zero,
                   big ? "big-endian" : "little-endian");
}

// A wide line's chunk can be longer than what one buffer refill holds.
TEST(CyuvReader, ChunksLongerThanTheReadBuffer) {
  const CyuvPlanes pl =
      CyuvPlanes::Make(cyuv_test::k444, 40000, 2, [](int p, uint32_t x, uint32_t y) {
        uint32_t h = (x * 2 + y) * 0x9E3779B1u + uint32_t(p);  // noise: raw blocks
        h = (h ^ (h >> 15)) * 0x85EBCA77u;
        h = (h ^ (h >> 13)) * 0xC2B2AE3Du;
        return uint8_t(h ^ (h >> 16));
      });
  const Words words = CyuvEncoder(CyuvEncoder::kCheapest).Encode(pl);
  ASSERT_GT(4 * uint64_t(words[6] >> 16), uint64_t(kImgMaxRequest));
  CodecTestFiles files;
  expect_decodes(files.Write("wide.cyuv", cyuv_test::FileBytes(words, true)), pl, "40000x2");
}

}  // namespace
