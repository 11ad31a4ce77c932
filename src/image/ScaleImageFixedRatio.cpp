/*
 * Scales image lines by the fixed ratios 2:1, 3:2, 4:3 and 1:1 in two passes. ScaleHorizontal
 * turns a line of 8-bit samples or 32-bit pixels into 16-bit samples scaled by 256, and
 * ScaleVertical blends the 16-bit lines of the ring into one output line, kept at 16 bits or cut
 * to its high bytes. Both passes use weights that add up to one, so 255 becomes at most 65280 and
 * returns as 255. Scalar code defines the results; the SSE2 and AVX2 paths reproduce them sample
 * for sample, with AVX2 chosen at run time and narrower code finishing what the wider registers
 * leave.
 */
#include "image/ScaleImageFixedRatio.h"

#include <immintrin.h>

#include <cstring>
#include <type_traits>

#include "image/ImageSimd.h"

namespace scale_fixed_ratio {
namespace {

// Taps of one phase: offsets first .. first + taps - 1 from the index base, weights summing to 256.
struct Phase {
  int first;
  int taps;
  // Six is the widest kernel in the table (eH21l); a phase with fewer taps leaves the rest zero,
  // and they are not read.
  unsigned short weights[6];
};

// Destination pixel a has the index base (num x a + add) / den and the phase a mod den; some forms
// treat pixel 0 on its own.
struct HorizontalKernel {
  // num / den is the source step per destination pixel, and add shifts where the integer division
  // moves on to the next source pixel.
  int num, add, den;
  Phase phases[3];
  bool special_first;
  Phase first_pixel;
};

// Indexed directly by the HorizontalForm value, so the rows must stay in the order of the
// enumerators. Each used phase must sum to 256: a larger sum could push a white sample past 16
// bits, a smaller one would darken flat areas. In the two-phase forms the second phase is the
// first one mirrored, as are the first and third of the three-phase forms.
const HorizontalKernel kKernels[] = {
    /* eH21 */ {2, 0, 1, {{-1, 4, {32, 96, 96, 32}}}, true, {0, 2, {128, 128}}},
    /* eH21l */ {2, 0, 1, {{-2, 6, {10, 42, 76, 76, 42, 10}}}, false, {}},
    /* eH32 */ {3, 0, 2, {{-1, 4, {42, 118, 86, 10}}, {-1, 4, {10, 86, 118, 42}}}, false, {}},
    /* eH32l */ {3, 1, 2, {{-2, 5, {6, 50, 98, 78, 24}}, {-2, 5, {24, 78, 98, 50, 6}}}, false, {}},
    /* eH43 */
    {4,
     1,
     3,
     {{-1, 3, {32, 152, 72}}, {-1, 4, {8, 120, 120, 8}}, {-1, 3, {72, 152, 32}}},
     false,
     {}},
    /* eH43l */
    {4,
     2,
     3,
     {{-2, 5, {4, 52, 108, 76, 16}}, {-2, 4, {32, 96, 96, 32}}, {-2, 5, {16, 76, 108, 52, 4}}},
     false,
     {}},
    /* eH11l */ {1, 0, 1, {{-1, 3, {64, 128, 64}}}, true, {0, 1, {256}}},
};

// The two overloads let one template serve both pixel types: a 32-bit pixel yields its byte c, an
// 8-bit sample is its own single channel.
inline unsigned channel(unsigned pixel, unsigned c) { return (pixel >> (8 * c)) & 255u; }
inline unsigned channel(unsigned char sample, unsigned) { return sample; }

// Scalar form of every horizontal kernel, for destination pixels first .. last - 1. The output is
// indexed from the start of the line, not from `first`, so a caller can fill a line in several
// pieces with the same `out`.
template <class Pixel>
void horizontal_range(HorizontalForm form, unsigned short* out, const Pixel* source,
                      unsigned source_width, unsigned first, unsigned last) {
  constexpr unsigned kChannels = sizeof(Pixel) == 4 ? 4 : 1;
  if (source_width == 0) {  // nothing to read: a defined, black line
    for (unsigned long i = first * kChannels; i < last * kChannels; ++i) out[i] = 0;
    return;
  }
  const HorizontalKernel& k = kKernels[form];
  const long max_index = static_cast<long>(source_width) - 1;
  for (unsigned a = first; a < last; ++a) {
    // With special_first, pixel 0 uses only taps at offsets 0 and up; the regular phase would
    // start at source pixel -1 and count the edge pixel twice through the clamp.
    const Phase& phase = (a == 0 && k.special_first) ? k.first_pixel : k.phases[a % k.den];
    // Example for eH43, a = 5: the phase is 5 % 3 = 2 and the base (4 x 5 + 1) / 3 = 7, less 1 for
    // the first tap, so source pixels 6, 7 and 8 get the weights 72, 152 and 32.
    const long base = (static_cast<long>(k.num) * a + k.add) / k.den + phase.first;
    for (unsigned c = 0; c < kChannels; ++c) {
      unsigned sum = 0;
      for (int j = 0; j < phase.taps; ++j) {
        long t = base + j;
        // Taps beyond either end repeat the edge pixel, which keeps the weights summing to 256 at
        // the borders.
        t = t < 0 ? 0 : (t > max_index ? max_index : t);
        sum += phase.weights[j] * channel(source[t], c);
      }
      // The cast loses nothing: the largest sum is 255 x 256 = 65280.
      out[static_cast<unsigned long>(a) * kChannels + c] = static_cast<unsigned short>(sum);
    }
  }
}

// Sharp 2:1 of 32-bit pixels a and a + 1, every tap inside the line: 32 x (outer + 3 x inner) with
// inner = p[2a] + p[2a+1], outer = p[2a-1] + p[2a+2], per channel.
inline __m128i h21_pair_32(const unsigned* p, long a) {
  // Needs a >= 1, since the first load starts at source pixel 2a - 1.
  const __m128i zero = _mm_setzero_si128();
  const __m128i x =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * a - 1));  // p-1 p0 p1 p2
  const __m128i y =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * a + 1));  // p1 p2 p3 p4
  // Widened to 16 bits, each register holds two pixels: x_lo has p-1 p0, x_hi p1 p2, y_lo p1 p2
  // and y_hi p3 p4. The 64-bit unpacks below then pick one pixel from each, so that the low half
  // belongs to destination pixel a and the high half to a + 1.
  const __m128i x_lo = _mm_unpacklo_epi8(x, zero), x_hi = _mm_unpackhi_epi8(x, zero);
  const __m128i y_lo = _mm_unpacklo_epi8(y, zero), y_hi = _mm_unpackhi_epi8(y, zero);
  const __m128i outer =
      _mm_add_epi16(_mm_unpacklo_epi64(x_lo, y_lo), _mm_unpackhi_epi64(x_hi, y_hi));
  const __m128i inner =
      _mm_add_epi16(_mm_unpackhi_epi64(x_lo, y_lo), _mm_unpacklo_epi64(x_hi, y_hi));
  // outer + 3 x inner is at most 8 x 255 = 2040, and 2040 x 32 = 65280 still fits an unsigned
  // 16-bit lane.
  const __m128i sum = _mm_add_epi16(_mm_add_epi16(outer, inner), _mm_add_epi16(inner, inner));
  return _mm_slli_epi16(sum, 5);
}

