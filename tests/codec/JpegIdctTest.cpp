/*
 * Checks the inverse transform, the sample-doubling filters and the colour converters against slow
 * scalar formulas that must agree bit for bit. The references compute in int and wrap to 16 bits
 * after each step, so overflow and the rounding of each shift are part of the expected result.
 * Random inputs come from generators with fixed seeds, which makes a failing trial repeatable.
 * Samples carry 64 units per grey level, and the converter tests use rows longer than 8 to reach
 * both the 8-pixel lane form and the remainder form.
 */
#include "codec/JpegIdct.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "codec/JpegConvert.h"

namespace {

// The transform and the filters as plain per-sample formulas on 16-bit wrapping values.
int16_t w16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }
// Keeps the high 16 bits of the product, rounding down, so M(-1, 1) is -1 and not 0. A factor
// outside the signed 16-bit fraction is split by the callers: a + M(a, 27146) is a times 1 +
// 27146/65536, about 1.4142.
int16_t M(int16_t a, int k) { return int16_t((int32_t(a) * k) >> 16); }

// One 8-point pass: the even inputs give A, D, r and o + s04, the odd ones give ce, U, W and V,
// and outputs i and 7 - i are the sum and difference of one pair. Each M drops a fraction, so
// regrouping the terms algebraically would change low bits and break the exact comparison. With
// only x[0] set, all eight outputs equal x[0].
void ref_1d(const int16_t* x, int16_t* y) {
  const int16_t s04 = w16(x[0] + x[4]), d04 = w16(x[0] - x[4]), o = w16(x[2] + x[6]);
  const int16_t r = w16(s04 - o), t26 = w16(x[2] - x[6]);
  const int16_t d = w16(t26 + M(t26, 27146) - o);
  const int16_t A = w16(d04 + d), D = w16(d04 - d);
  const int16_t t = w16(x[5] - x[3]), u = w16(x[1] - x[7]), tu = w16(t + u);
  const int16_t v = w16(tu + M(tu, -15377));
  const int16_t c = w16(x[1] + x[7]), e = w16(x[3] + x[5]), ce = w16(c + e);
  const int16_t u2 = w16(2 * u);
  // The doubling comes before the multiply, so the product keeps one more bit than doubling
  // afterwards would; the total factor on u is about 2.613.
  const int16_t U = w16(u2 + M(u2, 20091) - v - ce);
  const int16_t cme = w16(c - e);
  const int16_t W = w16(U - w16(cme + M(cme, 27146)));
  const int16_t V = w16(v + t + M(t, 5400) + W);
  y[0] = w16(ce + o + s04);
  y[1] = w16(A + U);
  y[2] = w16(D - W);
  y[3] = w16(r + V);
  y[4] = w16(r - V);
  y[5] = w16(D + W);
  y[6] = w16(A - U);
  y[7] = w16(o + s04 - ce);
}

// Output row y, sample x = Q[x][y] with P[j] = T(column j of B) and Q[k] = T(P[0][k] .. P[7][k]).
void ref_idct(const int16_t* B, int16_t* out) {
  // Coefficients are stored transposed: i, the row index in B, is the horizontal frequency. With
  // only B[8] set, P[0] varies with k, each Q[k] is flat at P[0][k], and the output changes along
  // x but not along y.
  int16_t P[8][8], Q[8][8];
  for (int j = 0; j < 8; ++j) {
    int16_t col[8];
    for (int i = 0; i < 8; ++i) col[i] = B[i * 8 + j];
    ref_1d(col, P[j]);
  }
  for (int k = 0; k < 8; ++k) {
    int16_t in[8];
    for (int i = 0; i < 8; ++i) in[i] = P[i][k];
    ref_1d(in, Q[k]);
  }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) out[y * 8 + x] = Q[x][y];
}

