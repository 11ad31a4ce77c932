#include <immintrin.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include "core/Logging.h"
#include "feature/FeatureCorrelatorOpticalFlow.h"

using OpticalFlow = FeatureCorrelatorOpticalFlow;

namespace {

long round_up4(long n) { return (n + 3) & ~3L; }

// Top-left source sample and fractions of a bilinear block whose top-left sample lies at (x, y).
struct BlockOrigin {
  BlockOrigin(float x, float y) : ix(static_cast<long>(x)), iy(static_cast<long>(y)) {
    if (x < 0.0f) --ix;
    if (y < 0.0f) --iy;
    fx = x - static_cast<float>(ix);
    fy = y - static_cast<float>(iy);
  }
  // Every sample of a w x h block has both bilinear neighbours in a W x H picture.
  bool Inside(long w, long h, long W, long H) const {
    return ix >= 0 && iy >= 0 && ix + w < W && iy + h < H;
  }
  long ix, iy;
  float fx, fy;
};

// ---- the sums of one iteration step

// What the sums of one step read: the first frame's three windows (planes of h rows `stride`
// floats apart, zero beyond the width) and the second frame's three level pictures at the
// top-left sample of a window that lies wholly inside them.
struct StepInput {
  const float* first;
  long stride, w, h;
  const float* second[3];
  long second_stride[3];
  float fx, fy;
};

// The second-frame part of a StepInput: the w x h windows of the first `planes` pictures of src,
// all with their top-left sample at o.
StepInput window_input(const ArrayMap<const float>* src, int planes, const BlockOrigin& o, long w,
                       long h) {
  StepInput in;
  in.w = w;
  in.h = h;
  for (int k = 0; k < planes; ++k) {
    in.second_stride[k] = static_cast<long>(src[k].GetStride());
    in.second[k] = src[k].GetData() + o.iy * in.second_stride[k] + o.ix;
  }
  in.fx = o.fx;
  in.fy = o.fy;
  return in;
}

// Four partial sums (every fourth column of each window row, rows in order) of each of Sxx, Sxy,
// Syy, Ex and Ey.
struct PartialSums {
  float s[5][4];
};

// The five sums of a step: each quantity's four partial sums added pairwise,
// (s0 + s1) + (s2 + s3).
struct Totals {
  float sxx, sxy, syy, ex, ey;
};

Totals totals(const PartialSums& part) {
  const float(&s)[5][4] = part.s;
  auto add = [](const float(&q)[4]) { return (q[0] + q[1]) + (q[2] + q[3]); };
  return {add(s[0]), add(s[1]), add(s[2]), add(s[3]), add(s[4])};
}

// (s0 + s1) + (s2 + s3) of a four-float partial sum.
inline float total4(__m128 s) {
  const __m128 pairs = _mm_add_ps(s, _mm_shuffle_ps(s, s, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtss_f32(_mm_add_ps(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(1, 0, 3, 2))));
}

// The four-lane reference: the same sums over windows already sampled into planes.
void step_sums(const float* first, const float* second, size_t plane, PartialSums& out) {
  float(&s)[5][4] = out.s;
  std::fill(&s[0][0], &s[0][0] + 20, 0.0f);
  const float* i1 = first;
  const float* x1 = i1 + plane;
  const float* y1 = x1 + plane;
  const float* i2 = second;
  const float* x2 = i2 + plane;
  const float* y2 = x2 + plane;
  for (size_t k = 0; k < plane; k += 4)
    for (size_t l = 0; l < 4; ++l) {
      const float d = i1[k + l] - i2[k + l];
      const float gxs = x1[k + l] + x2[k + l];
      const float gys = y1[k + l] + y2[k + l];
      s[0][l] += gxs * gxs;
      s[1][l] += gxs * gys;
      s[2][l] += gys * gys;
      s[3][l] += d * gxs;
      s[4][l] += d * gys;
    }
}

// The wide forms sample the second frame's windows row by row as they sum, without storing
// them: each source row is interpolated horizontally once and serves as the lower row of one
// window row and the upper row of the next. The samples, products and the order in which each
// lane's partial sums grow are those of the reference; columns beyond the width load as zero, as
// the reference's zero columns are. G is the number of four-float groups of a window row (its
// stride / 4).
//
// Clang refuses vectors passed between the generic bodies and their target-specific entry
// points even where everything is inlined; its builds (the fuzzers) take the four-lane path,
// which gives the same bits. So do unoptimised builds: without optimisation GCC leaves calls
// in place, and vectors passed between functions of different instruction sets arrive as garbage.
#if defined(__GNUC__) && !defined(__clang__) && defined(__OPTIMIZE__)
#define CAMSOLV_WIDE_TRACKER 1
// One generic body per routine, written over the vector operations of Lanes16 (AVX-512) or Lanes8
// (AVX); the entry points carry the instruction set and `flatten` inlines everything into them.
// GCC notes that vectors passed between functions of different instruction sets change the ABI;
// no such call is left once inlined. (The note comes at the end of the file, so it stays off.)
#pragma GCC diagnostic ignored "-Wpsabi"

// Rows of G four-float groups in K vectors of 16 floats; loads zero beyond the width w.
template <int G>
struct Lanes16 {
  using V = __m512;
  static constexpr int K = (G + 3) / 4;
  __attribute__((target("avx512f"))) explicit Lanes16(long w) {
    for (int j = 0; j < K; ++j) {
      load[j] = static_cast<__mmask16>((1u << std::min(16L, w - 16 * j)) - 1u);
      store[j] = static_cast<__mmask16>((1u << std::min(16, 4 * G - 16 * j)) - 1u);
    }
  }
  __attribute__((target("avx512f"))) static V Set(float v) { return _mm512_set1_ps(v); }
  __attribute__((target("avx512f"))) static V Add(V a, V b) { return _mm512_add_ps(a, b); }
  __attribute__((target("avx512f"))) static V Sub(V a, V b) { return _mm512_sub_ps(a, b); }
  __attribute__((target("avx512f"))) static V Mul(V a, V b) { return _mm512_mul_ps(a, b); }
  // Vector j of the row at p.
  __attribute__((target("avx512f"))) V Load(const float* p, int j) const {
    return _mm512_maskz_loadu_ps(load[j], p + 16 * j);
  }
  // Vector j of the row of 4 G floats at p.
  __attribute__((target("avx512f"))) void Store(float* p, int j, V v) const {
    _mm512_mask_storeu_ps(p + 16 * j, store[j], v);
  }
  // The four-float groups of vector j of a row.
  static constexpr int Groups(int j) { return j + 1 < K ? 4 : G - 4 * (K - 1); }
  // acc plus the four-float groups of vector j of a row, in order. (The zero-masked extract:
  // GCC's plain one reads an undefined vector and warns.)
  __attribute__((target("avx512f"))) static __m128 AddGroups(__m128 acc, V p, int j) {
    acc = _mm_add_ps(acc, _mm512_maskz_extractf32x4_ps(0xF, p, 0));
    if (Groups(j) > 1) acc = _mm_add_ps(acc, _mm512_maskz_extractf32x4_ps(0xF, p, 1));
    if (Groups(j) > 2) acc = _mm_add_ps(acc, _mm512_maskz_extractf32x4_ps(0xF, p, 2));
    if (Groups(j) > 3) acc = _mm_add_ps(acc, _mm512_maskz_extractf32x4_ps(0xF, p, 3));
    return acc;
  }
  // Four-float blocks a0, a1 of a and b0, b1 of b, lowest first (zero-masked for the same
  // reason as the extract).
  template <int b1, int b0, int a1, int a0>
  __attribute__((target("avx512f"))) static V Blocks(V a, V b) {
    return _mm512_maskz_shuffle_f32x4(0xFFFF, a, b, _MM_SHUFFLE(b1, b0, a1, a0));
  }
  // The twenty lane sums: Sxx, Sxy, Syy and Ex side by side in one vector, in the layout of
  // PartialSums, and Ey. A row's products are transposed so that one vector holds group g of
  // all four ([xx.g | xy.g | yy.g | ex.g]) and added group by group: each lane still grows in
  // the reference's order, with a third of the additions.
  struct Sums {
    __attribute__((target("avx512f"))) Sums() : four(_mm512_setzero_ps()), ey(_mm_setzero_ps()) {}
    __attribute__((target("avx512f"))) void Add(V xx, V xy, V yy, V ex, V ey_row, int j) {
      const V u0 = Blocks<1, 0, 1, 0>(xx, xy);  // xx0 xx1 xy0 xy1
      const V u1 = Blocks<1, 0, 1, 0>(yy, ex);  // yy0 yy1 ex0 ex1
      four = _mm512_add_ps(four, Blocks<2, 0, 2, 0>(u0, u1));
      if (Groups(j) > 1) four = _mm512_add_ps(four, Blocks<3, 1, 3, 1>(u0, u1));
      if (Groups(j) > 2) {
        const V u2 = Blocks<3, 2, 3, 2>(xx, xy);  // xx2 xx3 xy2 xy3
        const V u3 = Blocks<3, 2, 3, 2>(yy, ex);
        four = _mm512_add_ps(four, Blocks<2, 0, 2, 0>(u2, u3));
        if (Groups(j) > 3) four = _mm512_add_ps(four, Blocks<3, 1, 3, 1>(u2, u3));
      }
      ey = AddGroups(ey, ey_row, j);
    }
    // The totals added in the registers, in the reference's pairs (a + b = b + a exactly):
    // a round trip of the partial sums through memory would stall on the reloads.
    __attribute__((target("avx512f"))) void Store(Totals& out) const {
      const V pairs =
          _mm512_add_ps(four, _mm512_maskz_permute_ps(0xFFFF, four, _MM_SHUFFLE(2, 3, 0, 1)));
      const V sums =
          _mm512_add_ps(pairs, _mm512_maskz_permute_ps(0xFFFF, pairs, _MM_SHUFFLE(1, 0, 3, 2)));
      out.sxx = _mm_cvtss_f32(_mm512_maskz_extractf32x4_ps(0xF, sums, 0));
      out.sxy = _mm_cvtss_f32(_mm512_maskz_extractf32x4_ps(0xF, sums, 1));
      out.syy = _mm_cvtss_f32(_mm512_maskz_extractf32x4_ps(0xF, sums, 2));
      out.ex = _mm_cvtss_f32(_mm512_maskz_extractf32x4_ps(0xF, sums, 3));
      out.ey = total4(ey);
    }
    V four;
    __m128 ey;
  };
  __mmask16 load[K], store[K];
};

// Rows of G four-float groups in K vectors of 8 floats.
template <int G>
struct Lanes8 {
  using V = __m256;
  static constexpr int K = (G + 1) / 2;
  __attribute__((target("avx"))) explicit Lanes8(long w) {
    static const int on[16] = {-1, -1, -1, -1, -1, -1, -1, -1};  // then eight zeros
    for (int j = 0; j < K; ++j) {
      load[j] = _mm256_loadu_si256(
          reinterpret_cast<const __m256i*>(on + 8 - std::min(8L, std::max(0L, w - 8 * j))));
      store[j] =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(on + 8 - std::min(8, 4 * G - 8 * j)));
    }
  }
  __attribute__((target("avx"))) static V Set(float v) { return _mm256_set1_ps(v); }
  __attribute__((target("avx"))) static V Add(V a, V b) { return _mm256_add_ps(a, b); }
  __attribute__((target("avx"))) static V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
  __attribute__((target("avx"))) static V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
  __attribute__((target("avx"))) V Load(const float* p, int j) const {
    return _mm256_maskload_ps(p + 8 * j, load[j]);
  }
  __attribute__((target("avx"))) void Store(float* p, int j, V v) const {
    _mm256_maskstore_ps(p + 8 * j, store[j], v);
  }
  static constexpr int Groups(int j) { return j + 1 < K || G % 2 == 0 ? 2 : 1; }
  __attribute__((target("avx"))) static __m128 AddGroups(__m128 acc, V p, int j) {
    acc = _mm_add_ps(acc, _mm256_castps256_ps128(p));
    if (Groups(j) > 1) acc = _mm_add_ps(acc, _mm256_extractf128_ps(p, 1));
    return acc;
  }
  // Sxx beside Sxy and Syy beside Ex in two vectors, each lane in the reference's order.
  struct Sums {
    __attribute__((target("avx"))) Sums()
        : xx_xy(_mm256_setzero_ps()), yy_ex(_mm256_setzero_ps()), ey(_mm_setzero_ps()) {}
    __attribute__((target("avx"))) void Add(V xx, V xy, V yy, V ex, V ey_row, int j) {
      xx_xy = _mm256_add_ps(xx_xy, _mm256_permute2f128_ps(xx, xy, 0x20));
      yy_ex = _mm256_add_ps(yy_ex, _mm256_permute2f128_ps(yy, ex, 0x20));
      if (Groups(j) > 1) {
        xx_xy = _mm256_add_ps(xx_xy, _mm256_permute2f128_ps(xx, xy, 0x31));
        yy_ex = _mm256_add_ps(yy_ex, _mm256_permute2f128_ps(yy, ex, 0x31));
      }
      ey = AddGroups(ey, ey_row, j);
    }
    // Each four-float half's total in its first lane, in the reference's pairs.
    __attribute__((target("avx"))) static V Totals4(V v) {
      const V pairs = _mm256_add_ps(v, _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1)));
      return _mm256_add_ps(pairs, _mm256_permute_ps(pairs, _MM_SHUFFLE(1, 0, 3, 2)));
    }
    __attribute__((target("avx"))) void Store(Totals& out) const {
      const V a = Totals4(xx_xy), b = Totals4(yy_ex);
      out.sxx = _mm256_cvtss_f32(a);
      out.sxy = _mm_cvtss_f32(_mm256_extractf128_ps(a, 1));
      out.syy = _mm256_cvtss_f32(b);
      out.ex = _mm_cvtss_f32(_mm256_extractf128_ps(b, 1));
      out.ey = total4(ey);
    }
    V xx_xy, yy_ex;
    __m128 ey;
  };
  __m256i load[K], store[K];
};

