#include "codec/TgaReader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "codec/ImgIo.h"
#include "codec/PixelConverters.h"
#include "codec/PnmReader.h"

namespace {

inline uint32_t le16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

inline void put32(unsigned char* out, uint32_t v) { std::memcpy(out, &v, 4); }

struct TgaVariant {
  long key;  // bits per pixel x 16 + image type
  uint8_t channels;
  uint8_t line_bytes_per_pixel;  // bytes of a delivered line per pixel
  uint8_t stored_bytes_per_pixel;
  img_load_fn load_line;
  img_convert_fn to_rgb32;
  img_convert_fn to_rgb64;
};

const TgaVariant kVariants[] = {
    {129, 3, 4, 1, load_cmap8, cv_ident32, cv_bgra32_64},
    {131, 1, 1, 1, load_raw, cv_gray8_32, cv_gray8_64},
    {137, 3, 4, 1, load_cmap8_rle, cv_ident32, cv_bgra32_64},
    {139, 1, 4, 1, load_gray8_rle, cv_ident32, cv_bgra32_64},
    {242, 3, 2, 2, load_raw, cv_bgr15_32, cv_bgr15_64},
    {258, 3, 2, 2, load_raw, cv_bgr15_32, cv_bgr15_64},
    {386, 3, 3, 3, load_raw, cv_bgr24_32, cv_bgr24_64},
    {394, 3, 4, 3, load_bgr24_rle, cv_ident32, cv_bgra32_64},
    {514, 4, 4, 4, load_raw, cv_ident32, cv_bgra32_64},
    {522, 4, 4, 4, load_bgra32_rle, cv_ident32, cv_bgra32_64},
};

// The 32-bit pixel of one stored pixel of p bytes.
template <int P, bool Palette>
inline uint32_t tga_pixel(const unsigned char* b, const Simgfd* s) {
  if constexpr (P == 1) {
    if constexpr (Palette) return s->palette[b[0]];
    return uint32_t(rgb32(b[0], b[0], b[0], 0));
  } else if constexpr (P == 3) {
    return uint32_t(rgb32(b[2], b[1], b[0], 0));
  } else {
    return uint32_t(rgb32(b[2], b[1], b[0], b[3]));
  }
}

// One line of run-length packets; packets run on across line ends. Every write stays
// inside the n / 4 pixels of the line.
template <int P, bool Palette>
unsigned char* load_rle(unsigned char* scratch, Simgfd* s, long n) {
  long wanted = n / 4;
  unsigned char* out = scratch;
  long pending = s->loader_count;
  while (wanted > 0) {
    if (pending == 0) {
      const unsigned char* h = refresh_buffer(s, 1 + P);
      if (!h) {
        // A final raw packet may hold fewer than 1 + P bytes only when it is cut: same failure.
        s->loader_count = 0;
        return nullptr;
      }
      ++s->rd_pos;
      if (h[0] & 0x80) {
        s->loader_value = tga_pixel<P, Palette>(h + 1, s);
        s->rd_pos += P;
        pending = -(long(h[0] & 127) + 1);
      } else {
        pending = long(h[0]) + 1;
      }
    }
    if (pending < 0) {
      const long k = -pending < wanted ? -pending : wanted;
      const uint32_t v = s->loader_value;
      for (long i = 0; i < k; ++i) put32(out + 4 * i, v);
      out += 4 * k;
      wanted -= k;
      pending += k;
    } else {
      const long k = pending < wanted ? pending : wanted;
      const unsigned char* b = refresh_buffer(s, k * P);
      if (!b) {
        s->loader_count = int32_t(pending);
        return nullptr;
      }
      for (long i = 0; i < k; ++i) put32(out + 4 * i, tga_pixel<P, Palette>(b + P * i, s));
      s->rd_pos += uint32_t(k * P);
      out += 4 * k;
      wanted -= k;
      pending -= k;
    }
  }
  s->loader_count = int32_t(pending);
  return scratch;
}

}  // namespace

