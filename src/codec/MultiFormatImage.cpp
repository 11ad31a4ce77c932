/*
 * Keeps an image of one of several grey, YUV or RGB layouts in a single memory block and converts
 * it line by line to 32-bit pixels. Resize works out the padded planes, allocates the block and
 * points the plane maps into it; GetRGB32Line then reads through those maps. Packed RGB and grey
 * lines go straight to a converter, while sub-sampled chroma is first widened to one sample per
 * pixel in per-thread work lines. The bits of m_flags choose chroma siting, field handling and
 * plane order, and the maps are valid only as long as the block they point into.
 */
#include "codec/MultiFormatImage.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "codec/ImgIo.h"
#include "codec/PixelConverters.h"
#include "codec/YuvToRgb.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Size of one plane; all products in 64 bits.
struct MapDescriptor {
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t stride = 0;
  uint32_t pixel_size = 1;
  uint64_t size = 0;

  // The masks must be a power of two minus one, and pixel_size must be set beforehand. A width of
  // 100 at 3 bytes per pixel with mask 15 gives (300 + 15) & ~15 = 304 bytes of stride.
  void Set(uint32_t w, uint32_t h, uint32_t stride_mask, uint32_t height_mask) {
    width = w;
    height = h;
    stride =
        (static_cast<uint64_t>(w) * pixel_size + stride_mask) & ~static_cast<uint64_t>(stride_mask);
    size =
        stride * ((static_cast<uint64_t>(h) + height_mask) & ~static_cast<uint64_t>(height_mask));
  }
};

// Halves round up, as in _mm_avg_epu8, so the scalar paths match the vector ones.
inline unsigned avg(unsigned x, unsigned y) { return (x + y + 1) >> 1; }

// Vertical blend of k eighths (1 to 4) from line a towards line b. Whole blocks of 16 samples from
// the start use chains of rounding averages, the rest the exact formulas; both are the result.
void interpolate_ver(unsigned char* dst, const unsigned char* a, const unsigned char* b, long n,
                     int k) {
  // The chains round up at every stage and can differ from the exact formulas: a = 0, b = 1, k = 1
  // gives 1 in a block and 0 in the tail. Moving this boundary therefore changes output.
  const long blocks = n & ~15L;
  long i = 0;
#if defined(__SSE2__)
  for (; i < blocks; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i m = _mm_avg_epu8(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
    __m128i out = m;
    // m is already half a and half b, so averaging it twice with a leaves 7/8 a and 1/8 b. For k =
    // 3, averaging m with the 3/4 blend gives 5/8 and 3/8.
    if (k == 1) out = _mm_avg_epu8(x, _mm_avg_epu8(x, m));
    if (k == 2) out = _mm_avg_epu8(x, m);
    if (k == 3) out = _mm_avg_epu8(m, _mm_avg_epu8(x, m));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
  }
#endif
  // With SSE2 the loop above has already brought i to blocks, and this one does nothing.
  for (; i < blocks; ++i) {
    const unsigned m = avg(a[i], b[i]);
    switch (k) {
      case 1:
        dst[i] = static_cast<unsigned char>(avg(a[i], avg(a[i], m)));
        break;
      case 2:
        dst[i] = static_cast<unsigned char>(avg(a[i], m));
        break;
      case 3:
        dst[i] = static_cast<unsigned char>(avg(m, avg(a[i], m)));
        break;
      default:
        dst[i] = static_cast<unsigned char>(m);
        break;
    }
  }
  for (i = blocks; i < n; ++i) {
    const unsigned x = a[i];
    const unsigned y = b[i];
    switch (k) {
      case 1:
        dst[i] = static_cast<unsigned char>((7 * x + y + 4) >> 3);
        break;
      case 2:
        dst[i] = static_cast<unsigned char>((3 * x + y + 2) >> 2);
        break;
      case 3:
        dst[i] = static_cast<unsigned char>((5 * x + 3 * y + 4) >> 3);
        break;
      default:
        dst[i] = static_cast<unsigned char>((x + y + 1) >> 1);
        break;
    }
  }
}

#if defined(__SSE2__)
inline __m128i load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i avg16(__m128i x, __m128i y) { return _mm_avg_epu8(x, y); }

// 16 output pairs (even[i], odd[i]).
inline void store_pairs(unsigned char* dst, __m128i even, __m128i odd) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(even, odd));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi8(even, odd));
}
#endif