// One past the last start a + k x step of a group of `step` destination pixels that stays inside
// the destination line and whose taps, up to source pixel 2 x start + reach - 1, stay inside the
// source line; `a` itself when there is none.
inline unsigned bulk_end(unsigned a, unsigned step, unsigned reach, unsigned dest_width,
                         unsigned source_width) {
  // Tested first because the subtractions below are unsigned and would wrap to huge limits on a
  // short line.
  if (dest_width < step || source_width < reach) return a;
  const unsigned dest_last = dest_width - step, source_last = (source_width - reach) / 2;
  const unsigned last = dest_last < source_last ? dest_last : source_last;
  // Example: a = 1, step 2, reach 5, 10 destination and 20 source pixels. dest_last is 8 and
  // source_last (20 - 5) / 2 = 7, so the groups start at 1, 3, 5 and 7 and the result is 9. The
  // group at 7 reads up to source pixel 18 and stores pixels 7 and 8.
  return a > last ? a : a + ((last - a) / step + 1) * step;
}

// Sharp 2:1 bulks: destination pixels from a on in whole registers while every tap lies inside the
// source line and every store inside the destination width; each returns the first pixel it left.
unsigned h21_bulk_32_sse2(unsigned short* out, const unsigned* p, unsigned source_width,
                          unsigned dest_width, unsigned a) {
  // Reach 5: the second load of a pair starts at source pixel 2a + 1 and covers four pixels, up to
  // 2a + 4. The reach must grow with any wider load.
  const unsigned end = bulk_end(a, 2, 5, dest_width, source_width);
  for (; a < end; a += 2)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4ul * a), h21_pair_32(p, a));
  return a;
}