// Bilinear rows of one source plane at fractions (fx, fy): horizontal samples of a source row,
// and a window row from the horizontal rows above and below it.
template <class L>
struct Bilinear {
  using V = typename L::V;
  Bilinear(long w, float x, float y)
      : lanes(w), fx(L::Set(x)), gx(L::Set(1.0f - x)), fy(L::Set(y)), gy(L::Set(1.0f - y)) {}
  V Horizontal(const float* p, int j) const {
    return L::Add(L::Mul(gx, lanes.Load(p, j)), L::Mul(fx, lanes.Load(p + 1, j)));
  }
  // By reference: passed by value, a vector wider than this function's target would take a
  // calling convention GCC changed (and notes at every build).
  V Vertical(const V& above, const V& below) const {
    return L::Add(L::Mul(gy, above), L::Mul(fy, below));
  }
  L lanes;
  V fx, gx, fy, gy;
};

template <class L, int G>
void step_sums_rows(const StepInput& in, Totals& out) {
  using V = typename L::V;
  constexpr int K = L::K;
  const Bilinear<L> rows(in.w, in.fx, in.fy);
  const float* second[3] = {in.second[0], in.second[1], in.second[2]};
  V above[3][K];
#pragma GCC unroll 3
  for (int p = 0; p < 3; ++p)
    for (int j = 0; j < K; ++j) above[p][j] = rows.Horizontal(second[p], j);
  typename L::Sums sums;
  const long plane = 4 * G * in.h;
  const float* first = in.first;
  for (long r = 0; r < in.h; ++r, first += 4 * G) {
#pragma GCC unroll 3
    for (int p = 0; p < 3; ++p) second[p] += in.second_stride[p];
    for (int j = 0; j < K; ++j) {
      V v[3];
#pragma GCC unroll 3
      for (int p = 0; p < 3; ++p) {
        const V below = rows.Horizontal(second[p], j);
        v[p] = rows.Vertical(above[p][j], below);
        above[p][j] = below;
      }
      const V d = L::Sub(rows.lanes.Load(first, j), v[0]);
      const V gx = L::Add(rows.lanes.Load(first + plane, j), v[1]);
      const V gy = L::Add(rows.lanes.Load(first + 2 * plane, j), v[2]);
      sums.Add(L::Mul(gx, gx), L::Mul(gx, gy), L::Mul(gy, gy), L::Mul(d, gx), L::Mul(d, gy), j);
    }
  }
  sums.Store(out);
}