long read_tga_hdr(Simgfd* s) {
  const unsigned char* p = refresh_buffer(s, 18);
  if (!p) return img_error(-48);
  unsigned char h[18];
  std::memcpy(h, p, 18);
  s->rd_pos += 18;
  const long id_length = h[0];
  const long map_type = h[1];
  const long image_type = h[2];
  const long map_first = long(le16(h + 3));
  const long map_length = long(le16(h + 5));
  const long map_bits = h[7];
  const uint32_t width = le16(h + 12);
  const uint32_t height = le16(h + 14);
  const long bits = h[16];
  const long descriptor = h[17];

  // `comment` outlives opens: it gets this file's ID, ended by a NUL (at most 255 bytes, so there
  // is always room), and is empty for a file without one.
  s->comment[0] = '\0';
  if (id_length > 0) {
    p = refresh_buffer(s, id_length);
    if (!p) return img_error(-28);
    std::memcpy(s->comment, p, size_t(id_length));
    s->comment[id_length] = '\0';
    s->rd_pos += uint32_t(id_length);
  }
  if (bits == 0 || bits > 32) return img_error(-14);
  long map_bytes = 0;
  if (map_type == 1) {
    if (map_first + map_length > 256) return img_error(-15);
    const long entry_bytes = (map_bits + 7) / 8;
    map_bytes = entry_bytes * map_length;
    p = refresh_buffer(s, map_bytes);
    if (!p && map_bytes > 0) return img_error(-16);
    s->rd_pos += uint32_t(map_bytes);
    img_convert_fn convert = map_bits == 15   ? cv_bgr15_32
                             : map_bits == 16 ? cv_bgr16_32
                             : map_bits == 24 ? cv_bgr24_32
                             : map_bits == 32 ? cv_ident32
                                              : nullptr;
    if (!convert) return img_error(-17);
    if (map_length > 0)
      convert(reinterpret_cast<unsigned char*>(s->palette + map_first), p, map_length);
  }

  const long key = bits * 16 + image_type;
  const TgaVariant* v = nullptr;
  for (const TgaVariant& candidate : kVariants)
    if (candidate.key == key) v = &candidate;
  if (!v) return img_error(-18);
  if (img_check_size(width, height) != 0) return kImgErrImageSize;

  static const uint8_t kOrientation[4] = {4, 3, 1, 2};
  s->width = width;
  s->height = height;
  s->bits_per_pixel = uint8_t(bits);
  s->channels = v->channels;
  s->orientation = kOrientation[(descriptor >> 4) & 3];
  s->line_bytes = uint32_t(v->line_bytes_per_pixel * width);
  s->load_line = v->load_line;
  s->to_rgb32 = v->to_rgb32;
  s->to_rgb64 = v->to_rgb64;
  s->loader_count = 0;
  s->loader_value = 0;
  if (image_type <= 3) {
    // The pixels start after the header, ID field and colour map; a colour-mapped line stores one
    // index a pixel, whatever the delivered line holds.
    const int64_t start = 18 + id_length + map_bytes;
    s->first_frame_offset = start;
    s->frame_size = uint64_t(start) + uint64_t(v->stored_bytes_per_pixel) * width * height;
  }
  std::snprintf(s->format_name, sizeof(s->format_name), "TGA-%d%s%s", int(bits),
                image_type % 8 == 3 ? "g" : "", (image_type & 8) ? "c" : "");
  return 0;
}

unsigned char* load_cmap8(unsigned char* scratch, Simgfd* s, long n) {
  const long width = n / 4;
  // Indices go to the last quarter of the line; the output never overtakes them.
  const unsigned char* idx = load_raw(scratch + 3 * width, s, width);
  if (!idx) return nullptr;
  const unsigned int* palette = s->palette;
  for (long i = 0; i < width; ++i) put32(scratch + 4 * i, palette[idx[i]]);
  return scratch;
}

unsigned char* load_gray8_rle(unsigned char* scratch, Simgfd* s, long n) {
  return load_rle<1, false>(scratch, s, n);
}
unsigned char* load_cmap8_rle(unsigned char* scratch, Simgfd* s, long n) {
  return load_rle<1, true>(scratch, s, n);
}
unsigned char* load_bgr24_rle(unsigned char* scratch, Simgfd* s, long n) {
  return load_rle<3, false>(scratch, s, n);
}
unsigned char* load_bgra32_rle(unsigned char* scratch, Simgfd* s, long n) {
  return load_rle<4, false>(scratch, s, n);
}