// Sharp 2:1 of 32-bit pixels one by one with clamped taps, the four channels side by side in one
// 64-bit word (no channel sum exceeds 16 bits).
void h21_range_32(unsigned short* out, const unsigned* p, unsigned source_width, unsigned first,
                  unsigned last) {
  // The source line must hold at least one pixel, otherwise the clamp itself yields index -1.
  // ProcessTail and ScaleHorizontal check the width before they call this.
  const long max_index = static_cast<long>(source_width) - 1;
  const auto tap = [&](long t) {
    return ImageScaler::ExpandPixel(p[t < 0 ? 0 : (t > max_index ? max_index : t)]);
  };
  for (unsigned a = first; a < last; ++a) {
    // Pixel 0 weighs its two taps 4 and 4, which the shift by 5 turns into the table's 128 and
    // 128; the other pixels get 1, 3, 3, 1, thus 32, 96, 96, 32.
    const long e = 2l * a;
    const unsigned long sum =
        a == 0 ? 4 * (tap(0) + tap(1)) : tap(e - 1) + 3 * (tap(e) + tap(e + 1)) + tap(e + 2);
    // One shift scales all four channels at once; no bits cross into the neighbouring channel
    // because each sum is at most 2040 before it. The copy relies on unsigned long being 64 bits
    // wide, the size of four output samples.
    const unsigned long word = sum << 5;
    std::memcpy(out + 4ul * a, &word, sizeof word);
  }
}

// Four destination pixels. Reordering the pixels of each half register to (i, i + 2, i + 1, i + 3)
// and interleaving the bytes of the two loads pairs every tap with the one two pixels on, so that
// one multiply-add of byte pairs by 32 x (1, 3) gives the outer-left and inner-right taps of two
// destination pixels and one by 32 x (3, 1) their inner-left and outer-right taps (each sum at most
// 32640, no saturation).
__attribute__((target("avx2"))) inline __m256i h21_quad_32(const unsigned* p, unsigned a) {
  // The low byte of each 16-bit constant multiplies the byte from x and the high byte the one from
  // y: 0x6020 is 32 for x and 96 for y, 0x2060 the reverse. Both factors fit the signed bytes that
  // the multiply-add expects of its second operand.
  const __m256i w13 = _mm256_set1_epi16(0x6020), w31 = _mm256_set1_epi16(0x2060);
  // The shuffle and the unpacks stay within 128-bit halves. That suffices here: the low half of
  // both loads holds all taps of pixels a and a + 1, the high half those of a + 2 and a + 3, so
  // the result is already in line order.
  const __m256i x = _mm256_shuffle_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2ul * a - 1)), 0xD8);
  const __m256i y = _mm256_shuffle_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2ul * a + 1)), 0xD8);
  return _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(x, y), w13),
                          _mm256_maddubs_epi16(_mm256_unpackhi_epi8(x, y), w31));
}

// The target attribute lets this function use AVX2 whatever the build flags, so it may be called
// only after image_simd::UseAvx2() said yes; the same holds for the other AVX2 functions. Reach 9
// comes from the second load, eight pixels from 2a + 1 to 2a + 8.
__attribute__((target("avx2"))) unsigned h21_bulk_32_avx2(unsigned short* out, const unsigned* p,
                                                          unsigned source_width,
                                                          unsigned dest_width, unsigned a) {
  const unsigned end = bulk_end(a, 4, 9, dest_width, source_width);
  for (; a < end; a += 4)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4ul * a), h21_quad_32(p, a));
  _mm256_zeroupper();
  return a;
}

// Sharp 2:1 of bytes: the even bytes of the line from 2a - 1 are the outer left taps, its odd
// bytes the inner left taps; the line from 2a + 1 gives the inner right (even) and outer right
// (odd) taps.
unsigned h21_bulk_8_sse2(unsigned short* out, const unsigned char* q, unsigned source_width,
                         unsigned dest_width, unsigned a) {
  const __m128i low = _mm_set1_epi16(0xFF);
  // Eight outputs per step; the second 16-byte load ends at byte 2a + 16, hence reach 17.
  const unsigned end = bulk_end(a, 8, 17, dest_width, source_width);
  for (; a < end; a += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2 * a - 1));
    // In each 16-bit lane the mask keeps the even byte and the shift by 8 brings down the odd one,
    // so bytes are separated and widened in a single operation.
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2 * a + 1));
    const __m128i outer = _mm_add_epi16(_mm_and_si128(x, low), _mm_srli_epi16(y, 8));
    const __m128i inner = _mm_add_epi16(_mm_srli_epi16(x, 8), _mm_and_si128(y, low));
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(outer, inner), _mm_add_epi16(inner, inner));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + a), _mm_slli_epi16(sum, 5));
  }
  return a;
}

