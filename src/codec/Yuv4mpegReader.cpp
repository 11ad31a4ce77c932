#include "codec/Yuv4mpegReader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "codec/ImgFormats.h"
#include "codec/ImgIo.h"
#include "codec/PixelConverters.h"
#include "codec/PnmReader.h"
#include "codec/YuvImage.h"
#include "codec/YuvToRgb.h"

namespace {

// Every header token is parsed inside this many bytes from its first byte.
constexpr long kTokenWindow = 256;
constexpr long kFrameHeaderWindow = 64;

// A run of decimal digits from p, never past `end`. The value saturates far above any size the
// limit accepts, so an absurd number is refused as too large rather than wrapping.
const unsigned char* parse_digits(const unsigned char* p, const unsigned char* end,
                                  uint64_t* value) {
  uint64_t v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (v < (uint64_t(1) << 40)) v = v * 10 + uint64_t(*p - '0');
  }
  *value = v;
  return p;
}

struct ChromaTag {
  const char* text;
  long mode;
  long flags;
};

// Tested in this order: "444alpha" before "444".
const ChromaTag kChromaTags[] = {
    {"mono", kYuvMono, 0},
    {"420jpeg", kYuv420, kYuvCentredH | kYuvCentredV},
    {"420mpeg2", kYuv420, kYuvCentredV},
    {"420paldv", kYuv420, kYuvPalDv},
    {"411", kYuv411, 0},
    {"422", kYuv422, 0},
    {"444alpha", kYuv444Alpha, 0},
    {"444", kYuv444, 0},
};

struct Header {
  uint64_t width = 0;
  uint64_t height = 0;
  long mode = kYuv420;
  long flags = 0;
};

// One token at p (at least kTokenWindow bytes readable). Returns the bytes consumed, 0 at the line
// feed that ends the header, or a negative error (not yet printed).
long parse_token(const unsigned char* p, Header* h) {
  const unsigned char* const end = p + kTokenWindow;
  const unsigned char* q = p + 1;
  uint64_t ignored;
  switch (*p) {
    case ' ':
    case '\t':
      break;
    case 'W':
      q = parse_digits(q, end, &h->width);
      break;
    case 'H':
      q = parse_digits(q, end, &h->height);
      break;
    case 'A':
    case 'F':
      q = parse_digits(q, end, &ignored);
      if (q == end || *q != ':') return *p == 'A' ? kYuvErrAspect : kYuvErrRate;
      q = parse_digits(q + 1, end, &ignored);
      break;
    case 'I':
      if (*q == 'b') {
        h->flags |= kYuvBottomFirst;
      } else if (*q == 't') {
        h->flags |= kYuvTopFirst;
      } else if (*q != '?' && *q != 'p') {
        return kYuvErrInterlace;
      }
      ++q;
      break;
    case 'C': {
      const ChromaTag* tag = nullptr;
      for (const ChromaTag& t : kChromaTags) {
        if (std::memcmp(q, t.text, std::strlen(t.text)) == 0) {
          tag = &t;
          break;
        }
      }
      if (!tag) return kYuvErrChroma;
      h->mode = tag->mode;
      h->flags |= tag->flags;
      q += std::strlen(tag->text);
      break;
    }
    case 'X':
      while (q<end&& * q> 0x20) ++q;
      if (q == end) return kYuvErrComment;
      break;
    case '\n':
      return 0;
    default:
      return kYuvErrToken;
  }
  // A number that runs to the window's end is taken up again as a token, and refused.
  return q - p;
}

// Reads the planes of one frame from the stream into the store.
bool read_frame(Simgfd* s, YuvImage* image) {
  for (const YuvPlane& plane : image->plane) {
    for (uint32_t line = 0; line < plane.height; ++line) {
      const unsigned char* p = refresh_buffer(s, long(plane.width));
      if (!p) return false;
      std::memcpy(plane.data + uint64_t(line) * plane.stride, p, plane.width);
      s->rd_pos += plane.width;
    }
  }
  return true;
}

inline const unsigned char* row(const YuvPlane& plane, uint64_t line) {
  return plane.data + line * plane.stride;
}

struct LineRecord {
  const unsigned char* y;
  const unsigned char* u;
  const unsigned char* v;
};

inline LineRecord take_record(const unsigned char* lines) {
  LineRecord r;
  std::memcpy(&r, lines, sizeof(r));
  return r;
}

inline uint32_t clamp16(int v) { return v < 0 ? 0u : v > 65535 ? 65535u : uint32_t(v); }

}  // namespace

