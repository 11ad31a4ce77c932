/*
 * Turns 32-bit pixels into 8-bit luminance, averages it, and streams maps through a scaler. A line
 * is converted in up to three stages that hand on one running index: 32 pixels at a time with
 * AVX2, then 16 and 8 with SSE2, then single pixels with a different rounding. The frame
 * conversion reuses each finished luminance line for the byte sum and the noise estimators.
 * Scaling is a separate path that feeds source lines in and drains whatever output lines are
 * ready.
 */
#include "image/FrameLuminance.h"

#include <immintrin.h>

#include <cstring>
#include <vector>

#include "core/Logging.h"
#include "image/ImageSimd.h"
#include "image/NoiseEstimator.h"

namespace {

// The weights add up to 2048, so white gives (2048 * 255 + 1024) >> 11 = 255 and the result fits a
// byte without clamping.
inline unsigned char lum_single(unsigned p) {
  const unsigned r = (p >> 16) & 255u, g = (p >> 8) & 255u, b = p & 255u;
  return static_cast<unsigned char>((613u * r + 1201u * g + 234u * b + 1024u) >> 11);
}

// Scalar equivalent of one SIMD lane, so the three truncations must stay separate. White gives
// 9769 + 19140 + 3729 = 32638, and (32638 + 64) >> 7 = 255. The largest product, 38432 * 128 *
// 255, still fits 32 unsigned bits.
inline unsigned char lum_group(unsigned p) {
  const unsigned r = (p >> 16) & 255u, g = (p >> 8) & 255u, b = p & 255u;
  const unsigned sum =
      ((19616u * 128u * r) >> 16) + ((38432u * 128u * g) >> 16) + ((7488u * 128u * b) >> 16);
  const unsigned l = (sum + 64u) >> 7;
  return static_cast<unsigned char>(l > 255u ? 255u : l);
}

// Eight pixels: each channel moved to bits 7..14 of a 16-bit lane, so that the high half of the
// product with the weight x 128 is the truncated channel term.
inline __m128i lum8_sse2(const unsigned* rgb) {
  const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb));
  const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 4));
  // Masked values reach at most 0x7F80 = 32640, below the signed 16-bit limit, so the saturating
  // packs that follow leave them unchanged.
  const __m128i mask = _mm_set1_epi32(0x7F80);
  const __m128i b = _mm_packs_epi32(_mm_and_si128(_mm_slli_epi32(x0, 7), mask),
                                    _mm_and_si128(_mm_slli_epi32(x1, 7), mask));
  const __m128i g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(x0, 1), mask),
                                    _mm_and_si128(_mm_srli_epi32(x1, 1), mask));
  const __m128i r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(x0, 9), mask),
                                    _mm_and_si128(_mm_srli_epi32(x1, 9), mask));
  // The multiplication has to be the unsigned one: 38432 does not fit a signed short, and the cast
  // merely keeps its bit pattern. The sum peaks at 32638, so the 16-bit additions cannot wrap.
  const __m128i sum =
      _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epu16(b, _mm_set1_epi16(7488)),
                                  _mm_mulhi_epu16(g, _mm_set1_epi16(static_cast<short>(38432)))),
                    _mm_mulhi_epu16(r, _mm_set1_epi16(19616)));
  return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(64)), 7);  // at most 255
}

// Continues at pixel i and returns the first pixel not converted. When i and groups_end are
// multiples of 8, as the caller ensures, that is groups_end itself. The 8-pixel step stores only
// the low 8 bytes, so nothing is written beyond the group.
unsigned long lum_groups_sse2(unsigned char* lum, const unsigned* rgb, unsigned long groups_end,
                              unsigned long i) {
  for (; i + 16 <= groups_end; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lum + i),
                     _mm_packus_epi16(lum8_sse2(rgb + i), lum8_sse2(rgb + i + 8)));
  for (; i + 8 <= groups_end; i += 8) {
    const __m128i l = lum8_sse2(rgb + i);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lum + i), _mm_packus_epi16(l, l));
  }
  return i;
}

