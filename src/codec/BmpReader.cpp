#include "codec/BmpReader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "codec/ImgIo.h"
#include "codec/PixelConverters.h"
#include "codec/PnmReader.h"
#include "codec/TgaReader.h"

namespace {

inline void put32(unsigned char* out, uint32_t v) { std::memcpy(out, &v, 4); }

inline void fill32(unsigned char* out, uint32_t v, long count) {
  for (long i = 0; i < count; ++i) put32(out + 4 * i, v);
}

// Stored bytes of a line of `bits` per pixel, padded to 4.
inline uint64_t padded_line(uint64_t width, long bits) {
  return (width * uint64_t(bits) + 31) / 32 * 4;
}

// Consumes the pad bytes after a line of n bytes.
inline bool skip_pad(Simgfd* s, long n) {
  const long pad = (-n) & 3;
  if (pad == 0) return true;
  if (!refresh_buffer(s, pad)) return false;
  s->rd_pos += uint32_t(pad);
  return true;
}

// One line of RLE8 or RLE4 data. No run writes past the line: one that does not fit fails it. An
// end-of-bitmap escape ends the image, so the remaining pixels and lines are entry 0, as other
// decoders show such files.
template <bool Four>
unsigned char* load_cbmp(unsigned char* scratch, Simgfd* s, long n) {
  const long width = n / 4;
  const unsigned int* palette = s->palette;
  unsigned char* out = scratch;
  long w = width;
  if (s->loader_value != 0) {  // after the end of the bitmap
    fill32(out, palette[0], w);
    return scratch;
  }
  if (s->loader_count > 0) {
    const long skip = s->loader_count;
    if (skip >= w) {
      fill32(out, palette[0], w);
      s->loader_count = int32_t(skip - w);
      return scratch;
    }
    fill32(out, palette[0], skip);
    out += 4 * skip;
    w -= skip;
    s->loader_count = 0;
  }
  for (;;) {
    const unsigned char* p = refresh_buffer(s, 2);
    if (!p) return nullptr;
    const long c = p[0], d = p[1];
    if (c > 0) {
      s->rd_pos += 2;
      if (Four) {
        if (c > w) return nullptr;
        const uint32_t hi = palette[d >> 4], lo = palette[d & 15];
        for (long i = 0; i < c; ++i) put32(out + 4 * i, (i & 1) ? lo : hi);
        out += 4 * c;
        w -= c;
      } else {
        const long k = c < w ? c : w;
        fill32(out, palette[d], k);
        out += 4 * k;
        w -= k;
      }
      continue;
    }
    if (d == 0) {  // end of line
      s->rd_pos += 2;
      return w == 0 ? scratch : nullptr;
    }
    if (d == 1) {  // end of bitmap: the rest of the image is entry 0
      s->rd_pos += 2;
      fill32(out, palette[0], w);
      s->loader_value = 1;
      return scratch;
    }
    if (d == 2) {  // delta
      p = refresh_buffer(s, 4);
      if (!p) return nullptr;
      const uint64_t skip = uint64_t(p[2]) + uint64_t(p[3]) * uint64_t(width);
      const bool down = p[3] > 0;
      s->rd_pos += 4;
      // A move along the line that ends on its last pixel keeps the line open for its end-of-line
      // escape; a move down ends it, leaving the rest of the skip to the lines below.
      if (skip > uint64_t(w) || (skip == uint64_t(w) && down)) {
        fill32(out, palette[0], w);
        const uint64_t rest = skip - uint64_t(w);
        s->loader_count = int32_t(rest);  // below 256 x 65,536
        return scratch;
      }
      fill32(out, palette[0], long(skip));
      out += 4 * skip;
      w -= long(skip);
      continue;
    }
    // Absolute run of d pixels; a run longer than the rest of the line fails the line.
    if (d > w) return nullptr;
    const long bytes = Four ? ((d + 1) / 2 + 1) / 2 * 2 : (d + 1) / 2 * 2;
    p = refresh_buffer(s, 2 + bytes);
    if (!p) return nullptr;
    const unsigned char* q = p + 2;
    if (Four) {
      for (long i = 0; i < d; ++i) {
        const unsigned b = q[i / 2];
        put32(out + 4 * i, palette[(i & 1) ? (b & 15) : (b >> 4)]);
      }
    } else {
      for (long i = 0; i < d; ++i) put32(out + 4 * i, palette[q[i]]);
    }
    s->rd_pos += uint32_t(2 + bytes);
    out += 4 * d;
    w -= d;
  }
}

template <int Bits>
unsigned char* load_cmap_pad32(unsigned char* scratch, Simgfd* s, long n) {
  const long width = n / 4;
  const long bytes = (width * Bits + 7) / 8;
  // Packed indices to the tail of the line; expanded front to back, never overtaking them.
  const unsigned char* q = load_raw_pad32(scratch + n - bytes, s, bytes);
  if (!q) return nullptr;
  const unsigned int* palette = s->palette;
  for (long i = 0; i < width; ++i) {
    const unsigned b = q[i * Bits / 8];
    const unsigned shift = 8 - Bits - unsigned(i * Bits % 8);
    put32(scratch + 4 * i, palette[(b >> shift) & ((1u << Bits) - 1)]);
  }
  return scratch;
}

}  // namespace

