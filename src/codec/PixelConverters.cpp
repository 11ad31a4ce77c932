/*
 * Turns lines of raw samples in many depths and byte orders into lines of packed 32-bit or 64-bit
 * pixels. Most converters hand a small lambda to each32 or each64, which walk the line, call it
 * for one source pixel and store the result, so the lambda alone holds the byte order. Bitmaps,
 * the four-pixel loop for B, G, R input and the plain 32-bit copy have loops or calls of their
 * own. Nothing is kept between calls.
 */
#include "codec/PixelConverters.h"

#include <cstring>

namespace {

// Pixel by pixel: `pixel` reads all samples of one pixel before the result is stored, which is
// what makes in-place conversion from the tail of the output line safe.
template <int kBytes, typename F>
inline void each32(unsigned char* dst, const unsigned char* src, long n, F pixel) {
  // With three-byte pixels at the tail, src starts n bytes after dst and gains on nothing: each
  // step brings dst one byte closer, and they meet only after the last pixel. A zero or negative n
  // writes nothing.
  for (long i = 0; i < n; ++i, src += kBytes, dst += 4) {
    const uint32_t v = uint32_t(pixel(src));
    // memcpy lets dst have any alignment; the bytes land as B, G, R, A on a little-endian machine.
    std::memcpy(dst, &v, 4);
  }
}

template <int kBytes, typename F>
inline void each64(unsigned char* dst, const unsigned char* src, long n, F pixel) {
  for (long i = 0; i < n; ++i, src += kBytes, dst += 8) {
    const uint64_t v = pixel(src);
    std::memcpy(dst, &v, 8);
  }
}

// Widened before the shift, so the bytes 0x12, 0x34 give 0x1234 here and 0x3412 in le16.
inline uint64_t be16(const unsigned char* p) { return uint64_t(p[0]) << 8 | p[1]; }
inline uint64_t le16(const unsigned char* p) { return uint64_t(p[1]) << 8 | p[0]; }

inline uint32_t load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void store32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

void cv_rgb24_32(unsigned char* dst, const unsigned char* src, long n) {
  each32<3>(dst, src, n, [](const unsigned char* p) { return rgb32(p[0], p[1], p[2], 0); });
}

void cv_rgb24_64(unsigned char* dst, const unsigned char* src, long n) {
  each64<3>(dst, src, n, [](const unsigned char* p) { return rgb64(p[0], p[1], p[2], 0); });
}

void cv_bgr24_32(unsigned char* dst, const unsigned char* src, long n) {
  auto one = [](const unsigned char* p) { return rgb32(p[2], p[1], p[0], 0); };
  // Each pixel moves src by 3, which lowers its address modulo 4 by one, so at most three single
  // pixels pass before src is aligned; an address ending in 3 takes all three. dst may stay
  // unaligned, as store32 copies bytes.
  while (n > 0 && (reinterpret_cast<uintptr_t>(src) & 3) != 0) {
    each32<3>(dst, src, 1, one);
    dst += 4;
    src += 3;
    --n;
  }
  // Four pixels from three aligned words; all three are read before anything is written.
  for (; n >= 4; n -= 4, src += 12, dst += 16) {
    // As little-endian words these hold, lowest byte first, B0 G0 R0 B1, then G1 R1 B2 G2, then R2
    // B3 G3 R3. In a tail conversion src is n bytes ahead of dst, so with n at least 4 the 16
    // bytes written end no later than src + 12, where the next read starts.
    const uint32_t w0 = load32(src), w1 = load32(src + 4), w2 = load32(src + 8);
    store32(dst, w0 & 0xFFFFFF);
    // B1 comes from the top of w0, G1 and R1 from the low half of w1; the top byte stays 0 as
    // alpha.
    store32(dst + 4, (w0 >> 24) | (w1 & 0xFFFF) << 8);
    store32(dst + 8, (w1 >> 16) | (w2 & 0xFF) << 16);
    store32(dst + 12, w2 >> 8);
  }
  // Takes the zero to three pixels left over, or none if the first loop used up the line.
  each32<3>(dst, src, n, one);
}

void cv_bgr24_64(unsigned char* dst, const unsigned char* src, long n) {
  each64<3>(dst, src, n, [](const unsigned char* p) { return rgb64(p[2], p[1], p[0], 0); });
}

void cv_ident32(unsigned char* dst, const unsigned char* src, long n) {
  // memmove allows overlapping lines, and the n > 0 test keeps a negative count from turning into
  // a huge size. The source's fourth byte is kept as alpha.
  if (dst != src && n > 0) std::memmove(dst, src, size_t(n) * 4);
}

void cv_bgra32_64(unsigned char* dst, const unsigned char* src, long n) {
  each64<4>(dst, src, n, [](const unsigned char* p) { return rgb64(p[2], p[1], p[0], p[3]); });
}

void cv_rgba32_32(unsigned char* dst, const unsigned char* src, long n) {
  each32<4>(dst, src, n, [](const unsigned char* p) { return rgb32(p[0], p[1], p[2], p[3]); });
}

void cv_rgba32_64(unsigned char* dst, const unsigned char* src, long n) {
  each64<4>(dst, src, n, [](const unsigned char* p) { return rgb64(p[0], p[1], p[2], p[3]); });
}

void cv_argb32_32(unsigned char* dst, const unsigned char* src, long n) {
  each32<4>(dst, src, n, [](const unsigned char* p) { return rgb32(p[1], p[2], p[3], p[0]); });
}

void cv_argb32_64(unsigned char* dst, const unsigned char* src, long n) {
  each64<4>(dst, src, n, [](const unsigned char* p) { return rgb64(p[1], p[2], p[3], p[0]); });
}

void cv_abgr32_32(unsigned char* dst, const unsigned char* src, long n) {
  each32<4>(dst, src, n, [](const unsigned char* p) { return rgb32(p[3], p[2], p[1], p[0]); });
}

void cv_abgr32_64(unsigned char* dst, const unsigned char* src, long n) {
  each64<4>(dst, src, n, [](const unsigned char* p) { return rgb64(p[3], p[2], p[1], p[0]); });
}

void cv_gray8_32(unsigned char* dst, const unsigned char* src, long n) {
  each32<1>(dst, src, n, [](const unsigned char* p) { return rgb32(p[0], p[0], p[0], 0); });
}

void cv_gray8_64(unsigned char* dst, const unsigned char* src, long n) {
  each64<1>(dst, src, n, [](const unsigned char* p) { return rgb64(p[0], p[0], p[0], 0); });
}

void cv_gray16be_32(unsigned char* dst, const unsigned char* src, long n) {
  // The first byte is the high one; the low byte is dropped without rounding, so 0x12FF becomes
  // 0x12.
  each32<2>(dst, src, n, [](const unsigned char* p) { return rgb32(p[0], p[0], p[0], 0); });
}

void cv_gray16be_64(unsigned char* dst, const unsigned char* src, long n) {
  each64<2>(dst, src, n, [](const unsigned char* p) {
    const uint64_t v = be16(p);
    return rgb64_16(v, v, v, 0);
  });
}

void cv_gray16le_32(unsigned char* dst, const unsigned char* src, long n) {
  each32<2>(dst, src, n, [](const unsigned char* p) { return rgb32(p[1], p[1], p[1], 0); });
}

void cv_gray16le_64(unsigned char* dst, const unsigned char* src, long n) {
  each64<2>(dst, src, n, [](const unsigned char* p) {
    const uint64_t v = le16(p);
    return rgb64_16(v, v, v, 0);
  });
}

void cv_rgb48be_32(unsigned char* dst, const unsigned char* src, long n) {
  // Offsets 0, 2 and 4 are the high bytes of the three big-endian samples.
  each32<6>(dst, src, n, [](const unsigned char* p) { return rgb32(p[0], p[2], p[4], 0); });
}

void cv_rgb48be_64(unsigned char* dst, const unsigned char* src, long n) {
  each64<6>(dst, src, n,
            [](const unsigned char* p) { return rgb64_16(be16(p), be16(p + 2), be16(p + 4), 0); });
}

void cv_bgr48be_32(unsigned char* dst, const unsigned char* src, long n) {
  each32<6>(dst, src, n, [](const unsigned char* p) { return rgb32(p[4], p[2], p[0], 0); });
}

void cv_bgr48be_64(unsigned char* dst, const unsigned char* src, long n) {
  each64<6>(dst, src, n,
            [](const unsigned char* p) { return rgb64_16(be16(p + 4), be16(p + 2), be16(p), 0); });
}

void cv_rgb64be_32(unsigned char* dst, const unsigned char* src, long n) {
  each32<8>(dst, src, n, [](const unsigned char* p) { return rgb32(p[0], p[2], p[4], p[6]); });
}

void cv_rgb64be_64(unsigned char* dst, const unsigned char* src, long n) {
  each64<8>(dst, src, n, [](const unsigned char* p) {
    return rgb64_16(be16(p), be16(p + 2), be16(p + 4), be16(p + 6));
  });
}

void cv_bgr15_32(unsigned char* dst, const unsigned char* src, long n) {
  each32<2>(dst, src, n, [](const unsigned char* p) {
    const uint64_t w = le16(p);
    // Bit 15 is ignored. The five bits are shifted up without filling the low ones, so the largest
    // sample, 31, becomes 248 and not 255.
    return rgb32((w >> 10 & 31) << 3, (w >> 5 & 31) << 3, (w & 31) << 3, 0);
  });
}

void cv_bgr15_64(unsigned char* dst, const unsigned char* src, long n) {
  each64<2>(dst, src, n, [](const unsigned char* p) {
    const uint64_t w = le16(p);
    // Five bits move to the top of a 16-bit component: 31 becomes 63488, which is 248 * 256 and so
    // agrees with the 32-bit version.
    return rgb64_16((w >> 10 & 31) << 11, (w >> 5 & 31) << 11, (w & 31) << 11, 0);
  });
}

void cv_bgr16_32(unsigned char* dst, const unsigned char* src, long n) {
  each32<2>(dst, src, n, [](const unsigned char* p) {
    const uint64_t w = le16(p);
    // Green has six bits and moves by two, so its maximum is 252 while red and blue stop at 248.
    return rgb32((w >> 11 & 31) << 3, (w >> 5 & 63) << 2, (w & 31) << 3, 0);
  });
}

void cv_bgr16_64(unsigned char* dst, const unsigned char* src, long n) {
  each64<2>(dst, src, n, [](const unsigned char* p) {
    const uint64_t w = le16(p);
    return rgb64_16((w >> 11 & 31) << 11, (w >> 5 & 63) << 10, (w & 31) << 11, 0);
  });
}

namespace {

// Bitmaps: 8 pixels per source byte, then the rest from the top bits of one more byte.
template <typename Pixel>
inline void bitmap(unsigned char* dst, const unsigned char* src, long n, Pixel white) {
  const Pixel black = 0;
  for (; n >= 8; n -= 8) {
    // The byte is held in bits before eight pixels are written, since those may overwrite it in
    // place.
    const unsigned bits = *src++;
    for (int b = 7; b >= 0; --b, dst += sizeof(Pixel)) {
      std::memcpy(dst, (bits >> b & 1) ? &black : &white, sizeof(Pixel));
    }
  }
  // Skipped when the width is a multiple of 8, so no byte past the line is read; n = 10 uses one
  // full byte and the top two bits of a second.
  if (n > 0) {
    const unsigned bits = *src;
    for (int b = 7; n > 0; --b, --n, dst += sizeof(Pixel)) {
      std::memcpy(dst, (bits >> b & 1) ? &black : &white, sizeof(Pixel));
    }
  }
}

}  // namespace

void cv_bmap_32(unsigned char* dst, const unsigned char* src, long n) {
  bitmap<uint32_t>(dst, src, n, uint32_t(rgb32(255, 255, 255, 0)));
}

void cv_bmap_64(unsigned char* dst, const unsigned char* src, long n) {
  // Uses rgb64_16 to reach the full 65535; rgb64 with 255 would stop at 65280.
  bitmap<uint64_t>(dst, src, n, rgb64_16(65535, 65535, 65535, 0));
}