// Sixteen pixels: byte shuffles put each channel in the high byte of a 16-bit lane (channel x 256),
// and the weights are halved to match, since each weight x 128 is even. Lane order of the result:
// pixels 0-3, 8-11 | 4-7, 12-15.
__attribute__((target("avx2"))) inline __m256i lum16_avx2(const unsigned* rgb) {
  const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgb));
  const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgb + 8));
  // An index with its top bit set yields a zero byte, which becomes the low half of each 16-bit
  // lane. Blue fills the lower 8 bytes of each 128-bit half and green the upper 8, ready for the
  // 64-bit unpacks.
  const __m256i take_bg =
      _mm256_setr_epi8(-128, 0, -128, 4, -128, 8, -128, 12, -128, 1, -128, 5, -128, 9, -128, 13,
                       -128, 0, -128, 4, -128, 8, -128, 12, -128, 1, -128, 5, -128, 9, -128, 13);
  const __m256i take_r = _mm256_setr_epi8(-128, 2, -128, 6, -128, 10, -128, 14, -128, -128, -128,
                                          -128, -128, -128, -128, -128, -128, 2, -128, 6, -128, 10,
                                          -128, 14, -128, -128, -128, -128, -128, -128, -128, -128);
  const __m256i bg0 = _mm256_shuffle_epi8(x0, take_bg), bg1 = _mm256_shuffle_epi8(x1, take_bg);
  const __m256i b = _mm256_unpacklo_epi64(bg0, bg1);
  const __m256i g = _mm256_unpackhi_epi64(bg0, bg1);
  const __m256i r =
      _mm256_unpacklo_epi64(_mm256_shuffle_epi8(x0, take_r), _mm256_shuffle_epi8(x1, take_r));
  const __m256i sum =
      _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(b, _mm256_set1_epi16(3744)),
                                        _mm256_mulhi_epu16(g, _mm256_set1_epi16(19216))),
                       _mm256_mulhi_epu16(r, _mm256_set1_epi16(9808)));
  return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(64)), 7);
}

__attribute__((target("avx2"))) unsigned long lum_groups_avx2(unsigned char* lum,
                                                              const unsigned* rgb,
                                                              unsigned long groups_end) {
  // Packing works within 128-bit halves and leaves the four-pixel blocks starting at 0, 8, 16, 24
  // | 4, 12, 20, 28. Taking the 32-bit elements in this order restores 0, 4, 8, 12 and so on.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  unsigned long i = 0;
  for (; i + 32 <= groups_end; i += 32) {
    const __m256i packed = _mm256_packus_epi16(lum16_avx2(rgb + i), lum16_avx2(rgb + i + 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lum + i),
                        _mm256_permutevar8x32_epi32(packed, order));
  }
  _mm256_zeroupper();  // the 8-pixel code that follows must not pay for dirty upper halves
  return i;
}

}  // namespace

void cv_rgb32_lum_reference(unsigned char* lum, const unsigned* rgb, unsigned long count) {
  // With 21 pixels, the first 16 use the group formula and the last 5 the single one.
  const unsigned long groups_end = count & ~7ul;
  for (unsigned long i = 0; i < groups_end; ++i) lum[i] = lum_group(rgb[i]);
  for (unsigned long i = groups_end; i < count; ++i) lum[i] = lum_single(rgb[i]);
}

void cv_rgb32_lum(unsigned char* lum, const unsigned* rgb, unsigned long count) {
  // The boundary depends on count alone, not on the instruction set, so a pixel gets the same
  // formula with or without AVX2. The AVX2 routine may run only after the check below, as it is
  // compiled for that target regardless of the processor.
  const unsigned long groups_end = count & ~7ul;
  unsigned long i = image_simd::UseAvx2() ? lum_groups_avx2(lum, rgb, groups_end) : 0;
  i = lum_groups_sse2(lum, rgb, groups_end, i);
  for (; i < count; ++i) lum[i] = lum_single(rgb[i]);
}