// In 32nds the weights for o0 are -2, 8, 30, -5, 1 from s[k-2] to s[k+2], and o1 uses them
// mirrored. They add up to 32, so a flat input of 64 stays 64: 64 + 0 - 8 - 8 + 16. Each shift
// rounds down by itself, so the terms cannot be merged into one division.
void ref_double(const int16_t* s, int k, int16_t& o0, int16_t& o1) {  // s valid at k-2..k+2
  o0 = w16(s[k] + (w16(s[k + 2] - s[k + 1]) >> 5) - (w16(s[k - 2] + s[k]) >> 4) - (s[k + 1] >> 3) +
           (s[k - 1] >> 2));
  o1 = w16(s[k] + (w16(s[k - 2] - s[k - 1]) >> 5) - (w16(s[k] + s[k + 2]) >> 4) - (s[k - 1] >> 3) +
           (s[k + 1] >> 2));
}

template <class L>
void check_idct_lanes(const char* lanes) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    alignas(16) int16_t blk[64], copy[64], out[64], expect[64];
    // Mix of typical coefficient magnitudes and full-range values that wrap.
    const int range = trial % 2 ? 32767 : 3000;
    std::uniform_int_distribution<int> d(-range, range);
    for (int i = 0; i < 64; ++i) blk[i] = int16_t(d(rng));
    // The reference works from a copy because the transform under test zeroes its coefficient
    // block.
    std::memcpy(copy, blk, sizeof(blk));
    ref_idct(copy, expect);
    // The pitch is in bytes: 16 is one row of eight 16-bit samples.
    jpeg_lanes::sidct_t<L>(reinterpret_cast<unsigned char*>(out), 16, blk);
    ASSERT_EQ(std::memcmp(out, expect, sizeof(out)), 0) << lanes << " trial " << trial;
    for (int i = 0; i < 64; ++i) ASSERT_EQ(blk[i], 0) << "coefficients are cleared";
  }
}

TEST(JpegIdct, LaneFormsMatchTheScalarTransform) {
  check_idct_lanes<jpeg_lanes::Scalar>("scalar");
  check_idct_lanes<jpeg_lanes::Native>("native");
}

TEST(JpegIdct, DcOnlyBlockIsFlat) {
  for (int dc : {0, 8192, 9000, -32768, 32767}) {
    alignas(16) int16_t blk[64] = {}, out[64], out_dc[64];
    blk[0] = int16_t(dc);
    sidct(reinterpret_cast<unsigned char*>(out), 16, blk);
    // The coefficient is set again because the first call has cleared the block.
    blk[0] = int16_t(dc);
    sidct_dc(reinterpret_cast<unsigned char*>(out_dc), 16, blk);
    EXPECT_EQ(blk[0], 0);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(out[i], dc) << i;
      ASSERT_EQ(out_dc[i], dc) << i;
    }
  }
}

TEST(JpegIdct, HorizontalDoublingOfTransposedBlocks) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> d(-20000, 20000);
  alignas(16) int16_t blocks[3][64];
  for (auto& b : blocks)
    for (auto& v : b) v = int16_t(d(rng));
  alignas(16) int16_t out[8][16];
  h_interpol_8_16(reinterpret_cast<unsigned char*>(out), 32, blocks[0], blocks[1], blocks[2]);
  // Image row r: columns prev6, prev7, cur0..7, next0, next1 (transposed: column c of block b =
  // b[8c + r]).
  for (int r = 0; r < 8; ++r) {
    // Twelve samples are the eight of the current block plus two neighbours on each side, the
    // reach of the filter: k = 7 is centred on s[9] and reads up to s[11].
    int16_t s[12];
    s[0] = blocks[0][48 + r];
    s[1] = blocks[0][56 + r];
    for (int c = 0; c < 8; ++c) s[2 + c] = blocks[1][8 * c + r];
    s[10] = blocks[2][r];
    s[11] = blocks[2][8 + r];
    for (int k = 0; k < 8; ++k) {
      int16_t o0, o1;
      ref_double(s, k + 2, o0, o1);
      EXPECT_EQ(out[r][2 * k], o0) << "row " << r << " k " << k;
      EXPECT_EQ(out[r][2 * k + 1], o1) << "row " << r << " k " << k;
    }
  }
}

