/*
 * Finds where a small block of one four-channel image lies in another, to a fraction of a pixel,
 * and supplies the halving and interpolation filters around that task. HBlockMatch interpolates
 * the reference block, compares it with whole-pixel shifts inside a search window, then hands the
 * position to GradRefine. GradRefine repeatedly resamples both images with their derivatives and
 * solves a 2 x 2 least-squares system for the remaining shift. Interpolation is separable: source
 * rows are filtered horizontally into a ring of 16-bit lines, and a vertical filter combines the
 * ring. Scales are fixed between the two passes, so taps and shifts must change together.
 */
#include "feature/BlockMatching.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Starting cost that a candidate must beat; HBlockMatch returns it when neither a search nor a
// refinement is asked for.
constexpr long kNoSearch = 2147483647;
// Positions beyond this many pixels cannot be an image's: refused before they reach integer
// arithmetic.
constexpr double kFar = 1e9;

// A buffer of n elements: on the stack up to N (the correlator's block and search sizes), on the
// heap beyond.
template <class T, size_t N>
class Scratch {
 public:
  // The contents start uninitialised in both cases, so callers must write an element before
  // reading it. m_data may point into the object itself, which is why copying is deleted.
  explicit Scratch(size_t n) : m_data(m_fixed) {
    if (n > N) {
      m_heap.reset(new T[n]);
      m_data = m_heap.get();
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  T* get() const { return m_data; }

 private:
  T m_fixed[N];
  std::unique_ptr<T[]> m_heap;
  T* m_data;
};

bool usable(double v) { return std::isfinite(v) && std::fabs(v) < kFar; }

// Within kFar and finite (NaN becomes 0), so that truncation stays defined.
double tame(double v) { return std::isfinite(v) ? std::clamp(v, -kFar, kFar) : 0.0; }

// Needs n >= 1: with n = 0 a non-negative i would give -1.
long clamp_index(long i, long n) { return i < 0 ? 0 : i >= n ? n - 1 : i; }

// Values beyond 16 bits (only from taps far outside the kernels used here) saturate.
int16_t saturate16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// Per-byte mean rounded up, four bytes at once.
unsigned int avg4(unsigned int a, unsigned int b) {
  // Uses a + b = 2 (a | b) - (a ^ b). The mask drops the low bit of each byte so that the shift
  // cannot push it into the byte below. Bytes 3 and 4 give 7 - (6 >> 1) = 4.
  return (a | b) - (((a ^ b) & 0xFEFEFEFEu) >> 1);
}

// The two-level capping of the taps at offsets 0 (index c) and +1 (index c + 1).
void cap_taps(double* v, int c) {
  // A tap must fit a signed 16-bit value, yet a filter centred on a pixel can need 32768. Half of
  // the excess goes to either neighbour, so the sum is kept: 32768 becomes 32767 and both
  // neighbours gain 0.5.
  if (v[c] > 32767.0) {
    const double half = 0.5 * (v[c] - 32767.0);
    v[c] = 32767.0;
    v[c - 1] += half;
    v[c + 1] += half;
  }
  // This second step can lift v[c] above the limit again; clipd2i then cuts it when the taps are
  // rounded.
  if (v[c + 1] > 32767.0) {
    const double half = 0.5 * (v[c + 1] - 32767.0);
    v[c + 1] = 32767.0;
    v[c] += half;
    v[c + 2] += half;
  }
}

#if defined(__SSE2__)
// Output pixels 0 .. n - 1 (pairs) of the 8-tap horizontal filter whose taps start at p (4 bytes
// a pixel): the same 32-bit sums as the scalar loop, two taps per multiply-add. Returns the
// number of pixels done.
long filter_hor8_sse2(int16_t* dst, const unsigned char* p, const int16_t* t, long n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i taps[4];
  // Packs two taps in one 32-bit lane, the even one in the low half. The uint16_t cast keeps the
  // sign bits of a negative even tap out of the odd tap's half.
  for (int k = 0; k < 4; ++k)
    taps[k] = _mm_set1_epi32(static_cast<int>(static_cast<uint16_t>(t[2 * k])) |
                             (static_cast<int>(t[2 * k + 1]) << 16));
  // Sums of one output pixel: pixels k and k + 1 interleaved by channel, times taps k, k + 1.
  auto pixel = [&](const unsigned char* q) {
    // The two loads cover eight whole pixels, q to q + 31, so the caller must guarantee that those
    // bytes lie in the row even where the taps are zero.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
    // Shifting by one pixel lines pixel k + 1 up under pixel k, so the byte unpack puts equal
    // channels side by side, ready for one multiply-add per channel.
    const __m128i a1 = _mm_srli_si128(a, 4), b1 = _mm_srli_si128(b, 4);
    __m128i s = _mm_madd_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi8(a, a1), zero), taps[0]);
    s = _mm_add_epi32(s,
                      _mm_madd_epi16(_mm_unpacklo_epi8(_mm_unpackhi_epi8(a, a1), zero), taps[1]));
    s = _mm_add_epi32(s,
                      _mm_madd_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi8(b, b1), zero), taps[2]));
    s = _mm_add_epi32(s,
                      _mm_madd_epi16(_mm_unpacklo_epi8(_mm_unpackhi_epi8(b, b1), zero), taps[3]));
    return _mm_srai_epi32(s, 9);
  };
  long i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128i lo = pixel(p + 4 * i), hi = pixel(p + 4 * i + 4);
    // The signed pack saturates to 16 bits exactly as saturate16 does in the scalar loop. An odd
    // last pixel is left to that loop.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_packs_epi32(lo, hi));
  }
  return i;
}