// m chroma samples to 2m, by the horizontal siting bits of the flags. Blocks of 16 samples are
// taken where the formulas say (quarter shift: from sample 8, while the sample after the block
// exists); the half shift and co-sited blocks equal their per-sample results.
void interpolate_line_422(unsigned char* dst, const unsigned char* s, long m, unsigned flags) {
  if (m <= 0) return;
  long i = 0;
  if (flags & 0x02) {  // half shift
    // The first sample has no left neighbour, so it fills both outputs, and the loops start at 1
    // because they read s[i - 1].
    dst[0] = dst[1] = s[0];
#if defined(__SSE2__)
    for (i = 1; i + 16 <= m; i += 16)
      store_pairs(dst + 2 * i, avg16(load16(s + i - 1), load16(s + i)), load16(s + i));
#endif
    // Without the vector loop i is still 0 here, and the maximum keeps s[-1] from being read.
    for (i = std::max(i, 1L); i < m; ++i) {
      dst[2 * i] = static_cast<unsigned char>(avg(s[i - 1], s[i]));
      dst[2 * i + 1] = s[i];
    }
  } else if (flags & 0x01) {  // quarter shift
    // The exact 3:1 blend for one input sample. At either end the missing neighbour is replaced by
    // the sample itself, which returns it unchanged.
    auto one = [&](long j) {
      dst[2 * j] = static_cast<unsigned char>((3 * s[j] + s[j > 0 ? j - 1 : 0] + 2) >> 2);
      dst[2 * j + 1] =
          j + 1 < m ? static_cast<unsigned char>((3 * s[j] + s[j + 1] + 2) >> 2) : s[m - 1];
    };
    for (; i < std::min(m, 8L); ++i) one(i);
    // The comparison is strict because the block also reads s[i + 16]. Its chained averages can
    // exceed the exact blend, as with 0 beside 1, which gives 1 instead of 0, so the block limits
    // are part of the result.
    for (; i + 16 < m; i += 16) {
#if defined(__SSE2__)
      const __m128i c = load16(s + i);
      store_pairs(dst + 2 * i, avg16(c, avg16(c, load16(s + i - 1))),
                  avg16(c, avg16(c, load16(s + i + 1))));
#else
      for (long j = i; j < i + 16; ++j) {
        dst[2 * j] = static_cast<unsigned char>(avg(s[j], avg(s[j], s[j - 1])));
        dst[2 * j + 1] = static_cast<unsigned char>(avg(s[j], avg(s[j], s[j + 1])));
      }
#endif
    }
    for (; i < m; ++i) one(i);
  } else {  // co-sited
#if defined(__SSE2__)
    for (; i + 16 < m; i += 16)
      store_pairs(dst + 2 * i, load16(s + i), avg16(load16(s + i), load16(s + i + 1)));
#endif
    for (; i + 1 < m; ++i) {
      dst[2 * i] = s[i];
      dst[2 * i + 1] = static_cast<unsigned char>(avg(s[i], s[i + 1]));
    }
    // The last sample has no right neighbour and is repeated; m is at least 1 after the check at
    // the top.
    dst[2 * m - 2] = dst[2 * m - 1] = s[m - 1];
  }
}

// m chroma samples to 4m; the last sample is repeated.
void interpolate_line_411(unsigned char* dst, const unsigned char* s, long m) {
  // Neighbours 0 and 100 give 0, 25, 50 and 75; the next round starts with the 100.
  for (long i = 0; i + 1 < m; ++i) {
    const unsigned a = s[i];
    const unsigned b = s[i + 1];
    dst[4 * i] = static_cast<unsigned char>(a);
    dst[4 * i + 1] = static_cast<unsigned char>((3 * a + b + 2) >> 2);
    dst[4 * i + 2] = static_cast<unsigned char>(avg(a, b));
    dst[4 * i + 3] = static_cast<unsigned char>((a + 3 * b + 2) >> 2);
  }
  if (m > 0) std::memset(dst + 4 * (m - 1), s[m - 1], 4);
}

