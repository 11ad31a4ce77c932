#include "codec/PnmReader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "codec/ImgIo.h"
#include "codec/PixelConverters.h"

namespace {

struct PnmVariant {
  uint8_t bits_per_pixel;
  uint8_t channels;
  uint8_t bytes_per_sample_x2;  // line bytes per pixel times 2; 0 for the packed bitmap
  img_load_fn load_line;
  img_convert_fn to_rgb32;
  img_convert_fn to_rgb64;
};

// Indexed by the key: the type digit, plus 8 when the maximum value exceeds 255.
const PnmVariant* pnm_variant(long key) {
  static const PnmVariant variants[] = {
      {1, 1, 2, load_1bpp_ascii, cv_gray8_32, cv_gray8_64},          // 1: P1
      {8, 1, 2, load_8bpp_ascii, cv_gray8_32, cv_gray8_64},          // 2: P2
      {24, 3, 6, load_8bpp_ascii, cv_rgb24_32, cv_rgb24_64},         // 3: P3
      {1, 1, 0, load_raw, cv_bmap_32, cv_bmap_64},                   // 4: P4
      {8, 1, 2, load_raw, cv_gray8_32, cv_gray8_64},                 // 5: P5
      {24, 3, 6, load_raw, cv_rgb24_32, cv_rgb24_64},                // 6: P6
      {16, 1, 4, load_16bpp_ascii, cv_gray16be_32, cv_gray16be_64},  // 10: P2, 16-bit
      {48, 3, 12, load_16bpp_ascii, cv_rgb48be_32, cv_rgb48be_64},   // 11: P3, 16-bit
      {16, 1, 4, load_raw, cv_gray16be_32, cv_gray16be_64},          // 13: P5, 16-bit
      {48, 3, 12, load_raw, cv_rgb48be_32, cv_rgb48be_64},           // 14: P6, 16-bit
  };
  switch (key) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      return &variants[key - 1];
    case 10:
      return &variants[6];
    case 11:
      return &variants[7];
    case 13:
      return &variants[8];
    case 14:
      return &variants[9];
    default:
      return nullptr;
  }
}

inline bool is_digit(long c) { return c >= '0' && c <= '9'; }

// Decimal samples separated by any non-digit byte; `Bytes` is 1 (stored modulo 256) or 2
// (stored modulo 65,536, big-endian). The last sample of the data may end with the data.
template <int Bytes>
unsigned char* load_ascii_samples(unsigned char* scratch, Simgfd* s, long count) {
  if (count < 1) return scratch;
  unsigned char* out = scratch;
  long stored = 0;
  bool pending = false;
  uint32_t value = 0;  // wraps: only its low 16 bits are kept
  auto store = [&]() {
    if (Bytes == 2) *out++ = uint8_t(value >> 8);
    *out++ = uint8_t(value);
    ++stored;
    pending = false;
    value = 0;
  };
  for (;;) {
    if (s->rd_pos >= s->rd_end && !refresh_buffer(s, 1)) {
      if (pending && stored == count - 1) {
        store();
        return scratch;
      }
      return nullptr;
    }
    const unsigned char* p = s->buffer + s->rd_pos;
    const unsigned char* end = s->buffer + s->rd_end;
    while (p < end) {
      const unsigned c = *p++;
      if (is_digit(c)) {
        value = value * 10 + (c - '0');
        pending = true;
      } else if (pending) {
        store();
        if (stored == count) {
          s->rd_pos = uint32_t(p - s->buffer);
          return scratch;
        }
      }
    }
    s->rd_pos = s->rd_end;
  }
}

}  // namespace

long img_getchar(Simgfd* s) {
  const unsigned char* p = refresh_buffer(s, 1);
  if (!p) return img_error(-3);
  return *p;
}

long skip_ws(Simgfd* s) {
  for (;;) {
    long c = img_getchar(s);
    if (c < 0) return img_error(-4);
    if (c == '#') {
      do {
        ++s->rd_pos;
        c = img_getchar(s);
        if (c < 0) return img_error(-4);
      } while (c != '\n' && c != '\r');
    } else if (!is_pnm_ws(c)) {
      return 0;
    }
    ++s->rd_pos;
  }
}

long get_number(Simgfd* s) {
  long c = img_getchar(s);
  if (!is_digit(c)) return -1;
  long value = 0;
  do {
    if (value > 214748363) return img_error(-5);
    value = value * 10 + (c - '0');
    ++s->rd_pos;
    // The end of data after a digit ends the number; the caller meets it next.
    c = img_getchar(s);
  } while (is_digit(c));
  return value;
}

