/*
 * Resamples pictures of four 8-bit channels packed in 32-bit words, using integer weights, by
 * nearest pixel, bilinear or a four-tap filter according to N. The constructor finds out whether
 * source and destination share memory and redirects one of them to a buffer; the line methods then
 * write through the working views, and the destructor delivers a buffered result. Lines in
 * arbitrary directions take 16.16 positions and blend with the background at the border, while
 * axis-parallel lines take double positions and repeat the border pixels. The scalar functions in
 * resample_reference compute the same formulas channel by channel.
 */
#include "image/ArrayMapDataAccess.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "image/ImageSimd.h"

namespace {

inline int clamp_byte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline unsigned channel(unsigned p, int k) { return (p >> (8 * k)) & 0xFFu; }

// Two weights as alternating 16-bit lanes (a, b, a, b, ...), the operand layout of _mm_madd_epi16.
inline __m128i weight_pairs(int a, int b) {
  // a must lie in 0..65535, since higher bits would run into b's lane; the unsigned shift avoids
  // overflowing a signed int.
  return _mm_set1_epi32(
      static_cast<int>((static_cast<unsigned>(b) << 16) | static_cast<unsigned>(a)));
}

// Bytes of left pixel l and right pixel r interleaved per channel as 16-bit lanes: l0 r0 l1 r1 ...
inline __m128i pair_lanes(__m128i l, __m128i r) {
  return _mm_unpacklo_epi8(_mm_unpacklo_epi8(l, r), _mm_setzero_si128());
}

// Halving fy keeps 65535 * 32767 below 2^31 and each weight within a signed 16-bit lane. The
// truncated weights sum to slightly less than 32768, which the rounding term absorbs: at fx = fy =
// 0, w00 is 32766 and a channel of 255 gives (255 * 32766 + 16384) >> 15 = 255.
inline unsigned bilinear_lanes(__m128i top, __m128i bottom, int fx, int fy) {
  const int wt = 32767 - (fy >> 1);
  const int wb = fy >> 1;
  const int w00 = ((65535 - fx) * wt) >> 16;
  const int w10 = (fx * wt) >> 16;
  const int w01 = ((65535 - fx) * wb) >> 16;
  const int w11 = (fx * wb) >> 16;
  __m128i s = _mm_add_epi32(_mm_madd_epi16(top, weight_pairs(w00, w10)),
                            _mm_madd_epi16(bottom, weight_pairs(w01, w11)));
  s = _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(16384)), 15);
  s = _mm_packs_epi32(s, s);
  return static_cast<unsigned>(_mm_cvtsi128_si32(_mm_packus_epi16(s, s)));
}

// Two adjacent pixels at p as per-channel pairs.
inline __m128i adjacent_lanes(const unsigned* p) {
  // Loads eight bytes, so p[1] must be readable as well; the shift by four bytes brings it to the
  // front as the right pixel.
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return pair_lanes(v, _mm_srli_si128(v, 4));
}

// Pixels a[0], a[1] and b[0], b[1] as 16-bit channel pairs b0 b1 g0 g1 r0 r1 a0 a1, a in the low
// half, b in the high half.
__attribute__((target("avx2"))) inline __m256i pairs_avx2(const unsigned* a, const unsigned* b) {
  const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1,
                                         8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  // The byte shuffle works within each 128-bit half, so a and b are first widened into separate
  // halves and the same order is applied to both.
  const __m128i v = _mm_castps_si128(
      _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))),
                   reinterpret_cast<const __m64*>(b)));
  return _mm256_shuffle_epi8(_mm256_cvtepu8_epi16(v), order);
}

