/*
 * Parses DPX and Cineon headers and turns the stored lines into 32-bit or 64-bit RGB pixels. A
 * header function reads its fields while the header is still buffered, moves the stream to the
 * image data, then stores the line length, a line loader and two converters in the Simgfd. Loader
 * and converter must agree on byte order: the CbYCrY converters read little-endian words only, so
 * big-endian files of that kind need the swapping loader.
 */
#include "codec/DpxReader.h"

#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "codec/ImgIo.h"
#include "codec/PixelConverters.h"
#include "codec/PnmReader.h"

namespace {

// Built from single bytes, so the address need not be aligned and the host's byte order does not
// matter.
inline uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t be32(const unsigned char* p) {
  return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

// Signed on purpose: colour sums can fall below 0 and must be clamped before the conversion to
// unsigned, where -1 would become a huge value.
inline int64_t clamp(int64_t v, int64_t hi) { return v < 0 ? 0 : v > hi ? hi : v; }

// Stores in host byte order; memcpy allows an unaligned destination.
inline void put32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void put64(unsigned char* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Red is in bits 31-22, green in 21-12, blue in 11-2; the two lowest bits are ignored. Wide output
// only shifts, so full scale 1023 becomes 65472, not 65535; narrow output drops two bits and gives
// 255.
template <bool Swap, bool Wide>
void rgb10(unsigned char* dst, const unsigned char* src, long n) {
  for (long i = 0; i < n; ++i) {
    const uint32_t w = Swap ? be32(src + 4 * i) : le32(src + 4 * i);
    const uint64_t r = w >> 22 & 1023, g = w >> 12 & 1023, b = w >> 2 & 1023;
    if (Wide)
      put64(dst + 8 * i, rgb64_16(r << 6, g << 6, b << 6, 0));
    else
      put32(dst + 4 * i, uint32_t(rgb32(r >> 2, g >> 2, b >> 2, 0)));
  }
}

// Two pixels share one word, whose bytes lie in memory as second luma, Cr, first luma, Cb. With
// odd n the last pixel uses the first luma, but its whole word must still be present.
template <bool Wide>
void uyvy8(unsigned char* dst, const unsigned char* src, long n) {
  for (long i = 0; i < n; ++i) {
    const uint32_t w = le32(src + 4 * (i / 2));
    const long cb = w >> 24, y = (i & 1) ? (w & 255) : (w >> 16 & 255), cr = w >> 8 & 255;
    if (Wide)
      put64(dst + 8 * i, yuv64(y, cb, cr));
    else
      put32(dst + 4 * i, yuv32(y, cb, cr));
  }
}

// Component k of a 10-bit CbYCrY line, shifted to 16 bits.
inline long comp10(const unsigned char* src, long k) {
  // Three components per word, from the top down: component 4 is in word 4 / 3 = 1 at shift 22 -
  // 10 = 12.
  const uint32_t w = le32(src + 4 * (k / 3));
  return long(w >> (22 - 10 * (k % 3)) & 1023) << 6;
}

// Components run Cb, Y, Cr, Y: pixel 3 takes luma 7 and shares Cb 4 and Cr 6 with pixel 2. With
// odd n the last pixel reads Cr at component 2n, past its own luma, so the line must be sized for
// an even width.
template <bool Wide>
void uyvy10(unsigned char* dst, const unsigned char* src, long n) {
  for (long i = 0; i < n; ++i) {
    const long pair = i / 2;
    const long y = comp10(src, 2 * i + 1), cb = comp10(src, 4 * pair),
               cr = comp10(src, 4 * pair + 2);
    if (Wide)
      put64(dst + 8 * i, yuv64_16(y, cb, cr));
    else
      put32(dst + 4 * i, yuv32_16(y, cb, cr));
  }
}

inline uint64_t round4(uint64_t v) { return (v + 3) / 4 * 4; }

// Consumes `bytes` bytes of the stream in pieces; false when the data ends first.
bool skip_bytes(Simgfd* s, uint64_t bytes) {
  while (bytes > 0) {
    // One byte is enough to ask for; the loop takes whatever is buffered, so a skip may be longer
    // than the buffer.
    if (!refresh_buffer(s, 1)) return false;
    const uint64_t have = s->rd_end - s->rd_pos;
    const uint64_t take = have < bytes ? have : bytes;
    s->rd_pos += uint32_t(take);
    bytes -= take;
  }
  return true;
}

// What the header selects. The line length has 64 bits so that six bytes times a 32-bit width
// cannot wrap before the size is checked.
struct Picked {
  uint64_t line_bytes;
  img_load_fn load;
  img_convert_fn to32, to64;
};

// Moves the stream to the image data: `start` is the buffer index of the header's first byte
// (still buffered), `header` the bytes read of it.
bool reach_data(Simgfd* s, uint32_t start, uint64_t header, uint64_t offset) {
  // The caller has already moved past the header, so a smaller offset means stepping back; a
  // larger one skips the difference, such as 2048 - 1408 = 640 bytes.
  if (offset < header) {
    s->rd_pos = start + uint32_t(offset);
    return true;
  }
  return skip_bytes(s, offset - header);
}

// File position of the buffer byte `index`, when the stream is a regular file; -1 otherwise.
int64_t file_position(const Simgfd* s, uint32_t index) {
  struct stat st;
  if (s->fd < 0 || fstat(s->fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  // The descriptor stands where the buffered data ends, so `index` lies rd_end - index bytes
  // before it.
  const off_t end = lseek(s->fd, 0, SEEK_CUR);
  if (end < 0 || uint64_t(end) < s->rd_end - index) return -1;
  return int64_t(uint64_t(end) - (s->rd_end - index));
}

// Bytes of the file from `position` on; -1 when unknown.
int64_t bytes_from(const Simgfd* s, int64_t position) {
  struct stat st;
  if (position < 0 || fstat(s->fd, &st) != 0) return -1;
  // A position past the end gives 0, a known length, unlike -1.
  return st.st_size >= position ? int64_t(st.st_size - position) : 0;
}

}  // namespace

// A nonzero `swap` means big-endian data, whatever the host's order.
uint32_t get_u4(const unsigned char* p, long swap) { return swap ? be32(p) : le32(p); }
uint32_t get_u2(const unsigned char* p, long swap) {
  return swap ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
}

// Takes 8-bit samples with neutral chroma 128. The subtracted constants are the coefficients times
// 128 (227 x 128 = 29056), so neutral chroma gives r = g = b = Y; the added 64 and 128 round the
// shifts. Y = 100 with Cr = 200 gives red 100 + (25976 >> 8) = 201.
uint32_t yuv32(long y, long cb, long cr) {
  const int64_t Y = y, Cb = cb, Cr = cr;
  const int64_t b = Y + ((227 * Cb - 29056 + 64) >> 7);
  const int64_t g = Y - ((88 * Cb + 183 * Cr - 34688 + 128) >> 8);
  const int64_t r = Y + ((359 * Cr - 45952 + 128) >> 8);
  return uint32_t(
      rgb32(uint64_t(clamp(r, 255)), uint64_t(clamp(g, 255)), uint64_t(clamp(b, 255)), 0));
}

// The same sums scaled by 256 without a shift, which keeps the chroma fractions; white 255 becomes
// 65280.
uint64_t yuv64(long y, long cb, long cr) {
  const int64_t Y = y, Cb = cb, Cr = cr;
  const int64_t b = 256 * Y + 454 * Cb - 58112;
  const int64_t g = 256 * Y - (88 * Cb + 183 * Cr - 34688);
  const int64_t r = 256 * Y + 359 * Cr - 45952;
  return rgb64_16(uint64_t(clamp(r, 65535)), uint64_t(clamp(g, 65535)), uint64_t(clamp(b, 65535)),
                  0);
}

// Takes 16-bit samples with neutral chroma 32768 and rounds the sum to 8 bits. The clamp matters
// even for grey: Y = 65472 gives (65472 + 128) >> 8 = 256, cut to 255.
uint32_t yuv32_16(long y, long cb, long cr) {
  const int64_t Y = y, Cb = cb, Cr = cr;
  const int64_t b = (Y + ((227 * Cb) >> 7) - 58112 + 128) >> 8;
  // With neutral chroma the green term is 34,688 (271 x 32,768 >> 8): the constant adds it back.
  // Subtracting it instead would take all green from neutral grey.
  const int64_t g = (Y - ((88 * Cb + 183 * Cr) >> 8) + 34688 + 128) >> 8;
  const int64_t r = (Y + ((359 * Cr) >> 8) - 45952 + 128) >> 8;
  return uint32_t(
      rgb32(uint64_t(clamp(r, 255)), uint64_t(clamp(g, 255)), uint64_t(clamp(b, 255)), 0));
}

// The constants are the coefficients times 32768 (227 x 32768 = 7438336) and are subtracted before
// the shift.
uint64_t yuv64_16(long y, long cb, long cr) {
  const int64_t Y = y, Cb = cb, Cr = cr;
  const int64_t b = Y + ((227 * Cb - 7438336 + 64) >> 7);
  const int64_t g = Y - ((88 * Cb + 183 * Cr - 8880128 + 128) >> 8);
  const int64_t r = Y + ((359 * Cr - 11763712 + 128) >> 8);
  return rgb64_16(uint64_t(clamp(r, 65535)), uint64_t(clamp(g, 65535)), uint64_t(clamp(b, 65535)),
                  0);
}

void cv_dpxrgb10_32(unsigned char* d, const unsigned char* s, long n) {
  rgb10<false, false>(d, s, n);
}
void cv_dpxrgb10_64(unsigned char* d, const unsigned char* s, long n) {
  rgb10<false, true>(d, s, n);
}
void cv_dpxrgb10s_32(unsigned char* d, const unsigned char* s, long n) {
  rgb10<true, false>(d, s, n);
}
void cv_dpxrgb10s_64(unsigned char* d, const unsigned char* s, long n) {
  rgb10<true, true>(d, s, n);
}
void cv_dpxuyvy8_32(unsigned char* d, const unsigned char* s, long n) { uyvy8<false>(d, s, n); }
void cv_dpxuyvy8_64(unsigned char* d, const unsigned char* s, long n) { uyvy8<true>(d, s, n); }
void cv_dpxuyvy10_32(unsigned char* d, const unsigned char* s, long n) { uyvy10<false>(d, s, n); }
void cv_dpxuyvy10_64(unsigned char* d, const unsigned char* s, long n) { uyvy10<true>(d, s, n); }

// Keeps the high byte of each sample and drops the low one without rounding.
void cv_rgb48le_32(unsigned char* dst, const unsigned char* src, long n) {
  for (long i = 0; i < n; ++i, src += 6)
    put32(dst + 4 * i, uint32_t(rgb32(src[1], src[3], src[5], 0)));
}

void cv_rgb48le_64(unsigned char* dst, const unsigned char* src, long n) {
  for (long i = 0; i < n; ++i, src += 6) {
    const uint64_t r = uint64_t(src[1]) << 8 | src[0], g = uint64_t(src[3]) << 8 | src[2],
                   b = uint64_t(src[5]) << 8 | src[4];
    put64(dst + 8 * i, rgb64_16(r, g, b, 0));
  }
}

// Short lines are swapped in place and the result points into the stream buffer; longer ones are
// assembled in `scratch`, which then needs n bytes. Callers must therefore use the returned
// pointer. Bytes after the last whole word keep their order.
unsigned char* load_raw_swap32(unsigned char* scratch, Simgfd* s, long n) {
  if (n < 0) return nullptr;
  if (n <= kImgMaxRequest) {
    unsigned char* p = refresh_buffer(s, n);
    if (!p) return nullptr;
    for (long i = 0; i + 4 <= n; i += 4) {
      const uint32_t w = be32(p + i);
      std::memcpy(p + i, &w, 4);
    }
    s->rd_pos += uint32_t(n);
    return p;
  }
  long copied = 0;
  while (copied < n) {
    const long left = n - copied;
    const long need = left < 4 ? left : 4;
    const unsigned char* p = refresh_buffer(s, need);
    if (!p) return nullptr;
    long take = long(s->rd_end - s->rd_pos);
    if (take > left) take = left;
    // Keeps words whole across refills: with 10 bytes buffered and 100 left, 8 are taken and the
    // other 2 wait for the next request of 4.
    if (left >= 4) take -= take % 4;
    for (long i = 0; i < take; i += 4) {
      if (i + 4 <= take) {
        const uint32_t w = be32(p + i);
        std::memcpy(scratch + copied + i, &w, 4);
      } else {
        std::memcpy(scratch + copied + i, p + i, size_t(take - i));
      }
    }
    s->rd_pos += uint32_t(take);
    copied += take;
  }
  return scratch;
}

long read_dpx_hdr(Simgfd* s) {
  constexpr long kHeader = 1408;
  const unsigned char* p = refresh_buffer(s, kHeader);
  if (!p) return img_error(-64);
  const uint32_t start = s->rd_pos;
  // Must come before reach_data, which may refill the buffer and so make `start` meaningless.
  const int64_t header_at = file_position(s, start);
  long swap;
  if (std::memcmp(p, "SDPX", 4) == 0) {
    swap = 1;
  } else if (std::memcmp(p, "XPDS", 4) == 0) {
    swap = 0;
  } else {
    return img_error(-65);
  }
  // The fields are copied out now because `p` may not survive the move to the image data.
  const uint64_t offset = get_u4(p + 4, swap);
  const uint32_t orientation = get_u2(p + 768, swap);
  const uint64_t width = get_u4(p + 772, swap);
  const uint64_t height = get_u4(p + 776, swap);
  const long descriptor = p[800];
  const long bits = p[803];
  const long packing = long(get_u2(p + 804, swap));
  const long encoding = long(get_u2(p + 806, swap));
  s->rd_pos += kHeader;
  if (!reach_data(s, start, kHeader, offset)) return img_error(-66);
  if (descriptor != 50 && descriptor != 100) return img_error(-67);

  // For example, big-endian 10-bit CbYCrY gives 100 + 10 + 1000 = 1110.
  const long key = (swap ? 100 : 0) + bits + (descriptor == 100 ? 1000 : 0);
  // Width 3 counts as 4: 8 components at three per word need (8 + 2) / 3 = 3 words, or 12 bytes.
  const uint64_t w2 = (width + 1) / 2 * 2;
  Picked v{};
  switch (key) {
    case 8:
      v = {round4(3 * width), load_raw, cv_rgb24_32, cv_rgb24_64};
      break;
    case 10:
      v = {4 * width, load_raw, cv_dpxrgb10_32, cv_dpxrgb10_64};
      break;
    case 12:
    case 16:
      v = {round4(6 * width), load_raw, cv_rgb48le_32, cv_rgb48le_64};
      break;
    case 108:
      v = {round4(3 * width), load_raw, cv_rgb24_32, cv_rgb24_64};
      break;
    case 110:
      v = {4 * width, load_raw, cv_dpxrgb10s_32, cv_dpxrgb10s_64};
      break;
    case 112:
    case 116:
      v = {round4(6 * width), load_raw, cv_rgb48be_32, cv_rgb48be_64};
      break;
    case 1008:
      v = {round4(2 * width), load_raw, cv_dpxuyvy8_32, cv_dpxuyvy8_64};
      break;
    case 1010:
      v = {4 * ((2 * w2 + 2) / 3), load_raw, cv_dpxuyvy10_32, cv_dpxuyvy10_64};
      break;
    case 1108:
      v = {round4(2 * width), load_raw_swap32, cv_dpxuyvy8_32, cv_dpxuyvy8_64};
      break;
    case 1110:
      v = {4 * ((2 * w2 + 2) / 3), load_raw_swap32, cv_dpxuyvy10_32, cv_dpxuyvy10_64};
      break;
    default:
      return img_error(-69);
  }
  // Lines are padded to 4 bytes; some writers (ImageMagick's 12/16-bit files) do not pad them.
  // As FFmpeg does, a file too short for padded lines but long enough for unpadded ones is read
  // unpadded.
  if (descriptor == 50 && bits != 10) {
    // Five 8-bit pixels take 15 bytes, padded 16: with 4 lines, 60 to 63 remaining bytes select
    // unpadded reading. An unknown length keeps the padding.
    const uint64_t unpadded = width * uint64_t(bits == 8 ? 3 : 6);
    const int64_t have = header_at < 0 ? -1 : bytes_from(s, header_at + int64_t(offset));
    if (unpadded != v.line_bytes && have >= 0 && uint64_t(have) < v.line_bytes * height &&
        uint64_t(have) >= unpadded * height) {
      v.line_bytes = unpadded;
    }
  }
  if ((bits == 10 || bits == 12) && packing != 1) {
    std::fprintf(stderr,
                 "DPX: %ld-bit samples with packing %ld are not supported (1: filled words)\n",
                 bits, packing);
    return img_error(kDpxErrPacking);
  }
  if (encoding != 0) {
    std::fprintf(stderr, "DPX: encoded (run-length) image data is not supported\n");
    return img_error(kDpxErrEncoding);
  }
  // Image fields are set only after this check; a rejected header has moved just the read
  // position.
  if (img_check_size(width, height) != 0) return kImgErrImageSize;

  s->width = uint32_t(width);
  s->height = uint32_t(height);
  // Bits of one component, not of the three together.
  s->bits_per_pixel = uint8_t(bits);
  s->channels = 3;
  // DPX numbers its layouts in another order: 2 is left to right and bottom to top (a top-bottom
  // mirror, code 4), 3 right to left and bottom to top (a half turn, code 3); 6 and 7 likewise.
  static const uint8_t kOrientation[8] = {1, 2, 4, 3, 5, 6, 8, 7};
  s->orientation = orientation <= 7 ? kOrientation[orientation] : 0;
  s->line_bytes = uint32_t(v.line_bytes);
  s->load_line = v.load;
  s->to_rgb32 = v.to32;
  s->to_rgb64 = v.to64;
  // Counted from the header's first byte; the frame size below includes everything before the
  // pixels.
  s->first_frame_offset = int64_t(offset);
  s->frame_size = offset + v.line_bytes * height;
  std::snprintf(s->format_name, sizeof(s->format_name), "DPX-%s%i",
                descriptor == 100 ? "UYVY" : "RGB", int(bits));
  return 0;
}

// Follows the same path as read_dpx_hdr, but multi-byte fields are big-endian and the bit depth
// alone selects the layout. Lines count as padded to 4 bytes, with no switch to unpadded ones.
long read_cin_hdr(Simgfd* s) {
  constexpr long kHeader = 1024;
  const unsigned char* p = refresh_buffer(s, kHeader);
  if (!p) return img_error(-70);
  const uint32_t start = s->rd_pos;
  const uint64_t offset = be32(p + 4);
  const uint32_t orientation = p[192];
  const long bits = p[198];
  const uint64_t width = be32(p + 200);
  const uint64_t height = be32(p + 204);
  s->rd_pos += kHeader;
  if (!reach_data(s, start, kHeader, offset)) return img_error(-71);
  Picked v{};
  switch (bits) {
    case 8:
      v = {round4(3 * width), load_raw, cv_rgb24_32, cv_rgb24_64};
      break;
    case 10:
      v = {4 * width, load_raw, cv_dpxrgb10s_32, cv_dpxrgb10s_64};
      break;
    case 12:
    case 16:
      v = {round4(6 * width), load_raw, cv_rgb48be_32, cv_rgb48be_64};
      break;
    default:
      return img_error(-72);
  }
  if (img_check_size(width, height) != 0) return kImgErrImageSize;
  s->width = uint32_t(width);
  s->height = uint32_t(height);
  s->bits_per_pixel = uint8_t(bits);
  s->channels = 3;
  // Cineon numbers its layouts unlike DPX: 1 is left to right and bottom to top (a top-bottom
  // mirror, code 4), 2 right to left and top to bottom (code 2); 4 to 7 store columns, as in DPX.
  static const uint8_t kOrientation[8] = {1, 4, 2, 3, 5, 6, 8, 7};
  s->orientation = orientation <= 7 ? kOrientation[orientation] : 0;
  s->line_bytes = uint32_t(v.line_bytes);
  s->load_line = v.load;
  s->to_rgb32 = v.to32;
  s->to_rgb64 = v.to64;
  s->first_frame_offset = int64_t(offset);
  s->frame_size = offset + v.line_bytes * height;
  std::snprintf(s->format_name, sizeof(s->format_name), "CIN-RGB%i", int(bits));
  return 0;
}