// Values 0 .. 4 width - 1 (groups of eight) of the 8-tap vertical filter in 32 bits; the caller
// makes sure no sum can leave them. Returns the number of values done.
long filter_ver8_sse2(int16_t* dst, const int16_t* const lines[8], const int16_t* t, long values) {
  __m128i taps[4];
  for (int k = 0; k < 4; ++k)
    taps[k] = _mm_set1_epi32(static_cast<int>(static_cast<uint16_t>(t[2 * k])) |
                             (static_cast<int>(t[2 * k + 1]) << 16));
  const __m128i six = _mm_set1_epi32(6);
  long i = 0;
  for (; i + 8 <= values; i += 8) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
      const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[2 * k] + i));
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[2 * k + 1] + i));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(u, v), taps[k]));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(u, v), taps[k]));
    }
    // The 6 is added before the saturating pack, in the same order as the scalar form, so both
    // give equal results at the limits.
    lo = _mm_add_epi32(_mm_srai_epi32(lo, 16), six);
    hi = _mm_add_epi32(_mm_srai_epi32(hi, 16), six);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(lo, hi));
  }
  return i;
}
#endif

// Horizontal filter with `Taps` taps starting at column offset `Lo`: the shared body of the 6- and
// 8-tap forms.
template <int Taps, int Lo>
void filter_hor(int16_t* dst, const unsigned char* src, long width, long first, const int16_t* t,
                long n) {
  // An empty row has no edge pixel to repeat, so the output is zero.
  if (width < 1) {
    std::memset(dst, 0, static_cast<size_t>(n) * 4 * sizeof(int16_t));
    return;
  }
  // True when the first output's leftmost tap and the last output's rightmost tap both lie inside
  // the row; then no column needs clamping.
  if (first + Lo >= 0 && first + n - 1 + Lo + Taps - 1 < width) {
    long i = 0;
#if defined(__SSE2__)
    if constexpr (Taps == 8) {
      i = filter_hor8_sse2(dst, src + 4 * (first + Lo), t, n);
    } else {
      // Two zero taps more: the vector form reads two pixels beyond the last tap.
      const int16_t t8[8] = {t[0], t[1], t[2], t[3], t[4], t[5], 0, 0};
      // The count is cut so that the eight-pixel read ends at the row's last pixel. With width 20,
      // start column 5 and n = 10, the count is 8: output 7 reads columns 12 to 19, and the scalar
      // loop does the last two.
      i = filter_hor8_sse2(dst, src + 4 * (first + Lo), t8,
                           std::clamp(width - (first + Lo) - 7, 0L, n));
    }
#endif
    for (; i < n; ++i) {
      const unsigned char* p = src + 4 * (first + i + Lo);
      int s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      for (int k = 0; k < Taps; ++k) {
        const int tk = t[k];
        s0 += tk * p[4 * k];
        s1 += tk * p[4 * k + 1];
        s2 += tk * p[4 * k + 2];
        s3 += tk * p[4 * k + 3];
      }
      // Interpolation taps sum to about 32768, so the shift by 9 leaves samples scaled by 64: a
      // flat 255 becomes about 16320, which leaves 16-bit headroom for overshoot.
      dst[4 * i] = saturate16(s0 >> 9);
      dst[4 * i + 1] = saturate16(s1 >> 9);
      dst[4 * i + 2] = saturate16(s2 >> 9);
      dst[4 * i + 3] = saturate16(s3 >> 9);
    }
    return;
  }
  // Near an edge: columns outside the row repeat its first or last pixel.
  for (long i = 0; i < n; ++i) {
    int s[4] = {0, 0, 0, 0};
    for (int k = 0; k < Taps; ++k) {
      const unsigned char* p = src + 4 * clamp_index(first + i + Lo + k, width);
      for (int c = 0; c < 4; ++c) s[c] += t[k] * p[c];
    }
    for (int c = 0; c < 4; ++c) dst[4 * i + c] = saturate16(s[c] >> 9);
  }
}

