#pragma once

#include <cstdint>

// Read-only tables of the DV decoder (DvReader.h).
namespace dv {

// Scan orders of the 8-8 and 2-4-8 modes: scan position -> coefficient index.
extern const uint8_t zigzag[2][64];

// AC code lookup keyed by the next 7 bits, then by the second-level sections below. An entry holds
// the code length with its sign (low byte), run + 1 (next byte) and the signed amplitude (upper 16
// bits). 4 is the end-of-block code. A first-level entry whose low byte has bit 3 set continues
// by its low 3 bits: 0 an 8-bit code whose 8th bit is the sign; 1, 2, 3 the sections keyed by the
// leading 9, 10 and 11 bits (index minus 320, 800, 1792); 4 the leading 13 bits (index minus
// 7792); 5 a run-only code "1111110" + 6-bit run; 6 the escape "1111111" + 8-bit amplitude + sign.
// Entries 0 stand for bit patterns that are no code.
constexpr int kVlcEntries = 272;
extern const uint32_t* const vlctab;

// The code at the head of `bits` (the next 16 bits, most significant first), through the
// continuations of vlctab: an entry as above with the sign applied, 4 for end of block, 0 when
// the bits start no code.
inline uint32_t vlc_code(uint32_t bits) {
  uint32_t e = vlctab[bits >> 9];
  if (!(e & 8)) return e;
  switch (e & 7) {
    case 0:
      return (bits & 0x100) ? (e & 0xFFFF) | uint32_t(uint16_t(-int16_t(e >> 16))) << 16 : e;
    case 1:
      return vlctab[(bits >> 7) - 320];
    case 2:
      return vlctab[(bits >> 6) - 800];
    case 3:
      return vlctab[(bits >> 5) - 1792];
    case 4:
      return vlctab[(bits >> 3) - 7792];
    case 5:
      return 13 | (((bits >> 3) & 63) + 1) << 8;
    default: {
      const int a = int((bits >> 1) & 0xFF);
      return 16 | 1 << 8 | uint32_t(uint16_t(int16_t((bits & 1) ? -a : a))) << 16;
    }
  }
}

// The codes of up to kVlcShortBits bits (sign included) resolved in one lookup keyed by the next
// kVlcShortBits bits: entries as vlc_code's. Entries below 256 (end of block, longer codes, no
// code) go through vlc_code.
constexpr int kVlcShortBits = 11;
extern const uint32_t* const vlcshort;

// 128 pointers to tables of 64 weights, by mode x 64 + class x 16 + quantisation number.
extern const uint32_t* const* const unweight_tab;

// Macroblock places (x, y) by 270 x sequence + 10 x segment + 2 x macroblock: 625-line in units
// of 16 pixels, 525-line x in 32 pixels and y in 8 lines.
extern const uint8_t* const mbpos_420;
extern const uint8_t* const mbpos_411;

}  // namespace dv
