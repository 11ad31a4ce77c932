/*
 * Keeps a planar YUV frame and two chroma work lines in one heap block, and stretches sub-sampled
 * chroma lines to luma width. The chroma size rule feeds both the packed byte count of a frame and
 * the padded planes of the store. For 4:2:0, interpolate_line_420 picks two chroma lines and a
 * weight for upsample_420, or passes a single line to interpolate_line_422 when no vertical blend
 * is needed.
 */
#include "codec/YuvImage.h"

#include <cstdlib>

#include "codec/ImgIo.h"

namespace {

// Byte average rounding up, the form the 16-sample groups use.
inline unsigned avg(unsigned p, unsigned q) { return (p + q + 1) >> 1; }

inline uint64_t round16(uint64_t n) { return (n + 15) & ~uint64_t(15); }

// Parity-preserving clamp of a chroma line index into 0..cheight-1 (field-aware: the result keeps
// the line's field where the plane has a line of that field).
long clamp_line(long c, long cheight, bool field) {
  // The low bit picks the field's top line: -1 becomes 1 and -2 becomes 0.
  if (c < 0) c = field ? (c & 1) : 0;
  if (c > cheight - 1) c = field ? cheight - 2 + (c & 1) : cheight - 1;
  // A plane of one line has no second field: both fields take its only line.
  if (c < 0) c = 0;
  if (c > cheight - 1) c = cheight - 1;
  return c;
}

}  // namespace

void yuv_chroma_size(long mode, uint32_t width, uint32_t height, uint32_t* cwidth,
                     uint32_t* cheight) {
  // Rounds up without forming width + 1, which would wrap at the largest uint32_t; 5 gives 3.
  const uint32_t half_w = width / 2 + width % 2, half_h = height / 2 + height % 2;
  switch (mode) {
    case kYuv420:
      *cwidth = half_w, *cheight = half_h;
      break;
    case kYuv411:
      *cwidth = width / 4 + (width % 4 != 0), *cheight = height;
      break;
    case kYuv422:
      *cwidth = half_w, *cheight = height;
      break;
    case kYuv440:
      *cwidth = width, *cheight = half_h;
      break;
    case kYuv444:
    case kYuv444Alpha:
      *cwidth = width, *cheight = height;
      break;
    default:
      *cwidth = 0, *cheight = 0;
      break;
  }
}

uint64_t yuv_frame_bytes(long mode, uint32_t width, uint32_t height) {
  uint32_t cw, ch;
  yuv_chroma_size(mode, width, height, &cw, &ch);
  const uint64_t luma = uint64_t(width) * height;
  // Counts packed lines without the store's stride padding: 4:2:0 at 5 x 3 takes 15 + 2 * 3 * 2 =
  // 27 bytes.
  return luma * (mode == kYuv444Alpha ? 2 : 1) + 2 * uint64_t(cw) * ch;
}

YuvImage* alloc_yuvimage(long mode, long width, long height) {
  if (width < 1 || height < 1 || uint64_t(width) > kImgMaxSide || uint64_t(height) > kImgMaxSide ||
      uint64_t(width) * uint64_t(height) > kImgMaxPixels) {
    return nullptr;
  }
  YuvImage header = {};
  uint32_t cw, ch;
  yuv_chroma_size(mode, uint32_t(width), uint32_t(height), &cw, &ch);
  const uint32_t sizes[4][2] = {
      {uint32_t(width), uint32_t(height)},
      {cw, ch},
      {cw, ch},
      {mode == kYuv444Alpha ? uint32_t(width) : 0u, mode == kYuv444Alpha ? uint32_t(height) : 0u}};
  uint64_t planes = 0;
  for (int i = 0; i < 4; ++i) {
    header.plane[i].width = sizes[i][0];
    header.plane[i].height = sizes[i][1];
    header.plane[i].stride = uint32_t(round16(sizes[i][0]));
    planes += uint64_t(header.plane[i].stride) * sizes[i][1];
  }
  const uint64_t line = header.plane[0].stride;
  // The 16 spare bytes cover the shift of up to 15 that aligns the first work line. Strides are
  // multiples of 16, so everything after it stays aligned.
  const uint64_t total = 2 * line + sizeof(YuvImage) + 16 + planes;
  unsigned char* block = static_cast<unsigned char*>(std::malloc(size_t(total)));
  if (!block) return nullptr;
  const uintptr_t after_header = reinterpret_cast<uintptr_t>(block) + sizeof(YuvImage);
  unsigned char* p = block + (round16(after_header) - reinterpret_cast<uintptr_t>(block));
  // Work lines need the whole stride because interpolators can write past the width: width 5 in
  // 4:1:1 has 2 chroma samples and yields 8 bytes.
  header.line_u = p;
  header.line_v = p + line;
  p += 2 * line;
  for (YuvPlane& plane : header.plane) {
    plane.data = p;
    p += uint64_t(plane.stride) * plane.height;
  }
  YuvImage* image = reinterpret_cast<YuvImage*>(block);
  *image = header;
  return image;
}

void free_yuvimage(YuvImage* image) { std::free(image); }