long read_yuv_hdr(Simgfd* s) {
  const unsigned char* p = refresh_buffer(s, 9);
  if (!p) return img_error(kYuvErrNoMagic);
  if (std::memcmp(p, "YUV4MPEG2", 9) != 0) return img_error(kYuvErrMagic);
  s->rd_pos += 9;
  uint64_t header_bytes = 9;
  Header h;
  for (;;) {
    p = refresh_buffer(s, kTokenWindow);
    if (!p) return img_error(kYuvErrShortHeader);
    const long used = parse_token(p, &h);
    if (used < 0) return img_error(used);
    const uint64_t step = used == 0 ? 1 : uint64_t(used);
    s->rd_pos += uint32_t(step);
    header_bytes += step;
    if (used == 0) break;
  }

  p = refresh_buffer(s, kFrameHeaderWindow);
  if (!p) return img_error(kYuvErrShortFrame);
  if (std::memcmp(p, "FRAME", 5) != 0) return img_error(kYuvErrNoFrame);
  long k = 5;
  while (k < kFrameHeaderWindow && p[k] > 0x20) ++k;
  if (k == kFrameHeaderWindow) return img_error(kYuvErrFrameLength);
  if (p[k] != '\n') return img_error(kYuvErrFrameEnd);
  const uint64_t frame_header = uint64_t(k) + 1;
  s->rd_pos += uint32_t(frame_header);

  if (h.width == 0) return img_error(kYuvErrNoWidth);
  if (h.height == 0) return img_error(kYuvErrNoHeight);
  if (img_check_size(h.width, h.height) != 0) return kImgErrImageSize;
  if (h.mode < kYuvMono || h.mode > kYuv444Alpha) return img_error(kYuvErrMode);

  const uint32_t width = uint32_t(h.width), height = uint32_t(h.height);
  s->width = width;
  s->height = height;
  s->orientation = 1;
  // Channels follow the final mode, so a later 'C' token cannot leave them at odds with it.
  s->channels = h.mode == kYuvMono ? 1 : h.mode == kYuv444Alpha ? 4 : 3;
  s->chroma_mode = uint8_t(h.mode);
  s->stream_flags = uint8_t(h.flags);
  s->loader_value = 0;
  s->first_frame_offset = int64_t(header_bytes + frame_header);
  // The frame size is what a frame's planes really hold, so every frame is found where it starts.
  s->frame_size = yuv_frame_bytes(h.mode, width, height) + frame_header;
  std::snprintf(s->format_name, sizeof(s->format_name), "YUV4MPEG_4%c%c", "?0212444"[h.mode],
                "?0012044"[h.mode]);
  static const uint8_t kBits[] = {0, 8, 12, 12, 16, 16, 24, 32};
  s->bits_per_pixel = kBits[h.mode];

  if (h.mode == kYuvMono) {
    s->line_bytes = width;
    s->load_line = load_raw;
    s->to_rgb32 = cv_gray8_32;
    s->to_rgb64 = cv_gray8_64;
    return 0;
  }
  YuvImage* image = alloc_yuvimage(h.mode, width, height);
  if (!image) return img_error(kYuvErrMemory);
  s->codec_state = image;
  s->cleanup = cleanup_yuv;
  s->line_bytes = sizeof(LineRecord);
  s->load_line = load_yuv;
  s->to_rgb32 = cv_yuv8_32;
  s->to_rgb64 = cv_yuv8_64;
  return 0;
}

unsigned char* load_yuv(unsigned char* scratch, Simgfd* s, long nbytes) {
  YuvImage* image = static_cast<YuvImage*>(s->codec_state);
  if (!image || nbytes < long(sizeof(LineRecord))) return nullptr;
  // A fresh open or a seek starts a frame, whatever the previous frame left in the counter.
  if (s->line_index == 0) s->loader_value = 0;
  const uint32_t y = s->loader_value;
  if (y >= s->height) return nullptr;
  if (y == 0 && !read_frame(s, image)) return nullptr;

  const YuvPlane& u = image->plane[1];
  const YuvPlane& v = image->plane[2];
  LineRecord record = {row(image->plane[0], y), image->line_u, image->line_v};
  switch (s->chroma_mode) {
    case kYuv420: {
      const long flags = s->stream_flags;
      interpolate_line_420(image->line_u, y, u.data, u.stride, u.width, u.height, flags);
      const long yv = (flags & kYuvPalDv) ? long(y) - 1 : long(y);
      interpolate_line_420(image->line_v, yv, v.data, v.stride, v.width, v.height, flags);
      break;
    }
    case kYuv411:
      interpolate_line_411(image->line_u, row(u, y), u.width);
      interpolate_line_411(image->line_v, row(v, y), v.width);
      break;
    case kYuv422:
      interpolate_line_422(image->line_u, row(u, y), u.width, s->stream_flags);
      interpolate_line_422(image->line_v, row(v, y), v.width, s->stream_flags);
      break;
    case kYuv444:
    case kYuv444Alpha:
      record.u = row(u, y);
      record.v = row(v, y);
      break;
    default:  // 4:4:0 has no interpolator
      return nullptr;
  }
  std::memcpy(scratch, &record, sizeof(record));
  ++s->loader_value;
  return scratch;
}

void cv_yuv8_32(unsigned char* dst, const unsigned char* lines, long n) {
  const LineRecord r = take_record(lines);
  cv_yuv8_rgb32(dst, r.y, r.u, r.v, n);
}

void cv_yuv8_64(unsigned char* dst, const unsigned char* lines, long n) {
  const LineRecord r = take_record(lines);
  for (long i = 0; i < n; ++i) {
    const int Y = 256 * r.y[i], U = r.u[i], V = r.v[i];
    const int b = Y + ((3628 * U - 464384 + 4) >> 3);
    const int g = Y + ((278016 - 707 * U - 1465 * V + 4) >> 3);
    const int red = Y + ((2870 * V - 367488 + 4) >> 3);
    const uint64_t pixel = rgb64_16(clamp16(red), clamp16(g), clamp16(b), 0);
    std::memcpy(dst + 8 * i, &pixel, 8);
  }
}

long cleanup_yuv(Simgfd* s) {
  free_yuvimage(static_cast<YuvImage*>(s->codec_state));
  s->codec_state = nullptr;
  return 0;
}