TEST(JpegIdct, VerticalDoublingInPlaceLayout) {
  // The 4:2:0 loader layout: source rows at 36 + 2j (j = -2..9 -> rows 36..58), output rows at 20 +
  // 2m (overlapping the first source rows), pitch 2 rows.
  const int S = 48;  // samples per row, 3 groups of 8 used (width 21) plus spare
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> d(-9000, 9000);
  std::vector<int16_t> buf(64 * S);
  for (auto& v : buf) v = int16_t(d(rng));
  // The expected values need this snapshot, since output rows 36 to 50 replace source rows. Going
  // top down, step k reads rows 36 + 2k to 44 + 2k and writes 20 + 4k and 22 + 4k, so no row is
  // lost before its last use. At k = 7 the second output lands on row 50, the oldest row that same
  // step reads.
  const std::vector<int16_t> before = buf;
  v_interpol_8_16(reinterpret_cast<unsigned char*>(&buf[20 * S]),
                  reinterpret_cast<unsigned char*>(&buf[40 * S]), 2 * S * 2, 21);
  for (int x = 0; x < 24; ++x) {
    int16_t s[12];
    for (int k = 0; k < 12; ++k) s[k] = before[(36 + 2 * k) * S + x];
    for (int k = 0; k < 8; ++k) {
      int16_t o0, o1;
      ref_double(s, k + 2, o0, o1);
      EXPECT_EQ(buf[(20 + 4 * k) * S + x], o0) << "x " << x << " k " << k;
      EXPECT_EQ(buf[(22 + 4 * k) * S + x], o1) << "x " << x << " k " << k;
    }
  }
  EXPECT_EQ(buf[20 * S + 24], before[20 * S + 24]) << "only (width + 7) / 8 groups are written";
}

TEST(JpegConvert, YuvLanesThenFullPrecision) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> dy(-1000, 17500), dc(-9000, 9000);
  for (int trial = 0; trial < 50; ++trial) {
    int16_t y[11], cb[11], cr[11];
    for (int i = 0; i < 11; ++i) {
      y[i] = int16_t(dy(rng));
      cb[i] = int16_t(dc(rng));
      cr[i] = int16_t(dc(rng));
    }
    // The converter takes an array of plane pointers, passed as bytes, and not the samples
    // themselves.
    const short* rec[3] = {y, cb, cr};
    uint32_t px[11];
    cv_jpg_yuv_32(reinterpret_cast<unsigned char*>(px), reinterpret_cast<const unsigned char*>(rec),
                  11);
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    for (int i = 0; i < 11; ++i) {
      int R, G, B;
      if (i < 8) {
        // Adding 32, half of the 64 units per level, makes the later shift by 6 round to nearest:
        // 6400 becomes 6432 and then 100.
        const int16_t Y = w16(y[i] + 32);
        B = w16(Y + 2 * cb[i] + M(cb[i], -14976)) >> 6;
        G = w16(Y - cr[i] + M(cb[i], -22624) + M(cr[i], 18656)) >> 6;
        R = w16(Y + cr[i] + M(cr[i], 26304)) >> 6;
      } else {
        // These factors equal the lane ones exactly, for example 907/512 = 2 - 14976/65536 for
        // blue. The two forms differ only because M floors each product before the sum, while here
        // the single final shift does the rounding.
        B = (512 * y[i] + 907 * cb[i] + 16384) >> 15;
        G = (2048 * y[i] - 707 * cb[i] - 1465 * cr[i] + 65536) >> 17;
        R = (2048 * y[i] + 2870 * cr[i] + 65536) >> 17;
      }
      const uint32_t expect = uint32_t(clamp(B) | clamp(G) << 8 | clamp(R) << 16);
      ASSERT_EQ(px[i], expect) << "trial " << trial << " pixel " << i;
    }
  }
}