void interpolate_line_422(unsigned char* dst, const unsigned char* a, long n, long flags) {
  if (n < 1) return;
  long i = 0;
  if (!(flags & kYuvCentredH)) {
    // Averages round up here, while the loop for the last 16 samples rounds down: 10 and 11 give
    // 11 here and 10 there. Merging the loops would change output bytes.
    for (; n - i > 16; ++i) {
      dst[2 * i] = a[i];
      dst[2 * i + 1] = uint8_t(avg(a[i], a[i + 1]));
    }
    for (; i < n - 1; ++i) {
      dst[2 * i] = a[i];
      dst[2 * i + 1] = uint8_t((a[i] + a[i + 1]) >> 1);
    }
    dst[2 * n - 2] = dst[2 * n - 1] = a[n - 1];
    return;
  }
  dst[0] = a[0];
  for (; n - i > 16; ++i) {
    // Centred outputs are 3:1 mixes, built here from two averages: 10 and 13 give 11 and 13, where
    // the direct form below gives 11 and 12.
    const unsigned m = avg(a[i], a[i + 1]);
    dst[2 * i + 1] = uint8_t(avg(a[i], m));
    dst[2 * i + 2] = uint8_t(avg(m, a[i + 1]));
  }
  for (; i < n - 1; ++i) {
    dst[2 * i + 1] = uint8_t((3 * a[i] + a[i + 1] + 2) >> 2);
    dst[2 * i + 2] = uint8_t((a[i] + 3 * a[i + 1] + 2) >> 2);
  }
  dst[2 * n - 1] = a[n - 1];
}

void interpolate_line_411(unsigned char* dst, const unsigned char* a, long n) {
  if (n < 1) return;
  long i = 0;
  for (; n - i > 16; ++i) {
    // Between 10 and 13 this loop writes 10, 11, 12, 13; the tail loop writes 10, 11, 11, 12.
    const unsigned m = avg(a[i], a[i + 1]);
    unsigned char* o = dst + 4 * i;
    o[0] = a[i];
    o[1] = uint8_t(avg(a[i], m));
    o[2] = uint8_t(m);
    o[3] = uint8_t(avg(m, a[i + 1]));
  }
  for (; i < n - 1; ++i) {
    unsigned char* o = dst + 4 * i;
    o[0] = a[i];
    o[1] = uint8_t((3 * a[i] + a[i + 1] + 1) >> 2);
    o[2] = uint8_t((a[i] + a[i + 1]) >> 1);
    o[3] = uint8_t((a[i] + 3 * a[i + 1]) >> 2);
  }
  for (int k = 0; k < 4; ++k) dst[4 * (n - 1) + k] = a[n - 1];
}

void upsample_420(unsigned char* dst, const unsigned char* q, const unsigned char* r, long phase,
                  unsigned weight, long n) {
  if (n < 1) return;
  // k and w add up to 8, as do the horizontal factors, so the sums below are in 64ths. A weight
  // above 8 would make k negative.
  const int w = int(weight > 8 ? 8 : weight), k = 8 - w;
  // The end samples: the vertical blend alone, in eighths.
  auto edge = [&](long i) { return uint8_t((8 * q[i] + w * (r[i] - q[i]) + 4) >> 3); };
  if (phase == 0) {
    for (long i = 0; i < n - 1; ++i) {
      dst[2 * i] = uint8_t((k * 8 * q[i] + w * 8 * r[i] + 32) >> 6);
      dst[2 * i + 1] =
          uint8_t((k * (4 * q[i] + 4 * q[i + 1]) + w * (4 * r[i] + 4 * r[i + 1]) + 32) >> 6);
    }
    dst[2 * n - 2] = dst[2 * n - 1] = edge(n - 1);
    return;
  }
  dst[0] = edge(0);
  for (long i = 0; i < n - 1; ++i) {
    dst[2 * i + 1] =
        uint8_t((k * (6 * q[i] + 2 * q[i + 1]) + w * (6 * r[i] + 2 * r[i + 1]) + 32) >> 6);
    dst[2 * i + 2] =
        uint8_t((k * (2 * q[i] + 6 * q[i + 1]) + w * (2 * r[i] + 6 * r[i + 1]) + 32) >> 6);
  }
  dst[2 * n - 1] = edge(n - 1);
}

void interpolate_line_420(unsigned char* dst, long y, const unsigned char* plane, long stride,
                          long cwidth, long cheight, long flags) {
  if (cwidth < 1 || cheight < 1) return;
  const long e = 2 * y - ((flags & kYuvCentredV) ? 1 : 0);  // luma position in quarter chroma lines
  long f = e >> 2, g = f + 1;
  const bool field = (flags & (kYuvBottomFirst | kYuvTopFirst)) != 0;
  if (field) {
    // f and g are neighbours, so exactly one has the wrong parity and moves, leaving them two
    // lines apart: for y = 2, centred, 0 and 1 become 0 and 2.
    if ((f ^ y) & 1) --f;
    if ((g ^ y) & 1) ++g;
  }
  f = clamp_line(f, cheight, field);
  g = clamp_line(g, cheight, field);
  unsigned w = 0;
  if (g > f && 4 * f < e) w = unsigned(e - 4 * f) * (g == f + 1 ? 2 : 1);
  const unsigned char* upper = plane + f * stride;
  if (w == 0) {
    interpolate_line_422(dst, upper, cwidth, flags);
  } else {
    upsample_420(dst, upper, plane + g * stride, (flags & kYuvCentredH) ? -2 : 0, w, cwidth);
  }
}
