#pragma once

#include <cstdint>

// Two-level Huffman decoding table of the JPEG entropy decoders.
//
// First level, indexed by the next 8 bits of the stream:
//   value < 256, run 0           end of block (value = RRRR: 0 for EOB, 1..14 for EOBn); a DC size
//   0
//                                and an empty entry (no code has this prefix, length 0) read the
//                                same
//   value < 256, run > 0         complete coefficient: value sign-extended, run = RRRR + 1, length
//   =
//                                code length + SSSS (a short ZRL: value 0, run 16)
//   256 <= value < 512           SSSS = value - 256 extra bits follow a code of `length` bits
//   value == 512                 a code of 9 to 16 bits: `length` is the first, `run` the last
//   index
//                                of the second-level entries sharing this 8-bit prefix
// Second level: codes of 9 to 16 bits in code order, left-aligned to 16 bits, with
//   info = code length << 9 | symbol', symbol' = RRRR for end-of-block symbols, symbol + 16
//   otherwise.
struct ThuffEntry {
  int16_t value;
  uint8_t run;
  uint8_t length;
};

struct ThuffLong {
  uint16_t code;
  uint16_t info;
};

struct Thuff {
  ThuffEntry first[256];
  ThuffLong second[256];
};

// Builds `t` from the 16 code-length counts `bits` and the symbols `values` (in code order).
// Returns the number of symbols, or -1 when the counts over-fill the code space (or name more than
// 256 symbols); the table is then left unusable and must not be installed.
long get_hct(Thuff* t, const unsigned char* bits, const unsigned char* values);

// Finds the second-level entry of a long code: the last entry in [first, last] whose code does not
// exceed the next 16 bits `peek`.
inline const ThuffLong* huff_find_long(const Thuff* t, unsigned first, unsigned last,
                                       unsigned peek) {
  while (first < last) {
    const unsigned mid = (first + last + 1) >> 1;
    if (t->second[mid].code <= peek)
      first = mid;
    else
      last = mid - 1;
  }
  return &t->second[first];
}

// Sign extension of `v`, an SSSS-bit magnitude category value (T.81 F.2.2.1).
inline int huff_extend(unsigned v, unsigned ssss) {
  return v < (1u << ssss >> 1) ? int(v) - int(1u << ssss) + 1 : int(v);
}