TEST(JpegConvert, LaneAndFullPrecisionDifferByOneAtMost) {
  // The same samples in a lane group and in the remainder: the two roundings meet within one unit.
  int16_t y[16], cb[16], cr[16];
  int differ = 0;
  for (int v = 0; v < 4000; ++v) {
    for (int i = 0; i < 16; ++i) {
      // Steps through all 256 levels with varying fractions, so sums fall near rounding
      // boundaries. With chroma kept within 4000 either way the 16-bit sums cannot wrap, which
      // leaves rounding as the only difference.
      y[i] = int16_t(64 * (v % 256) + (v * 7) % 64);
      cb[i] = int16_t((v * 37) % 8000 - 4000);
      cr[i] = int16_t((v * 53) % 8000 - 4000);
    }
    const short* rec[3] = {y, cb, cr};
    uint8_t px[9 * 4];
    cv_jpg_yuv_32(px, reinterpret_cast<const unsigned char*>(rec), 9);
    for (int c = 0; c < 3; ++c) {
      // Pixel 0 comes from the lane group and pixel 8, at byte 32, from the remainder.
      ASSERT_LE(std::abs(px[c] - px[32 + c]), 1) << v;
      differ += px[c] != px[32 + c];
    }
  }
  EXPECT_GT(differ, 0) << "the roundings are distinct";
}

TEST(JpegConvert, GreyAndRgbLevels) {
  struct Case {
    int16_t y;
    uint32_t grey32;
    uint64_t grey16;
  };
  // 64 * s holds sample s; the remainder pixel (index 8) uses full precision.
  const Case cases[] = {{0, 0, 0},
                        {64 * 100, 0x646464, 0x640064006400ull},
                        {-64, 0, 0},
                        {16383, 0xFFFFFF, 0xFFFCFFFCFFFCull},
                        {32000, 0xFFFFFF, 0xFFFCFFFCFFFCull}};
  for (const Case& c : cases) {
    int16_t row[9];
    for (auto& v : row) v = c.y;
    const short* rec[1] = {row};
    uint32_t px[9];
    uint64_t px64[9];
    cv_jpg_gray_32(reinterpret_cast<unsigned char*>(px),
                   reinterpret_cast<const unsigned char*>(rec), 9);
    cv_jpg_gray_64(reinterpret_cast<unsigned char*>(px64),
                   reinterpret_cast<const unsigned char*>(rec), 9);
    EXPECT_EQ(px[0], c.grey32) << c.y;
    EXPECT_EQ(px[8], c.grey32) << c.y;
    // Only the lane pixel is compared here, because the remainder has a higher ceiling and would
    // not match the expected value for 32000.
    EXPECT_EQ(px64[0], c.grey16) << c.y;
  }
  // 64-bit grey: the lane form clamps at 16383 * 4 = 65532, the full-precision form at 65535.
  int16_t row[9];
  for (auto& v : row) v = 16383 + 1;
  const short* rec[1] = {row};
  uint64_t px64[9];
  cv_jpg_gray_64(reinterpret_cast<unsigned char*>(px64),
                 reinterpret_cast<const unsigned char*>(rec), 9);
  EXPECT_EQ(px64[0], 0xFFFCFFFCFFFCull);
  EXPECT_EQ(px64[8], 0xFFFFFFFFFFFFull);

  // RGB mode: the first component carries the level shift, the other two get it in the converter.
  int16_t r[1] = {64 * 200}, g[1] = {64 * (10 - 128)}, b[1] = {64 * (255 - 128)};
  const short* rgb[3] = {r, g, b};
  uint32_t p;
  cv_jpg_rgb_32(reinterpret_cast<unsigned char*>(&p), reinterpret_cast<const unsigned char*>(rgb),
                1);
  // Red is 200 (C8) as stored; green and blue become 10 (0A) and 255 (FF) once 128 levels are
  // added.
  EXPECT_EQ(p, 0xC80AFFu);
}

}  // namespace
