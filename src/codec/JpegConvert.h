#pragma once

#include "codec/JpegLanes.h"

// Converters of the JPEG decoder (and of readers that hand over the same raw line record): the raw
// line is a record of one (grey) or three (Y, Cb, Cr or R, G, B) pointers to rows of 16-bit samples
// in units of 1/64; n pixels are written as 32-bit pixels (B, G, R, 0 in memory) or 64-bit pixels
// (16-bit B, G, R, 0). The pointers are read before the first pixel is written, so the record may
// lie inside the destination line. Luminance and the first RGB component carry the +128 level
// shift, Cb, Cr and the second and third RGB components are centred on 0.

// Groups of 8 pixels in 16-bit lanes, the n mod 8 remaining pixels in full precision.
void cv_jpg_gray_32(unsigned char* dst, const unsigned char* rec, long n);
void cv_jpg_gray_64(unsigned char* dst, const unsigned char* rec, long n);
// Full precision throughout.
void cv_jpg_rgb_32(unsigned char* dst, const unsigned char* rec, long n);
void cv_jpg_rgb_64(unsigned char* dst, const unsigned char* rec, long n);
// Groups of 8 pixels in 16-bit lanes, the remaining pixels in full precision (they may differ by
// one).
void cv_jpg_yuv_32(unsigned char* dst, const unsigned char* rec, long n);
// Full precision throughout.
void cv_jpg_yuv_64(unsigned char* dst, const unsigned char* rec, long n);

namespace jpeg_lanes {

template <class L>
inline void yuv_32_lanes(unsigned char* dst, const short* y, const short* cb, const short* cr) {
  const L* tag = nullptr;
  const L Y = load(tag, y) + splat(tag, 32), Cb = load(tag, cb), Cr = load(tag, cr);
  const L B = sra(Y + Cb + Cb + mulhi(Cb, -14976), 6);
  const L G = sra(Y - Cr + mulhi(Cb, -22624) + mulhi(Cr, 18656), 6);
  const L R = sra(Y + Cr + mulhi(Cr, 26304), 6);
  store_bgr0(dst, B, G, R);
}

template <class L>
inline void gray_32_lanes(unsigned char* dst, const short* y) {
  const L* tag = nullptr;
  const L g = sra(load(tag, y) + splat(tag, 32), 6);
  store_bgr0(dst, g, g, g);
}

template <class L>
inline void gray_64_lanes(unsigned char* dst, const short* y) {
  const L* tag = nullptr;
  const L g = shl(vmin(vmax(load(tag, y), splat(tag, 0)), splat(tag, 16383)), 2);
  store_bgr0_16(dst, g, g, g);
}

}  // namespace jpeg_lanes