// Same arithmetic as the SSE2 form on sixteen outputs. Masks, shifts and additions act within
// 16-bit lanes, so no permute is needed to keep the order. Reach 33: the second load ends at byte
// 2a + 32.
__attribute__((target("avx2"))) unsigned h21_bulk_8_avx2(unsigned short* out,
                                                         const unsigned char* q,
                                                         unsigned source_width, unsigned dest_width,
                                                         unsigned a) {
  const __m256i low = _mm256_set1_epi16(0xFF);
  const unsigned end = bulk_end(a, 16, 33, dest_width, source_width);
  for (; a < end; a += 16) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2 * a - 1));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2 * a + 1));
    const __m256i outer = _mm256_add_epi16(_mm256_and_si256(x, low), _mm256_srli_epi16(y, 8));
    const __m256i inner = _mm256_add_epi16(_mm256_srli_epi16(x, 8), _mm256_and_si256(y, low));
    const __m256i sum =
        _mm256_add_epi16(_mm256_add_epi16(outer, inner), _mm256_add_epi16(inner, inner));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + a), _mm256_slli_epi16(sum, 5));
  }
  _mm256_zeroupper();
  return a;
}

// The vertical filters, written once over a lane type: plain unsigned values for the reference,
// 128-bit registers of eight samples for the vector form. The order of operations is part of the
// result.
struct ScalarLanes {
  using V = unsigned;
  // Each operation copies the rounding of its SSE2 counterpart: Avg rounds halves up, MulHi drops
  // the low 16 bits and Add wraps at 16 bits. Changing one here alone would make the reference
  // differ from the vector form.
  static constexpr unsigned kLanes = 1;
  static V Load(const unsigned short* p) { return *p; }
  static void Store(unsigned short* p, V v) { *p = static_cast<unsigned short>(v); }
  static V Avg(V x, V y) { return (x + y + 1) >> 1; }
  static V MulHi(V x, unsigned k) { return (x * k) >> 16; }
  static V Add(V x, V y) { return (x + y) & 0xFFFFu; }
};

struct Sse2Lanes {
  using V = __m128i;
  static constexpr unsigned kLanes = 8;
  static V Load(const unsigned short* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void Store(unsigned short* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static V Avg(V x, V y) { return _mm_avg_epu16(x, y); }
  static V MulHi(V x, unsigned k) {
    // The cast only keeps the bit pattern: 60416 becomes -5120 as a short, but the unsigned
    // multiply reads it as 60416 again.
    return _mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(k)));
  }
  static V Add(V x, V y) { return _mm_add_epi16(x, y); }
};

// The nested averages give l0 and l3 a weight of 1/8 each and l1 and l2 3/8 each, the 32, 96, 96,
// 32 of the horizontal kernel. `i` lets a wider routine do the start of the line. Like the filters
// below, the loop advances by whole registers: with eight lanes a count of 12 reads and writes 16
// samples, so the lines and `out` need that room.
template <class O>
void filter_ver_21(unsigned short* out, const unsigned short* const* l, unsigned count,
                   unsigned i = 0) {
  const unsigned short *l0 = l[0], *l1 = l[1], *l2 = l[2], *l3 = l[3];
  for (; i < count; i += O::kLanes) {
    const auto b = O::Avg(O::Load(l1 + i), O::Load(l2 + i));
    O::Store(out + i, O::Avg(b, O::Avg(b, O::Avg(O::Load(l0 + i), O::Load(l3 + i)))));
  }
}

// The halving filter in 16-sample registers; returns where the rest of the line starts.
__attribute__((target("avx2"))) unsigned filter_ver_21_avx2(unsigned short* out,
                                                            const unsigned short* const* l,
                                                            unsigned count) {
  const unsigned short *l0 = l[0], *l1 = l[1], *l2 = l[2], *l3 = l[3];
  unsigned i = 0;
  // Only full blocks of 16, with the averages nested exactly as in filter_ver_21, because each one
  // rounds and another order could change the last bit.
  for (; i + 16 <= count; i += 16) {
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l0 + i));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l1 + i));
    const __m256i x2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l2 + i));
    const __m256i x3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l3 + i));
    const __m256i b = _mm256_avg_epu16(x1, x2);
    const __m256i r = _mm256_avg_epu16(b, _mm256_avg_epu16(b, _mm256_avg_epu16(x0, x3)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r);
  }
  _mm256_zeroupper();  // the 8-sample code that follows must not pay for dirty upper halves
  return i;
}

