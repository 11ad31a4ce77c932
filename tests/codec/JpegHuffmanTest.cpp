#include "codec/JpegHuffman.h"

#include <gtest/gtest.h>

#include "codec/JpegTables.h"

namespace {

TEST(JpegHuffman, RefusesOverFullCodeLengths) {
  struct Case {
    const char* what;
    unsigned char bits[16];
  };
  const Case cases[] = {
      {"three 1-bit codes", {3}},
      {"two 1-bit codes and one of 2 bits", {2, 1}},
      {"257 codes of 9 bits", {0, 0, 0, 0, 0, 0, 0, 0, 255, 2}},
      {"513 codes of 10 bits (more than 256 symbols)", {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 3}},
      {"full 8-bit space plus one long code", {0, 0, 0, 0, 0, 0, 0, 255, 1, 1}},
  };
  unsigned char values[256 * 16] = {};
  for (const Case& c : cases) {
    Thuff t;
    EXPECT_EQ(get_hct(&t, c.bits, values), -1) << c.what;
  }
  // A complete code space is fine, including the all-ones code.
  const unsigned char full[16] = {1, 1};
  Thuff t;
  EXPECT_EQ(get_hct(&t, full, values), 2);
}

TEST(JpegHuffman, FirstLevelKindsOfTheLuminanceTables) {
  Thuff dc, ac;
  ASSERT_EQ(get_hct(&dc, def_huff0_dc_bits, def_huff0_dc_idx), 12);
  ASSERT_EQ(get_hct(&ac, def_huff0_ac_bits, def_huff0_ac_idx), 162);

  // DC "00" is size 0: an end-of-block entry with value 0 over all 64 entries of the prefix.
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(dc.first[i].value, 0);
    EXPECT_EQ(dc.first[i].run, 0);
    EXPECT_EQ(dc.first[i].length, 2);
  }
  // DC "011" is size 2; with extra bits "01" it is -2, with "11" it is 3 (5 bits in all).
  EXPECT_EQ(dc.first[0b01101000].value, -2);
  EXPECT_EQ(dc.first[0b01111000].value, 3);
  EXPECT_EQ(dc.first[0b01111000].length, 5);
  // DC "1110" is size 6: code and extra bits do not fit in 8.
  EXPECT_EQ(dc.first[0b11100000].value, 256 + 6);
  EXPECT_EQ(dc.first[0b11100000].length, 4);

  // AC "1010" is EOB; "00" is 0x01 (run 0, size 1): "001" gives +1 with run 1.
  EXPECT_EQ(ac.first[0b10100000].run, 0);
  EXPECT_EQ(ac.first[0b10100000].length, 4);
  EXPECT_EQ(ac.first[0b00100000].value, 1);
  EXPECT_EQ(ac.first[0b00100000].run, 1);
  EXPECT_EQ(ac.first[0b00000000].value, -1);
  EXPECT_EQ(ac.first[0b00000000].length, 3);
  // ZRL (0xF0) is "11111111001": a long code, found in the second level.
  const ThuffEntry& e = ac.first[0xFF];
  ASSERT_EQ(e.value, 512);
  const ThuffLong* zrl = huff_find_long(&ac, e.length, e.run, 0b1111111100100000);
  EXPECT_EQ(zrl->info >> 9, 11);
  EXPECT_EQ((zrl->info >> 4) & 31, 16);  // run 16
  EXPECT_EQ(zrl->info & 15, 0);
  // The last code, 16 ones but one, is 0xFA (run 15, size 10).
  const ThuffLong* last = huff_find_long(&ac, e.length, e.run, 0xFFFE);
  EXPECT_EQ(last->info, (16 << 9) | (0xFA + 16));
}

TEST(JpegHuffman, EndOfBandSymbolsKeepTheirRunClass) {
  // Progressive AC table: EOB (0x00), EOB2 (0x10), EOB16 (0x40), 1-bit codes up to 8 bits, one long
  // EOB32.
  const unsigned char bits[16] = {0, 3, 0, 0, 0, 0, 0, 0, 1};
  const unsigned char values[] = {0x00, 0x10, 0x40, 0x50};
  Thuff t;
  ASSERT_EQ(get_hct(&t, bits, values), 4);
  EXPECT_EQ(t.first[0b01000000].value, 1);
  EXPECT_EQ(t.first[0b01000000].run, 0);
  EXPECT_EQ(t.first[0b10000000].value, 4);
  ASSERT_EQ(t.first[0b11000000].value, 512);
  const ThuffLong* l = huff_find_long(&t, t.first[0xC0].length, t.first[0xC0].run, 0xC000);
  EXPECT_EQ(l->info, (9 << 9) | 5);
}

}  // namespace