// Four bilinear pixels: tops[j] points at pixel (c, r) of pixel j, the line below is `stride`
// further; wtop / wbottom hold (w00 | w10 << 16) and (w01 | w11 << 16) per pixel. Same bits as
// bilinear_lanes.
__attribute__((target("avx2"))) inline __m128i bilinear_quad_avx2(const unsigned* const tops[4],
                                                                  long stride, __m128i wtop,
                                                                  __m128i wbottom) {
  // The upper halves are undefined after these casts; the permutations below use only indices 0 to
  // 3, which repeat one pixel's weight pair over the four channels of its half.
  const __m256i wt = _mm256_castsi128_si256(wtop), wb = _mm256_castsi128_si256(wbottom);
  const __m256i first = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const __m256i second = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
  const __m256i round = _mm256_set1_epi32(16384);
  __m256i s01 = _mm256_add_epi32(
      _mm256_madd_epi16(pairs_avx2(tops[0], tops[1]), _mm256_permutevar8x32_epi32(wt, first)),
      _mm256_madd_epi16(pairs_avx2(tops[0] + stride, tops[1] + stride),
                        _mm256_permutevar8x32_epi32(wb, first)));
  __m256i s23 = _mm256_add_epi32(
      _mm256_madd_epi16(pairs_avx2(tops[2], tops[3]), _mm256_permutevar8x32_epi32(wt, second)),
      _mm256_madd_epi16(pairs_avx2(tops[2] + stride, tops[3] + stride),
                        _mm256_permutevar8x32_epi32(wb, second)));
  s01 = _mm256_srai_epi32(_mm256_add_epi32(s01, round), 15);
  s23 = _mm256_srai_epi32(_mm256_add_epi32(s23, round), 15);
  const __m256i words = _mm256_packs_epi32(s01, s23);  // p0 p2 | p1 p3
  const __m128i bytes =
      _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
  return _mm_shuffle_epi32(bytes, 0xD8);  // p0 p2 p1 p3 -> p0 p1 p2 p3
}

// A source for the bilinear quads: pixels, stride and size.
struct QuadSource {
  const unsigned* base;
  long stride;
  int width;
  int height;
};

// The four pixels of position p (p.x + j dx, j = 0..3, stepped modulo 2^32 like the element loop):
// false when a 2 x 2 block is not wholly inside; else the top-left pixel of each block and the
// weights of InterpolateBilinear as (w00 | w10 << 16) and (w01 | w11 << 16) per pixel.
__attribute__((always_inline)) inline bool quad_setup(const SamplePosition& p, const QuadSource& s,
                                                      const unsigned* tops[4], __m128i& wtop,
                                                      __m128i& wbottom) {
  // Unsigned steps wrap without undefined behaviour; the values are turned back to signed before
  // their integer parts are taken.
  uint32_t px[4], py[4];
  px[0] = static_cast<uint32_t>(p.x);
  py[0] = static_cast<uint32_t>(p.y);
  for (int j = 1; j < 4; ++j) {
    px[j] = px[j - 1] + static_cast<uint32_t>(p.dx);
    py[j] = py[j - 1] + static_cast<uint32_t>(p.dy);
  }
  const __m128i X = _mm_setr_epi32(static_cast<int>(px[0]), static_cast<int>(px[1]),
                                   static_cast<int>(px[2]), static_cast<int>(px[3]));
  const __m128i Y = _mm_setr_epi32(static_cast<int>(py[0]), static_cast<int>(py[1]),
                                   static_cast<int>(py[2]), static_cast<int>(py[3]));
  // 0 <= c < width - 1 and 0 <= r < height - 1 for all four.
  const __m128i c = _mm_srai_epi32(X, 16), r = _mm_srai_epi32(Y, 16);
  // The strict comparisons leave room for the right and lower neighbour: with a width of 4, c may
  // be 0, 1 or 2. A source narrower or lower than two pixels never passes.
  const __m128i minus1 = _mm_set1_epi32(-1);
  const __m128i inside = _mm_and_si128(
      _mm_and_si128(_mm_cmpgt_epi32(c, minus1), _mm_cmplt_epi32(c, _mm_set1_epi32(s.width - 1))),
      _mm_and_si128(_mm_cmpgt_epi32(r, minus1), _mm_cmplt_epi32(r, _mm_set1_epi32(s.height - 1))));
  // One position outside rejects the whole quad before tops and the weights are set, so the caller
  // must not use them after false.
  if (_mm_movemask_epi8(inside) != 0xFFFF) return false;
  // 16-bit products in 32-bit lanes.
  const __m128i low = _mm_set1_epi32(0xFFFF);
  // The upper 16 bits of every lane are zero here, so the unsigned high multiply yields (a * b) >>
  // 16 in the low half and leaves the upper half free for the second weight.
  const __m128i fx = _mm_and_si128(X, low), fy = _mm_and_si128(Y, low);
  const __m128i nfx = _mm_xor_si128(fx, low);  // 65535 - fx
  const __m128i wb = _mm_srli_epi32(fy, 1);
  const __m128i wt = _mm_sub_epi32(_mm_set1_epi32(32767), wb);
  wtop = _mm_or_si128(_mm_mulhi_epu16(nfx, wt), _mm_slli_epi32(_mm_mulhi_epu16(fx, wt), 16));
  wbottom = _mm_or_si128(_mm_mulhi_epu16(nfx, wb), _mm_slli_epi32(_mm_mulhi_epu16(fx, wb), 16));
  // The pointers are formed only after the inside test, so each one and its right and lower
  // neighbours lie in the source. The signed shift recovers the integer part of the position.
  for (int j = 0; j < 4; ++j)
    tops[j] = s.base + static_cast<long>(static_cast<int32_t>(py[j]) >> 16) * s.stride +
              (static_cast<int32_t>(px[j]) >> 16);
  return true;
}