// The halving filter and the conversion to bytes in one pass, without the 16-bit result line (its
// stores cost a tenth of the whole halving); returns where the rest of the line starts.
__attribute__((target("avx2"))) unsigned filter_ver_21_bytes_avx2(unsigned char* out,
                                                                  const unsigned short* const* l,
                                                                  unsigned count) {
  const unsigned short *l0 = l[0], *l1 = l[1], *l2 = l[2], *l3 = l[3];
  unsigned i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i r[2];
    for (unsigned h = 0; h < 2; ++h) {
      const unsigned j = i + 16 * h;
      const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l0 + j));
      const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l1 + j));
      const __m256i x2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l2 + j));
      const __m256i x3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l3 + j));
      const __m256i b = _mm256_avg_epu16(x1, x2);
      r[h] = _mm256_avg_epu16(b, _mm256_avg_epu16(b, _mm256_avg_epu16(x0, x3)));
    }
    // After the shift every value is at most 255, so the saturating pack changes none.
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_srli_epi16(r[0], 8), _mm256_srli_epi16(r[1], 8));
    // The pack leaves the 64-bit quarters as r[0] low, r[1] low, r[0] high, r[1] high; 0xD8 swaps
    // the middle two.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(bytes, 0xD8));
  }
  _mm256_zeroupper();
  return i;
}

// Each multiplier is twice a tap weight times 256, as the average before it halves: 38912 = 2 x 76
// x 256, then 42 and 10 likewise. They add up to 65536, so the sum cannot overflow. With 65280 in
// every line the parts are 38760, 21420 and 5100, again 65280.
template <class O>
void filter_ver_21l(unsigned short* out, const unsigned short* const* l, unsigned count) {
  for (unsigned i = 0; i < count; i += O::kLanes) {
    const auto centre = O::MulHi(O::Avg(O::Load(l[2] + i), O::Load(l[3] + i)), 38912);
    const auto middle = O::MulHi(O::Avg(O::Load(l[1] + i), O::Load(l[4] + i)), 21504);
    const auto outer = O::MulHi(O::Avg(O::Load(l[0] + i), O::Load(l[5] + i)), 5120);
    O::Store(out + i, O::Add(O::Add(centre, middle), outer));
  }
}

// Weights 10, 86, 118, 42 out of 256 for s[0] to s[3]. The multipliers are doubled because the
// final average halves them, and paired so that each pair adds up to 65536: 5120 + 60416 and 44032
// + 21504. Neither addition can therefore wrap.
template <class O>
void filter_ver_32(unsigned short* out, const unsigned short* const* s, unsigned count) {
  for (unsigned i = 0; i < count; i += O::kLanes) {
    const auto even = O::Add(O::MulHi(O::Load(s[0] + i), 5120), O::MulHi(O::Load(s[2] + i), 60416));
    const auto odd = O::Add(O::MulHi(O::Load(s[1] + i), 44032), O::MulHi(O::Load(s[3] + i), 21504));
    O::Store(out + i, O::Avg(even, odd));
  }
}

// Weights 6, 50, 98, 78, 24 out of 256. A multiplier is the weight times 256, doubled for every
// average it passes through: s[0] passes two, so 6 x 256 x 4 = 6144, and s[2] one, so 98 x 256 x 2
// = 50176.
template <class O>
void filter_ver_32l(unsigned short* out, const unsigned short* const* s, unsigned count) {
  for (unsigned i = 0; i < count; i += O::kLanes) {
    const auto centre =
        O::Avg(O::MulHi(O::Load(s[2] + i), 50176), O::MulHi(O::Load(s[3] + i), 39936));
    const auto side = O::Avg(O::MulHi(O::Load(s[0] + i), 6144), O::MulHi(O::Load(s[1] + i), 51200));
    O::Store(out + i, O::Add(centre, O::Avg(O::MulHi(O::Load(s[4] + i), 12288), side)));
  }
}

// Four averages with c give it 1/2 + 1/4 + 1/8 + 1/16 = 15/16, which makes 120 out of 256 for each
// inner line and leaves 8 for each outer one.
template <class O>
void filter_ver_43_centre(unsigned short* out, const unsigned short* const* l, unsigned count) {
  for (unsigned i = 0; i < count; i += O::kLanes) {
    const auto c = O::Avg(O::Load(l[1] + i), O::Load(l[2] + i));
    const auto r =
        O::Avg(c, O::Avg(c, O::Avg(c, O::Avg(c, O::Avg(O::Load(l[0] + i), O::Load(l[3] + i))))));
    O::Store(out + i, r);
  }
}