long get_le32(const unsigned char* p) {
  return long(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

long read_bmp_hdr(Simgfd* s) {
  const unsigned char* p = refresh_buffer(s, 54);
  if (!p) return img_error(-27);
  const uint64_t data_offset = uint64_t(get_le32(p + 10));
  const uint64_t header_size = uint64_t(get_le32(p + 14));
  const uint64_t width = uint64_t(get_le32(p + 18));
  const int64_t stored_height = int32_t(uint32_t(get_le32(p + 22)));
  const long bits = p[28];
  const long compression = p[30];
  if (data_offset >= 66552) return img_error(-51);
  if (header_size < 40) {
    std::fprintf(stderr, "BMP: information header of %llu bytes is not supported (40 or more)\n",
                 static_cast<unsigned long long>(header_size));
    return img_error(kBmpErrHeaderSize);
  }
  // The palette (or a 40-byte header's masks) follows the information header.
  const uint64_t palette_at = 14 + header_size;
  if (data_offset < palette_at) {
    std::fprintf(stderr, "BMP: pixel data offset %llu lies inside the %llu-byte header\n",
                 static_cast<unsigned long long>(data_offset),
                 static_cast<unsigned long long>(palette_at));
    return img_error(kBmpErrDataOffset);
  }
  p = refresh_buffer(s, long(data_offset));
  if (!p) return img_error(-27);

  if (bits <= 8) {
    const uint64_t entries = (data_offset - palette_at) / 4;
    if (entries > 256) return img_error(-23);
    for (uint64_t i = 0; i < entries; ++i)
      s->palette[i] = uint32_t(get_le32(p + palette_at + 4 * i));
  }

  const long key = compression * 256 + bits;
  struct Variant {
    long bytes_x8;  // delivered line bytes per pixel x 8
    img_load_fn load;
    img_convert_fn to32, to64;
  } v{};
  switch (key) {
    case 1:
      v = {32, load_cmap1_pad32, cv_ident32, cv_bgra32_64};
      break;
    case 4:
      v = {32, load_cmap4_pad32, cv_ident32, cv_bgra32_64};
      break;
    case 8:
      v = {32, load_cmap8_pad32, cv_ident32, cv_bgra32_64};
      break;
    case 15:
    case 16:
      v = {16, load_raw_pad32, cv_bgr15_32, cv_bgr15_64};
      break;
    case 24:
      v = {24, load_raw_pad32, cv_bgr24_32, cv_bgr24_64};
      break;
    case 32:
      v = {32, load_raw_pad32, cv_ident32, cv_bgra32_64};
      break;
    case 264:
      v = {32, load_cmap8_cbmp, cv_ident32, cv_bgra32_64};
      break;
    case 516:
      v = {32, load_cmap4_cbmp, cv_ident32, cv_bgra32_64};
      break;
    case 784:
    case 800: {
      const bool sixteen = key == 784;
      if (data_offset < 66) return img_error(sixteen ? -94 : -96);
      const uint64_t r = uint64_t(get_le32(p + 54)), g = uint64_t(get_le32(p + 58)),
                     b = uint64_t(get_le32(p + 62));
      if (sixteen) {
        if (r == 0xF800 && g == 0x07E0 && b == 0x001F) {
          v = {16, load_raw_pad32, cv_bgr16_32, cv_bgr16_64};
        } else if (r == 0x7C00 && g == 0x03E0 && b == 0x001F) {
          v = {16, load_raw_pad32, cv_bgr15_32, cv_bgr15_64};
        } else {
          return img_error(-93);
        }
      } else if (r == 0xFF0000 && g == 0xFF00 && b == 0xFF) {
        v = {32, load_raw_pad32, cv_ident32, cv_bgra32_64};
      } else if (r == 0xFF && g == 0xFF00 && b == 0xFF0000) {
        v = {32, load_raw_pad32, cv_rgba32_32, cv_rgba32_64};
      } else if (r == 0xFF00 && g == 0xFF0000 && b == 0xFF000000) {
        v = {32, load_raw_pad32, cv_argb32_32, cv_argb32_64};
      } else {
        return img_error(-95);
      }
      break;
    }
    default:
      return img_error(-21);
  }

  // Orientation before the sizes: the 5-5-5 top-down rule reads the fourth mask.
  long orientation = stored_height < 0 ? 1 : 4;
  if (key == 784 && v.to32 == cv_bgr15_32 && data_offset == 70 && get_le32(p + 66) == 0x00008000) {
    orientation = 1;
  }
  const uint64_t height = uint64_t(stored_height < 0 ? -stored_height : stored_height);
  if (img_check_size(width, height) != 0) return kImgErrImageSize;
  s->rd_pos += uint32_t(data_offset);

  s->width = uint32_t(width);
  s->height = uint32_t(height);
  s->bits_per_pixel = uint8_t(bits);
  s->channels = 3;
  s->orientation = uint8_t(orientation);
  s->line_bytes = uint32_t(width * uint64_t(v.bytes_x8) / 8);
  s->load_line = v.load;
  s->to_rgb32 = v.to32;
  s->to_rgb64 = v.to64;
  s->loader_count = 0;
  s->loader_value = 0;
  if (compression != 1 && compression != 2) {
    // The stored lines, padded to 4 bytes, follow the data offset.
    s->first_frame_offset = int64_t(data_offset);
    s->frame_size = data_offset + padded_line(width, bits) * height;
  }
  static const char* const kExt[4] = {"", "c", "c", "v"};
  std::snprintf(s->format_name, sizeof(s->format_name), "BMP-%d%s", int(bits),
                kExt[compression & 3]);
  return 0;
}

unsigned char* load_raw_pad32(unsigned char* scratch, Simgfd* s, long n) {
  const long total = n + ((-n) & 3);
  if (total <= kImgMaxRequest) {
    unsigned char* p = refresh_buffer(s, total);
    if (!p) return nullptr;
    s->rd_pos += uint32_t(total);
    return p;
  }
  unsigned char* line = load_raw(scratch, s, n);
  if (!line || !skip_pad(s, n)) return nullptr;
  return line;
}

unsigned char* load_cmap1_pad32(unsigned char* scratch, Simgfd* s, long n) {
  return load_cmap_pad32<1>(scratch, s, n);
}
unsigned char* load_cmap4_pad32(unsigned char* scratch, Simgfd* s, long n) {
  return load_cmap_pad32<4>(scratch, s, n);
}
unsigned char* load_cmap8_pad32(unsigned char* scratch, Simgfd* s, long n) {
  if (!load_cmap8(scratch, s, n) || !skip_pad(s, n / 4)) return nullptr;
  return scratch;
}

unsigned char* load_cmap8_cbmp(unsigned char* scratch, Simgfd* s, long n) {
  return load_cbmp<false>(scratch, s, n);
}
unsigned char* load_cmap4_cbmp(unsigned char* scratch, Simgfd* s, long n) {
  return load_cbmp<true>(scratch, s, n);
}
