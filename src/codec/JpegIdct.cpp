/*
 * Binds the lane templates to the Native type so that callers need no lane type, and adds two
 * kernels of its own: the DC-only block and the fourfold row widening.
 */
#include "codec/JpegIdct.h"

#include <cstring>

using jpeg_lanes::Native;

void sidct(unsigned char* dst, long pitch, short* blk) {
  jpeg_lanes::sidct_t<Native>(dst, pitch, blk);
}

void sidct_dc(unsigned char* dst, long pitch, short* blk) {
  const Native* tag = nullptr;
  const Native d = splat(tag, blk[0]);
  // The DC is the block's one non-zero entry, so this leaves it all zero, as sidct does.
  blk[0] = 0;
  for (int i = 0; i < 8; ++i) store(dst + i * pitch, d);
}

void h_interpol_8_16(unsigned char* dst, long pitch, const short* prev, const short* cur,
                     const short* next) {
  jpeg_lanes::h_interpol_8_16_t<Native>(dst, pitch, prev, cur, next);
}

void v_interpol_8_16(unsigned char* dst, const unsigned char* src, long pitch, long width) {
  jpeg_lanes::v_interpol_8_16_t<Native>(dst, src, pitch, width);
}

void h_interpol_quadruple(unsigned char* dst, const unsigned char* src, long n) {
  auto at = [&](long i) {
    short v;
    std::memcpy(&v, src + 2 * (i < 0 ? 0 : i >= n ? n - 1 : i), 2);
    return int(v);
  };
  for (long i = 0; i < n; ++i) {
    const int prev = at(i - 1), cur = at(i), next = at(i + 1);
    // With prev 0, cur 80 and next 160 the four outputs are 50, 70, 90 and 110.
    const short out[4] = {short((3 * prev + 5 * cur + 4) >> 3), short((prev + 7 * cur + 4) >> 3),
                          short((7 * cur + next + 4) >> 3), short((5 * cur + 3 * next + 4) >> 3)};
    std::memcpy(dst + 8 * i, out, 8);
  }
}