// Weights 32, 152, 72 out of 256 for x, y, z. For y: 1/2 + 1/16 + 1/32 = 19/32, which is 152/256.
// The caller swaps x and z for the mirrored phase.
template <class O>
void filter_ver_43_side(unsigned short* out, const unsigned short* x, const unsigned short* y,
                        const unsigned short* z, unsigned count) {
  for (unsigned i = 0; i < count; i += O::kLanes) {
    const auto yy = O::Load(y + i), zz = O::Load(z + i);
    O::Store(out + i, O::Avg(yy, O::Avg(zz, O::Avg(O::Load(x + i), O::Avg(yy, O::Avg(yy, zz))))));
  }
}

// The averages work out to 4, 52, 108, 76, 16 out of 256 for s[0] to s[4]. For instance s2 gets 76
// through the three uses of t and 32 from its average with s1.
template <class O>
void filter_ver_43l(unsigned short* out, const unsigned short* const* s, unsigned count) {
  for (unsigned i = 0; i < count; i += O::kLanes) {
    const auto s0 = O::Load(s[0] + i), s1 = O::Load(s[1] + i), s2 = O::Load(s[2] + i);
    const auto s3 = O::Load(s[3] + i), s4 = O::Load(s[4] + i);
    const auto t = O::Avg(s2, s3);
    O::Store(out + i,
             O::Avg(t, O::Avg(O::Avg(s1, s2),
                              O::Avg(O::Avg(s1, s4), O::Avg(t, O::Avg(t, O::Avg(s0, s1)))))));
  }
}

// Weights 64, 128, 64 out of 256, built from averages alone.
template <class O>
void filter_ver_11l(unsigned short* out, const unsigned short* const* l, unsigned count) {
  for (unsigned i = 0; i < count; i += O::kLanes)
    O::Store(out + i, O::Avg(O::Load(l[1] + i), O::Avg(O::Load(l[0] + i), O::Load(l[2] + i))));
}

// Lines in the order the phase asks for: as they are, or the newest first.
template <unsigned N>
struct Ordered {
  // Holds copied pointers, not samples. The temporaries made in filter_vertical_with live until
  // the filter call they are passed to returns, so `s` stays valid for all of it.
  const unsigned short* s[N];
  Ordered(const unsigned short* const* l, bool reversed) {
    for (unsigned i = 0; i < N; ++i) s[i] = reversed ? l[N - 1 - i] : l[i];
  }
};

// Picks the filter and, from the phase, the line order. `l` must hold as many lines as the filter
// reads: six for eV21l, five for eV32l and eV43l, four for eV21, eV32 and eV43, three for eV11l.
template <class O>
void filter_vertical_with(VerticalFilter filter, unsigned short* out,
                          const unsigned short* const* l, unsigned count, int phase) {
  switch (filter) {
    case eV21:
      // Only the vector instantiation may take the AVX2 route, which keeps the reference purely
      // scalar. The AVX2 function runs first, as an argument, and its return value is where the
      // 8-sample loop continues.
      if constexpr (std::is_same_v<O, Sse2Lanes>) {
        if (image_simd::UseAvx2())
          return filter_ver_21<O>(out, l, count, filter_ver_21_avx2(out, l, count));
      }
      return filter_ver_21<O>(out, l, count);
    case eV21l:
      return filter_ver_21l<O>(out, l, count);
    case eV32:
      return filter_ver_32<O>(out, Ordered<4>(l, phase > 0).s, count);
    case eV32l:
      return filter_ver_32l<O>(out, Ordered<5>(l, phase > 0).s, count);
    case eV43:
      // Phase 0 is the symmetric position with four taps; phases 1 and 2 are mirror images with
      // three taps, hence the swapped lines.
      if (phase <= 0) return filter_ver_43_centre<O>(out, l, count);
      if (phase == 1) return filter_ver_43_side<O>(out, l[0], l[1], l[2], count);
      return filter_ver_43_side<O>(out, l[2], l[1], l[0], count);
    case eV43l:
      // Phase 2 is the symmetric position here, and its weights 32, 96, 96, 32 are those of the
      // halving filter. Phases 0 and 1 share one kernel, read in opposite directions.
      if (phase == 2) return filter_ver_21<O>(out, l, count);
      return filter_ver_43l<O>(out, Ordered<5>(l, phase != 0).s, count);
    case eV11l:
      return filter_ver_11l<O>(out, l, count);
  }
}

}  // namespace

void scale_horizontal_reference(HorizontalForm form, unsigned short* out, const unsigned* source,
                                unsigned source_width, unsigned first, unsigned last) {
  horizontal_range(form, out, source, source_width, first, last);
}

void scale_horizontal_reference(HorizontalForm form, unsigned short* out,
                                const unsigned char* source, unsigned source_width, unsigned first,
                                unsigned last) {
  horizontal_range(form, out, source, source_width, first, last);
}

