#include "codec/JpegIdct.h"

using jpeg_lanes::Native;

void sidct(unsigned char* dst, long pitch, short* blk) {
  jpeg_lanes::sidct_t<Native>(dst, pitch, blk);
}

void sidct_dc(unsigned char* dst, long pitch, short* blk) {
  const Native* tag = nullptr;
  const Native d = splat(tag, blk[0]);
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