// Blocks of either filter: source rows iy + Lo + k (clamped), filtered horizontally into a ring of
// `Taps` lines; every further line gives one output row through `vertical`.
template <int Taps, int Lo, class Out, class Vertical>
void interpolate_block(Out* dst, long dst_stride, long bw, long bh, const unsigned int* src,
                       long src_stride, long width, long height, double x, double y,
                       const int16_t* th, const int16_t* tv, Vertical vertical) {
  // Truncation goes toward zero, so x = -0.25 gives column 0 and a fraction of -0.25. The callers
  // derive the taps from the same truncation; the two must agree or the block shifts by a pixel.
  const long ix = static_cast<long>(x), iy = static_cast<long>(y);
  Scratch<int16_t, Taps * 4 * 64> ring(static_cast<size_t>(Taps) * 4 * bw);
  const int16_t* lines[Taps];
  for (long k = 0; k < bh + Taps - 1; ++k) {
    const long row = clamp_index(iy + Lo + k, height);
    filter_hor<Taps, Lo>(ring.get() + (k % Taps) * 4 * bw,
                         reinterpret_cast<const unsigned char*>(src + row * src_stride), width, ix,
                         th, bw);
    if (k < Taps - 1) continue;
    const long r = k - (Taps - 1);
    for (int m = 0; m < Taps; ++m) lines[m] = ring.get() + ((r + m) % Taps) * 4 * bw;
    vertical(dst + r * dst_stride, lines, tv, bw);
  }
}

// The intensity and both derivative blocks at one place, as three InterpolateBlock_8_16 calls
// give them: the intensity and the y-derivative share the horizontal interpolation, and each
// direction's taps are made once.
void interpolate_three(int16_t* ib, int16_t* gxb, int16_t* gyb, long bw, long bh,
                       const unsigned int* src, long stride, long width, long height, double x,
                       double y, double b) {
  x = tame(x);
  y = tame(y);
  const long ix = static_cast<long>(x), iy = static_cast<long>(y);
  const double fx = x - static_cast<double>(ix), fy = y - static_cast<double>(iy);
  int16_t tpx[8], gfx[8], tpy[8], gfy[8];
  mktp8(tpx, fx, b);
  mkgf8(gfx, fx, b);
  mktp8(tpy, fy, b);
  mkgf8(gfy, fy, b);
  // Values per row, four channels a pixel. The three outputs are packed without gaps, which
  // average_s and sum_ge rely on.
  const long line = 4 * bw;
  Scratch<int16_t, 8 * 4 * 64> ring_i(static_cast<size_t>(8 * line)),
      ring_d(static_cast<size_t>(8 * line));
  const int16_t* lines_i[8];
  const int16_t* lines_d[8];
  for (long k = 0; k < bh + 7; ++k) {
    const unsigned char* row =
        reinterpret_cast<const unsigned char*>(src + clamp_index(iy - 3 + k, height) * stride);
    filter_hor<8, -3>(ring_i.get() + (k % 8) * line, row, width, ix, tpx, bw);
    filter_hor<8, -3>(ring_d.get() + (k % 8) * line, row, width, ix, gfx, bw);
    if (k < 7) continue;
    const long r = k - 7;
    for (int m = 0; m < 8; ++m) {
      lines_i[m] = ring_i.get() + ((r + m) % 8) * line;
      lines_d[m] = ring_d.get() + ((r + m) % 8) * line;
    }
    // ring_i holds interpolated rows and ring_d rows differentiated along x. The y-derivative
    // therefore comes from ring_i with derivative taps, the x-derivative from ring_d with
    // interpolation taps.
    filter_ver_line8_16(ib + r * line, lines_i, tpy, bw);
    filter_ver_line8_16(gyb + r * line, lines_i, gfy, bw);
    filter_ver_line8_16(gxb + r * line, lines_d, tpy, bw);
  }
}

}  // namespace

// ---- halving