void filter_vertical_reference(VerticalFilter filter, unsigned short* out,
                               const unsigned short* const* lines, unsigned count, int phase) {
  filter_vertical_with<ScalarLanes>(filter, out, lines, count, phase);
}

void filter_vertical(VerticalFilter filter, unsigned short* out, const unsigned short* const* lines,
                     unsigned count, int phase) {
  filter_vertical_with<Sse2Lanes>(filter, out, lines, count, phase);
}

// Takes the high byte without rounding: 65280 gives 255, but 511 gives 1.
void convert_16_8_reference(unsigned char* out, const unsigned short* in, unsigned count) {
  for (unsigned i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(in[i] >> 8);
}

namespace {

__attribute__((target("avx2"))) unsigned convert_16_8_avx2(unsigned char* out,
                                                           const unsigned short* in,
                                                           unsigned count) {
  unsigned i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i a =
        _mm256_srli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), 8);
    const __m256i b =
        _mm256_srli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 16)), 8);
    // The pack works per 128-bit half; the permute puts the halves back in line order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
  }
  _mm256_zeroupper();
  return i;
}

}  // namespace

// Block sizes shrink towards the end, so that, unlike the vertical filters, no byte past count is
// read as a sample or written. With AVX2 a count of 59 is done as 32 + 16 + 8 + 3 single samples.
void convert_16_8(unsigned char* out, const unsigned short* in, unsigned count) {
  unsigned i = image_simd::UseAvx2() ? convert_16_8_avx2(out, in, count) : 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), 8);
    const __m128i b =
        _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8)), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
  if (i + 8 <= count) {
    const __m128i a = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), 8);
    // Stores just the low eight bytes; the upper half of the pack is a duplicate.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, a));
    i += 8;
  }
  for (; i < count; ++i) out[i] = static_cast<unsigned char>(in[i] >> 8);
}

}  // namespace scale_fixed_ratio

using namespace scale_fixed_ratio;

template <HorizontalForm F, class Pixel>
void ImageScalerHorizontalStage<F, Pixel>::ProcessTail(unsigned short* intermediate,
                                                       const Pixel* source, unsigned first) const {
  // The packed 64-bit loop replaces the general one for this form only. An empty source line falls
  // through to horizontal_range, which writes zeros instead of reading pixels.
  if constexpr (F == eH21 && sizeof(Pixel) == 4) {
    if (GetSourceImageWidth() > 0) {
      h21_range_32(intermediate, source, GetSourceImageWidth(), first, GetDestinationImageWidth());
      return;
    }
  }
  horizontal_range(F, intermediate, source, GetSourceImageWidth(), first,
                   GetDestinationImageWidth());
}

template <HorizontalForm F, class Pixel>
void ImageScalerHorizontalStage<F, Pixel>::ScaleHorizontal(unsigned short* intermediate,
                                                           const void* line) {
  const Pixel* source = static_cast<const Pixel*>(line);
  const unsigned source_width = GetSourceImageWidth();
  const unsigned dest_width = GetDestinationImageWidth();
  // For every form but eH21 this stays 0, and ProcessTail computes the whole line.
  unsigned next = 0;
  if constexpr (F == eH21) {
    // Pixel 0 has its own kernel; the vector bulk starts at pixel 1, where every tap is inside, and
    // stops where a tap would pass the right end or a store would pass the destination width.
    if (dest_width > 0 && source_width > 0) {
      if constexpr (sizeof(Pixel) == 4)
        h21_range_32(intermediate, source, source_width, 0, 1);
      else
        horizontal_range(F, intermediate, source, source_width, 0, 1);
      next = 1;
      if constexpr (sizeof(Pixel) == 4) {
        // Each bulk resumes where the one before stopped. With 10 destination and 20 source
        // pixels, AVX2 does pixels 1 to 8, SSE2 finds no room for a pair at 9, and ProcessTail
        // computes pixel 9, whose last tap at 20 is clamped to 19.
        if (image_simd::UseAvx2())
          next = h21_bulk_32_avx2(intermediate, source, source_width, dest_width, next);
        next = h21_bulk_32_sse2(intermediate, source, source_width, dest_width, next);
      } else {
        if (image_simd::UseAvx2())
          next = h21_bulk_8_avx2(intermediate, source, source_width, dest_width, next);
        next = h21_bulk_8_sse2(intermediate, source, source_width, dest_width, next);
      }
    }
  }
  ProcessTail(intermediate, source, next);
}