inline __m128i bilinear_quad_sse2(const unsigned* const tops[4], long stride, __m128i wtop,
                                  __m128i wbottom) {
  const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi32(16384);
  // Widens two adjacent pixels to words and interleaves left and right per channel, so that one
  // multiply-add applies both horizontal weights.
  const auto pair16 = [&](const unsigned* q) {
    const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)), zero);
    return _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
  };
  const auto sum = [&](const unsigned* top, __m128i wt, __m128i wb) {
    const __m128i s =
        _mm_add_epi32(_mm_madd_epi16(pair16(top), wt), _mm_madd_epi16(pair16(top + stride), wb));
    return _mm_srai_epi32(_mm_add_epi32(s, round), 15);
  };
  // Each shuffle repeats the 32-bit weight pair of one pixel across all four channels: 0x00
  // selects pixel 0, 0x55 pixel 1, 0xAA pixel 2 and 0xFF pixel 3.
  const __m128i s0 = sum(tops[0], _mm_shuffle_epi32(wtop, 0x00), _mm_shuffle_epi32(wbottom, 0x00));
  const __m128i s1 = sum(tops[1], _mm_shuffle_epi32(wtop, 0x55), _mm_shuffle_epi32(wbottom, 0x55));
  const __m128i s2 = sum(tops[2], _mm_shuffle_epi32(wtop, 0xAA), _mm_shuffle_epi32(wbottom, 0xAA));
  const __m128i s3 = sum(tops[3], _mm_shuffle_epi32(wtop, 0xFF), _mm_shuffle_epi32(wbottom, 0xFF));
  return _mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3));
}

// Fills quads k, k + 1, ... (four pixels each) of a run while their blocks lie inside the source;
// returns the first quad not filled (`quads` when all were).
int bilinear_quads_sse2(unsigned* out, const SamplePosition* p, int k, int quads,
                        const QuadSource& s) {
  // Stopping at the first rejected quad lets the caller do that one pixel by pixel and come back
  // with the next index.
  for (; k < quads; ++k) {
    const unsigned* tops[4];
    __m128i wt, wb;
    if (!quad_setup(p[k], s, tops, wt, wb)) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k),
                     bilinear_quad_sse2(tops, s.stride, wt, wb));
  }
  return k;
}

// The AVX2 counterpart of bilinear_quads_sse2 with the same return rule. The whole loop carries
// the target attribute so that the AVX2 helpers can be inlined into it; it may run only on a
// processor with AVX2.
__attribute__((target("avx2"))) int bilinear_quads_avx2(unsigned* out, const SamplePosition* p,
                                                        int k, int quads, const QuadSource& s) {
  for (; k < quads; ++k) {
    const unsigned* tops[4];
    __m128i wt, wb;
    if (!quad_setup(p[k], s, tops, wt, wb)) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k),
                     bilinear_quad_avx2(tops, s.stride, wt, wb));
  }
  return k;
}

}  // namespace

// Computes 5 (b + c) - (a + d) per 16-bit lane, the value halfway between b and c at gain 8: 10,
// 20, 30, 40 give 250 - 50 = 200 = 8 * 25. Byte inputs give -510..2550, and a second pass over
// such results gives -10200..26520, so two passes still fit a signed lane while a third would not.
__m128i InterpolateCenter4ex1(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i bc = _mm_add_epi16(b, c);
  return _mm_sub_epi16(_mm_add_epi16(_mm_slli_epi16(bc, 2), bc), _mm_add_epi16(a, d));
}