// The chroma line of luma line `line` from a vertically sub-sampled plane, widened horizontally
// when asked. `line` may be -1 (V for the line above line 0). `work` holds the plane width.
void interpolate_line_4x0(unsigned char* dst, unsigned char* work, long line,
                          const ArrayMap<unsigned char>& plane, unsigned flags, bool horizontal) {
  const long w = plane.GetWidth();
  const long h = plane.GetHeight();
  long p = 2 * line;  // the luma line's position in quarter chroma lines
  if (flags & 0x04) p -= 1;
  if (flags & 0x08) p -= 2;
  // The arithmetic shift floors, so the position -2 of line -1 gives chroma line -1, which clamp
  // then brings into the plane.
  long c0 = p >> 2;
  long c1 = c0 + 1;
  const bool interlaced = (flags & 0x60) != 0;
  if (interlaced) {
    c0 -= (line ^ c0) & 1;
    c1 += (line ^ c1) & 1;
  }
  auto clamp = [&](long c) {
    // When interlaced, the low bit is kept at the edges so that the replacement comes from the
    // same field: -1 becomes 1, and 9 in a plane of 8 lines becomes 7.
    if (c < 0) c = interlaced ? (c & 1) : 0;
    if (c > h - 1) c = interlaced ? h - 2 + (c & 1) : h - 1;
    return std::clamp(c, 0L, h - 1);  // planes of one or two lines
  };
  c0 = clamp(c0);
  c1 = clamp(c1);
  long k = 0;
  // k is the weight of c1 in eighths. It stays 0, taking line c0 alone, when both lines clamp to
  // the same one or p does not lie beyond c0.
  if (c1 > c0 && 4 * c0 < p) {
    k = p - 4 * c0;
    // Adjacent lines are four quarters apart, so the distance doubles to eighths; lines two apart
    // span eight quarters and need no scaling.
    if (c1 == c0 + 1) k *= 2;
  }
  const unsigned char* a = plane.GetLine(static_cast<int>(c0));
  const unsigned char* b = plane.GetLine(static_cast<int>(c1));
  const unsigned char* src = a;
  // A blend that is still to be widened goes to work, since widening in place would overwrite
  // samples not yet read.
  unsigned char* vertical = horizontal ? work : dst;
  if (k >= 8) {
    src = b;
  } else if (k >= 5) {
    // interpolate_ver takes weights 1 to 4, so heavier ones swap the lines: k = 6 becomes 2
    // eighths from b towards a.
    interpolate_ver(vertical, b, a, w, static_cast<int>(8 - k));
    src = vertical;
  } else if (k >= 1) {
    interpolate_ver(vertical, a, b, w, static_cast<int>(k));
    src = vertical;
  }
  if (horizontal) {
    interpolate_line_422(dst, src, w, flags);
  } else if (src != dst) {
    std::memcpy(dst, src, static_cast<size_t>(w));
  }
}

void demux(unsigned char* dst, const unsigned char* src, long m, long step) {
  for (long i = 0; i < m; ++i) dst[i] = src[i * step];
}

// 15- and 16-bit words with red in the low bits.
void cv_rgb15_rgb32(unsigned char* dst, const unsigned char* src, long n) {
  for (long i = 0; i < n; ++i) {
    const uint32_t v = src[2 * i] | src[2 * i + 1] << 8;
    // Each 5-bit field lands in the top of its byte with the low three bits zero, so full scale is
    // 248 rather than 255.
    const uint32_t pixel = ((v >> 10) & 31) << 3 | ((v >> 5) & 31) << 11 | (v & 31) << 19;
    std::memcpy(dst + 4 * i, &pixel, 4);
  }
}

void cv_rgb16_rgb32(unsigned char* dst, const unsigned char* src, long n) {
  for (long i = 0; i < n; ++i) {
    const uint32_t v = src[2 * i] | src[2 * i + 1] << 8;
    // Green has six bits and is shifted to bit 10, giving it a full scale of 252.
    const uint32_t pixel = ((v >> 11) & 31) << 3 | ((v >> 5) & 63) << 10 | (v & 31) << 19;
    std::memcpy(dst + 4 * i, &pixel, 4);
  }
}

// Four-byte pixels with the colour bytes at the given offsets; the fourth byte is dropped.
void cv_x32_rgb32(unsigned char* dst, const unsigned char* src, long n, int r, int g, int b) {
  for (long i = 0; i < n; ++i) {
    const unsigned char* p = src + 4 * i;
    const uint32_t pixel = p[b] | p[g] << 8 | static_cast<uint32_t>(p[r]) << 16;
    std::memcpy(dst + 4 * i, &pixel, 4);
  }
}