// P windows wholly inside their sources (in.second[0 .. P-1]), all at the same origin, sampled
// into consecutive planes of h rows of 4 G floats, zero beyond the width: the values
// interpolate_bilin gives. The planes' rows are interleaved, so their loads overlap.
template <class L, int G, int P>
void sample_rows(const StepInput& in, float* dst) {
  using V = typename L::V;
  const Bilinear<L> rows(in.w, in.fx, in.fy);
  const long plane = 4 * G * in.h;
  V above[P][L::K];
#pragma GCC unroll 3
  for (int p = 0; p < P; ++p)
    for (int j = 0; j < L::K; ++j) above[p][j] = rows.Horizontal(in.second[p], j);
  for (long r = 0; r < in.h; ++r)
#pragma GCC unroll 3
    for (int p = 0; p < P; ++p)
      for (int j = 0; j < L::K; ++j) {
        const V below = rows.Horizontal(in.second[p] + (r + 1) * in.second_stride[p], j);
        rows.lanes.Store(dst + p * plane + r * 4 * G, j, rows.Vertical(above[p][j], below));
        above[p][j] = below;
      }
}

template <int G>
__attribute__((target("avx512f"), flatten)) void step_sums_avx512(const StepInput& in,
                                                                  Totals& out) {
  step_sums_rows<Lanes16<G>, G>(in, out);
}
template <int G>
__attribute__((target("avx"), flatten)) void step_sums_avx(const StepInput& in, Totals& out) {
  step_sums_rows<Lanes8<G>, G>(in, out);
}
template <int G, int P>
__attribute__((target("avx512f"), flatten)) void sample_avx512(const StepInput& in, float* dst) {
  sample_rows<Lanes16<G>, G, P>(in, dst);
}
template <int G, int P>
__attribute__((target("avx"), flatten)) void sample_avx(const StepInput& in, float* dst) {
  sample_rows<Lanes8<G>, G, P>(in, dst);
}

