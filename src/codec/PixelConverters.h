#pragma once

#include <cstdint>

// Pixel packing. 32-bit pixel: A << 24 | R << 16 | G << 8 | B (bytes B, G, R, A in memory).
// 64-bit pixel: A << 48 | R << 32 | G << 16 | B with 16-bit components.
inline uint64_t rgb32(uint64_t r, uint64_t g, uint64_t b, uint64_t a) {
  return b | g << 8 | r << 16 | a << 24;
}
// 8-bit samples in the high byte of their 16-bit component (255 becomes 65,280).
inline uint64_t rgb64(uint64_t r, uint64_t g, uint64_t b, uint64_t a) {
  return b << 8 | g << 24 | r << 40 | a << 56;
}
inline uint64_t rgb64_16(uint64_t r, uint64_t g, uint64_t b, uint64_t a) {
  return b | g << 16 | r << 32 | a << 48;
}

// Line converters: n raw pixels at `src` to n pixels at `dst` (4 bytes each for _32, 8 for _64).
// They work front to back and read pixel i before writing it, so a raw line placed at the tail of
// the output line converts in place. Alpha is 0 unless the layout carries one.
void cv_rgb24_32(unsigned char* dst, const unsigned char* src, long n);  // R, G, B
void cv_rgb24_64(unsigned char* dst, const unsigned char* src, long n);
void cv_bgr24_32(unsigned char* dst, const unsigned char* src, long n);  // B, G, R
void cv_bgr24_64(unsigned char* dst, const unsigned char* src, long n);
void cv_ident32(unsigned char* dst, const unsigned char* src, long n);  // B, G, R, A
void cv_bgra32_64(unsigned char* dst, const unsigned char* src, long n);
void cv_rgba32_32(unsigned char* dst, const unsigned char* src, long n);  // R, G, B, A
void cv_rgba32_64(unsigned char* dst, const unsigned char* src, long n);
void cv_argb32_32(unsigned char* dst, const unsigned char* src, long n);  // A, R, G, B
void cv_argb32_64(unsigned char* dst, const unsigned char* src, long n);
void cv_abgr32_32(unsigned char* dst, const unsigned char* src, long n);  // A, B, G, R
void cv_abgr32_64(unsigned char* dst, const unsigned char* src, long n);
void cv_gray8_32(unsigned char* dst, const unsigned char* src, long n);  // V
void cv_gray8_64(unsigned char* dst, const unsigned char* src, long n);
void cv_gray16be_32(unsigned char* dst, const unsigned char* src, long n);  // V, big-endian
void cv_gray16be_64(unsigned char* dst, const unsigned char* src, long n);
void cv_gray16le_32(unsigned char* dst, const unsigned char* src, long n);  // V, little-endian
void cv_gray16le_64(unsigned char* dst, const unsigned char* src, long n);
void cv_rgb48be_32(unsigned char* dst, const unsigned char* src, long n);  // R, G, B big-endian
void cv_rgb48be_64(unsigned char* dst, const unsigned char* src, long n);
void cv_bgr48be_32(unsigned char* dst, const unsigned char* src, long n);  // B, G, R big-endian
void cv_bgr48be_64(unsigned char* dst, const unsigned char* src, long n);
void cv_rgb64be_32(unsigned char* dst, const unsigned char* src, long n);  // R, G, B, A big-endian
void cv_rgb64be_64(unsigned char* dst, const unsigned char* src, long n);
void cv_bgr15_32(unsigned char* dst, const unsigned char* src, long n);  // LE x-5-5-5
void cv_bgr15_64(unsigned char* dst, const unsigned char* src, long n);
void cv_bgr16_32(unsigned char* dst, const unsigned char* src, long n);  // LE 5-6-5
void cv_bgr16_64(unsigned char* dst, const unsigned char* src, long n);
void cv_bmap_32(unsigned char* dst, const unsigned char* src,
                long n);  // 1 bit, MSB first, set = black
void cv_bmap_64(unsigned char* dst, const unsigned char* src, long n);