long sum_bytes(const unsigned char* bytes, unsigned long count) {
  unsigned long i = 0;
  // Two 64-bit totals: the absolute difference from zero sums each half of 16 bytes, adding at
  // most 8 * 255 = 2040 per step to either total.
  __m128i total = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16)
    total = _mm_add_epi64(total,
                          _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)),
                                       _mm_setzero_si128()));
  long sum = _mm_cvtsi128_si64(total) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total));
  for (; i < count; ++i) sum += bytes[i];
  return sum;
}

double extract_lum(const ArrayMap<unsigned char>& lum, const ArrayMap<const unsigned>& rgb,
                   NoiseEstimator* even, NoiseEstimator* odd) {
  const unsigned width = lum.GetWidth() < rgb.GetWidth() ? lum.GetWidth() : rgb.GetWidth();
  const unsigned height = lum.GetHeight() < rgb.GetHeight() ? lum.GetHeight() : rgb.GetHeight();
  // Also keeps the mean below from dividing by zero.
  if (width == 0 || height == 0) return 0.0;
  long total = 0;
  for (unsigned y = 0; y < height; ++y) {
    unsigned char* line = lum.GetLine(static_cast<int>(y));
    cv_rgb32_lum(line, rgb.GetLine(static_cast<int>(y)), width);
    // Reads the line just converted, so it must follow the conversion. Only the common width
    // counts, and elements of a wider luminance map stay untouched.
    total += sum_bytes(line, width);
    NoiseEstimator* estimator = (y & 1) == 0 ? even : odd;
    if (estimator != nullptr) estimator->AddLine(line, width);
  }
  return static_cast<double>(total) / (static_cast<double>(width) * height);
}

template <class T>
void scale_map(const ArrayMap<T>& destination, const ArrayMap<const T>& source,
               ImageScaler& scaler) {
  // Checked before anything else, because the scaler writes its own element size into memory laid
  // out for T.
  if (scaler.GetDestinationElementBytes() != sizeof(T)) {
    logging::Message(logging::Warning,
                     "scale_map: scaler writes %u-byte elements into a map of %u-byte elements",
                     scaler.GetDestinationElementBytes(), static_cast<unsigned>(sizeof(T)));
    return;
  }
  // A frame of another size than the one the scaler was set up for must not be read past its lines.
  if (scaler.GetSourceImageWidth() != source.GetWidth() ||
      scaler.GetSourceImageHeight() != source.GetHeight())
    scaler.SetSourceImageSize(source.GetWidth(), source.GetHeight());
  const unsigned lines = destination.GetHeight();
  if (lines == 0) return;
  // Queried only once the source size is settled, since it decides whether the spare line is
  // needed and how long it is.
  const unsigned line_width = scaler.GetDestinationImageWidth();
  std::vector<T> narrow;  // a destination narrower than the scaler's lines takes them cut
  if (destination.GetWidth() < line_width) narrow.resize(line_width);

  scaler.Reset();
  unsigned put = 0, written = 0;
  // Each round puts one source line and takes out what became available, possibly nothing. After
  // the last source line, null is put instead until the destination is full.
  while (written < lines) {
    scaler.PutSourceImageLine(put < source.GetHeight() ? source.GetLine(static_cast<int>(put))
                                                       : nullptr);
    ++put;
    unsigned available = scaler.GetAvailableLines();
    // One put may release more lines than remain: with 3 available and 2 left, only 2 are fetched.
    if (available > lines - written) available = lines - written;
    for (unsigned i = 0; i < available; ++i, ++written) {
      T* line = destination.GetLine(static_cast<int>(written));
      if (narrow.empty()) {
        scaler.GetDestinationImageLine(line);
      } else {
        scaler.GetDestinationImageLine(narrow.data());
        std::memcpy(line, narrow.data(), destination.GetWidth() * sizeof(T));
      }
    }
  }
}

// The template body is visible only here, so these two element types are instantiated for callers
// that see just the extern declarations. Another type needs its own line here.
template void scale_map<unsigned>(const ArrayMap<unsigned>&, const ArrayMap<const unsigned>&,
                                  ImageScaler&);
template void scale_map<unsigned char>(const ArrayMap<unsigned char>&,
                                       const ArrayMap<const unsigned char>&, ImageScaler&);
