/*
 * Blends accumulated transparent layers into pixels and averages anti-aliasing samples, with the
 * channels packed in 64-bit words. The constructor fills a weight table, which MixOverlay and
 * MixOverlayAkk index directly with an accumulator's top 16 bits. MixOverlayAkk and add_32_64 add
 * to the same kind of sum, and scale_64_32 turns those sums back into pixels. Sums must be 0
 * before the first addition; scale_64_32 leaves them so for the next round.
 */
#include "render/LMix.h"

// Static initialisers in other source files may run before this constructor and would then read a
// table of zeros.
const LMix GlobalLMixer;

namespace {

// A pixel's channels in the lanes of an anti-aliasing sum: blue bits 0-15, green 16-31, red 32-.
inline t_u_64 spread(t_u_32 p) {
  return (p & 0xFF) | t_u_64(p & 0xFF00) << 8 | t_u_64(p & 0xFF0000) << 16;
}

}  // namespace

LMix::LMix() {
  for (unsigned j = 0; j < 64; ++j) {
    const unsigned a = j == 0 ? 0 : j == 1 ? 32767 : 32768 / j;
    for (unsigned k = 0; k < 1024; ++k) {
      // Two layers with opacity sum 16 (mean one half) give a = 16384 and a background weight of
      // 65535 - 32768 = 32767, about half of 65536.
      m_weights[j * 1024 + k][0] = static_cast<uint16_t>(65535 - ((a * k) >> 3));
      m_weights[j * 1024 + k][1] = static_cast<uint16_t>(a);
    }
  }
}

void LMix::MixOverlay(t_u_32* pixels, t_u_64* acc, long n) const {
  for (long i = 0; i < n; ++i) {
    const t_u_64 w = acc[i];
    const unsigned a = lane_a(w);
    if (a == 0) {
      // Layers whose count and opacity wrapped to 0 leave their colour lanes: cleared, or they
      // would reach the next row drawn with this accumulator.
      if (w != 0) acc[i] = 0;
      continue;
    }
    const unsigned wb = m_weights[a][0], wa = m_weights[a][1];
    const t_u_32 p = pixels[i];
    // With the weights 32767 and 16384, a pixel channel of 200 and an accumulator lane of 200 give
    // 9830200 >> 16 = 149.
    const unsigned b = (px_b(p) * wb + lane_b(w) * wa) >> 16;
    const unsigned g = (px_g(p) * wb + lane_g(w) * wa) >> 16;
    const unsigned r = (px_r(p) * wb + lane_r(w) * wa) >> 16;
    pixels[i] = (r << 16) | (g << 8) | b;
    acc[i] = 0;
  }
}

void LMix::MixOverlayAkk(t_u_64* out, const t_u_32* pixels, t_u_64* acc, unsigned count,
                         unsigned n) const {
  if (count == 2) {
    for (unsigned j = 0; j < n; ++j, pixels += 2, acc += 2) {
      const t_u_64 w0 = acc[0], w1 = acc[1];
      const t_u_32 p0 = pixels[0], p1 = pixels[1];
      // True when neither sub-sample has layers. In a mixed pair the one without layers takes
      // entry 0, with weights 65535 and 0.
      if (((w0 | w1) >> 48) == 0) {
        out[j] += spread(p0) + spread(p1);
        if ((w0 | w1) != 0) acc[0] = acc[1] = 0;  // wrapped layers, as in MixOverlay
        continue;
      }
      const unsigned a0 = lane_a(w0), a1 = lane_a(w1);
      const unsigned wb0 = m_weights[a0][0], wa0 = m_weights[a0][1];
      const unsigned wb1 = m_weights[a1][0], wa1 = m_weights[a1][1];
      // Each weighted sum stays below 2^24, so the pair's sum fits 32 bits.
      const unsigned b =
          (px_b(p0) * wb0 + lane_b(w0) * wa0 + px_b(p1) * wb1 + lane_b(w1) * wa1) >> 16;
      const unsigned g =
          (px_g(p0) * wb0 + lane_g(w0) * wa0 + px_g(p1) * wb1 + lane_g(w1) * wa1) >> 16;
      const unsigned r =
          (px_r(p0) * wb0 + lane_r(w0) * wa0 + px_r(p1) * wb1 + lane_r(w1) * wa1) >> 16;
      acc[0] = acc[1] = 0;
      // The lanes stay separate while each sum is below 65536, which allows 257 samples of 255.
      out[j] += t_u_64(b) | t_u_64(g) << 16 | t_u_64(r) << 32;
    }
    return;
  }
  for (unsigned j = 0; j < n; ++j) {
    unsigned b = 0, g = 0, r = 0;
    for (unsigned s = 0; s < count; ++s, ++pixels, ++acc) {
      const t_u_32 p = *pixels;
      const t_u_64 w = *acc;
      const unsigned a = lane_a(w);
      // Added unweighted, because entry 0's background weight of 65535 would turn 255 into 254.
      if (a == 0) {
        b += px_b(p);
        g += px_g(p);
        r += px_r(p);
        if (w != 0) *acc = 0;
        continue;
      }
      const unsigned wb = m_weights[a][0], wa = m_weights[a][1];
      b += (px_b(p) * wb + lane_b(w) * wa) >> 16;
      g += (px_g(p) * wb + lane_g(w) * wa) >> 16;
      r += (px_r(p) * wb + lane_r(w) * wa) >> 16;
      *acc = 0;
    }
    out[j] += t_u_64(b) | t_u_64(g) << 16 | t_u_64(r) << 32;
  }
}