#endif

// Widest vectors the processor runs: 16 (AVX-512), 8 (AVX) or 4 floats.
unsigned widest_lanes() {
#ifdef CAMSOLV_WIDE_TRACKER
  if (__builtin_cpu_supports("avx512f")) return 16;
  return __builtin_cpu_supports("avx") ? 8 : 4;
#else
  return 4;
#endif
}

std::atomic<unsigned> g_lanes{widest_lanes()};

#ifdef CAMSOLV_WIDE_TRACKER
// The wide forms for rows of 4 to 64 floats, by the number of four-float groups less one.
using StepSums = void (*)(const StepInput&, Totals&);
using Sample = void (*)(const StepInput&, float*);
constexpr int kWideGroups = 16;

template <int... I>
constexpr std::array<StepSums, sizeof...(I)> step_sums_table(std::integer_sequence<int, I...>,
                                                             bool avx512) {
  return avx512 ? std::array<StepSums, sizeof...(I)>{&step_sums_avx512<I + 1>...}
                : std::array<StepSums, sizeof...(I)>{&step_sums_avx<I + 1>...};
}
template <int P, int... I>
constexpr std::array<Sample, sizeof...(I)> sample_table(std::integer_sequence<int, I...>,
                                                        bool avx512) {
  return avx512 ? std::array<Sample, sizeof...(I)>{&sample_avx512<I + 1, P>...}
                : std::array<Sample, sizeof...(I)>{&sample_avx<I + 1, P>...};
}
constexpr auto kStepSums16 = step_sums_table(std::make_integer_sequence<int, kWideGroups>(), true);
constexpr auto kStepSums8 = step_sums_table(std::make_integer_sequence<int, kWideGroups>(), false);
constexpr auto kSample16 = sample_table<1>(std::make_integer_sequence<int, kWideGroups>(), true);
constexpr auto kSample8 = sample_table<1>(std::make_integer_sequence<int, kWideGroups>(), false);
constexpr auto kSampleThree16 =
    sample_table<3>(std::make_integer_sequence<int, kWideGroups>(), true);
constexpr auto kSampleThree8 =
    sample_table<3>(std::make_integer_sequence<int, kWideGroups>(), false);
#endif

#ifdef CAMSOLV_WIDE_TRACKER
// The index into the wide tables for rows of stride floats, -1 for the four-lane path.
int wide_form(long stride) {
  if (g_lanes.load(std::memory_order_relaxed) < 8 || stride > 4 * kWideGroups) return -1;
  return static_cast<int>(stride / 4) - 1;
}
bool sixteen_wide() { return g_lanes.load(std::memory_order_relaxed) >= 16; }
#endif

