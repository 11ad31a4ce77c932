/*
 * Builds the lookup tables of the DV decoder: variable-length codes, unweighting factors and
 * macroblock positions. Apart from the scan orders, they are computed by constructors of static
 * objects when the program starts, and the pointers at the end publish them. The order of
 * definitions matters, since the short code table is derived from the full one and the weights
 * follow the scan order. Each table's layout is tied to the index arithmetic in DvReader.cpp, so
 * the two have to change together.
 */
#include "codec/DvTables.h"

#include <cmath>

namespace dv {

// Entry p is the coefficient index at scan position p. In mode 0 the rows of eight are horizontal
// frequencies, as sidct_88 expects. In mode 1 the scan alternates between index i and i + 32, the
// sum and difference halves that sidct_248 combines.
const uint8_t zigzag[2][64] = {
    {0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
     13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
     51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63},
    {0,  32, 1,  33, 8,  40, 2,  34, 9,  41, 16, 48, 24, 56, 17, 49, 10, 42, 3,  35, 4,  36,
     11, 43, 18, 50, 25, 57, 26, 58, 19, 51, 12, 44, 5,  37, 6,  38, 13, 45, 20, 52, 27, 59,
     28, 60, 21, 53, 14, 46, 7,  39, 15, 47, 22, 54, 29, 61, 30, 62, 23, 55, 31, 63},
};

namespace {

// The AC codes of the consumer DV format, without their sign bit: code, length, run, amplitude
// (amplitude 0: a run-only code, which has no sign). The end-of-block code "0110" and the two
// escapes (run-only "1111110" + 6 bits, amplitude "1111111" + 8 bits + sign) are handled apart.
struct Code {
  uint16_t bits;
  uint8_t length;
  uint8_t run;
  uint8_t amp;
};

const Code kCodes[] = {
    {0x0, 2, 0, 1},     {0x2, 3, 0, 2},     {0x7, 4, 1, 1},     {0x8, 4, 0, 3},
    {0x9, 4, 0, 4},     {0x14, 5, 2, 1},    {0x15, 5, 1, 2},    {0x16, 5, 0, 5},
    {0x17, 5, 0, 6},    {0x30, 6, 3, 1},    {0x31, 6, 4, 1},    {0x32, 6, 0, 7},
    {0x33, 6, 0, 8},    {0x68, 7, 5, 1},    {0x69, 7, 6, 1},    {0x6a, 7, 2, 2},
    {0x6b, 7, 1, 3},    {0x6c, 7, 1, 4},    {0x6d, 7, 0, 9},    {0x6e, 7, 0, 10},
    {0x6f, 7, 0, 11},   {0xe0, 8, 7, 1},    {0xe1, 8, 8, 1},    {0xe2, 8, 9, 1},
    {0xe3, 8, 10, 1},   {0xe4, 8, 3, 2},    {0xe5, 8, 4, 2},    {0xe6, 8, 2, 3},
    {0xe7, 8, 1, 5},    {0xe8, 8, 1, 6},    {0xe9, 8, 1, 7},    {0xea, 8, 0, 12},
    {0xeb, 8, 0, 13},   {0xec, 8, 0, 14},   {0xed, 8, 0, 15},   {0xee, 8, 0, 16},
    {0xef, 8, 0, 17},   {0x1e0, 9, 11, 1},  {0x1e1, 9, 12, 1},  {0x1e2, 9, 13, 1},
    {0x1e3, 9, 14, 1},  {0x1e4, 9, 5, 2},   {0x1e5, 9, 6, 2},   {0x1e6, 9, 3, 3},
    {0x1e7, 9, 4, 3},   {0x1e8, 9, 2, 4},   {0x1e9, 9, 2, 5},   {0x1ea, 9, 1, 8},
    {0x1eb, 9, 0, 18},  {0x1ec, 9, 0, 19},  {0x1ed, 9, 0, 20},  {0x1ee, 9, 0, 21},
    {0x1ef, 9, 0, 22},  {0x3e0, 10, 5, 3},  {0x3e1, 10, 3, 4},  {0x3e2, 10, 3, 5},
    {0x3e3, 10, 2, 6},  {0x3e4, 10, 1, 9},  {0x3e5, 10, 1, 10}, {0x3e6, 10, 1, 11},
    {0x7ce, 11, 0, 0},  {0x7cf, 11, 1, 0},  {0x7d0, 11, 6, 3},  {0x7d1, 11, 4, 4},
    {0x7d2, 11, 3, 6},  {0x7d3, 11, 1, 12}, {0x7d4, 11, 1, 13}, {0x7d5, 11, 1, 14},
    {0xfac, 12, 2, 0},  {0xfad, 12, 3, 0},  {0xfae, 12, 4, 0},  {0xfaf, 12, 5, 0},
    {0xfb0, 12, 7, 2},  {0xfb1, 12, 8, 2},  {0xfb2, 12, 9, 2},  {0xfb3, 12, 10, 2},
    {0xfb4, 12, 7, 3},  {0xfb5, 12, 8, 3},  {0xfb6, 12, 4, 5},  {0xfb7, 12, 3, 7},
    {0xfb8, 12, 2, 7},  {0xfb9, 12, 2, 8},  {0xfba, 12, 2, 9},  {0xfbb, 12, 2, 10},
    {0xfbc, 12, 2, 11}, {0xfbd, 12, 1, 15}, {0xfbe, 12, 1, 16}, {0xfbf, 12, 1, 17},
};

// Storing run + 1 gives parse_blk its scan step directly and keeps each entry at 256 or more,
// apart from the special values. Length 6, run 1, amplitude -2 becomes 0xFFFE0206.
inline uint32_t entry(int length, int run, int amp) {
  return uint32_t(length) | uint32_t(run + 1) << 8 | uint32_t(uint16_t(int16_t(amp))) << 16;
}

struct VlcTable {
  uint32_t t[kVlcEntries] = {};
  VlcTable() {
    // Section of each key width: first index and the key value it starts at.
    struct Section {
      int bits, base, first_key;
    };
    // A key is stored at key - first_key + base. The 9-bit keys start at 448, which is 0xE0
    // followed by a sign bit, and land on index 128 right behind the 7-bit section; 32 keys later
    // the 10-bit section begins at 160.
    const Section sections[] = {{7, 0, 0},
                                {9, 128, 320 + 128},
                                {10, 160, 800 + 160},
                                {11, 192, 1792 + 192},
                                {13, 208, 7792 + 208}};
    // First-level continuations.
    for (int k = 112; k < 120; ++k) t[k] = 8 | 1;
    // These values have an empty run field and 8 plus a step number in the low byte. The indexes
    // are the first seven bits of the longer codes: 0x1E0 to 0x1EF have nine bits, and dropping
    // two gives 120 to 123.
    for (int k = 120; k < 124; ++k) t[k] = 8 | 2;
    t[124] = 8 | 3;
    t[125] = 8 | 4;
    t[126] = 8 | 5;
    t[127] = 8 | 6;
    for (int k = 0x30; k < 0x38; ++k) t[k] = 4;  // "0110": end of block
    for (const Code& c : kCodes) {
      // Codes with an amplitude are followed by a sign bit, which counts towards the length;
      // run-only codes have none.
      const int with_sign = c.amp ? c.length + 1 : c.length;
      const Section* sec = nullptr;
      for (const Section& s : sections) {
        if (with_sign <= s.bits) {
          sec = &s;
          break;
        }
      }
      if (c.length == 7) {
        // Length 8 is itself the continuation 0: the decoder takes the 8th bit as the sign.
        t[c.bits] = entry(8, c.run, c.amp);
        continue;
      }
      // A code shorter than its section's key fills one entry for each value of the bits behind
      // it. Code 0x2 of length 3 takes 4 bits with its sign, so 3 are spare: 0100 fills keys 32 to
      // 39 with amplitude 2, and 0101 fills 40 to 47 with -2.
      const int spare = sec->bits - with_sign;
      for (int sign = 0; sign < (c.amp ? 2 : 1); ++sign) {
        const uint32_t code = c.amp ? uint32_t(c.bits) << 1 | uint32_t(sign) : c.bits;
        const int amp = sign ? -c.amp : c.amp;
        for (int tail = 0; tail < (1 << spare); ++tail) {
          const int key = int(code << spare) | tail;
          t[key - sec->first_key + sec->base] = entry(with_sign, c.run, amp);
        }
      }
    }
  }
};

const VlcTable kVlc;

struct VlcShort {
  uint32_t t[1 << kVlcShortBits];
  VlcShort() {
    for (uint32_t key = 0; key < (1u << kVlcShortBits); ++key) {
      // A code that fits in the key depends on none of the bits behind it.
      const uint32_t e = vlc_code(key << (16 - kVlcShortBits));
      // The end code and codes too long for the key are stored as 0, which sends parse_blk to the
      // full lookup.
      t[key] = e != 4 && (e & 0xFF) <= kVlcShortBits ? e : 0;
    }
  }
};

const VlcShort kVlcShort;  // after kVlc, whose entries it reads

// Quantisation shifts of areas 0..3 by class and quantisation number, as four digits.
const uint16_t kShift[4][16] = {
    {1223, 1223, 1122, 1122, 112, 112, 11, 11, 1, 0, 0, 0, 0, 0, 0, 0},
    {2334, 2233, 2233, 1223, 1223, 1122, 1122, 112, 112, 11, 11, 1, 0, 0, 0, 0},
    {3344, 3344, 2334, 2334, 2233, 2233, 1223, 1223, 1122, 1122, 112, 112, 11, 11, 1, 0},
    {4455, 3445, 3445, 3344, 3344, 2334, 2334, 2233, 2233, 1223, 1223, 1122, 1122, 1112, 1111,
     1111},
};

// p is a position in the scan, not a coefficient index; position 0, the DC value, is not weighted.
inline int area_of(int p) { return p <= 5 ? 0 : p <= 20 ? 1 : p <= 42 ? 2 : 3; }

struct Weights {
  uint32_t uwt[2][64][64];  // mode, class x 16 + quantisation number
  // These point into uwt of the same object, so a copy of the struct would still refer to the
  // original.
  const uint32_t* ptr[128];
  Weights() {
    const double pi = 3.14159265358979323846;
    auto cs = [pi](int n) { return std::cos(n * pi / 16); };
    double s[8], W[8];
    s[0] = 1;
    // The fast transforms leave out these scale factors per frequency. Folding them into the
    // weights costs nothing extra, since each coefficient is multiplied by its weight anyway.
    for (int n = 1; n < 8; ++n) s[n] = std::sqrt(2.0) * cs(n);
    W[0] = 1;
    W[1] = cs(4) / (4 * cs(7) * cs(2));
    W[2] = cs(4) / (2 * cs(6));
    W[3] = 1 / (2 * cs(5));
    W[4] = 7.0 / 8;
    W[5] = cs(4) / cs(3);
    W[6] = cs(4) / cs(2);
    W[7] = cs(4) / cs(1);
    const double F[4] = {1, std::sqrt(2.0), 8.0 / 7, 1 + 1 / std::sqrt(2.0)};
    for (int mode = 0; mode < 2; ++mode) {
      for (int cq = 0; cq < 64; ++cq) {
        // From the left, the digits are the shifts of areas 0 to 3: 1223 means 1, 2, 2, 3. 112
        // stands for 0112, which C++ would read as octal if written with its leading zero.
        const int shifts = kShift[cq / 16][cq % 16];
        uint32_t* w = uwt[mode][cq];
        w[0] = 0;  // the DC coefficient is not weighted
        for (int p = 1; p < 64; ++p) {
          const int i = zigzag[mode][p];
          const int a = i / 8, b = i % 8;
          const int area = area_of(p);
          const int q = shifts / (area == 0 ? 1000 : area == 1 ? 100 : area == 2 ? 10 : 1) % 10;
          // In mode 1, rows a and a + 4 hold the same vertical frequency for the sum and the
          // difference of the fields, hence a % 4. s and W then apply to the horizontal direction
          // alone.
          const double base = mode == 0 ? s[a] * s[b] / (W[a] * W[b]) : s[b] / W[b] * F[a % 4];
          // Mode 1, class 0, quantisation number 0, p = 1: i is 32, base is 1 and q is 1, so the
          // weight is 32768 and amplitude 3 decodes to 3 * 32768 >> 10 = 96.
          w[i] = uint32_t(std::lround(16384 * base * double(1 << q)));
        }
        ptr[mode * 64 + cq] = w;
      }
    }
  }
};

const Weights kWeights;

// Holds x, y byte pairs ordered by sequence, segment and macroblock, 270 bytes per sequence. The
// five macroblocks of a segment lie in five different columns and rows of the picture's regions.
struct Places {
  uint8_t p420[12 * 27 * 5 * 2];
  uint8_t p411[10 * 27 * 5 * 2];
  Places() {
    const int col[5] = {2, 1, 3, 0, 4}, row[5] = {2, 6, 8, 0, 4}, base411[5] = {9, 4, 13, 0, 18};
    for (int i = 0; i < 12; ++i) {
      for (int k = 0; k < 27; ++k) {
        for (int j = 0; j < 5; ++j) {
          const int r = (i + row[j]) % 12, t = k / 3;
          // The path runs down one column of three macroblocks and up the next. Sequence 0,
          // segment 4, macroblock 0 has r = 2, t = 1 and u = 1, which gives x = 19, y = 7.
          const int u = t % 2 == 0 ? k % 3 : 2 - k % 3;
          uint8_t* e = p420 + 270 * i + 10 * k + 2 * j;
          e[0] = uint8_t(9 * col[j] + t);
          e[1] = uint8_t(3 * r + u);
        }
      }
    }
    for (int i = 0; i < 10; ++i) {
      for (int k = 0; k < 27; ++k) {
        for (int j = 0; j < 5; ++j) {
          const int c = col[j], r = (i + row[j]) % 10;
          uint8_t* e = p411 + 270 * i + 10 * k + 2 * j;
          // The last three segments fill the half-width column at the right edge. Its macroblocks
          // are 16 lines high, two units of y, so three of them span the six units of a region.
          if (c == 4 && k >= 24) {
            e[0] = 22;
            e[1] = uint8_t(6 * r + 2 * (k - 24));
            continue;
          }
          // 27 macroblocks fill four and a half columns of six. Regions 0 and 2 end with the upper
          // half of a column, and regions 1 and 3 start with the lower half of the same one: in
          // region 1, k = 0 gives kk = 3, so x = 4 and u = 3.
          const int kk = (c == 1 || c == 3) ? k + 3 : k;
          const int t = kk / 6, u = t % 2 == 0 ? kk % 6 : 5 - kk % 6;
          e[0] = uint8_t(base411[j] + t);
          e[1] = uint8_t(6 * r + u);
        }
      }
    }
  }
};

const Places kPlaces;

}  // namespace

// These are plain addresses; the contents appear when the constructors above have run. A static
// initialiser in another source file may therefore still find zeros here.
const uint32_t* const vlctab = kVlc.t;
const uint32_t* const vlcshort = kVlcShort.t;
const uint32_t* const* const unweight_tab = kWeights.ptr;
const uint8_t* const mbpos_420 = kPlaces.p420;
const uint8_t* const mbpos_411 = kPlaces.p411;

}  // namespace dv