unsigned InterpolateBilinear(unsigned p00, unsigned p10, unsigned p01, unsigned p11, int fx,
                             int fy) {
  const __m128i top = pair_lanes(_mm_cvtsi32_si128(static_cast<int>(p00)),
                                 _mm_cvtsi32_si128(static_cast<int>(p10)));
  const __m128i bottom = pair_lanes(_mm_cvtsi32_si128(static_cast<int>(p01)),
                                    _mm_cvtsi32_si128(static_cast<int>(p11)));
  return bilinear_lanes(top, bottom, fx, fy);
}

// Reads two adjacent pixels from each line, so the caller must make sure that top[1] and bottom[1]
// exist.
unsigned InterpolateBilinear(const unsigned* top, const unsigned* bottom, int fx, int fy) {
  return bilinear_lanes(adjacent_lanes(top), adjacent_lanes(bottom), fx, fy);
}

// Splits the cell between four pixels into quarters, whose corners are original pixels, half-pixel
// values on the cell's sides and the centre value, and interpolates bilinearly within the quarter
// that holds the position. It reads columns -1..2 and lines -1..2 around p without any check, so
// the caller must guarantee that this 4 x 4 block lies inside the source.
unsigned Interpolate4thOrder(const unsigned* p, long stride, int fx, int fy) {
  const __m128i zero = _mm_setzero_si128();
  __m128i lo[4], hi[4];  // lines r - 1 .. r + 2: columns (c - 1, c) and (c + 1, c + 2)
  for (int i = 0; i < 4; ++i) {
    const __m128i line =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + (i - 1) * stride - 1));
    lo[i] = _mm_unpacklo_epi8(line, zero);
    hi[i] = _mm_unpackhi_epi8(line, zero);
  }
  // Vertical half-pixel values of the four columns, then the centre from them.
  const __m128i vlo = InterpolateCenter4ex1(lo[0], lo[1], lo[2], lo[3]);  // V(c - 1), V(c)
  const __m128i vhi = InterpolateCenter4ex1(hi[0], hi[1], hi[2], hi[3]);  // V(c + 1), V(c + 2)
  // The second pass runs horizontally over the vertical results, so the centre already has gain 8
  // * 8 = 64; the other corners are shifted up to match it.
  const __m128i m = InterpolateCenter4ex1(vlo, _mm_srli_si128(vlo, 8), vhi, _mm_srli_si128(vhi, 8));
  // Horizontal half-pixel values of lines r and r + 1 side by side.
  const __m128i pc = _mm_unpackhi_epi64(lo[1], lo[2]);   // P(c, r), P(c, r + 1)
  const __m128i pc1 = _mm_unpacklo_epi64(hi[1], hi[2]);  // P(c + 1, r), P(c + 1, r + 1)
  const __m128i h = InterpolateCenter4ex1(_mm_unpacklo_epi64(lo[1], lo[2]), pc, pc1,
                                          _mm_unpackhi_epi64(hi[1], hi[2]));
  // Everything at gain 64.
  const __m128i p64 = _mm_slli_epi16(pc, 6);
  const __m128i p164 = _mm_slli_epi16(pc1, 6);
  const __m128i h8 = _mm_slli_epi16(h, 3);                        // Hr, Hr1
  const __m128i vc8 = _mm_slli_epi16(_mm_srli_si128(vlo, 8), 3);  // Vc
  const __m128i vc18 = _mm_slli_epi16(vhi, 3);                    // Vc1 (low half)
  // Only the low four lanes of each corner are used by the interleaving below; the byte shifts
  // bring the values held in the high half down there.
  const __m128i hr = h8, hr1 = _mm_srli_si128(h8, 8);
  const __m128i prc = p64, prc1 = _mm_srli_si128(p64, 8);
  const __m128i pr1c = p164, pr1c1 = _mm_srli_si128(p164, 8);
  __m128i tl, tr, bl, br;
  // A fraction of 32768 is exactly half a pixel and belongs to the right or lower quarter, where
  // the remaining fraction starts again at 0.
  const bool right = fx >= 32768, lower = fy >= 32768;
  if (!lower) {
    if (!right)
      tl = prc, tr = hr, bl = vc8, br = m;
    else
      tl = hr, tr = pr1c, bl = m, br = vc18;
  } else {
    if (!right)
      tl = vc8, tr = m, bl = prc1, br = hr1;
    else
      tl = m, tr = vc18, bl = hr1, br = pr1c1;
  }
  // The low 15 bits are the position within the quarter: fx = 49152, three quarters of a pixel,
  // gives qx = 16384, halfway between the half-pixel value and the right pixel.
  const int qx = fx & 0x7FFF, qy = fy & 0x7FFF;
  const int hl = 32768 - qx, vt = 32768 - qy;
  const __m128i top = _mm_unpacklo_epi16(tl, tr);
  const __m128i bottom = _mm_unpacklo_epi16(bl, br);
  __m128i s = _mm_add_epi32(_mm_madd_epi16(top, weight_pairs((hl * vt) >> 16, (qx * vt) >> 16)),
                            _mm_madd_epi16(bottom, weight_pairs((hl * qy) >> 16, (qx * qy) >> 16)));
  // The weights sum to about 2^14 and the corners carry gain 2^6, hence the shift by 20 with half
  // of 2^20 added for rounding. A flat channel of 100 gives 6400 * 16384, which comes back as 100.
  s = _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(524288)), 20);
  // The negative outer taps can push a result below 0 or above 255 next to strong edges; the
  // saturating packs clamp it to a byte.
  s = _mm_packs_epi32(s, s);
  return static_cast<unsigned>(_mm_cvtsi128_si32(_mm_packus_epi16(s, s)));
}