// The sums with the widest vectors allowed; false for the four-lane path, which samples the
// windows first.
bool step_sums_wide(const StepInput& in, Totals& out) {
#ifdef CAMSOLV_WIDE_TRACKER
  const int f = wide_form(in.stride);
  if (f < 0) return false;
  (sixteen_wide() ? kStepSums16 : kStepSums8)[static_cast<size_t>(f)](in, out);
  return true;
#else
  (void)in;
  (void)out;
  return false;
#endif
}

// The windows of the first `planes` (1 or 3) pictures of src, all at (x, y), sampled with the
// widest vectors allowed into consecutive planes of h rows of stride floats, in one pass when all
// lie inside pictures of at least width x height; false (nothing written) otherwise.
bool sample_wide(float* dst, long stride, const ArrayMap<const float>* src, int planes, long width,
                 long height, float x, float y, long w, long h) {
#ifdef CAMSOLV_WIDE_TRACKER
  const BlockOrigin o(x, y);
  const int f = wide_form(stride);
  if (f < 0 || !o.Inside(w, h, width, height)) return false;
  const bool wide16 = sixteen_wide();
  const auto& table =
      planes == 3 ? (wide16 ? kSampleThree16 : kSampleThree8) : (wide16 ? kSample16 : kSample8);
  table[static_cast<size_t>(f)](window_input(src, planes, o, w, h), dst);
  return true;
#else
  (void)dst, (void)stride, (void)src, (void)planes, (void)width, (void)height;
  (void)x, (void)y, (void)w, (void)h;
  return false;
#endif
}

// A window of rows of stride floats sampled with the widest vectors allowed when wholly inside
// src; otherwise interpolate_bilin.
void sample_window(float* dst, long stride, const ArrayMap<const float>& src, float x, float y,
                   long w, long h) {
  if (!sample_wide(dst, stride, &src, 1, static_cast<long>(src.GetWidth()),
                   static_cast<long>(src.GetHeight()), x, y, w, h))
    interpolate_bilin(dst, stride, src, x, y, w, h);
}

// The three windows of a frame (intensity, x and y gradient) in one pass when all lie inside
// pictures of at least width x height; otherwise each as sample_window samples it.
void sample_windows(float* dst, long stride, const ArrayMap<const float>* src, long width,
                    long height, float x, float y, long w, long h) {
  if (!sample_wide(dst, stride, src, 3, width, height, x, y, w, h))
    for (int k = 0; k < 3; ++k) sample_window(dst + k * stride * h, stride, src[k], x, y, w, h);
}

}  // namespace

const char* GetTrackingStatusAsString(int status) {
  switch (status) {
    case 1:
      return "trackable";
    case 0:
      return "tracked";
    case -1:
      return "not found";
    case -2:
      return "small determinate";
    case -3:
      return "exceed max iterations";
    case -4:
      return "out of bounds";
    case -5:
      return "large residue";
    case -6:
      return "not defined";
    case -7:
      return "large difference";
    default:
      return "unknown";
  }
}

void interpolate_bilin(float* dst, long dst_stride, const ArrayMap<const float>& src, float x,
                       float y, long w, long h) {
  const BlockOrigin o(x, y);
  const long ix = o.ix, iy = o.iy;
  const float fx = o.fx, fy = o.fy;
  const long W = src.GetWidth(), H = src.GetHeight();
  const long stride = src.GetStride();
  if (o.Inside(w, h, W, H)) {
    // Every sample inside: the same products and sums without the per-pixel tests, four columns
    // at a time (this is where the tracker spends most of its time).
    const float gx = 1.0f - fx, gy = 1.0f - fy;
    const __m128 vfx = _mm_set1_ps(fx), vfy = _mm_set1_ps(fy);
    const __m128 vgx = _mm_set1_ps(gx), vgy = _mm_set1_ps(gy);
    for (long r = 0; r < h; ++r) {
      float* out = dst + r * dst_stride;
      const float* a = src.GetData() + (iy + r) * stride + ix;
      const float* b = a + stride;
      long c = 0;
      for (; c + 4 <= w; c += 4) {
        const __m128 top = _mm_add_ps(_mm_mul_ps(vgx, _mm_loadu_ps(a + c)),
                                      _mm_mul_ps(vfx, _mm_loadu_ps(a + c + 1)));
        const __m128 bottom = _mm_add_ps(_mm_mul_ps(vgx, _mm_loadu_ps(b + c)),
                                         _mm_mul_ps(vfx, _mm_loadu_ps(b + c + 1)));
        _mm_storeu_ps(out + c, _mm_add_ps(_mm_mul_ps(vgy, top), _mm_mul_ps(vfy, bottom)));
      }
      for (; c < w; ++c) {
        const float top = gx * a[c] + fx * a[c + 1];
        const float bottom = gx * b[c] + fx * b[c + 1];
        out[c] = gy * top + fy * bottom;
      }
      std::fill(out + w, out + dst_stride, 0.0f);
    }
    return;
  }
  for (long r = 0; r < h; ++r) {
    float* out = dst + r * dst_stride;
    const long sy = iy + r;
    // The bilinear sample needs the row below and the column to the right as well.
    if (sy < 0 || sy + 1 >= H) {
      std::fill(out, out + dst_stride, 0.0f);
      continue;
    }
    const float* a = src.GetData() + sy * stride;
    const float* b = a + stride;
    long c = 0;
    for (; c < w; ++c) {
      const long sx = ix + c;
      if (sx < 0 || sx + 1 >= W) {
        out[c] = 0.0f;
        continue;
      }
      const float top = (1.0f - fx) * a[sx] + fx * a[sx + 1];
      const float bottom = (1.0f - fx) * b[sx] + fx * b[sx + 1];
      out[c] = (1.0f - fy) * top + fy * bottom;
    }
    std::fill(out + c, out + dst_stride, 0.0f);
  }
}

