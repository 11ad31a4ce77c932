#pragma once

#include <cstdint>

#include "codec/Simgfd.h"

// DPX errors beyond the common codec numbers.
constexpr long kDpxErrPacking = -126;   // 10/12-bit samples not packed into filled words (method A)
constexpr long kDpxErrEncoding = -127;  // run-length encoded image element

// DPX (format code 7, prefix "dpx:") and Cineon (format code 8, prefix "cin:") header readers:
// the first image element as RGB (or DPX CbYCrY 4:2:2) at 8, 10, 12 or 16 bits. 0 or a negative
// number; `rd_pos` ends on the first pixel byte (the header's image data offset).
long read_dpx_hdr(Simgfd* s);
long read_cin_hdr(Simgfd* s);

// Unsigned 32/16-bit values in little-endian order, byte-reversed when `swap` is set.
uint32_t get_u4(const unsigned char* p, long swap);
uint32_t get_u2(const unsigned char* p, long swap);

// Like `load_raw`, with every whole 32-bit word of the line byte-reversed.
unsigned char* load_raw_swap32(unsigned char* scratch, Simgfd* s, long n);

// Converters (dst, src, npixels). 10-bit RGB: one word per pixel, R, G, B at bits 31-22, 21-12,
// 11-2; the word little-endian (`s`: big-endian).
void cv_dpxrgb10_32(unsigned char* dst, const unsigned char* src, long n);
void cv_dpxrgb10_64(unsigned char* dst, const unsigned char* src, long n);
void cv_dpxrgb10s_32(unsigned char* dst, const unsigned char* src, long n);
void cv_dpxrgb10s_64(unsigned char* dst, const unsigned char* src, long n);
// 8-bit CbYCrY: one little-endian word Cb << 24 | Y0 << 16 | Cr << 8 | Y1 per two pixels.
void cv_dpxuyvy8_32(unsigned char* dst, const unsigned char* src, long n);
void cv_dpxuyvy8_64(unsigned char* dst, const unsigned char* src, long n);
// 10-bit CbYCrY: six pixels from four little-endian words of three components each.
void cv_dpxuyvy10_32(unsigned char* dst, const unsigned char* src, long n);
void cv_dpxuyvy10_64(unsigned char* dst, const unsigned char* src, long n);
// R, G, B 16-bit little-endian samples (little-endian 12/16-bit DPX files).
void cv_rgb48le_32(unsigned char* dst, const unsigned char* src, long n);
void cv_rgb48le_64(unsigned char* dst, const unsigned char* src, long n);

// Full-range YCbCr to a 32-bit (`rgb32`) or 64-bit pixel, chroma centred on 128 (8-bit input) or
// 32,768 (16-bit input), no luma offset.
uint32_t yuv32(long y, long cb, long cr);
uint64_t yuv64(long y, long cb, long cr);
uint32_t yuv32_16(long y, long cb, long cr);
uint64_t yuv64_16(long y, long cb, long cr);