void downsample2us4h(int16_t* dst, const unsigned char* src, long out_width) {
  if (out_width < 1) return;
  auto p = [src](long j, int c) { return static_cast<int>(src[4 * j + c]); };
  const long last = out_width - 1;
  for (int c = 0; c < 4; ++c) {
    // The end outputs average just their own two pixels, since the six-pixel kernel would reach
    // outside the row. The weights 16 + 16 add up to 32, like the kernel's 14 + 14 + 3 + 3 - 1 -
    // 1, so brightness is the same at the border.
    dst[c] = static_cast<int16_t>(16 * (p(0, c) + p(1, c)));
    dst[4 * last + c] = static_cast<int16_t>(16 * (p(2 * last, c) + p(2 * last + 1, c)));
  }
  // Under four outputs the kernel's reach needs the border rule inside too.
  const bool full = out_width >= 4;
  for (long j = 1; j < last; ++j)
    for (int c = 0; c < 4; ++c) {
      const int v = full ? 14 * (p(2 * j, c) + p(2 * j + 1, c)) +
                               3 * (p(2 * j - 1, c) + p(2 * j + 2, c)) - p(2 * j - 2, c) -
                               p(2 * j + 3, c)
                         : 16 * (p(2 * j, c) + p(2 * j + 1, c));
      dst[4 * j + c] = static_cast<int16_t>(v);
    }
}

void downsample2su4v(unsigned int* dst, const int16_t* const lines[6], long out_width) {
  for (long j = 0; j < out_width; ++j) {
    unsigned int pixel = 0;
    for (int c = 0; c < 4; ++c) {
      const long i = 4 * j + c;
      // Both passes have a gain of 32, hence the shift by 10, with 512 for rounding. A flat 100
      // arrives as 3200 and gives (102400 + 512) >> 10 = 100. The negative outer weights can
      // overshoot at sharp edges, so the result is clamped.
      const int v = (14 * (lines[2][i] + lines[3][i]) + 3 * (lines[1][i] + lines[4][i]) -
                     lines[0][i] - lines[5][i] + 512) >>
                    10;
      pixel |= static_cast<unsigned int>(std::clamp(v, 0, 255)) << (8 * c);
    }
    dst[j] = pixel;
  }
}

void DownsampleImage_2x2(unsigned int* dst, long dst_stride, const unsigned int* src,
                         long src_stride, long width, long height) {
  // Odd sizes drop their last column or row, and an image under two pixels either way leaves dst
  // untouched.
  if (width < 2 || height < 2) return;
  const long w = width / 2, h = height / 2;
  if (w == 1) {
    for (long i = 0; i < h; ++i) {
      const unsigned int* a = src + 2 * i * src_stride;
      const unsigned int* b = a + src_stride;
      // Both averaging levels round up, so the result may exceed the true mean: 0, 1, 0, 0 give 1
      // and 0, then 1.
      dst[i * dst_stride] = avg4(avg4(a[0], a[1]), avg4(b[0], b[1]));
    }
    return;
  }
  // Each source row is halved horizontally once, into a ring of six lines.
  Scratch<int16_t, 6 * 4 * 256> ring(static_cast<size_t>(6) * 4 * w);
  auto line = [&](long row) { return ring.get() + (row % 6) * 4 * w; };
  const long last_row = 2 * h - 1;
  long next = 0;
  const int16_t* lines[6];
  for (long i = 0; i < h; ++i) {
    // Output row i reads source rows 2i - 2 to 2i + 3, six in a row, so a ring of six holds them.
    // next carries over between output rows, which adds two new lines per step until the last
    // source row is reached.
    for (const long need = std::min(2 * i + 3, last_row); next <= need; ++next)
      downsample2us4h(line(next), reinterpret_cast<const unsigned char*>(src + next * src_stride),
                      w);
    // Clamping repeats the border rows: for i = 0 and h >= 2 the lines are rows 0, 0, 0, 1, 2, 3.
    for (int k = 0; k < 6; ++k) lines[k] = line(std::clamp(2 * i - 2 + k, 0L, last_row));
    downsample2su4v(dst + i * dst_stride, lines, w);
  }
}

// ---- kernels and taps

double si(double t) {
  // sin(t) / t would be 0 / 0 at zero; the series 1 - t^2 / 6 + t^4 / 120 takes over close to it.
  if (std::fabs(t) < 1e-4) {
    const double t2 = t * t;
    return 1.0 + t2 * (t2 / 120.0 - 1.0 / 6.0);
  }
  return std::sin(t) / t;
}

double diff_si(double t) {
  // Derivative of si. Near zero the numerator is a difference of almost equal numbers divided by a
  // tiny square, so the series -t / 3 + t^3 / 30 is used there.
  if (std::fabs(t) < 0.01) return t * (t * t / 30.0 - 1.0 / 3.0);
  return (t * std::cos(t) - std::sin(t)) / (t * t);
}