// dst needs room for count x n pixels. A count of 1 takes the general loop; 0 or less writes
// nothing.
void rep_32(unsigned* dst, const unsigned* src, long count, long n) {
  switch (count) {
    case 2:
      for (long i = 0; i < n; ++i, dst += 2) dst[0] = dst[1] = src[i];
      return;
    case 3:
      for (long i = 0; i < n; ++i, dst += 3) dst[0] = dst[1] = dst[2] = src[i];
      return;
    case 4:
      for (long i = 0; i < n; ++i, dst += 4) dst[0] = dst[1] = dst[2] = dst[3] = src[i];
      return;
    default:
      for (long i = 0; i < n; ++i)
        for (long k = 0; k < count; ++k) *dst++ = src[i];
  }
}

void add_32_64(unsigned long long* sums, const unsigned* src, long times, long n) {
  // One product scales all three lanes, provided 255 x times fits 16 bits.
  for (long i = 0; i < n; ++i) sums[i] += spread(src[i]) * static_cast<t_u_64>(times);
}

namespace {

// Multiplier and shift of the packed division for 1 to 16 samples; 255 x samples x multiplier
// stays below 2^16, so one 64-bit product scales all three lanes.
struct Divider {
  unsigned multiplier;
  unsigned shift;
};
// Indexed by the sample count. For 3 samples of 255, 765 x 85 = 65025, and 65025 >> 8 = 254.
constexpr Divider kDividers[17] = {{0, 0},  {1, 0},  {1, 1}, {85, 8}, {1, 2},  {51, 8},
                                   {21, 7}, {9, 6},  {1, 3}, {7, 6},  {25, 8}, {23, 8},
                                   {21, 8}, {19, 8}, {9, 7}, {17, 8}, {1, 4}};

}  // namespace

void scale_64_32(unsigned* dst, unsigned long long* acc, long samples, long n) {
  if (samples >= 1 && samples <= 16) {
    const Divider d = kDividers[samples];
    for (long i = 0; i < n; ++i) {
      // No lane carries into the next as long as the sum holds at most `samples` pixels.
      const unsigned long long s = acc[i] * d.multiplier;
      const unsigned b = static_cast<unsigned>((s & 0xFFFF) >> d.shift);
      const unsigned g = static_cast<unsigned>(((s >> 16) & 0xFFFF) >> d.shift);
      const unsigned r = static_cast<unsigned>((s >> 32) >> d.shift);
      dst[i] = (r << 16) | (g << 8) | b;
      acc[i] = 0;
    }
    return;
  }
  // Larger counts divide each lane exactly, rounding down; samples must not be 0.
  for (long i = 0; i < n; ++i) {
    const unsigned long long s = acc[i];
    const unsigned b = static_cast<unsigned>(lane_b(s) / samples);
    const unsigned g = static_cast<unsigned>(lane_g(s) / samples);
    const unsigned r = static_cast<unsigned>((s >> 32) / samples);
    dst[i] = (r << 16) | (g << 8) | b;
    acc[i] = 0;
  }
}