// Returns a text for the first violated condition, or nullptr when the views can be used. An empty
// view may have a null data pointer.
const char* resample_view_fault(const ArrayMap<unsigned int>& dst,
                                const ArrayMap<const unsigned int>& src) {
  if ((dst.GetNumElements() != 0 && !dst.GetData()) ||
      (src.GetNumElements() != 0 && !src.GetData()))
    return "view without pixel data";
  // A signed position with 16 fraction bits has an integer part of at most 32767, so farther
  // columns or lines could not be addressed.
  if (src.GetWidth() > 32767 || src.GetHeight() > 32767) return "source larger than 32767 pixels";
  if (dst.GetWidth() > 0x7FFFFFFFu || dst.GetHeight() > 0x7FFFFFFFu)
    return "destination larger than 2^31 pixels";
  return nullptr;
}

namespace resample_reference {

// Uses the weights and rounding of bilinear_lanes; a change to either has to be made in both for
// the results to stay equal. With fractions in 0..65535 the weighted sum already lies in 0..255,
// so the clamp does not alter it.
unsigned InterpolateBilinear(unsigned p00, unsigned p10, unsigned p01, unsigned p11, int fx,
                             int fy) {
  const int wt = 32767 - (fy >> 1);
  const int wb = fy >> 1;
  const int w00 = ((65535 - fx) * wt) >> 16;
  const int w10 = (fx * wt) >> 16;
  const int w01 = ((65535 - fx) * wb) >> 16;
  const int w11 = (fx * wb) >> 16;
  unsigned out = 0;
  for (int k = 0; k < 4; ++k) {
    const int v =
        (w00 * static_cast<int>(channel(p00, k)) + w10 * static_cast<int>(channel(p10, k)) +
         w01 * static_cast<int>(channel(p01, k)) + w11 * static_cast<int>(channel(p11, k)) +
         16384) >>
        15;
    out |= static_cast<unsigned>(clamp_byte(v)) << (8 * k);
  }
  return out;
}

// The scalar form of the SIMD fourth-order function, with the same 4 x 4 neighbourhood
// requirement, corner choice, gain of 64 and final shift by 20.
unsigned Interpolate4thOrder(const unsigned* p, long stride, int fx, int fy) {
  const auto f = [](int a, int b, int c, int d) { return 5 * (b + c) - (a + d); };
  const int qx = fx & 0x7FFF, qy = fy & 0x7FFF;
  const int wtl = ((32768 - qx) * (32768 - qy)) >> 16, wtr = (qx * (32768 - qy)) >> 16;
  const int wbl = ((32768 - qx) * qy) >> 16, wbr = (qx * qy) >> 16;
  unsigned out = 0;
  for (int k = 0; k < 4; ++k) {
    // i counts columns and j lines relative to p; V(i) is the vertical half-pixel value of column
    // i at gain 8.
    const auto P = [&](int i, int j) { return static_cast<int>(channel(p[j * stride + i], k)); };
    const auto V = [&](int i) { return f(P(i, -1), P(i, 0), P(i, 1), P(i, 2)); };
    const int hr = 8 * f(P(-1, 0), P(0, 0), P(1, 0), P(2, 0));
    const int hr1 = 8 * f(P(-1, 1), P(0, 1), P(1, 1), P(2, 1));
    const int vc = 8 * V(0), vc1 = 8 * V(1);
    const int m = f(V(-1), V(0), V(1), V(2));
    int tl, tr, bl, br;
    if (fy < 32768) {
      if (fx < 32768)
        tl = 64 * P(0, 0), tr = hr, bl = vc, br = m;
      else
        tl = hr, tr = 64 * P(1, 0), bl = m, br = vc1;
    } else {
      if (fx < 32768)
        tl = vc, tr = m, bl = 64 * P(0, 1), br = hr1;
      else
        tl = m, tr = vc1, bl = hr1, br = 64 * P(1, 1);
    }
    // Here the clamp matters, because the filter can overshoot the byte range on both sides.
    const int v = (wtl * tl + wtr * tr + wbl * bl + wbr * br + 524288) >> 20;
    out |= static_cast<unsigned>(clamp_byte(v)) << (8 * k);
  }
  return out;
}

}  // namespace resample_reference