double tp6iant(double a, double b) {
  // The sign of b picks the kernel: positive gives a sinc of bandwidth b under a window that falls
  // to zero at |a| = 3, while zero or negative gives the Gaussian exp(b a^2), narrower as b gets
  // more negative.
  if (b > 0.0) return b * si(M_PI * b * a) * si(M_PI * a / 3.0);
  return std::exp(b * a * a);
}

double tp8iant(double a, double b) {
  if (b > 0.0) return b * si(M_PI * b * a) * si(M_PI * a / 4.0);
  return std::exp(b * a * a);
}

double gf8iant(double a, double b) {
  // Derivative of tp8iant with respect to a, by the product rule. It is odd in a, so callers must
  // pass a signed distance, unlike the even tp8iant.
  if (b > 0.0)
    return b * (M_PI * b * diff_si(M_PI * b * a) * si(M_PI * a / 4.0) +
                si(M_PI * b * a) * (M_PI / 4.0) * diff_si(M_PI * a / 4.0));
  return 2.0 * b * a * std::exp(b * a * a);
}

// Limits are tested before the cast, so infinities and huge values saturate and NaN gives 0.
long clipd2i(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 32767.0) return 32767;
  if (r <= -32768.0) return -32768;
  return static_cast<long>(r);
}

void mktp6(int16_t* taps, double f, double b) {
  // Distances from the sampling point to columns -2 to 3. For f = 0.25 they are 2.25, 1.25, 0.25,
  // 0.75, 1.75 and 2.75, so index 2 is the pixel at the truncated position, the one cap_taps takes
  // as its centre.
  const double d[6] = {2.0 + f, 1.0 + f, f, 1.0 - f, 2.0 - f, 3.0 - f};
  double v[6], sum = 0.0;
  for (int k = 0; k < 6; ++k) sum += v[k] = tp6iant(d[k], b);
  for (double& x : v) x *= 32768.0 / sum;
  cap_taps(v, 2);
  for (int k = 0; k < 6; ++k) taps[k] = static_cast<int16_t>(clipd2i(v[k]));
}

void mktp8(int16_t* taps, double f, double b) {
  const double d[8] = {3.0 + f, 2.0 + f, 1.0 + f, f, 1.0 - f, 2.0 - f, 3.0 - f, 4.0 - f};
  double v[8], sum = 0.0;
  for (int k = 0; k < 8; ++k) sum += v[k] = tp8iant(d[k], b);
  // Normalising to 32768 gives a flat area the same level at each fraction f, apart from rounding
  // the taps.
  for (double& x : v) x *= 32768.0 / sum;
  cap_taps(v, 3);
  for (int k = 0; k < 8; ++k) taps[k] = static_cast<int16_t>(clipd2i(v[k]));
}

void mkgf8(int16_t* taps, double f, double b) {
  double sum = 0.0;
  // Derivative taps nearly cancel in their own sum, so they are normalised by the sum of the
  // matching interpolation taps. The factor 16384, half that of mktp8, gives derivatives half the
  // scale of intensities.
  for (int k = 0; k < 8; ++k) sum += tp8iant(f + 3.0 - k, b);
  for (int k = 0; k < 8; ++k)
    taps[k] = static_cast<int16_t>(clipd2i(gf8iant(f + 3.0 - k, b) * 16384.0 / sum));
}

// ---- line filters

void filter_hor_line6(int16_t* dst, const unsigned char* src, long src_width, long first,
                      const int16_t* taps, long out_width) {
  // Output i uses source columns first + i - 2 to first + i + 3.
  filter_hor<6, -2>(dst, src, src_width, first, taps, out_width);
}

void filter_hor_line8(int16_t* dst, const unsigned char* src, long src_width, long first,
                      const int16_t* taps, long out_width) {
  // Output i uses source columns first + i - 3 to first + i + 4.
  filter_hor<8, -3>(dst, src, src_width, first, taps, out_width);
}

void filter_ver_line6(unsigned int* dst, const int16_t* const lines[6], const int16_t* taps,
                      long width) {
  for (long j = 0; j < width; ++j) {
    unsigned int pixel = 0;
    for (int c = 0; c < 4; ++c) {
      const long i = 4 * j + c;
      // The horizontal gain of 64 times the tap sum of 32768 is 2^21, which the shift removes. The
      // starting value adds 0.625 of an output step, so fractions from 0.375 upward round up.
      int64_t s = 1310720;
      for (int k = 0; k < 6; ++k) s += static_cast<int64_t>(taps[k]) * lines[k][i];
      pixel |= static_cast<unsigned int>(std::clamp<int64_t>(s >> 21, 0, 255)) << (8 * c);
    }
    dst[j] = pixel;
  }
}

