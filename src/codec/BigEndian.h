#pragma once

#include <cstdint>

// A 64-bit word loaded from memory (as the machine's little-endian order put it) read as the
// big-endian bytes of a bit stream, most significant byte first.
inline uint64_t load_be(uint64_t w) {
#if defined(__GNUC__)
  return __builtin_bswap64(w);
#else
  uint64_t r = 0;
  for (int i = 0; i < 8; ++i) r = r << 8 | ((w >> (8 * i)) & 0xFF);
  return r;
#endif
}
