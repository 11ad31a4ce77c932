#pragma once

#include <cstdint>

// Code tables of the compressed YUV format. A block of classes 2 to 6 carries four corrections
// (TL, TR, BL, BR); these tables give their codes. Raw blocks and class 1 (no correction) need no
// table. The tables are this library's own definition of classes 2 to 6: files whose corrections
// were coded with other tables decode to other pixels.
//
// Order of correction quadruples ("growing correction"), used by both tables: by the sum of the
// four |d|, then by the largest |d|, then by BR, BL, TR and TL in turn, each ranked
// 0, -1, +1, -2, +2, -3, +3, ...
//
// amp4d: 3049 entries (every index the prefix table reaches) of four values a in 0..8 with the
// correction d = a - 4, TL in bits 12-15, TR in 8-11, BL in 4-7, BR in 0-3. It begins with no
// correction and the eight single steps (4,4,4,4), (3,4,4,4), (5,4,4,4), (4,3,4,4), (4,5,4,4),
// (4,4,3,4), (4,4,5,4), (4,4,4,5), (4,4,4,3) (TL, TR, BL, BR; BR +1 before BR -1), then the other
// quadruples of 0..8 in the order above.
//
// d_code_1: a complete canonical prefix code over the quadruples of corrections in -2..5 taken in
// the order above: 1 code of 3 bits, 8 of 5, 32 of 7, 40 of 8 and 112 of 9, so that the smallest
// corrections get the shortest codes and every 9-bit window decodes. Entry (9-bit window) = code
// length in bits 0-3, then the corrections plus 2: BR in bits 4-6, BL 7-9, TR 10-12, TL 13-15.
//
// d_code_2: the prefix code of amp4d indices, 64 entries indexed by the next 6 bits: prefix length
// h, then s suffix bits added to base.

constexpr int kCyuvAmp4dSize = 3049;
constexpr int kCyuvDCode1Bits = 9;

struct CyuvPrefix {
  uint8_t h;      // prefix bits
  uint8_t s;      // suffix bits after the prefix
  uint16_t base;  // first amp4d index of the prefix
};

struct CyuvCodeTables {
  uint16_t d_code_1[1 << kCyuvDCode1Bits];
  uint16_t amp4d[kCyuvAmp4dSize];
  CyuvPrefix d_code_2[64];
};

// The tables, built once on first use (safe from any thread).
const CyuvCodeTables& cyuv_code_tables();