// Makes reading and writing independent when the views share memory, since a line written early
// could otherwise destroy source pixels needed later. The working views are the caller's own
// unless an overlap is found.
template <unsigned N>
ArrayMapDataAccess<unsigned int, N>::ArrayMapDataAccess(const ArrayMap<unsigned int>& dst,
                                                        const ArrayMap<const unsigned int>& src,
                                                        unsigned background)
    : m_dst(dst), m_work_dst(dst), m_work_src(src), m_background(background) {
  // Addresses are compared as integers because the views may belong to unrelated arrays. The end
  // includes the stride of the last line, so two views side by side in one picture count as
  // overlapping; that costs a buffer but leaves the result unchanged.
  const auto begin = [](const auto& v) { return reinterpret_cast<uintptr_t>(v.GetData()); };
  const auto end = [&](const auto& v) {
    return begin(v) + v.GetStride() * v.GetHeight() * sizeof(unsigned);
  };
  const bool overlap = dst.GetData() && src.GetData() && dst.GetNumElements() != 0 &&
                       src.GetNumElements() != 0 && begin(dst) < end(src) && begin(src) < end(dst);
  // The view with fewer pixels gets the buffer; with equal sizes the source is copied, which needs
  // no copying back at destruction.
  if (overlap) {
    if (dst.GetNumElements() < src.GetNumElements()) {
      m_dst_buffer.Resize(dst.GetWidth(), dst.GetHeight());
      m_work_dst = m_dst_buffer.GetMap(0);
    } else {
      m_src_copy.CopyMap(src);
      m_work_src = m_src_copy.GetMap(0);
    }
  }
  // A source without data gets size 0, so every position counts as outside and yields the
  // background.
  m_width = m_work_src.GetData() ? static_cast<long>(m_work_src.GetWidth()) : 0;
  m_height = m_work_src.GetData() ? static_cast<long>(m_work_src.GetHeight()) : 0;
}

template <unsigned N>
ArrayMapDataAccess<unsigned int, N>::~ArrayMapDataAccess() {
  // When the destination was buffered, the caller's view receives the result only here; it must
  // outlive this object and should not be read before.
  if (m_dst_buffer.GetMap(0).GetData()) m_dst.Copy(m_dst_buffer.GetMap(0));
}

template <unsigned N>
unsigned ArrayMapDataAccess<unsigned int, N>::Pixel(long c, long r) const {
  // Callers may pass coordinates outside the source; this test is what turns them into the
  // background.
  if (c < 0 || c >= m_width || r < 0 || r >= m_height) return m_background;
  return m_work_src.GetLine(static_cast<int>(r))[c];
}

template <unsigned N>
unsigned ArrayMapDataAccess<unsigned int, N>::BilinearElement(long c, long r, int fx,
                                                              int fy) const {
  // When the 2 x 2 block sticks out of the source, each missing pixel is replaced by the
  // background on its own, so the picture fades out over one pixel. At c = -1 with fx = 49152, the
  // result is a quarter background and three quarters column 0.
  if (c >= 0 && c + 1 < m_width && r >= 0 && r + 1 < m_height) {
    const unsigned* top = m_work_src.GetLine(static_cast<int>(r)) + c;
    return InterpolateBilinear(top, top + m_work_src.GetStride(), fx, fy);
  }
  return InterpolateBilinear(Pixel(c, r), Pixel(c + 1, r), Pixel(c, r + 1), Pixel(c + 1, r + 1), fx,
                             fy);
}

