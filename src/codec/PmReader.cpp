/*
 * Parses a 28-byte pixmap header in either byte order and fills the stream descriptor with size,
 * depth, line loader and converters. The magic settles the byte order, which then governs both the
 * header words and the choice of converter. Size fields are set only after all checks pass.
 */
#include "codec/PmReader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "codec/BmpReader.h"
#include "codec/ImgIo.h"
#include "codec/PixelConverters.h"
#include "codec/PnmReader.h"

long get_be32(const unsigned char* p) {
  // The casts keep a first byte of 128 or more from overflowing a signed int in the shift.
  return long(uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24);
}

long read_pm_hdr(Simgfd* s) {
  const unsigned char* p = refresh_buffer(s, 28);
  if (!p) return img_error(-80);
  bool big;
  if (std::memcmp(p, "VIEW", 4) == 0) {
    big = true;
  } else if (std::memcmp(p, "WEIV", 4) == 0) {
    big = false;
  } else {
    return img_error(-81);
  }
  auto word = [&](long at) { return uint64_t(big ? get_be32(p + at) : get_le32(p + at)); };
  const uint64_t planes = word(4), height = word(8), width = word(12), bands = word(16),
                 format = word(20);
  s->rd_pos += 28;  // the comment size does not move the pixels
  if (bands != 1 || (planes != 1 && planes != 3 && planes != 4) ||
      (format != 0x8001 && format != 0x8002 && format != 0x8004)) {
    return img_error(-82);
  }
  // The low digit separates the three accepted formats as 1, 2 or 4.
  const uint64_t b = format & 15;
  img_convert_fn to32 = nullptr, to64 = nullptr;
  if (b == 1 && planes == 1) {
    to32 = cv_gray8_32;
    to64 = cv_gray8_64;
  } else if (b == 2 && planes == 1) {
    to32 = big ? cv_gray16be_32 : cv_gray16le_32;
    to64 = big ? cv_gray16be_64 : cv_gray16le_64;
  } else if (b == 4 && planes == 3) {
    // Both orders describe the same integer with R in its lowest byte, which comes last in
    // big-endian data and first in little-endian.
    to32 = big ? cv_abgr32_32 : cv_rgba32_32;
    to64 = big ? cv_abgr32_64 : cv_rgba32_64;
  } else {
    return img_error(-83);
  }
  // Checked on the 64-bit values, before the casts below narrow them.
  if (img_check_size(width, height) != 0) return kImgErrImageSize;
  const uint64_t bits = b == 4 ? 8 * planes : 8 * b * planes;
  s->width = uint32_t(width);
  s->height = uint32_t(height);
  s->bits_per_pixel = uint8_t(bits);
  s->channels = uint8_t(planes);
  s->orientation = 1;
  s->line_bytes = uint32_t(planes * b * width);
  s->load_line = load_raw;
  s->to_rgb32 = to32;
  s->to_rgb64 = to64;
  std::snprintf(s->format_name, sizeof(s->format_name), "PM-%d(%cE)", int(bits), big ? 'B' : 'L');
  return 0;
}
