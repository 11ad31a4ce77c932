/*
 * Turns decoded rows of 16-bit samples into packed 32- or 64-bit pixels. Each converter first
 * copies the row pointers out of the raw record, then scales, rounds and clamps sample by sample.
 * Grey and 32-bit YCbCr lines go through the lane templates eight pixels at a time, and a scalar
 * loop finishes the line.
 */
#include "codec/JpegConvert.h"

#include <cstdint>
#include <cstring>

namespace {

using jpeg_lanes::Native;

struct Rows {
  const short* c[3];
};

// Copying the pointers by memcpy needs no alignment of `rec` and keeps them valid once output
// overwrites the record. `count` must not exceed 3; unread entries stay null.
Rows read_rows(const unsigned char* rec, int count) {
  Rows r{};
  std::memcpy(r.c, rec, sizeof(const short*) * count);
  return r;
}

inline uint32_t clamp8(int32_t v) { return v < 0 ? 0u : v > 255 ? 255u : uint32_t(v); }
inline uint64_t clamp16(int32_t v) { return v < 0 ? 0u : v > 65535 ? 65535u : uint64_t(v); }

// Components must already be clamped, or their high bits would spill into the neighbouring one.
inline void put32(unsigned char* dst, uint32_t r, uint32_t g, uint32_t b) {
  const uint32_t px = b | g << 8 | r << 16;
  std::memcpy(dst, &px, 4);
}
inline void put64(unsigned char* dst, uint64_t r, uint64_t g, uint64_t b) {
  const uint64_t px = b | g << 16 | r << 32;
  std::memcpy(dst, &px, 8);
}

}  // namespace

void cv_jpg_gray_32(unsigned char* dst, const unsigned char* rec, long n) {
  const short* y = read_rows(rec, 1).c[0];
  long i = 0;
  // With n = 19, two groups cover 16 pixels and the scalar loop does the last 3.
  for (; i + 8 <= n; i += 8) jpeg_lanes::gray_32_lanes<Native>(dst + 4 * i, y + i);
  for (; i < n; ++i) {
    const uint32_t g = clamp8((int32_t(y[i]) + 32) >> 6);
    put32(dst + 4 * i, g, g, g);
  }
}

void cv_jpg_gray_64(unsigned char* dst, const unsigned char* rec, long n) {
  const short* y = read_rows(rec, 1).c[0];
  long i = 0;
  for (; i + 8 <= n; i += 8) jpeg_lanes::gray_64_lanes<Native>(dst + 8 * i, y + i);
  for (; i < n; ++i) {
    // Four times a 1/64 unit gives 256 steps per 8-bit level: 8192 (level 128) becomes 32768.
    const uint64_t g = clamp16(4 * int32_t(y[i]));
    put64(dst + 8 * i, g, g, g);
  }
}

void cv_jpg_rgb_32(unsigned char* dst, const unsigned char* rec, long n) {
  const Rows p = read_rows(rec, 3);
  // Adding 8192, which is 128 * 64, gives the centred components their level shift; 32 rounds to
  // nearest.
  for (long i = 0; i < n; ++i)
    put32(dst + 4 * i, clamp8((int32_t(p.c[0][i]) + 32) >> 6),
          clamp8((int32_t(p.c[1][i]) + 8192 + 32) >> 6),
          clamp8((int32_t(p.c[2][i]) + 8192 + 32) >> 6));
}

void cv_jpg_rgb_64(unsigned char* dst, const unsigned char* rec, long n) {
  const Rows p = read_rows(rec, 3);
  for (long i = 0; i < n; ++i)
    put64(dst + 8 * i, clamp16(4 * int32_t(p.c[0][i])), clamp16(4 * (int32_t(p.c[1][i]) + 8192)),
          clamp16(4 * (int32_t(p.c[2][i]) + 8192)));
}

void cv_jpg_yuv_32(unsigned char* dst, const unsigned char* rec, long n) {
  const Rows p = read_rows(rec, 3);
  long i = 0;
  for (; i + 8 <= n; i += 8)
    jpeg_lanes::yuv_32_lanes<Native>(dst + 4 * i, p.c[0] + i, p.c[1] + i, p.c[2] + i);
  for (; i < n; ++i) {
    const int32_t y = p.c[0][i], cb = p.c[1][i], cr = p.c[2][i];
    // The weights carry a factor of 2048 (blue 512), so shifting by 17 (15) also removes the 1/64
    // unit. For y = 8192, cb = 0, cr = 640 this gives R 142, G 121, B 128.
    put32(dst + 4 * i, clamp8((2048 * y + 2870 * cr + 65536) >> 17),
          clamp8((2048 * y - 707 * cb - 1465 * cr + 65536) >> 17),
          clamp8((512 * y + 907 * cb + 16384) >> 15));
  }
}

void cv_jpg_yuv_64(unsigned char* dst, const unsigned char* rec, long n) {
  const Rows p = read_rows(rec, 3);
  for (long i = 0; i < n; ++i) {
    const int32_t y = p.c[0][i], cb = p.c[1][i], cr = p.c[2][i];
    // Same weights as the 32-bit form, shifted 8 bits less to fill the 16-bit range.
    put64(dst + 8 * i, clamp16((2048 * y + 2870 * cr + 256) >> 9),
          clamp16((2048 * y - 707 * cb - 1465 * cr + 256) >> 9),
          clamp16((512 * y + 907 * cb + 64) >> 7));
  }
}