template <class Stage, VerticalFilter V, unsigned OutputBits>
void ImageScalerMember<Stage, V, OutputBits>::ScaleVertical(void* destination) {
  const unsigned n = this->GetRingLines();
  // Room for the six lines of the widest vertical filter; GetRingLines must not return more.
  const unsigned short* lines[6];
  for (unsigned i = 0; i < n; ++i) lines[i] = this->GetRingLine(i);
  // Counts 16-bit samples rather than pixels: eight bytes per pixel make four samples, one per
  // channel, which the filters treat alike.
  const unsigned count = this->GetDestinationImageWidth() * (this->GetSampleBytes() / 2);
  const int phase = this->GetDestinationLinePosition();
  if constexpr (OutputBits == 16) {
    filter_vertical(V, static_cast<unsigned short*>(destination), lines, count, phase);
  } else {
    // The line after the n input lines serves as scratch for the 16-bit result, so the ring must
    // provide n + 1 lines.
    unsigned short* result = this->GetRingLine(n);
    if constexpr (V == eV21) {
      if (image_simd::UseAvx2()) {
        unsigned char* bytes = static_cast<unsigned char*>(destination);
        // The first `done` samples go straight to bytes and never reach `result`. The filter for
        // the rest writes at the same offset, so only result[done] onwards is valid for the
        // conversion.
        const unsigned done = filter_ver_21_bytes_avx2(bytes, lines, count);
        filter_ver_21<Sse2Lanes>(result, lines, count, done);
        convert_16_8(bytes + done, result + done, count - done);
        return;
      }
    }
    filter_vertical(V, result, lines, count, phase);
    convert_16_8(static_cast<unsigned char*>(destination), result, count);
  }
}

// The member templates are defined in this source file, so each form and pixel type used elsewhere
// has to be instantiated here; a missing pair shows up as a link error.
template class ImageScalerHorizontalStage<eH21, unsigned>;
template class ImageScalerHorizontalStage<eH21l, unsigned>;
template class ImageScalerHorizontalStage<eH32, unsigned>;
template class ImageScalerHorizontalStage<eH32l, unsigned>;
template class ImageScalerHorizontalStage<eH43, unsigned>;
template class ImageScalerHorizontalStage<eH43l, unsigned>;
template class ImageScalerHorizontalStage<eH11l, unsigned>;
template class ImageScalerHorizontalStage<eH21, unsigned char>;
template class ImageScalerHorizontalStage<eH21l, unsigned char>;
template class ImageScalerHorizontalStage<eH32, unsigned char>;
template class ImageScalerHorizontalStage<eH32l, unsigned char>;
template class ImageScalerHorizontalStage<eH43, unsigned char>;
template class ImageScalerHorizontalStage<eH43l, unsigned char>;
template class ImageScalerHorizontalStage<eH11l, unsigned char>;

// Stages with 32-bit pixels are paired with 32-bit output, those with 8-bit samples with both
// 16-bit and 8-bit output. The filter must match its stage, since the ring has to hold the number
// of lines that filter reads.
template class ImageScalerMember<ImageScaler_H21_32_64, eV21, 32>;
template class ImageScalerMember<ImageScaler_H21_8_16, eV21, 16>;
template class ImageScalerMember<ImageScaler_H21_8_16, eV21, 8>;
template class ImageScalerMember<ImageScaler_H21l_32_64, eV21l, 32>;
template class ImageScalerMember<ImageScaler_H21l_8_16, eV21l, 16>;
template class ImageScalerMember<ImageScaler_H21l_8_16, eV21l, 8>;
template class ImageScalerMember<ImageScaler_H32_32_64, eV32, 32>;
template class ImageScalerMember<ImageScaler_H32_8_16, eV32, 16>;
template class ImageScalerMember<ImageScaler_H32_8_16, eV32, 8>;
template class ImageScalerMember<ImageScaler_H32l_32_64, eV32l, 32>;
template class ImageScalerMember<ImageScaler_H32l_8_16, eV32l, 16>;
template class ImageScalerMember<ImageScaler_H32l_8_16, eV32l, 8>;
template class ImageScalerMember<ImageScaler_H43_32_64, eV43, 32>;
template class ImageScalerMember<ImageScaler_H43_8_16, eV43, 16>;
template class ImageScalerMember<ImageScaler_H43_8_16, eV43, 8>;
template class ImageScalerMember<ImageScaler_H43l_32_64, eV43l, 32>;
template class ImageScalerMember<ImageScaler_H43l_8_16, eV43l, 16>;
template class ImageScalerMember<ImageScaler_H43l_8_16, eV43l, 8>;
template class ImageScalerMember<ImageScaler_H11l_32_64, eV11l, 32>;
template class ImageScalerMember<ImageScaler_H11l_8_16, eV11l, 16>;
template class ImageScalerMember<ImageScaler_H11l_8_16, eV11l, 8>;