ArrayMap<const float> OpticalFlow::LevelMap(const SharedPtr<ImagePyramid>& pyramid, long level) {
  if (pyramid.IsNull()) return ArrayMap<const float>();
  const Array<float, 1u>* p =
      static_cast<const ImagePyramid&>(*pyramid).GetCPicture(static_cast<unsigned>(level));
  if (p == nullptr) return ArrayMap<const float>();
  const ArrayMap<float> m = p->GetMap(0);
  return ArrayMap<const float>(m.GetData(), m.GetStride(), m.GetWidth(), m.GetHeight());
}

// ---- tracker

OpticalFlow::Tracker::Tracker()
    : m_subsampling(1),
      m_levels(1),
      m_stride(0),
      m_window_level(-1),
      m_window_x(0.0f),
      m_window_y(0.0f),
      m_count_tracked(0) {
  m_feature_list.reserve(1024);
}

OpticalFlow::Tracker::~Tracker() = default;

void OpticalFlow::Tracker::SetData(const FeatureCorrelatorOpticalFlow& correlator) {
  for (unsigned slot = 0; slot < 2; ++slot) {
    m_image_pyramid[slot] = correlator.GetImagePyramid(slot);
    m_grad_x_pyramid[slot] = correlator.GetGradXPyramid(slot);
    m_grad_y_pyramid[slot] = correlator.GetGradYPyramid(slot);
  }
  m_settings = correlator.GetActiveSettings();
  m_subsampling = static_cast<unsigned int>(std::max(1, correlator.GetSubsampling()));
  m_levels = static_cast<unsigned int>(std::max(1, correlator.GetLevels()));
  m_stride = round_up4(m_settings.m_window_width);
  const size_t plane = static_cast<size_t>(m_stride) * m_settings.m_window_height;
  constexpr size_t kLine = 64 / sizeof(float);
  const size_t used = (6 * plane + kLine - 1) / kLine * kLine;
  if (m_buffer.size() != used + kLine) {
    m_buffer.assign(used + kLine, 0.0f);
    const size_t misalignment =
        reinterpret_cast<uintptr_t>(m_buffer.data()) / sizeof(float) % kLine;
    m_window_at = (kLine - misalignment) % kLine;
  }
  m_window_level = -1;
  MapLevels();
}

unsigned OpticalFlow::Tracker::UseVectorWidth(unsigned floats) {
  const unsigned used = std::min(floats >= 16 ? 16u : (floats >= 8 ? 8u : 4u), widest_lanes());
  g_lanes.store(used, std::memory_order_relaxed);
  return used;
}

unsigned OpticalFlow::Tracker::GetVectorWidth() { return g_lanes.load(std::memory_order_relaxed); }

void OpticalFlow::Tracker::MapLevels() {
  m_level_planes.resize(m_levels);
  for (unsigned level = 0; level < m_levels; ++level) {
    LevelPlanes& planes = m_level_planes[level];
    for (unsigned slot = 0; slot < 2; ++slot) {
      ArrayMap<const float>* map = planes.map[slot];
      map[0] = LevelMap(m_image_pyramid[slot], level);
      map[1] = LevelMap(m_grad_x_pyramid[slot], level);
      map[2] = LevelMap(m_grad_y_pyramid[slot], level);
    }
    planes.last_x = static_cast<float>(planes.map[0][0].GetWidth()) - 1.0f;
    planes.last_y = static_cast<float>(planes.map[0][0].GetHeight()) - 1.0f;
    for (unsigned slot = 0; slot < 2; ++slot) {
      long w = std::numeric_limits<long>::max(), h = w;
      for (const ArrayMap<const float>& m : planes.map[slot]) {
        w = std::min(w, static_cast<long>(m.GetWidth()));
        h = std::min(h, static_cast<long>(m.GetHeight()));
      }
      planes.size[slot][0] = w;
      planes.size[slot][1] = h;
    }
  }
}

const OpticalFlow::Tracker::LevelPlanes& OpticalFlow::Tracker::Level(long level) const {
  static const LevelPlanes none;
  if (level < 0 || static_cast<size_t>(level) >= m_level_planes.size()) return none;
  return m_level_planes[static_cast<size_t>(level)];
}

inline bool OpticalFlow::Tracker::WindowInside(float px, float py, long level) const {
  const LevelPlanes& planes = Level(level);
  const float hw = static_cast<float>(m_settings.m_window_width / 2);
  const float hh = static_cast<float>(m_settings.m_window_height / 2);
  return px - hw >= 0.0f && px + hw <= planes.last_x && py - hh >= 0.0f && py + hh <= planes.last_y;
}

void OpticalFlow::Tracker::SampleWindows(float* dst, unsigned slot, float x, float y,
                                         long level) const {
  const long w = m_settings.m_window_width, h = m_settings.m_window_height;
  const float left = x - static_cast<float>(w / 2), top = y - static_cast<float>(h / 2);
  const LevelPlanes& planes = Level(level);
  sample_windows(dst, m_stride, planes.map[slot], planes.size[slot][0], planes.size[slot][1], left,
                 top, w, h);
}