void filter_ver_line8_16(int16_t* dst, const int16_t* const lines[8], const int16_t* taps,
                         long width) {
  long i = 0;
#if defined(__SSE2__)
  // With the taps' magnitudes under 65536 in all, no sum of 16-bit values leaves 32 bits.
  long reach = 0;
  // The largest sum is then 65535 * 32768 = 2147450880, just below 2^31. Other taps go through the
  // 64-bit loop below.
  for (int k = 0; k < 8; ++k) reach += std::labs(taps[k]);
  if (reach < 65536) i = filter_ver8_sse2(dst, lines, taps, 4 * width);
#endif
  for (; i < 4 * width; ++i) {
    int64_t s = 0;
    for (int k = 0; k < 8; ++k) s += static_cast<int64_t>(taps[k]) * lines[k][i];
    // The shift by 16 leaves intensities scaled by 32: a flat 100 arrives as 6400 and gives 3200 +
    // 6. Both images' blocks carry the same 6, so it cancels in the difference that sum_ge forms.
    dst[i] = saturate16((s >> 16) + 6);
  }
}

// ---- block interpolation

void InterpolateBlock_6(unsigned int* dst, long dst_stride, long bw, long bh,
                        const unsigned int* src, long src_stride, double x, double y, double b,
                        long src_width, long src_height) {
  if (bw < 1 || bh < 1) return;
  if (src_width < 1 || src_height < 1) {
    for (long r = 0; r < bh; ++r) std::fill_n(dst + r * dst_stride, bw, 0u);
    return;
  }
  // Positions are limited before the casts to long below, and interpolate_block must get the same
  // limited values so that its truncation matches the fractions used for the taps.
  x = tame(x);
  y = tame(y);
  int16_t th[6], tv[6];
  mktp6(th, x - static_cast<double>(static_cast<long>(x)), b);
  mktp6(tv, y - static_cast<double>(static_cast<long>(y)), b);
  interpolate_block<6, -2>(dst, dst_stride, bw, bh, src, src_stride, src_width, src_height, x, y,
                           th, tv, filter_ver_line6);
}

void InterpolateBlock_8_16(int16_t* dst, long dst_stride, long bw, long bh, const unsigned int* src,
                           long src_stride, long src_width, long src_height, double x, double y,
                           bool grad_x, bool grad_y, double b) {
  if (bw < 1 || bh < 1) return;
  if (src_width < 1 || src_height < 1) {
    // dst_stride counts 16-bit values here, four to a pixel, whereas InterpolateBlock_6 counts
    // whole pixels.
    for (long r = 0; r < bh; ++r) std::fill_n(dst + r * dst_stride, 4 * bw, int16_t{0});
    return;
  }
  x = tame(x);
  y = tame(y);
  const double fx = x - static_cast<double>(static_cast<long>(x));
  const double fy = y - static_cast<double>(static_cast<long>(y));
  int16_t th[8], tv[8];
  // A gradient flag swaps the interpolation taps of its own direction for derivative taps, so
  // setting both gives the mixed derivative.
  if (grad_x)
    mkgf8(th, fx, b);
  else
    mktp8(th, fx, b);
  if (grad_y)
    mkgf8(tv, fy, b);
  else
    mktp8(tv, fy, b);
  interpolate_block<8, -3>(dst, dst_stride, bw, bh, src, src_stride, src_width, src_height, x, y,
                           th, tv, filter_ver_line8_16);
}

// ---- block functions

void copy_block(unsigned int* dst, long dst_stride, const unsigned int* src, long src_stride,
                long src_width, long src_height, long left, long top, long bw, long bh) {
  for (long r = 0; r < bh; ++r) {
    unsigned int* out = dst + r * dst_stride;
    const long row = top + r;
    if (row < 0 || row >= src_height) {
      std::fill_n(out, bw, 0u);
      continue;
    }
    // c0 is the first column inside the image and c1 the first one past it. With left = -3, bw = 8
    // and src_width = 4 they are 3 and 7: three zeros, four pixels, one zero. The lower bound c0
    // keeps c1 from falling below it when the block lies wholly outside.
    const long c0 = std::clamp(-left, 0L, bw), c1 = std::clamp(src_width - left, c0, bw);
    std::fill_n(out, c0, 0u);
    if (c1 > c0) std::memcpy(out + c0, src + row * src_stride + left + c0, (c1 - c0) * 4);
    std::fill_n(out + c1, bw - c1, 0u);
  }
}

void get_block(unsigned int* dst, const unsigned int* src, long src_stride, long bw, long rows) {
  // Rows are packed with no gap, so a block starting at any row of dst is one contiguous run for
  // sad_l.
  for (long r = 0; r < rows; ++r) std::memcpy(dst + r * bw, src + r * src_stride, bw * 4);
}