template <unsigned N>
unsigned ArrayMapDataAccess<unsigned int, N>::InterpolateElement(int x16, int y16) const {
  // The arithmetic shift rounds down and the mask gives the matching non-negative fraction:
  // -16384, a quarter pixel left of 0, becomes c = -1 and fx = 49152.
  const long c = x16 >> 16;
  const long r = y16 >> 16;
  const int fx = x16 & 0xFFFF;
  const int fy = y16 & 0xFFFF;
  // Nearest-pixel access drops the fraction, so position 2.9 still reads column 2; any rounding
  // must already be in the positions.
  if constexpr (N == 1) {
    return Pixel(c, r);
  } else {
    // The fourth-order filter needs one pixel before and two after the position in both
    // directions; closer to the border the bilinear form takes over.
    if constexpr (N == 4) {
      if (c >= 1 && c + 2 < m_width && r >= 1 && r + 2 < m_height)
        return Interpolate4thOrder(m_work_src.GetLine(static_cast<int>(r)) + c,
                                   static_cast<long>(m_work_src.GetStride()), fx, fy);
    }
    return BilinearElement(c, r, fx, fy);
  }
}

// Each entry of positions serves four pixels, so (n + 3) / 4 entries are needed: n = 10 uses two
// full quads and two pixels of positions[2]. The run is not checked against the destination, so x
// .. x + n - 1 and y must lie inside it.
template <unsigned N>
void ArrayMapDataAccess<unsigned int, N>::InterpolateLine(int x, int y,
                                                          const SamplePosition* positions, int n) {
  if (n <= 0) return;
  unsigned* out = m_work_dst.GetLine(y) + x;
  // Pixels 4k .. 4k + count - 1 from position k, one by one.
  const auto elements = [&](int k, int count) {
    const SamplePosition& p = positions[k];
    // Positions step modulo 2^32 like the deltas were formed (see SamplePosition).
    uint32_t px = static_cast<uint32_t>(p.x), py = static_cast<uint32_t>(p.y);
    for (int j = 0; j < count; ++j) {
      out[4 * k + j] = InterpolateElement(static_cast<int32_t>(px), static_cast<int32_t>(py));
      px += static_cast<uint32_t>(p.dx);
      py += static_cast<uint32_t>(p.dy);
    }
  };
  const int quads = n / 4;
  int k = 0;
  if constexpr (N == 2) {
    const QuadSource source{m_work_src.GetData(), static_cast<long>(m_work_src.GetStride()),
                            static_cast<int>(m_width), static_cast<int>(m_height)};
    const bool avx2 = image_simd::UseAvx2();
    // The SIMD loop returns at a quad that touches the border; that quad is done by elements, and
    // advancing k past it guarantees progress before the SIMD loop resumes.
    while (k < quads) {
      k = avx2 ? bilinear_quads_avx2(out, positions, k, quads, source)
               : bilinear_quads_sse2(out, positions, k, quads, source);
      if (k < quads) elements(k++, 4);  // a block at the border
    }
  }
  // For N = 1 and N = 4 no quad has been filled yet, so this loop does all of them; for N = 2
  // nothing is left here.
  for (; k < quads; ++k) elements(k, 4);
  if (n % 4 != 0) elements(quads, n % 4);
}

// Fills a run of one source line at sx, sx + step and so on, with pixel i covering the coordinates
// i to i + 1. A step that is zero, negative or NaN, or an empty run, leaves the destination
// untouched.
template <unsigned N>
void ArrayMapDataAccess<unsigned int, N>::InterpolateLine(int x, int y, double sx, double sy,
                                                          double step, int n) {
  if (!(step > 0.0) || n <= 0) return;
  unsigned* out = m_work_dst.GetLine(y) + x;
  const double last = sx + (n - 1) * step;
  // Rejects runs that lie entirely beside, above or below the source. The negated comparisons also
  // send NaN coordinates to the background.
  if (!(sy >= 0.0) || !(sy < static_cast<double>(m_height)) ||
      !(sx < static_cast<double>(m_width)) || !(last >= 0.0)) {
    for (int i = 0; i < n; ++i) out[i] = m_background;
    return;
  }
  // 32 fraction bits. Runs whose positions would not fit 64 bits (only far outside sources of at
  // most 2^31 pixels) take each position from the double instead.
  constexpr double kOne = 4294967296.0;
  // Positions below 2^30 pixels stay below 2^62 with 32 fraction bits. Truncating the step loses
  // less than 2^-32 pixel per output pixel, so after 65536 pixels the drift from it is under 2^-16
  // pixel.
  const bool exact = std::fabs(sx) < 1073741824.0 && last < 1073741824.0;
  const int64_t X = exact ? static_cast<int64_t>(sx * kOne) : 0;
  const int64_t S = exact ? static_cast<int64_t>(step * kOne) : 0;
  FillLine(out, 0, n, X, S, sx, step, exact, sy);
}