void OpticalFlow::Tracker::SampleFirstWindows(float x, float y, long level) {
  if (m_window_level == level && m_window_x == x && m_window_y == y) return;
  SampleWindows(Window(), 0, x, y, level);
  m_window_level = level;
  m_window_x = x;
  m_window_y = y;
}

int OpticalFlow::Tracker::ComputeDxDy(float x, float y, float gx, float gy, float& dx, float& dy,
                                      long level) {
  SampleFirstWindows(x, y, level);
  return Step(gx, gy, dx, dy, level);
}

int OpticalFlow::Tracker::Step(float gx, float gy, float& dx, float& dy, long level) {
  const long w = m_settings.m_window_width, h = m_settings.m_window_height;
  // Four partial sums per quantity (every fourth sample of each row), added at the end; the zero
  // columns beyond the window width add nothing.
  Totals sum;
  const BlockOrigin o(gx - static_cast<float>(w / 2), gy - static_cast<float>(h / 2));
  bool summed = false;
  const LevelPlanes& planes = Level(level);
  if (o.Inside(w, h, planes.size[1][0], planes.size[1][1])) {
    StepInput in = window_input(planes.map[1], 3, o, w, h);
    in.first = Window();
    in.stride = m_stride;
    summed = step_sums_wide(in, sum);
  }
  if (!summed) {
    SampleWindows(Second(), 1, gx, gy, level);
    PartialSums part;
    step_sums(Window(), Second(), static_cast<size_t>(m_stride) * h, part);
    sum = totals(part);
  }
  const float Sxx = sum.sxx, Sxy = sum.sxy, Syy = sum.syy, Ex = sum.ex, Ey = sum.ey;
  const float det = Sxx * Syy - Sxy * Sxy;
  if (det < m_settings.m_min_determinant) return eSmallDeterminant;
  dx = (Syy * Ex - Sxy * Ey) / det;
  dy = (Sxx * Ey - Sxy * Ex) / det;
  return eTracked;
}

float OpticalFlow::Tracker::ComputeMeanAbsDiff(float gx, float gy, unsigned level) {
  const long w = m_settings.m_window_width, h = m_settings.m_window_height;
  const float* first = Window();
  float* second = Second();
  sample_window(second, m_stride, Level(level).map[1][0], gx - static_cast<float>(w / 2),
                gy - static_cast<float>(h / 2), w, h);
  // Four partial sums, as the step's: a single running sum would chain every addition of the
  // window. The zero columns beyond the width add nothing.
  const __m128 sign = _mm_set1_ps(-0.0f);
  __m128 sum = _mm_setzero_ps();
  for (long k = 0; k < m_stride * h; k += 4)
    sum = _mm_add_ps(
        sum, _mm_andnot_ps(sign, _mm_sub_ps(_mm_load_ps(first + k), _mm_load_ps(second + k))));
  return total4(sum) / static_cast<float>(w * h);
}

void OpticalFlow::Tracker::PrefetchWindows(float x, float y, float motion_x, float motion_y) const {
  const long hw = m_settings.m_window_width / 2, hh = m_settings.m_window_height / 2;
  float scale = 1.0f;
  for (const LevelPlanes& planes : m_level_planes) {
    for (unsigned slot = 0; slot < 2; ++slot) {
      // The three planes of a frame and level share their size; their rows are fetched together.
      const long width = planes.size[slot][0], height = planes.size[slot][1];
      if (width == 0 || height == 0) continue;
      const long cx = static_cast<long>((slot == 0 ? x : x + motion_x) / scale);
      const long cy = static_cast<long>((slot == 0 ? y : y + motion_y) / scale);
      // The bilinear samples reach one row and column beyond the window.
      const long x0 = std::clamp(cx - hw - 1, 0L, width - 1);
      const long x1 = std::clamp(cx + hw + 1, 0L, width - 1);
      const long y0 = std::max(0L, cy - hh - 1), y1 = std::min(height - 1, cy + hh + 1);
      if (y0 > y1) continue;  // the window lies above or below the picture
      const ArrayMap<const float>* maps = planes.map[slot];
      const float* row[3];
      long stride[3];
      for (int k = 0; k < 3; ++k) {
        stride[k] = static_cast<long>(maps[k].GetStride());
        row[k] = maps[k].GetData() + y0 * stride[k];
      }
      for (long r = y0; r <= y1; ++r) {
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
          for (long c = x0; c < x1; c += 16) __builtin_prefetch(row[k] + c, 0, 2);
          __builtin_prefetch(row[k] + x1, 0, 2);
          row[k] += stride[k];
        }
      }
    }
    scale *= static_cast<float>(m_subsampling);
  }
}

int OpticalFlow::Tracker::TrackFeature(float x, float y, float* gx, float* gy, unsigned level) {
  int status = eNotFound;
  unsigned int i = 0;
  const float limit = m_settings.m_min_displacement;
  if (m_settings.m_max_iterations > 0) {
    float dx = 0.0f, dy = 0.0f;
    const bool first_inside = WindowInside(x, y, level);  // (x, y) stays; (*gx, *gy) moves
    do {
      if (!first_inside || !WindowInside(*gx, *gy, level)) {
        status = eOutOfBounds;
        break;
      }
      if (i == 0) SampleFirstWindows(x, y, level);
      status = Step(*gx, *gy, dx, dy, level);
      if (status == eSmallDeterminant) break;
      *gx += dx;
      *gy += dy;
      ++i;
    } while ((std::fabs(dx) >= limit || std::fabs(dy) >= limit) && i < m_settings.m_max_iterations);
  }
  if (i >= m_settings.m_max_iterations) return eMaxIterations;
  if (!WindowInside(*gx, *gy, level)) status = eOutOfBounds;
  if (status == eTracked && ComputeMeanAbsDiff(*gx, *gy, level) > m_settings.m_max_residue)
    status = eLargeResidue;
  return status;
}