long sad_l(const unsigned int* a, const unsigned int* b, long n) {
  long i = 0, sum = 0;
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(x, y));
  }
  // The byte differences are summed in two 64-bit halves, which are joined here. The fourth
  // channel counts like the others, as in the scalar loop.
  sum = _mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
#endif
  for (; i < n; ++i)
    for (int c = 0; c < 32; c += 8) {
      const int x = static_cast<int>((a[i] >> c) & 255u), y = static_cast<int>((b[i] >> c) & 255u);
      sum += std::abs(x - y);
    }
  return sum;
}

// Charges 4 per pixel of shift, so a distant match must be clearly better than a near one: dy =
// -2, dx = 1 costs 12.
long dist_pen(long dy, long dx) { return 4 * (std::labs(dy) + std::labs(dx)); }

void average_s(int16_t* a, const int16_t* b, long n) {
  // The shift rounds down, also for negative values: 3 and 4 give 3, -3 and 0 give -2.
  for (long i = 0; i < 4 * n; ++i) a[i] = static_cast<int16_t>((a[i] + b[i]) >> 1);
}

void sum_ge(int64_t* S, const int16_t* p, const int16_t* q, const int16_t* r, const int16_t* s,
            long n) {
  // S holds five groups of four channel sums, in this order: r times difference, s times
  // difference, r r, r s, s s. GradRefine reads the groups at offsets 0, 4, 8, 12 and 16.
  std::fill_n(S, 20, int64_t{0});
  for (long i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k) {
      const long j = 4 * i + k;
      const int64_t d = p[j] - q[j], rj = r[j], sj = s[j];
      S[k] += rj * d;
      S[4 + k] += sj * d;
      S[8 + k] += rj * rj;
      S[12 + k] += rj * sj;
      S[16 + k] += sj * sj;
    }
}

// ---- search and refinement

long HBlockMatch(double* pos, const unsigned int* img1, const unsigned int* img2, long stride,
                 long width, long height, long bw, long bh, long sx, long sy, long iterations) {
  if (bw < 1 || bh < 1) return -1;
  // A negative range would leave the best offset undefined.
  sx = std::max(sx, 0L);
  sy = std::max(sy, 0L);
  // Has to come before the casts below, which are undefined for NaN or values out of range.
  for (int k = 0; k < 4; ++k)
    if (!usable(pos[k])) return -2;
  // pos holds block centres, x then y, first for img1 and then for img2. This is the top-left
  // corner of the unshifted block in img2.
  const long left = static_cast<long>(pos[2]) - bw / 2, top = static_cast<long>(pos[3]) - bh / 2;
  // The unshifted block must fit, with at least one column and one row to spare at the right and
  // bottom. Shifted candidates may still leave the image and then compare against zeros.
  if (left < 0 || top < 0 || left >= width - bw || top >= height - bh) return -2;

  long cost = kNoSearch;
  if (sx >= 1 || sy >= 1) {
    // The search region once, zero outside the image, so that no candidate needs a bounds test.
    const long rw = bw + 2 * sx + 4, rh = bh + 2 * sy + 4;
    Scratch<unsigned int, 1024> region(static_cast<size_t>(rw * rh));
    copy_block(region.get(), rw, img2, stride, width, height, left - sx - 2, top - sy - 2, rw, rh);
    Scratch<unsigned int, 256> reference(static_cast<size_t>(bw * bh));
    // The centre of bw pixels is (bw - 1) / 2 from the first one, so centre 10 with bw = 8 starts
    // at 6.5 and is interpolated there.
    InterpolateBlock_6(reference.get(), bw, bw, bh, img1, stride, pos[0] - (bw - 1) / 2.0,
                       pos[1] - (bh - 1) / 2.0, 1.0, width, height);
    const long rows = bh + 2 * sy;
    Scratch<unsigned int, 512> strip(static_cast<size_t>(bw * rows));
    long best_i = 0, best_j = 0;
    for (long i = -sx; i <= sx; ++i) {
      // Cuts out the strip for column shift i, from row shift -sy down to sy. The offsets 2 * rw
      // and + 2 skip the two-pixel margin of the region.
      get_block(strip.get(), region.get() + 2 * rw + sx + 2 + i, rw, bw, rows);
      auto candidate = [&](long j) {
        const long c =
            sad_l(strip.get() + (j + sy) * bw, reference.get(), bw * bh) + dist_pen(j, i);
        // Strictly less, so the first candidate tried wins a tie; the order of the loops is
        // therefore part of the result.
        if (c < cost) {
          cost = c;
          best_i = i;
          best_j = j;
        }
      };
      // Odd block widths take every second row shift first: sy = 2 gives -2, 0, 2, then -1, 1.
      // That changes which of two equal costs is kept.
      if (bw % 2 == 0) {
        for (long j = -sy; j <= sy; ++j) candidate(j);
      } else {
        for (long j = -sy; j <= sy; j += 2) candidate(j);
        for (long j = -sy + 1; j <= sy; j += 2) candidate(j);
      }
    }
    if (cost < kNoSearch) {
      // Turns the best corner back into a centre: pos[2] = 20 and bw = 8 give left = 16, and a
      // shift of 1 gives 17 + 3.5 = 20.5.
      pos[2] = static_cast<double>(left + best_i) + (bw - 1) / 2.0;
      pos[3] = static_cast<double>(top + best_j) + (bh - 1) / 2.0;
    }
  }
  // With refinement the caller gets GradRefine's status instead of the search cost. If that status
  // is negative, pos keeps the whole-pixel result of the search.
  if (iterations >= 1)
    return GradRefine(pos, img1, img2, stride, width, height, bw, bh, iterations);
  return cost;
}

