/*
 * Runs the line converters on hand-made source bytes and compares the pixels they write, as 32-bit
 * and as 64-bit values, with constants worked out by hand. The first tests fix the exact result
 * for each layout. The later ones loop over a table of the 32-bit converters and check what must
 * hold for any source: a count of zero writes nothing, and the result depends neither on the
 * alignment of the source nor on its sharing the output buffer. A converter missing from that
 * table gets none of these general checks.
 */
#include "codec/PixelConverters.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/Simgfd.h"

namespace {

// Ties a converter to the size of its source pixels, from which the in-place test works out how
// many raw bytes a line needs. The size is a double because a bitmap pixel takes an eighth of a
// byte.
struct Converter {
  const char* name;
  img_convert_fn cv;
  double bytes_per_pixel;  // 1/8 for bitmaps
};

// The name is made from the function itself, so a failure message cannot name a different
// converter from the one that ran.
#define CV(f, b) \
  Converter { #f, f, b }

const Converter converters32[] = {
    CV(cv_rgb24_32, 3),    CV(cv_bgr24_32, 3),   CV(cv_ident32, 4),     CV(cv_rgba32_32, 4),
    CV(cv_argb32_32, 4),   CV(cv_abgr32_32, 4),  CV(cv_gray8_32, 1),    CV(cv_gray16be_32, 2),
    CV(cv_gray16le_32, 2), CV(cv_rgb48be_32, 6), CV(cv_bgr48be_32, 6),  CV(cv_rgb64be_32, 8),
    CV(cv_bgr15_32, 2),    CV(cv_bgr16_32, 2),   CV(cv_bmap_32, 0.125),
};

// Reads pixel i as a native integer. On a little-endian machine 0x00112233 therefore stands for
// the bytes 33 22 11 00. The copy avoids reading a byte buffer through a wider pointer.
uint32_t pixel32(const std::vector<unsigned char>& out, size_t i) {
  uint32_t v;
  std::memcpy(&v, out.data() + 4 * i, 4);
  return v;
}

uint64_t pixel64(const std::vector<unsigned char>& out, size_t i) {
  uint64_t v;
  std::memcpy(&v, out.data() + 8 * i, 8);
  return v;
}

std::vector<unsigned char> bytes(std::initializer_list<int> list) {
  return std::vector<unsigned char>(list.begin(), list.end());
}

}  // namespace

TEST(PixelConverters, PackingPlacesComponents) {
  EXPECT_EQ(rgb32(0x12, 0x34, 0x56, 0x78), 0x78123456u);
  EXPECT_EQ(rgb64(255, 255, 255, 0), 0x0000FF00FF00FF00ull);
  // An 8-bit component goes into the high byte of its 16-bit lane and the low byte stays zero: 1
  // becomes 0x0100. rgb64_16 below keeps all 16 bits of each component.
  EXPECT_EQ(rgb64(1, 2, 3, 4), 0x0400010002000300ull);
  EXPECT_EQ(rgb64_16(0xAB01, 0xCD02, 0xEF03, 0x8004), 0x8004AB01CD02EF03ull);
}

// One pixel of each layout against the value it must give (the raw bytes are exactly one pixel,
// so a converter that reads past its pixel is caught by the sanitizer).
TEST(PixelConverters, KnownPixels) {
  struct Case {
    const char* what;
    img_convert_fn cv32;
    img_convert_fn cv64;
    std::vector<unsigned char> raw;
    uint32_t want32;
    uint64_t want64;
  };
  // Layouts without alpha must give a zero alpha. Narrow components are shifted up, not stretched
  // to full range: five set bits give 31 << 3 = 0xF8, and six give 63 << 2 = 0xFC, so white stays
  // below 0xFF. Going from 16 to 8 bits keeps the high byte, so 0xAB01 gives 0xAB.
  const Case cases[] = {
      {"rgb24", cv_rgb24_32, cv_rgb24_64, bytes({0x11, 0x22, 0x33}), 0x00112233u,
       0x0000110022003300ull},
      {"bgr24", cv_bgr24_32, cv_bgr24_64, bytes({0x33, 0x22, 0x11}), 0x00112233u,
       0x0000110022003300ull},
      {"bgra32", cv_ident32, cv_bgra32_64, bytes({0x33, 0x22, 0x11, 0x44}), 0x44112233u,
       0x4400110022003300ull},
      {"rgba32", cv_rgba32_32, cv_rgba32_64, bytes({0x11, 0x22, 0x33, 0x44}), 0x44112233u,
       0x4400110022003300ull},
      {"argb32", cv_argb32_32, cv_argb32_64, bytes({0x44, 0x11, 0x22, 0x33}), 0x44112233u,
       0x4400110022003300ull},
      {"abgr32", cv_abgr32_32, cv_abgr32_64, bytes({0x44, 0x33, 0x22, 0x11}), 0x44112233u,
       0x4400110022003300ull},
      {"gray8", cv_gray8_32, cv_gray8_64, bytes({0x7F}), 0x007F7F7Fu, 0x00007F007F007F00ull},
      {"gray16be 0x1234", cv_gray16be_32, cv_gray16be_64, bytes({0x12, 0x34}), 0x00121212u,
       0x0000123412341234ull},
      {"gray16le 0x1234", cv_gray16le_32, cv_gray16le_64, bytes({0x34, 0x12}), 0x00121212u,
       0x0000123412341234ull},
      {"rgb48be", cv_rgb48be_32, cv_rgb48be_64, bytes({0xAB, 0x01, 0xCD, 0x02, 0xEF, 0x03}),
       0x00ABCDEFu, 0x0000AB01CD02EF03ull},
      {"bgr48be", cv_bgr48be_32, cv_bgr48be_64, bytes({0xEF, 0x03, 0xCD, 0x02, 0xAB, 0x01}),
       0x00ABCDEFu, 0x0000AB01CD02EF03ull},
      {"rgba64be", cv_rgb64be_32, cv_rgb64be_64,
       bytes({0xAB, 0x01, 0xCD, 0x02, 0xEF, 0x03, 0x80, 0x04}), 0x80ABCDEFu, 0x8004AB01CD02EF03ull},
      {"5-5-5 white", cv_bgr15_32, cv_bgr15_64, bytes({0xFF, 0x7F}), 0x00F8F8F8u,
       0x0000F800F800F800ull},
      {"5-5-5 top bit ignored", cv_bgr15_32, cv_bgr15_64, bytes({0x00, 0x80}), 0u, 0ull},
      {"5-5-5 red", cv_bgr15_32, cv_bgr15_64, bytes({0x00, 0x7C}), 0x00F80000u,
       0x0000F80000000000ull},
      {"5-6-5 white", cv_bgr16_32, cv_bgr16_64, bytes({0xFF, 0xFF}), 0x00F8FCF8u,
       0x0000F800FC00F800ull},
      {"5-6-5 green", cv_bgr16_32, cv_bgr16_64, bytes({0xE0, 0x07}), 0x0000FC00u,
       0x00000000FC000000ull},
  };
  for (const Case& c : cases) {
    // Each output holds exactly one pixel, so a converter that writes further leaves its buffer.
    std::vector<unsigned char> out32(4), out64(8);
    c.cv32(out32.data(), c.raw.data(), 1);
    c.cv64(out64.data(), c.raw.data(), 1);
    EXPECT_EQ(pixel32(out32, 0), c.want32) << c.what;
    EXPECT_EQ(pixel64(out64, 0), c.want64) << c.what;
  }
}

TEST(PixelConverters, BitmapTakesTopBitsOfItsLastByte) {
  // 10 pixels from exactly 2 bytes: 1010 1010, then 01 (the 6 low bits of 0x7F are ignored).
  const std::vector<unsigned char> raw = bytes({0xAA, 0x7F});
  std::vector<unsigned char> out32(40), out64(80);
  cv_bmap_32(out32.data(), raw.data(), 10);
  cv_bmap_64(out64.data(), raw.data(), 10);
  // A set bit is black, and bits are taken from the highest down. 0xAA gives the first eight
  // entries, and the top two bits of 0x7F give 0 and 1.
  const bool black[10] = {1, 0, 1, 0, 1, 0, 1, 0, 0, 1};
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(pixel32(out32, i), black[i] ? 0u : 0x00FFFFFFu) << i;
    EXPECT_EQ(pixel64(out64, i), black[i] ? 0ull : 0x0000FFFFFFFFFFFFull) << i;
  }
}