unsigned int OpticalFlow::Tracker::TrackFeatureList() {
  const float s = static_cast<float>(m_subsampling);
  const unsigned int n = m_levels;
  logging::Message(logging::Debug,
                   "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureList: pid: %d, levels %d, "
                   "subsampling %d, features to track %d",
                   static_cast<int>(getpid()), static_cast<int>(n), static_cast<int>(m_subsampling),
                   static_cast<int>(m_feature_list.size()));
  m_count_tracked = 0;
  MapLevels();
  const ArrayMap<const float> full = LevelMap(m_image_pyramid[0], 0);
  // The windows of a feature a few places ahead are fetched while this one is tracked: the
  // pyramids do not fit the caches, and each feature's first samples would otherwise wait for
  // memory. The second frame's windows are guessed from the last tracked feature's motion.
  constexpr size_t kAhead = 4;
  float motion_x = 0.0f, motion_y = 0.0f;
  for (size_t i = 0; i < std::min(kAhead, m_feature_list.size()); ++i)
    PrefetchWindows(m_feature_list[i].m_x, m_feature_list[i].m_y, motion_x, motion_y);
  for (size_t i = 0; i < m_feature_list.size(); ++i) {
    Feature& f = m_feature_list[i];
    if (i + kAhead < m_feature_list.size())
      PrefetchWindows(m_feature_list[i + kAhead].m_x, m_feature_list[i + kAhead].m_y, motion_x,
                      motion_y);
    float x = f.m_x, y = f.m_y;
    for (unsigned k = 0; k < n; ++k) {
      x /= s;
      y /= s;
    }
    float gx = x, gy = y;
    int status = eNotFound;
    for (long level = static_cast<long>(n) - 1; level >= 0; --level) {
      x *= s;
      y *= s;
      gx *= s;
      gy *= s;
      status = TrackFeature(x, y, &gx, &gy, static_cast<unsigned>(level));
      if (status == eSmallDeterminant || status == eOutOfBounds) break;
    }
    if (full.GetData() != nullptr) {
      const long col = static_cast<long>(gx), row = static_cast<long>(gy);
      if (col < 0 || row < 0 || col >= static_cast<long>(full.GetWidth()) ||
          row >= static_cast<long>(full.GetHeight())) {
        status = eOutOfBounds;
        logging::Message(logging::Debug,
                         "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureList: feature out of "
                         "bounds  (%.2f,%.2f), (%dx%d)",
                         static_cast<double>(gx), static_cast<double>(gy),
                         static_cast<int>(full.GetWidth()), static_cast<int>(full.GetHeight()));
      }
    }
    if (status == eTracked) {
      motion_x = gx - f.m_x;
      motion_y = gy - f.m_y;
      f.m_x = gx;
      f.m_y = gy;
      f.m_status = 0.0f;
      if (f.m_attribute != nullptr && m_settings.m_consistency_check != 0) {
        const int c = TrackFeatureAffine(*f.m_attribute, &gx, &gy, 0);
        if (c != eTracked) {
          f.m_x = f.m_y = -1.0f;
          f.m_status = static_cast<float>(c);
          f.m_attribute = nullptr;
          logging::Message(logging::Debug,
                           "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureList: consistency "
                           "check failed, reason: \"%s\"",
                           GetTrackingStatusAsString(c));
        } else {
          f.m_attribute->m_mapping.m_position = vm::Vector2(gx, gy);
          if (m_settings.m_use_affine_position) {
            f.m_x = gx;
            f.m_y = gy;
          }
          f.m_attribute->UpdateQuality();
        }
      }
    } else {
      f.m_x = f.m_y = -1.0f;
      f.m_status = static_cast<float>(status);
    }
    if (f.m_status == 0.0f) ++m_count_tracked;
  }
  logging::Message(logging::Debug,
                   "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureList: pid %d, %ld of %ld "
                   "features successfully tracked",
                   static_cast<int>(getpid()), static_cast<long>(m_count_tracked),
                   static_cast<long>(m_feature_list.size()));
  return m_count_tracked;
}

// ---- tracker list

void OpticalFlow::SetupTracker(unsigned int n) {
  n = std::max(1u, n);
  if (m_tracker_list.size() == n) return;
  if (m_tracker_list.size() > n) DeleteTrackerList();
  while (m_tracker_list.size() < n) m_tracker_list.push_back(new Tracker());
  logging::Message(logging::Debug, "FeatureCorrelatorOpticalFlow::SetupTracker:  %d trackers",
                   static_cast<int>(n));
}

void OpticalFlow::DeleteTrackerList() {
  for (Tracker* t : m_tracker_list) delete t;
  m_tracker_list.clear();
}

void OpticalFlow::ClearAllFeatureLists() {
  for (Tracker* t : m_tracker_list) t->ClearFeatureList();
}