long read_pnm_hdr(Simgfd* s) {
  const unsigned char* p = refresh_buffer(s, 8);
  if (!p) return img_error(-47);
  const long type = long(p[1]) - '0';
  if (type < 1 || type > 6) return -1;
  s->rd_pos += 3;  // "P", the type digit and one separator byte, whatever it is

  if (skip_ws(s) < 0) return img_error(-6);
  const long width = get_number(s);
  if (width < 0) return img_error(-7);
  if (skip_ws(s) < 0) return img_error(-8);
  const long height = get_number(s);
  if (height < 0) return img_error(-9);
  long max_value = 1;
  if (type != 1 && type != 4) {
    if (skip_ws(s) < 0) return img_error(-10);
    max_value = get_number(s);
    if (max_value < 0) return img_error(-11);
  }
  const bool raw = type >= 4;
  if (raw) {
    if (!refresh_buffer(s, 1)) return img_error(-13);
    ++s->rd_pos;  // one separator byte; a CR LF leaves the LF as the first sample
  } else if (skip_ws(s) < 0) {
    return img_error(-12);
  }
  if (img_check_size(uint64_t(width), uint64_t(height)) != 0) return kImgErrImageSize;

  const long key = type + (max_value > 255 ? 8 : 0);
  const PnmVariant* v = pnm_variant(key);
  const bool sixteen = key > 8;
  if (type != 1 && type != 4 && max_value != (sixteen ? 65535 : 255)) {
    // Samples are taken as stored (16-bit files by their high byte): a file that does not use the
    // full range, such as 10-bit data with maximum 1023, comes out dark. Say so.
    std::fprintf(stderr, "PNM: maximum value %ld, samples are not scaled to %d bits\n", max_value,
                 sixteen ? 16 : 8);
  }

  s->width = uint32_t(width);
  s->height = uint32_t(height);
  s->bits_per_pixel = v->bits_per_pixel;
  s->channels = v->channels;
  s->line_bytes = v->bytes_per_sample_x2 == 0
                      ? uint32_t((uint64_t(width) + 7) / 8)
                      : uint32_t(uint64_t(width) * v->bytes_per_sample_x2 / 2);
  s->load_line = v->load_line;
  s->to_rgb32 = v->to_rgb32;
  s->to_rgb64 = v->to_rgb64;
  std::snprintf(s->format_name, sizeof(s->format_name), "P%cM-%d%c", "-BGPBGP---GP-GP"[key],
                int(v->bits_per_pixel), key % 8 >= 4 ? 'r' : 'a');
  return 0;
}

unsigned char* load_1bpp_ascii(unsigned char* scratch, Simgfd* s, long n) {
  if (n < 1) return scratch;
  long stored = 0;
  for (;;) {
    if (s->rd_pos >= s->rd_end && !refresh_buffer(s, 1)) return nullptr;
    const unsigned char* p = s->buffer + s->rd_pos;
    const unsigned char* end = s->buffer + s->rd_end;
    while (p < end) {
      const unsigned c = *p++;
      if (c != '0' && c != '1') continue;
      scratch[stored++] = c == '0' ? 255 : 0;
      if (stored == n) {
        s->rd_pos = uint32_t(p - s->buffer);
        return scratch;
      }
    }
    s->rd_pos = s->rd_end;
  }
}

unsigned char* load_8bpp_ascii(unsigned char* scratch, Simgfd* s, long n) {
  return load_ascii_samples<1>(scratch, s, n);
}

unsigned char* load_16bpp_ascii(unsigned char* scratch, Simgfd* s, long n) {
  return load_ascii_samples<2>(scratch, s, n / 2);
}

unsigned char* load_raw(unsigned char* scratch, Simgfd* s, long n) {
  if (n < 0) return nullptr;
  if (n <= kImgMaxRequest) {
    unsigned char* p = refresh_buffer(s, n);
    if (!p) return nullptr;
    s->rd_pos += uint32_t(n);
    return p;
  }
  for (long copied = 0; copied < n;) {
    const unsigned char* p = refresh_buffer(s, 1);
    if (!p) return nullptr;
    long take = long(s->rd_end - s->rd_pos);
    if (take > n - copied) take = n - copied;
    std::memcpy(scratch + copied, p, size_t(take));
    s->rd_pos += uint32_t(take);
    copied += take;
  }
  return scratch;
}