TEST(PixelConverters, NoPixelsWritesNothing) {
  const std::vector<unsigned char> raw(16, 0x5A);
  for (const Converter& c : converters32) {
    // The fill differs from the 0x5A source bytes, so even a single copied byte would show.
    std::vector<unsigned char> out(16, 0xEE);
    c.cv(out.data(), raw.data(), 0);
    EXPECT_EQ(out, std::vector<unsigned char>(16, 0xEE)) << c.name;
  }
}

TEST(PixelConverters, IdentityOnItselfLeavesLineUntouched) {
  std::vector<unsigned char> line(40);
  // Multiples of 7 stay distinct modulo 256 over these 40 bytes, so a byte moved to another place
  // changes the line.
  for (size_t i = 0; i < line.size(); ++i) line[i] = uint8_t(i * 7);
  const std::vector<unsigned char> before = line;
  cv_ident32(line.data(), line.data(), 10);
  EXPECT_EQ(line, before);
}

// The frame places the raw line at the tail of the output line and converts in place; every
// converter must give the same pixels as from a separate source, for every width and for every
// alignment of the source (the 24-bit converter has an aligned fast path).
TEST(PixelConverters, InPlaceAndAnyAlignmentMatchSeparateSource) {
  // The fixed seed makes a failure repeat with the same bytes.
  std::mt19937 random(7);
  for (const Converter& c : converters32) {
    for (long n = 1; n <= 21; ++n) {
      // Adding 7/8 before the cut to an integer rounds a bitmap up to whole bytes: 9 pixels give
      // 1.125 + 0.875 = 2. Whole-byte layouts are unchanged, since 0.875 never reaches the next
      // integer.
      const size_t raw_bytes = size_t(c.bytes_per_pixel * double(n) + 0.875);
      // The spare bytes leave a full line of source behind even the largest shift, 3.
      std::vector<unsigned char> raw(raw_bytes + 8);
      for (unsigned char& b : raw) b = uint8_t(random());
      for (size_t shift = 0; shift < 4; ++shift) {
        std::vector<unsigned char> separate(4 * size_t(n));
        c.cv(separate.data(), raw.data() + shift, n);

        std::vector<unsigned char> line(4 * size_t(n) + 8);
        // Layouts of 6 or 8 bytes a pixel do not fit in their own 4-byte output, so they skip the
        // in-place check.
        if (raw_bytes <= 4 * size_t(n)) {
          // The raw line ends where the output ends. For 5 pixels of rgb24 it starts at 20 - 15 =
          // 5. Going forward, pixel i is written up to 4i + 4 and the next source pixel starts at
          // 5 + 3i + 3, so no unread pixel is overwritten.
          unsigned char* tail = line.data() + 4 * size_t(n) - raw_bytes;
          std::memcpy(tail, raw.data() + shift, raw_bytes);
          c.cv(line.data(), tail, n);
          EXPECT_EQ(0, std::memcmp(line.data(), separate.data(), separate.size()))
              << c.name << " in place, width " << n;
        }
        if (shift > 0) {
          std::vector<unsigned char> aligned(4 * size_t(n));
          // Copying the shifted bytes to the start of a new buffer gives the same source at an
          // aligned address, so only the alignment differs between the two results.
          std::vector<unsigned char> copy(raw.begin() + long(shift), raw.end());
          c.cv(aligned.data(), copy.data(), n);
          EXPECT_EQ(aligned, separate) << c.name << " source offset " << shift << ", width " << n;
        }
      }
    }
  }
}
