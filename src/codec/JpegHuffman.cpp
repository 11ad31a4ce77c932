/*
 * Expands a table's code-length counts and symbols into a lookup on the next 8 stream bits, which
 * settles short codes at once, and a sorted list that huff_find_long searches for longer ones.
 */
#include "codec/JpegHuffman.h"

#include <cstring>

long get_hct(Thuff* t, const unsigned char* bits, const unsigned char* values) {
  std::memset(t, 0, sizeof(*t));
  long total = 0;
  for (int l = 0; l < 16; ++l) total += bits[l];
  // At most 256 symbols keeps every stored nlong within 0..255, so it fits uint8_t.
  if (total > 256) return -1;

  // Canonical code assignment (T.81 Annex C); a length whose codes run out of code space is refused
  // before anything is written for it.
  unsigned code = 0;
  unsigned sym = 0;
  unsigned nlong = 0;
  for (unsigned len = 1; len <= 16; ++len, code <<= 1) {
    const unsigned count = bits[len - 1];
    if (code + count > (1u << len)) return -1;
    for (unsigned i = 0; i < count; ++i, ++code, ++sym) {
      const unsigned symbol = values[sym];
      const unsigned rrrr = symbol >> 4;
      const unsigned ssss = symbol & 15;
      const bool eob = ssss == 0 && rrrr < 15;
      if (len <= 8) {
        const unsigned prefix = code << (8 - len);
        const unsigned span = 1u << (8 - len);
        for (unsigned k = 0; k < span; ++k) {
          ThuffEntry& e = t->first[prefix + k];
          if (eob) {
            e = {int16_t(rrrr), 0, uint8_t(len)};
          } else if (len + ssss <= 8) {
            // With len 2 and ssss 3, k has 6 bits, the top three being the extra bits: 010 is 2,
            // extended to -5.
            const unsigned extra = ssss ? (k >> (8 - len - ssss)) & ((1u << ssss) - 1) : 0;
            e = {int16_t(ssss ? huff_extend(extra, ssss) : 0), uint8_t(rrrr + 1),
                 uint8_t(len + ssss)};
          } else {
            e = {int16_t(256 + ssss), uint8_t(rrrr + 1), uint8_t(len)};
          }
        }
      } else {
        const unsigned prefix = code >> (len - 8);
        ThuffEntry& e = t->first[prefix];
        // Codes rise, so those sharing a prefix are consecutive; later ones only move run.
        if (e.value != 512)
          e = {512, uint8_t(nlong), uint8_t(nlong)};  // first and last index of the group
        e.run = uint8_t(nlong);
        // Adding 16 stores RRRR + 1 above SSSS, leaving run 0 to end-of-block symbols.
        const unsigned sym2 = eob ? rrrr : symbol + 16;
        t->second[nlong].code = uint16_t(code << (16 - len));
        t->second[nlong].info = uint16_t(len << 9 | sym2);
        ++nlong;
      }
    }
  }
  return total;
}