long GradRefine(double* pos, const unsigned int* img1, const unsigned int* img2, long stride,
                long width, long height, long bw, long bh, long iterations) {
  if (bw < 1 || bh < 1) return -1;
  if (width < 1 || height < 1) return -2;
  for (int k = 0; k < 4; ++k)
    if (!usable(pos[k])) return -2;
  const double cx = (bw - 1) / 2.0, cy = (bh - 1) / 2.0;
  const long n = bw * bh;
  const size_t values = static_cast<size_t>(4 * n);
  // The first image's three blocks stay while the kernel does (from the eighth iteration on).
  Scratch<int16_t, 256> i1(values), x1(values), y1(values), i2(values), gx(values), gy(values);
  double du = 0.0, dv = 0.0, sigma1 = 0.0;
  const double x = pos[0] - cx, y = pos[1] - cy;
  int64_t S[20];
  for (long it = 0; it < iterations; ++it) {
    // Negative values select the Gaussian kernels. They go from -0.15, a wide blur that tolerates
    // a larger offset, to -0.63 in the seventh iteration and stay at -0.8 afterwards, where detail
    // sets the final position.
    const double sigma = it < 7 ? -0.15 - 0.08 * static_cast<double>(it) : -0.8;
    if (it == 0 || sigma != sigma1) {
      interpolate_three(i1.get(), x1.get(), y1.get(), bw, bh, img1, stride, width, height, x, y,
                        sigma);
      sigma1 = sigma;
    }
    // The second image is resampled from the original pixels at the total shift so far, so
    // interpolation errors do not build up across iterations.
    interpolate_three(i2.get(), gx.get(), gy.get(), bw, bh, img2, stride, width, height,
                      pos[2] - cx + du, pos[3] - cy + dv, sigma);
    // The mean gradient of both images goes into gx and gy. x1 and y1 must stay as they are,
    // because later iterations with the same kernel reuse them.
    average_s(gx.get(), x1.get(), n);
    average_s(gy.get(), y1.get(), n);
    sum_ge(S, i1.get(), i2.get(), gx.get(), gy.get(), n);
    // Joins the four channel sums with weights 1, 2, 1, 1.
    auto weighted = [&S](int at) {
      return static_cast<double>(S[at] + 2 * S[at + 1] + S[at + 2] + S[at + 3]);
    };
    const double gxd = weighted(0), gyd = weighted(4);
    const double gxx = weighted(8), gxy = weighted(12), gyy = weighted(16);
    const double det = gxx * gyy - gxy * gxy;
    // A flat block, or one whose detail runs in a single direction, cannot fix both shifts and has
    // a determinant near zero. The negated test also refuses NaN.
    if (!(det >= 1.0)) return -2;
    // 0.5: the derivative blocks are scaled by 16, the intensities by 32.
    const double ex = (gyy * gxd - gxy * gyd) * 0.5 / det;
    const double ey = (gxx * gyd - gxy * gxd) * 0.5 / det;
    du += ex;
    dv += ey;
    // More than two pixels of total drift counts as divergence, and pos is left as it was.
    if (du * du + dv * dv > 4.0) return -3;
    // Stops once a step is shorter than about 0.0003 pixel.
    if (ex * ex + ey * ey < 1e-7) break;
  }
  // pos changes here alone, after the failure exits. Running out of iterations also ends here and
  // returns 0, so 0 does not prove convergence.
  pos[2] += du;
  pos[3] += dv;
  return 0;
}