// Per-thread work lines: reading a line allocates only when a thread first meets a wider image.
unsigned char* work_lines(size_t bytes) {
  // The buffer grows but never shrinks, and keeps whatever the last call left in it. A later call
  // on the same thread may move it, so the pointer must not be held across calls. Null means the
  // allocation failed.
  thread_local std::vector<unsigned char> work;
  if (work.size() < bytes) {
    try {
      work.resize(bytes);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return work.data();
}

}  // namespace

MultiFormatImage::MultiFormatImage() : m_memory(static_cast<unsigned char*>(nullptr)) {}

MultiFormatImage::~MultiFormatImage() = default;

// The maps are dropped together with the memory they point into. With a height of 0, GetRGB32Line
// then answers -2 for a non-null destination. m_flags is left as it is.
void MultiFormatImage::Clear() {
  m_memory.Resize(0);
  m_total_size = 0;
  m_width = m_height = m_type = m_padding = 0;
  for (auto& map : m_maps) map = ArrayMap<unsigned char>();
}

// Returns false, touching nothing, when the geometry is unchanged, and true after a new layout is
// set up. On failure the image is cleared and an exception leaves the function: a string literal
// for a refused size, otherwise whatever the allocation threw.
bool MultiFormatImage::Resize(unsigned width, unsigned height, Type type, Padding padding) {
  if (width == m_width && height == m_height && type == m_type && padding == m_padding)
    return false;
  // The codec's limit: sizes past it are refused before any arithmetic could overflow a plane size.
  if (width > kImgMaxSide || height > kImgMaxSide ||
      static_cast<uint64_t>(width) * height > kImgMaxPixels) {
    Clear();
    throw "memory allocation failed";
  }
  static const uint32_t stride_masks[] = {0, 3, 15, 15, 15};
  static const uint32_t height_masks[] = {0, 0, 0, 7, 15};
  // A padding value outside the tables means no padding instead of an index past their end.
  const uint32_t sm = padding <= PadStride16Height16 ? stride_masks[padding] : 0;
  const uint32_t hm = padding <= PadStride16Height16 ? height_masks[padding] : 0;
  // Odd sizes round up so that the last column or row still has chroma: a width of 5 gives 3
  // samples.
  const uint32_t half_w = (width + 1) / 2;
  const uint32_t half_h = (height + 1) / 2;
  MapDescriptor d[4];
  switch (type) {
    case Gray8:
      d[0].Set(width, height, sm, hm);
      break;
    case Yuv420Planar:
    case Yuv411Planar:
    case Yuv422Planar:
    case Yuv440Planar:
    case Yuv444Planar: {
      const uint32_t cw = type == Yuv420Planar || type == Yuv422Planar ? half_w
                          : type == Yuv411Planar                       ? (width + 3) / 4
                                                                       : width;
      const uint32_t ch = type == Yuv420Planar || type == Yuv440Planar ? half_h : height;
      d[0].Set(width, height, sm, hm);
      // Chroma strides are padded on their own, not derived from the luma stride: with mask 15 a
      // width of 100 gives 112 for luma and 64 for a half-width plane.
      d[1].Set(cw, ch, sm, hm);
      d[2].Set(cw, ch, sm, hm);
      break;
    }
    case Yuva4444Planar:
      for (auto& plane : d) plane.Set(width, height, sm, hm);
      break;
    default:
      // Both the range test and the pixel sizes depend on the order of the Type enumerators, so a
      // new type must be inserted with care. A type outside the range gets no planes.
      if (type >= YuyvPacked && type <= Rgbx32) {
        d[0].pixel_size = type <= Rgb16 ? 2 : type <= Rgb24 ? 3 : 4;
        d[0].Set(width, height, sm, hm);
      }
      break;
  }
  uint64_t total = 0;
  for (const auto& plane : d) total += plane.size;
  try {
    m_memory.Resize(total);
  } catch (...) {
    Clear();
    throw;
  }
  // The address is fetched after the resize, and the planes follow one another in the block, each
  // offset being the sum of the sizes before it.
  unsigned char* block = m_memory();
  uint64_t offset = 0;
  for (int i = 0; i < 4; ++i) {
    m_maps[i] = d[i].size == 0
                    ? ArrayMap<unsigned char>()
                    : ArrayMap<unsigned char>(block + offset, d[i].stride, d[i].width, d[i].height);
    offset += d[i].size;
  }
  // The geometry is recorded last, so a failed allocation cannot leave a size that the memory does
  // not back.
  m_total_size = total;
  m_width = width;
  m_height = height;
  m_type = type;
  m_padding = padding;
  return true;
}

// Converts at most m_width pixels of one line. Returns 0 on success and also for a null dst or
// zero width, -2 for a line outside the image, and -1 for an unknown type or when the work lines
// cannot be allocated.
long MultiFormatImage::GetRGB32Line(unsigned* dst, unsigned line, unsigned width) const {
  if (dst == nullptr) return 0;
  if (line >= m_height) return -2;
  if (m_type > Rgbx32) return -1;
  const long n = std::min(width, m_width);
  if (n == 0) return 0;
  unsigned char* out = reinterpret_cast<unsigned char*>(dst);
  const unsigned char* src = m_maps[0].GetLine(static_cast<int>(line));
  if (m_type == Gray8) {
    cv_gray8_32(out, src, n);
    return 0;
  }
  // From Bgr15 on, the types are packed RGB and need no chroma work; this too relies on the
  // enumerator order.
  if (m_type >= Bgr15) {
    switch (m_type) {
      case Bgr15:
        cv_bgr15_32(out, src, n);
        break;
      case Rgb15:
        cv_rgb15_rgb32(out, src, n);
        break;
      case Bgr16:
        cv_bgr16_32(out, src, n);
        break;
      case Rgb16:
        cv_rgb16_rgb32(out, src, n);
        break;
      case Bgr24:
        cv_bgr24_32(out, src, n);
        break;
      case Rgb24:
        cv_rgb24_32(out, src, n);
        break;
      case Bgrx32:
        cv_x32_rgb32(out, src, n, 2, 1, 0);
        break;
      default:
        cv_x32_rgb32(out, src, n, 0, 1, 2);
        break;
    }
    return 0;
  }

  // YUV layouts: chroma lines of at least the image width, plus room for widening and demuxing.
  const size_t len = static_cast<size_t>(m_width) + 32;
  unsigned char* work = work_lines(4 * len);
  if (work == nullptr) return -1;
  unsigned char* u_line = work;
  unsigned char* v_line = work + len;
  unsigned char* tmp = work + 2 * len;
  unsigned char* y_line = work + 3 * len;
  // Flag 0x80 swaps the roles of the two chroma planes.
  const ArrayMap<unsigned char>& u_plane = m_maps[m_flags & 0x80 ? 2 : 1];
  const ArrayMap<unsigned char>& v_plane = m_maps[m_flags & 0x80 ? 1 : 2];
  const unsigned char* y = src;
  const unsigned char* u = u_line;
  const unsigned char* v = v_line;
  switch (m_type) {
    case Yuv420Planar:
    case Yuv440Planar: {
      const bool horizontal = m_type == Yuv420Planar;
      interpolate_line_4x0(u_line, tmp, line, u_plane, m_flags, horizontal);
      // Flag 0x10 takes V for the line above, which is -1 at the top and is clamped inside. tmp
      // can serve both calls because the U line is finished by now.
      interpolate_line_4x0(v_line, tmp, m_flags & 0x10 ? static_cast<long>(line) - 1 : line,
                           v_plane, m_flags, horizontal);
      break;
    }
    case Yuv411Planar:
      interpolate_line_411(u_line, u_plane.GetLine(static_cast<int>(line)), (n + 3) / 4);
      interpolate_line_411(v_line, v_plane.GetLine(static_cast<int>(line)), (n + 3) / 4);
      break;
    case Yuv422Planar:
      interpolate_line_422(u_line, u_plane.GetLine(static_cast<int>(line)), (n + 1) / 2, m_flags);
      interpolate_line_422(v_line, v_plane.GetLine(static_cast<int>(line)), (n + 1) / 2, m_flags);
      break;
    case Yuv444Planar:
    case Yuva4444Planar:
      // Full-resolution chroma is read from the planes in place; a fourth plane is not used.
      u = u_plane.GetLine(static_cast<int>(line));
      v = v_plane.GetLine(static_cast<int>(line));
      break;
    default: {  // YuyvPacked, UyvyPacked
      const bool yuyv = m_type == YuyvPacked;
      // Rounded down because a row of odd width ends in the middle of a pair: 5 pixels occupy 10
      // bytes, while the third pair would need 12.
      const long pairs = n / 2;
      demux(tmp, src + (yuyv ? 1 : 0), pairs, 4);
      interpolate_line_422(u_line, tmp, pairs, m_flags);
      demux(tmp, src + (yuyv ? 3 : 2), pairs, 4);
      interpolate_line_422(v_line, tmp, pairs, m_flags);
      demux(y_line, src + (yuyv ? 0 : 1), n, 2);
      y = y_line;
      // An odd last pixel has no chroma pair of its own: it repeats its neighbour's (grey alone).
      if (n & 1) {
        // For n = 5 the two pairs fill samples 0..3 and sample 4 copies sample 3. For n = 1
        // nothing was widened, so the neutral 128 is used.
        u_line[n - 1] = n > 1 ? u_line[n - 2] : 128;
        v_line[n - 1] = n > 1 ? v_line[n - 2] : 128;
      }
      break;
    }
  }
  cv_yuv8_rgb32(out, y, u, v, n);
  return 0;
}