// Trims both ends of the run to the background first, so that the loops below need no test for
// positions outside the source. Trimming the ends suffices because a positive step makes positions
// grow along the run.
template <unsigned N>
void ArrayMapDataAccess<unsigned int, N>::FillLine(unsigned* out, long i0, long i1, int64_t X,
                                                   int64_t S, double sx, double step, bool exact,
                                                   double sy) const {
  const int64_t kHalf = int64_t{1} << 31;
  const long W = m_width, H = m_height;
  const double wd = static_cast<double>(W);
  const auto pos = [&](long i) -> int64_t {
    if (exact) return X + i * S;
    double p = sx + static_cast<double>(i) * step;
    // Clamping to -1 and to the width keeps the conversion within 64 bits, and both limits still
    // count as outside in the trimming loops.
    p = p < -1.0 ? -1.0 : (p > wd ? wd : p);
    return static_cast<int64_t>(p * 4294967296.0);
  };
  // Background where the position lies left of or beyond the source.
  while (i0 < i1 && pos(i0) < 0) out[i0++] = m_background;
  while (i1 > i0 && (pos(i1 - 1) >> 32) >= W) out[--i1] = m_background;
  // A coarse step can jump across the source altogether: sx = -1 and step = 10 over a width of 5
  // leave nothing to interpolate.
  if (i0 >= i1) return;

  if constexpr (N == 1) {
    const unsigned* line = m_work_src.GetLine(static_cast<int>(sy));
    for (long i = i0; i < i1; ++i) out[i] = line[pos(i) >> 32];
  } else {
    const double t = sy + 0.5;
    const long h = static_cast<long>(t);
    const int fy = static_cast<int>(65536.0 * (t - static_cast<double>(h)));
    // Above the first and below the last line centre both pointers name the same border line, so
    // the border is repeated instead of mixed with the background.
    const unsigned* l0 = m_work_src.GetLine(static_cast<int>(h < 1 ? 0 : h - 1));
    const unsigned* l1 = m_work_src.GetLine(static_cast<int>(h >= H ? H - 1 : h));
    // The filter reads lines h - 2 to h + 1, so h must be at least 2 and h + 1 below the height;
    // it also needs four columns.
    const bool fourth = N == 4 && !(h <= 1 || h + 1 >= H || W <= 3);
    const long stride = static_cast<long>(m_work_src.GetStride());
    for (long i = i0; i < i1; ++i) {
      const int64_t z = pos(i) - kHalf;  // pixel centres at integer positions
      const long c = static_cast<long>(z >> 32);
      // Keeps the upper 16 of the 32 fraction bits, the precision the interpolation functions
      // expect.
      const int fx = static_cast<int>((z >> 16) & 0xFFFF);
      // Left of the first pixel centre there is no left neighbour, so column 0 is used on both
      // sides and only the vertical blend remains.
      if (z < 0) {
        out[i] = InterpolateBilinear(l0[0], l0[0], l1[0], l1[0], 0, fy);
      } else if (c + 1 >= W) {
        // From the last pixel centre on, the last column is repeated likewise; with W = 4 this
        // begins at position 3.5.
        out[i] = InterpolateBilinear(l0[W - 1], l0[W - 1], l1[W - 1], l1[W - 1], 0, fy);
      } else if (!fourth || c < 1 || c + 2 >= W) {
        out[i] = InterpolateBilinear(l0 + c, l1 + c, fx, fy);
      } else {
        // l0 is line h - 1, so the block from one line above it to two below matches the lines
        // checked for fourth.
        out[i] = Interpolate4thOrder(l0 + c, stride, fx, fy);
      }
    }
  }
}

// The member templates are defined in this source file, so other files can link only the
// instantiations listed here; a further value of N needs its own line.
template class ArrayMapDataAccess<unsigned int, 1>;
template class ArrayMapDataAccess<unsigned int, 2>;
template class ArrayMapDataAccess<unsigned int, 4>;
