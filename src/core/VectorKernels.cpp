/*
 * Computes dense double-precision kernels: element-wise updates, dot products, matrix products,
 * rectangular copies and transposition, plus an overlap test and the angle between two vectors.
 * The element-wise kernels share run_elements, which picks aligned or unaligned SSE2 access. The
 * fast dot products form one family: the versions for several vectors at once and the matrix
 * blocks repeat the summation order of vector_corr_1, so a change to that order has to be made in
 * all of them. Strides count doubles, not bytes, and the caller guarantees that the arrays are
 * large enough.
 */
#include "core/VectorKernels.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/Logging.h"
#include "core/Packed128.h"

namespace {

// An SSE2 register holds two doubles, so the aligned instructions need addresses divisible by 16;
// an array of doubles may start 8 bytes off such a boundary.
inline bool misaligned(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15) != 0; }

// Access policies passed as tag objects: a pair lambda gets one as its second argument and uses
// only its type to select the load and store instructions. The aligned forms fault on an address
// that is not a multiple of 16.
struct Aligned {
  static __m128d Load(const double* p) { return _mm_load_pd(p); }
  static void Store(double* p, __m128d v) { _mm_store_pd(p, v); }
};
struct Unaligned {
  static __m128d Load(const double* p) { return _mm_loadu_pd(p); }
  static void Store(double* p, __m128d v) { _mm_storeu_pd(p, v); }
};

// The common scheme of the element kernels: peel element 0 when dst is misaligned, pairs while
// k < n - 1, then a last single element. pair(k, access) handles k and k + 1.
template <class Single, class Pair>
inline void run_elements(double* dst, long n, bool inputs_aligned_at_0, bool inputs_aligned_at_1,
                         Single single, Pair pair) {
  if (n < 1) return;
  long k = 0;
  // With n = 6 and dst 8 bytes past a boundary, element 0 runs alone, then the pairs (1, 2) and
  // (3, 4), then element 5 alone.
  if (misaligned(dst)) {
    single(0);
    k = 1;
  }
  // The inputs count at the index where the pairs start, so after a peel it is their element 1
  // that has to be aligned. dst is tested again because a step of 8 bytes reaches a boundary only
  // when dst is a multiple of 8.
  const bool aligned = !misaligned(dst + k) && (k == 0 ? inputs_aligned_at_0 : inputs_aligned_at_1);
  if (aligned) {
    for (; k < n - 1; k += 2) pair(k, Aligned());
  } else {
    for (; k < n - 1; k += 2) pair(k, Unaligned());
  }
  if (k < n) single(k);
}

inline bool all_aligned(const double* a, const double* b, long k) {
  return !misaligned(a + k) && !misaligned(b + k);
}

}  // namespace

// dst may be a or b: element k of the result depends on element k of the inputs only, and each
// pair is loaded before it is stored.
void vector_add(double* dst, const double* a, const double* b, long n) {
  // The n > 0 test keeps a + 1 and b + 1 from being formed for empty arrays, whose pointers may be
  // null.
  run_elements(
      dst, n, all_aligned(a, b, 0), n > 0 && all_aligned(a, b, 1),
      [&](long k) { dst[k] = a[k] + b[k]; },
      [&](long k, auto m) {
        decltype(m)::Store(dst + k, _mm_add_pd(decltype(m)::Load(a + k), decltype(m)::Load(b + k)));
      });
}

void vector_sub(double* dst, const double* a, const double* b, long n) {
  run_elements(
      dst, n, all_aligned(a, b, 0), n > 0 && all_aligned(a, b, 1),
      [&](long k) { dst[k] = a[k] - b[k]; },
      [&](long k, auto m) {
        decltype(m)::Store(dst + k, _mm_sub_pd(decltype(m)::Load(a + k), decltype(m)::Load(b + k)));
      });
}

void vector_scale(double* dst, const double* src, double s, long n) {
  const __m128d ss = _mm_set1_pd(s);
  run_elements(
      dst, n, !misaligned(src), n > 0 && !misaligned(src + 1), [&](long k) { dst[k] = s * src[k]; },
      [&](long k, auto m) {
        decltype(m)::Store(dst + k, _mm_mul_pd(ss, decltype(m)::Load(src + k)));
      });
}

// Adds two scaled arrays to a in one pass; dst may be a, which is how Vector::MulATB accumulates
// rows. Single elements are grouped as (a + s b) + t c and pairs as a + (s b + t c). The two can
// round differently, so the last bits of an element may depend on the alignment of dst and on n.
void vector_triad2(double* dst, const double* a, const double* b, double s, const double* c,
                   double t, long n) {
  const __m128d ss = _mm_set1_pd(s);
  const __m128d tt = _mm_set1_pd(t);
  run_elements(
      dst, n, all_aligned(a, b, 0) && !misaligned(c),
      n > 0 && all_aligned(a, b, 1) && !misaligned(c + 1),
      [&](long k) { dst[k] = (a[k] + s * b[k]) + t * c[k]; },
      [&](long k, auto m) {
        using M = decltype(m);
        const __m128d sb = _mm_mul_pd(ss, M::Load(b + k));
        const __m128d tc = _mm_mul_pd(tt, M::Load(c + k));
        M::Store(dst + k, _mm_add_pd(M::Load(a + k), _mm_add_pd(sb, tc)));
      });
}

namespace {

// Sums products from index k on in two lanes: lane 0 takes k, k + 2, ..., lane 1 takes k + 1, k +
// 3, .... Within a step of four, the two products of a lane are added to each other before they
// join the accumulator; this grouping fixes the rounding that the other dot products copy. k is a
// reference, so the caller learns where the sum stopped; at most one element is left.
template <class M>
inline __m128d corr_steps(const double* p, const double* q, long& k, long n) {
  __m128d acc = _mm_setzero_pd();
  for (; k < n - 3; k += 4) {
    const __m128d lo = _mm_mul_pd(M::Load(p + k), M::Load(q + k));
    const __m128d hi = _mm_mul_pd(M::Load(p + k + 2), M::Load(q + k + 2));
    acc = _mm_add_pd(acc, _mm_add_pd(lo, hi));
  }
  if (k < n - 1) {
    acc = _mm_add_pd(acc, _mm_mul_pd(M::Load(p + k), M::Load(q + k)));
    k += 2;
  }
  return acc;
}

}  // namespace

double vector_corr_1(const double* p, const double* q, long n) {
  if (n < 1) return 0.0;
  long double scalar = 0.0L;
  long k = 0;
  // For n = 8 and a misaligned p, element 0 goes to the scalar sum, 1 to 4 and then 5 and 6 go
  // through the lanes, and element 7 goes to the scalar sum again.
  if (misaligned(p)) {
    scalar += p[0] * q[0];
    k = 1;
  }
  // Only q is tested: p + k is on a 16-byte boundary here, given that p is aligned to 8 bytes as a
  // double normally is.
  const __m128d acc =
      misaligned(q + k) ? corr_steps<Unaligned>(p, q, k, n) : corr_steps<Aligned>(p, q, k, n);
  if (k < n) scalar += p[k] * q[k];
  // The peeled and last products join the lane sum in long double, and the total is converted to
  // double at the end.
  return static_cast<double>(scalar + static_cast<long double>(Packed128(acc).Sum()));
}

// Four dot products of one p with q[0] to q[3], equal bit for bit to four calls of
// vector_corr_1(p, q[j], n). That works because vector_corr_1 chooses its peel from p alone, so
// one decision fits all four columns.
void vector_corr_1_x4(const double* p, const double* const q[4], long n, double out[4]) {
  if (n < 1) {
    out[0] = out[1] = out[2] = out[3] = 0.0;
    return;
  }
  const double* q0 = q[0];
  const double* q1 = q[1];
  const double* q2 = q[2];
  const double* q3 = q[3];
  long double s0 = 0.0L, s1 = 0.0L, s2 = 0.0L, s3 = 0.0L;
  long k = 0;
  if (misaligned(p)) {
    s0 += p[0] * q0[0];
    s1 += p[0] * q1[0];
    s2 += p[0] * q2[0];
    s3 += p[0] * q3[0];
    k = 1;
  }
  // Four independent accumulators, each with exactly the lane order of vector_corr_1.
  __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd(), a2 = _mm_setzero_pd(),
          a3 = _mm_setzero_pd();
  for (; k < n - 3; k += 4) {
    // Unaligned loads serve every column, since the four q arrays may be aligned differently; the
    // kind of load does not change the values, so the results still match.
    const __m128d plo = _mm_loadu_pd(p + k);
    const __m128d phi = _mm_loadu_pd(p + k + 2);
    a0 = _mm_add_pd(a0, _mm_add_pd(_mm_mul_pd(plo, _mm_loadu_pd(q0 + k)),
                                   _mm_mul_pd(phi, _mm_loadu_pd(q0 + k + 2))));
    a1 = _mm_add_pd(a1, _mm_add_pd(_mm_mul_pd(plo, _mm_loadu_pd(q1 + k)),
                                   _mm_mul_pd(phi, _mm_loadu_pd(q1 + k + 2))));
    a2 = _mm_add_pd(a2, _mm_add_pd(_mm_mul_pd(plo, _mm_loadu_pd(q2 + k)),
                                   _mm_mul_pd(phi, _mm_loadu_pd(q2 + k + 2))));
    a3 = _mm_add_pd(a3, _mm_add_pd(_mm_mul_pd(plo, _mm_loadu_pd(q3 + k)),
                                   _mm_mul_pd(phi, _mm_loadu_pd(q3 + k + 2))));
  }
  if (k < n - 1) {
    const __m128d pp = _mm_loadu_pd(p + k);
    a0 = _mm_add_pd(a0, _mm_mul_pd(pp, _mm_loadu_pd(q0 + k)));
    a1 = _mm_add_pd(a1, _mm_mul_pd(pp, _mm_loadu_pd(q1 + k)));
    a2 = _mm_add_pd(a2, _mm_mul_pd(pp, _mm_loadu_pd(q2 + k)));
    a3 = _mm_add_pd(a3, _mm_mul_pd(pp, _mm_loadu_pd(q3 + k)));
    k += 2;
  }
  if (k < n) {
    s0 += p[k] * q0[k];
    s1 += p[k] * q1[k];
    s2 += p[k] * q2[k];
    s3 += p[k] * q3[k];
  }
  out[0] = static_cast<double>(s0 + static_cast<long double>(Packed128(a0).Sum()));
  out[1] = static_cast<double>(s1 + static_cast<long double>(Packed128(a1).Sum()));
  out[2] = static_cast<double>(s2 + static_cast<long double>(Packed128(a2).Sum()));
  out[3] = static_cast<double>(s3 + static_cast<long double>(Packed128(a3).Sum()));
}

// Eight dot products, out[r][j] = p[r] times q[j], in one pass. Each accumulator a<r><j> belongs
// to one result, and the values of a q column are loaded once and used for both rows.
void vector_corr_1_2x4(const double* const p[2], const double* const q[4], long n,
                       double* const out[2]) {
  if (n < 1) {
    for (int r = 0; r < 2; ++r)
      for (int j = 0; j < 4; ++j) out[r][j] = 0.0;
    return;
  }
  long k = 0;
  // p[0] decides the peel for both rows. Row 1 therefore follows the summation order of
  // vector_corr_1 only if p[1] has the same alignment modulo 16 as p[0].
  const bool peel = misaligned(p[0]);
  double head[2][4] = {};
  if (peel) {
    // The first products wait in head until the lanes are summed, because the scalar part is built
    // per result at the end.
    for (int r = 0; r < 2; ++r)
      for (int j = 0; j < 4; ++j) head[r][j] = p[r][0] * q[j][0];
    k = 1;
  }
  const double* p0 = p[0];
  const double* p1 = p[1];
  const double* q0 = q[0];
  const double* q1 = q[1];
  const double* q2 = q[2];
  const double* q3 = q[3];
  // Eight independent accumulators, each with exactly the lane order of vector_corr_1.
  __m128d a00 = _mm_setzero_pd(), a01 = a00, a02 = a00, a03 = a00;
  __m128d a10 = a00, a11 = a00, a12 = a00, a13 = a00;
  for (; k < n - 3; k += 4) {
    const __m128d pl = _mm_loadu_pd(p0 + k), ph = _mm_loadu_pd(p0 + k + 2);
    const __m128d rl = _mm_loadu_pd(p1 + k), rh = _mm_loadu_pd(p1 + k + 2);
    __m128d ql = _mm_loadu_pd(q0 + k), qh = _mm_loadu_pd(q0 + k + 2);
    a00 = _mm_add_pd(a00, _mm_add_pd(_mm_mul_pd(pl, ql), _mm_mul_pd(ph, qh)));
    a10 = _mm_add_pd(a10, _mm_add_pd(_mm_mul_pd(rl, ql), _mm_mul_pd(rh, qh)));
    ql = _mm_loadu_pd(q1 + k);
    qh = _mm_loadu_pd(q1 + k + 2);
    a01 = _mm_add_pd(a01, _mm_add_pd(_mm_mul_pd(pl, ql), _mm_mul_pd(ph, qh)));
    a11 = _mm_add_pd(a11, _mm_add_pd(_mm_mul_pd(rl, ql), _mm_mul_pd(rh, qh)));
    ql = _mm_loadu_pd(q2 + k);
    qh = _mm_loadu_pd(q2 + k + 2);
    a02 = _mm_add_pd(a02, _mm_add_pd(_mm_mul_pd(pl, ql), _mm_mul_pd(ph, qh)));
    a12 = _mm_add_pd(a12, _mm_add_pd(_mm_mul_pd(rl, ql), _mm_mul_pd(rh, qh)));
    ql = _mm_loadu_pd(q3 + k);
    qh = _mm_loadu_pd(q3 + k + 2);
    a03 = _mm_add_pd(a03, _mm_add_pd(_mm_mul_pd(pl, ql), _mm_mul_pd(ph, qh)));
    a13 = _mm_add_pd(a13, _mm_add_pd(_mm_mul_pd(rl, ql), _mm_mul_pd(rh, qh)));
  }
  if (k < n - 1) {
    const __m128d pl = _mm_loadu_pd(p0 + k), rl = _mm_loadu_pd(p1 + k);
    __m128d ql = _mm_loadu_pd(q0 + k);
    a00 = _mm_add_pd(a00, _mm_mul_pd(pl, ql));
    a10 = _mm_add_pd(a10, _mm_mul_pd(rl, ql));
    ql = _mm_loadu_pd(q1 + k);
    a01 = _mm_add_pd(a01, _mm_mul_pd(pl, ql));
    a11 = _mm_add_pd(a11, _mm_mul_pd(rl, ql));
    ql = _mm_loadu_pd(q2 + k);
    a02 = _mm_add_pd(a02, _mm_mul_pd(pl, ql));
    a12 = _mm_add_pd(a12, _mm_mul_pd(rl, ql));
    ql = _mm_loadu_pd(q3 + k);
    a03 = _mm_add_pd(a03, _mm_mul_pd(pl, ql));
    a13 = _mm_add_pd(a13, _mm_mul_pd(rl, ql));
    k += 2;
  }
  const bool tail = k < n;
  const __m128d acc[2][4] = {{a00, a01, a02, a03}, {a10, a11, a12, a13}};
  for (int r = 0; r < 2; ++r) {
    for (int j = 0; j < 4; ++j) {
      const double lanes = Packed128(acc[r][j]).Sum();
      if (!peel && !tail) {
        out[r][j] = lanes + 0.0;  // = 0 (extended) + lanes, rounded: only -0 changes
        continue;
      }
      // Built in the order of vector_corr_1: first product, last product, then the lane sum.
      long double scalar = 0.0L;
      if (peel) scalar += head[r][j];
      if (tail) scalar += p[r][k] * q[j][k];
      out[r][j] = static_cast<double>(scalar + static_cast<long double>(lanes));
    }
  }
}

namespace {

// One element of matrix_corr_columns in plain scalar code, for the edges of the blocked loops.
double corr_column_element(const double* x, unsigned long xk, const double* y, unsigned long ldy,
                           long K) {
  // even and odd play the two lanes of corr_steps, starting at element 0 without a peel. For K =
  // 7, even collects (0 + 2) and then 4, odd collects (1 + 3) and then 5, and product 6 is added
  // last in long double. The additions must keep this grouping, or edge elements would round
  // differently from those in the blocks.
  double even = 0.0, odd = 0.0;
  long k = 0;
  for (; k < K - 3; k += 4) {
    even = even + (x[k * xk] * y[k * ldy] + x[(k + 2) * xk] * y[(k + 2) * ldy]);
    odd = odd + (x[(k + 1) * xk] * y[(k + 1) * ldy] + x[(k + 3) * xk] * y[(k + 3) * ldy]);
  }
  if (k < K - 1) {
    even += x[k * xk] * y[k * ldy];
    odd += x[(k + 1) * xk] * y[(k + 1) * ldy];
    k += 2;
  }
  if (k < K) {
    long double scalar = 0.0L;
    scalar += x[k * xk] * y[k * ldy];
    return static_cast<double>(scalar + static_cast<long double>(even + odd));
  }
  return (even + odd) + 0.0;  // = 0 (extended) + sum, rounded: only -0 changes
}

// Lanes (even + odd) plus the last product x_tail * y_tail[l] when K is odd, rounded once as
// vector_corr_1 does; `lanes` results go to out[0..lanes).
inline void finish_lanes(double* out, const double* sums, int lanes, double x_tail,
                         const double* y_tail, bool tail) {
  for (int l = 0; l < lanes; ++l) {
    if (!tail) {
      out[l] = sums[l] + 0.0;
      continue;
    }
    long double scalar = 0.0L;
    scalar += x_tail * y_tail[l];
    out[l] = static_cast<double>(scalar + static_cast<long double>(sums[l]));
  }
}

// Two-lane blocks of 2 rows x 4 columns; edges element by element.
void corr_columns_sse2(double* C, unsigned long ldc, const double* X, unsigned long xi,
                       unsigned long xk, const double* Y, unsigned long ldy, unsigned m, unsigned n,
                       unsigned K) {
  // Computes C[i][j] as the sum over k of X[i * xi + k * xk] * Y[k * ldy + j]. With xk = 1 and xi
  // the row stride this is X times Y; with xi = 1 and xk the row stride it is transpose(X) times
  // Y. C is overwritten, not added to, and must not share storage with X or Y, because finished
  // blocks are stored while later ones still read both.
  const long KK = K;
  const bool tail = (K & 1) != 0;
  unsigned i = 0;
  for (; i + 2 <= m; i += 2) {
    unsigned j = 0;
    for (; j + 4 <= n; j += 4) {
      // e[r][h], o[r][h]: even / odd accumulators of rows i + r and columns j + 2h, j + 2h + 1.
      __m128d e00 = _mm_setzero_pd(), e01 = e00, e10 = e00, e11 = e00;
      __m128d o00 = e00, o01 = e00, o10 = e00, o11 = e00;
      // x points to the block's first row, and x[xi] is the same k in its second row; y points to
      // column j, and its next k is ldy further on.
      const double* x = X + i * xi;
      const double* y = Y + j;
      long k = 0;
      for (; k < KK - 3; k += 4) {
        const double* x0 = x + k * xk;
        const double* y0 = y + k * ldy;
        {
          // Steps k and k + 2 feed the even accumulators, k + 1 and k + 3 the odd ones below. The
          // lanes of a register are neighbouring columns here, not neighbouring k, so the two
          // lanes of vector_corr_1 need separate registers.
          const double* x2 = x0 + 2 * xk;
          const double* y2 = y0 + 2 * ldy;
          const __m128d bl0 = _mm_loadu_pd(y0), bh0 = _mm_loadu_pd(y0 + 2);
          const __m128d bl2 = _mm_loadu_pd(y2), bh2 = _mm_loadu_pd(y2 + 2);
          // One element of X is spread over both lanes and multiplied with two columns of Y at
          // once; s belongs to step k and t to step k + 2.
          __m128d s = _mm_set1_pd(x0[0]), t = _mm_set1_pd(x2[0]);
          e00 = _mm_add_pd(e00, _mm_add_pd(_mm_mul_pd(s, bl0), _mm_mul_pd(t, bl2)));
          e01 = _mm_add_pd(e01, _mm_add_pd(_mm_mul_pd(s, bh0), _mm_mul_pd(t, bh2)));
          // The second row reuses the Y values already loaded; only the factors from X change.
          s = _mm_set1_pd(x0[xi]);
          t = _mm_set1_pd(x2[xi]);
          e10 = _mm_add_pd(e10, _mm_add_pd(_mm_mul_pd(s, bl0), _mm_mul_pd(t, bl2)));
          e11 = _mm_add_pd(e11, _mm_add_pd(_mm_mul_pd(s, bh0), _mm_mul_pd(t, bh2)));
        }
        {
          const double* x1 = x0 + xk;
          const double* x3 = x0 + 3 * xk;
          const double* y1 = y0 + ldy;
          const double* y3 = y0 + 3 * ldy;
          const __m128d bl1 = _mm_loadu_pd(y1), bh1 = _mm_loadu_pd(y1 + 2);
          const __m128d bl3 = _mm_loadu_pd(y3), bh3 = _mm_loadu_pd(y3 + 2);
          __m128d s = _mm_set1_pd(x1[0]), t = _mm_set1_pd(x3[0]);
          o00 = _mm_add_pd(o00, _mm_add_pd(_mm_mul_pd(s, bl1), _mm_mul_pd(t, bl3)));
          o01 = _mm_add_pd(o01, _mm_add_pd(_mm_mul_pd(s, bh1), _mm_mul_pd(t, bh3)));
          s = _mm_set1_pd(x1[xi]);
          t = _mm_set1_pd(x3[xi]);
          o10 = _mm_add_pd(o10, _mm_add_pd(_mm_mul_pd(s, bl1), _mm_mul_pd(t, bl3)));
          o11 = _mm_add_pd(o11, _mm_add_pd(_mm_mul_pd(s, bh1), _mm_mul_pd(t, bh3)));
        }
      }
      // Two or three steps are left: the first goes to even, the second to odd. A third one is the
      // tail that finish_lanes adds.
      if (k < KK - 1) {
        const double* x0 = x + k * xk;
        const double* x1 = x0 + xk;
        const double* y0 = y + k * ldy;
        const double* y1 = y0 + ldy;
        const __m128d bl0 = _mm_loadu_pd(y0), bh0 = _mm_loadu_pd(y0 + 2);
        const __m128d bl1 = _mm_loadu_pd(y1), bh1 = _mm_loadu_pd(y1 + 2);
        __m128d s = _mm_set1_pd(x0[0]), t = _mm_set1_pd(x1[0]);
        e00 = _mm_add_pd(e00, _mm_mul_pd(s, bl0));
        e01 = _mm_add_pd(e01, _mm_mul_pd(s, bh0));
        o00 = _mm_add_pd(o00, _mm_mul_pd(t, bl1));
        o01 = _mm_add_pd(o01, _mm_mul_pd(t, bh1));
        s = _mm_set1_pd(x0[xi]);
        t = _mm_set1_pd(x1[xi]);
        e10 = _mm_add_pd(e10, _mm_mul_pd(s, bl0));
        e11 = _mm_add_pd(e11, _mm_mul_pd(s, bh0));
        o10 = _mm_add_pd(o10, _mm_mul_pd(t, bl1));
        o11 = _mm_add_pd(o11, _mm_mul_pd(t, bh1));
      }
      alignas(16) double sums[2][4];
      // even + odd for each column, which is the lane sum of vector_corr_1; row r of the block
      // ends up in sums[r].
      _mm_store_pd(sums[0], _mm_add_pd(e00, o00));
      _mm_store_pd(sums[0] + 2, _mm_add_pd(e01, o01));
      _mm_store_pd(sums[1], _mm_add_pd(e10, o10));
      _mm_store_pd(sums[1] + 2, _mm_add_pd(e11, o11));
      // Factors of the last product when K is odd. For even K the pointers stay at the start of
      // the block and finish_lanes ignores what they deliver.
      const double* xt = tail ? x + (KK - 1) * xk : x;
      const double* yt = tail ? y + (KK - 1) * ldy : y;
      finish_lanes(C + i * ldc + j, sums[0], 4, xt[0], yt, tail);
      finish_lanes(C + (i + 1) * ldc + j, sums[1], 4, tail ? xt[xi] : 0.0, yt, tail);
    }
    // Columns that do not fill a block of four: with n = 6, columns 4 and 5 come here.
    for (; j < n; ++j) {
      C[i * ldc + j] = corr_column_element(X + i * xi, xk, Y + j, ldy, KK);
      C[(i + 1) * ldc + j] = corr_column_element(X + (i + 1) * xi, xk, Y + j, ldy, KK);
    }
  }
  // The last row of an odd m has no partner and is computed element by element over all columns.
  for (; i < m; ++i)
    for (unsigned j = 0; j < n; ++j)
      C[i * ldc + j] = corr_column_element(X + i * xi, xk, Y + j, ldy, KK);
}

// The same in four-lane AVX blocks of 2 rows x 8 columns (no fused multiply-add: every lane does
// the same roundings as the two-lane code). Covers rows [0, m & ~1) and columns [0, n & ~7).
__attribute__((target("avx"))) void corr_columns_avx(double* C, unsigned long ldc, const double* X,
                                                     unsigned long xi, unsigned long xk,
                                                     const double* Y, unsigned long ldy, unsigned m,
                                                     unsigned n, unsigned K) {
  // A wider register only handles more columns at once. Each lane still makes the additions of one
  // element of C in the same order, so the results agree with the two-lane code. Rows and columns
  // that do not fill a block are left unwritten for the caller to complete, and the processor must
  // support AVX.
  const long KK = K;
  const bool tail = (K & 1) != 0;
  for (unsigned i = 0; i + 2 <= m; i += 2) {
    for (unsigned j = 0; j + 8 <= n; j += 8) {
      __m256d e00 = _mm256_setzero_pd(), e01 = e00, e10 = e00, e11 = e00;
      __m256d o00 = e00, o01 = e00, o10 = e00, o11 = e00;
      const double* x = X + i * xi;
      const double* y = Y + j;
      long k = 0;
      for (; k < KK - 3; k += 4) {
        const double* x0 = x + k * xk;
        const double* y0 = y + k * ldy;
        {
          const double* x2 = x0 + 2 * xk;
          const double* y2 = y0 + 2 * ldy;
          // bl holds columns j to j + 3 and bh columns j + 4 to j + 7; the digit after them is the
          // step relative to k.
          const __m256d bl0 = _mm256_loadu_pd(y0), bh0 = _mm256_loadu_pd(y0 + 4);
          const __m256d bl2 = _mm256_loadu_pd(y2), bh2 = _mm256_loadu_pd(y2 + 4);
          __m256d s = _mm256_broadcast_sd(x0), t = _mm256_broadcast_sd(x2);
          e00 = _mm256_add_pd(e00, _mm256_add_pd(_mm256_mul_pd(s, bl0), _mm256_mul_pd(t, bl2)));
          e01 = _mm256_add_pd(e01, _mm256_add_pd(_mm256_mul_pd(s, bh0), _mm256_mul_pd(t, bh2)));
          s = _mm256_broadcast_sd(x0 + xi);
          t = _mm256_broadcast_sd(x2 + xi);
          e10 = _mm256_add_pd(e10, _mm256_add_pd(_mm256_mul_pd(s, bl0), _mm256_mul_pd(t, bl2)));
          e11 = _mm256_add_pd(e11, _mm256_add_pd(_mm256_mul_pd(s, bh0), _mm256_mul_pd(t, bh2)));
        }
        {
          const double* x1 = x0 + xk;
          const double* x3 = x0 + 3 * xk;
          const double* y1 = y0 + ldy;
          const double* y3 = y0 + 3 * ldy;
          const __m256d bl1 = _mm256_loadu_pd(y1), bh1 = _mm256_loadu_pd(y1 + 4);
          const __m256d bl3 = _mm256_loadu_pd(y3), bh3 = _mm256_loadu_pd(y3 + 4);
          __m256d s = _mm256_broadcast_sd(x1), t = _mm256_broadcast_sd(x3);
          o00 = _mm256_add_pd(o00, _mm256_add_pd(_mm256_mul_pd(s, bl1), _mm256_mul_pd(t, bl3)));
          o01 = _mm256_add_pd(o01, _mm256_add_pd(_mm256_mul_pd(s, bh1), _mm256_mul_pd(t, bh3)));
          s = _mm256_broadcast_sd(x1 + xi);
          t = _mm256_broadcast_sd(x3 + xi);
          o10 = _mm256_add_pd(o10, _mm256_add_pd(_mm256_mul_pd(s, bl1), _mm256_mul_pd(t, bl3)));
          o11 = _mm256_add_pd(o11, _mm256_add_pd(_mm256_mul_pd(s, bh1), _mm256_mul_pd(t, bh3)));
        }
      }
      if (k < KK - 1) {
        const double* x0 = x + k * xk;
        const double* x1 = x0 + xk;
        const double* y0 = y + k * ldy;
        const double* y1 = y0 + ldy;
        const __m256d bl0 = _mm256_loadu_pd(y0), bh0 = _mm256_loadu_pd(y0 + 4);
        const __m256d bl1 = _mm256_loadu_pd(y1), bh1 = _mm256_loadu_pd(y1 + 4);
        __m256d s = _mm256_broadcast_sd(x0), t = _mm256_broadcast_sd(x1);
        e00 = _mm256_add_pd(e00, _mm256_mul_pd(s, bl0));
        e01 = _mm256_add_pd(e01, _mm256_mul_pd(s, bh0));
        o00 = _mm256_add_pd(o00, _mm256_mul_pd(t, bl1));
        o01 = _mm256_add_pd(o01, _mm256_mul_pd(t, bh1));
        s = _mm256_broadcast_sd(x0 + xi);
        t = _mm256_broadcast_sd(x1 + xi);
        e10 = _mm256_add_pd(e10, _mm256_mul_pd(s, bl0));
        e11 = _mm256_add_pd(e11, _mm256_mul_pd(s, bh0));
        o10 = _mm256_add_pd(o10, _mm256_mul_pd(t, bl1));
        o11 = _mm256_add_pd(o11, _mm256_mul_pd(t, bh1));
      }
      // _mm256_store_pd needs 32-byte alignment, which a plain local array would not guarantee.
      alignas(32) double sums[2][8];
      _mm256_store_pd(sums[0], _mm256_add_pd(e00, o00));
      _mm256_store_pd(sums[0] + 4, _mm256_add_pd(e01, o01));
      _mm256_store_pd(sums[1], _mm256_add_pd(e10, o10));
      _mm256_store_pd(sums[1] + 4, _mm256_add_pd(e11, o11));
      const double* xt = tail ? x + (KK - 1) * xk : x;
      const double* yt = tail ? y + (KK - 1) * ldy : y;
      finish_lanes(C + i * ldc + j, sums[0], 8, xt[0], yt, tail);
      finish_lanes(C + (i + 1) * ldc + j, sums[1], 8, tail ? xt[xi] : 0.0, yt, tail);
    }
  }
}

bool has_avx() {
  // A static local, so the processor is queried on the first call only and concurrent first calls
  // are synchronised by the language.
  static const bool avx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  return avx;
}

}  // namespace

void matrix_corr_columns(double* C, unsigned long ldc, const double* X, unsigned long xi,
                         unsigned long xk, const double* Y, unsigned long ldy, unsigned m,
                         unsigned n, unsigned K) {
  // Below 2 rows or 8 columns there is no full AVX block, so the two-lane code does everything.
  if (m < 2 || n < 8 || !has_avx()) {
    corr_columns_sse2(C, ldc, X, xi, xk, Y, ldy, m, n, K);
    return;
  }
  // Three calls tile C without overlap. For m = 5 and n = 13, AVX covers rows 0 to 3 and columns 0
  // to 7, the second call rows 0 to 3 and columns 8 to 12, the third row 4 with all 13 columns.
  // Where the borders fall does not affect the values, since every path rounds alike.
  const unsigned m2 = m & ~1u;
  const unsigned n8 = n & ~7u;
  corr_columns_avx(C, ldc, X, xi, xk, Y, ldy, m2, n8, K);
  if (n8 < n) corr_columns_sse2(C + n8, ldc, X, xi, xk, Y + n8, ldy, m2, n - n8, K);
  if (m2 < m) corr_columns_sse2(C + m2 * ldc, ldc, X + m2 * xi, xi, xk, Y, ldy, m - m2, n, K);
}

// Unlike vector_corr_1 this keeps the running total in long double throughout and has no
// alignment-dependent start, so the result does not depend on where the arrays lie. Products are
// added in pairs first: n = 5 gives (0 + 1), (2 + 3), 4. For n < 1 the result is 0.
double vector_corr_1_precise(const double* p, const double* q, long n) {
  long double sum = 0.0L;
  long k = 0;
  for (; k < n - 1; k += 2) sum += p[k] * q[k] + p[k + 1] * q[k + 1];
  if (k < n) sum += p[k] * q[k];
  return static_cast<double>(sum);
}

void mul_mat_vec(double* dst, long dst_step, const double* A, long stride, const double* x,
                 long cols, long rows) {
  // Without columns dst stays as it was; Vector::Mul fills in the zeros for that case itself.
  if (cols < 1 || rows < 1) return;
  // dst_step lets the results go to spaced elements, such as a matrix column. dst must not overlap
  // x or A, since later rows read them after earlier results are stored.
  for (long r = 0; r < rows; ++r)
    dst[r * dst_step] = vector_corr_1_precise(A + r * stride, x, cols);
}

void copy_rect(double* dst, unsigned long dst_stride, const double* src, unsigned long src_stride,
               unsigned width, unsigned height) {
  if (width == 0 || height == 0) return;
  // Both sides are contiguous, so one memmove covers all rows. The cast makes the product 64 bits
  // wide on Linux x86-64; in unsigned arithmetic 70000 x 70000 would wrap.
  if (dst_stride == width && src_stride == width) {
    std::memmove(dst, src, static_cast<unsigned long>(width) * height * sizeof(double));
    return;
  }
  for (unsigned r = 0; r < height; ++r, dst += dst_stride, src += src_stride) {
    // Rows of up to four doubles are copied directly, which spares a memmove call for each row.
    switch (width) {
      case 4:
        dst[3] = src[3];
        [[fallthrough]];
      case 3:
        dst[2] = src[2];
        [[fallthrough]];
      case 2:
        dst[1] = src[1];
        [[fallthrough]];
      case 1:
        dst[0] = src[0];
        break;
      default:
        std::memmove(dst, src, width * sizeof(double));
    }
  }
}

void transpose(double* dst, unsigned long ds, const double* src, unsigned long ss, unsigned width,
               unsigned height) {
  // Writes src[r][c] to dst[c][r]; width and height describe src. dst may equal src only for a
  // square matrix with ds == ss, because the tiles and the rectangular walk store elements without
  // first saving what they replace.
  if (dst != src && width >= 32 && height >= 32) {
    // Large copies go tile by tile so that the strided side stays within a few pages; every
    // element lands where the block walk below would put it.
    constexpr unsigned kTile = 16;
    // Tiles at the border are cut short: a height of 40 gives rows 0 to 15, 16 to 31 and 32 to 39.
    for (unsigned r0 = 0; r0 < height; r0 += kTile) {
      const unsigned r1 = r0 + kTile < height ? r0 + kTile : height;
      for (unsigned c0 = 0; c0 < width; c0 += kTile) {
        const unsigned c1 = c0 + kTile < width ? c0 + kTile : width;
        for (unsigned r = r0; r < r1; ++r)
          for (unsigned c = c0; c < c1; ++c) dst[c * ds + r] = src[r * ss + c];
      }
    }
    return;
  }
  if (width == height) {
    // 2 x 2 blocks along the block diagonal; every pair of mirrored blocks is read whole before
    // either is written, so dst == src works.
    const unsigned n = width;
    unsigned i = 0;
    // For n = 5, i = 0 handles the diagonal block 0-1, the block pair with 2-3 and the odd column
    // 4; i = 2 handles block 2-3 and column 4; element (4, 4) remains.
    for (; i + 1 < n; i += 2) {
      const double* si0 = src + i * ss;
      const double* si1 = si0 + ss;
      double* di0 = dst + i * ds;
      double* di1 = di0 + ds;
      // Both off-diagonal values are read before any store, as in place di0[i + 1] and si0[i + 1]
      // are the same element.
      const double b = si0[i + 1], c = si1[i];
      di0[i] = si0[i];
      di1[i + 1] = si1[i + 1];
      di0[i + 1] = c;
      di1[i] = b;
      unsigned j = i + 2;
      for (; j + 1 < n; j += 2) {
        const double* sj0 = src + j * ss;
        const double* sj1 = sj0 + ss;
        double* dj0 = dst + j * ds;
        double* dj1 = dj0 + ds;
        // u is the block right of the diagonal, l its mirror below it. Each is stored transposed
        // in the other's place, so u01 from row i, column j + 1 goes to row j + 1, column i.
        const double u00 = si0[j], u01 = si0[j + 1], u10 = si1[j], u11 = si1[j + 1];
        const double l00 = sj0[i], l01 = sj0[i + 1], l10 = sj1[i], l11 = sj1[i + 1];
        dj0[i] = u00;
        dj0[i + 1] = u10;
        dj1[i] = u01;
        dj1[i + 1] = u11;
        di0[j] = l00;
        di0[j + 1] = l10;
        di1[j] = l01;
        di1[j + 1] = l11;
      }
      if (j < n) {  // odd last column of this block row, and its mirror in the last row
        const double* sj = src + j * ss;
        double* dj = dst + j * ds;
        const double u0 = si0[j], u1 = si1[j], l0 = sj[i], l1 = sj[i + 1];
        dj[i] = u0;
        dj[i + 1] = u1;
        di0[j] = l0;
        di1[j] = l1;
      }
    }
    // An odd n leaves one diagonal element, which no block reached.
    if (i < n) dst[i * ds + i] = src[i * ss + i];
    return;
  }
  unsigned r = 0;
  // Two source rows at a time become two neighbouring destination columns, r and r + 1.
  for (; r + 1 < height; r += 2) {
    const double* s0 = src + r * ss;
    const double* s1 = s0 + ss;
    unsigned c = 0;
    for (; c + 1 < width; c += 2) {
      double* d0 = dst + c * ds + r;
      double* d1 = d0 + ds;
      d0[0] = s0[c];
      d0[1] = s1[c];
      d1[0] = s0[c + 1];
      d1[1] = s1[c + 1];
    }
    // An odd width leaves the last source column, which fills one more destination row with two
    // values per step.
    if (c < width) {
      double* d0 = dst + c * ds + r;
      d0[0] = s0[c];
      d0[1] = s1[c];
    }
  }
  // An odd height leaves one source row, which becomes the last destination column.
  if (r < height) {
    const double* s0 = src + r * ss;
    for (unsigned c = 0; c < width; ++c) dst[c * ds + r] = s0[c];
  }
}

bool overlapp(const double* p, unsigned long n, const double* q, unsigned long m) {
  // The addresses are compared as integers, because ordering pointers into different arrays is not
  // defined by the language.
  const std::uintptr_t pa = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t qa = reinterpret_cast<std::uintptr_t>(q);
  // Half-open ranges: 4 doubles at address 0 end at byte 32, so an array starting at 32 touches
  // but does not overlap. A null p with n = 0 overlaps nothing, as no address is below 0.
  return qa < pa + n * sizeof(double) && pa < qa + m * sizeof(double);
}

namespace vm {

// Gives the angle in radians, 0 to pi, from the cosine ab / sqrt(aa * bb). For (1, 0) and (1, 1)
// the sums are aa = 1, ab = 1, bb = 2, so the cosine is about 0.7071 and the angle about 0.7854.
double VectorAngle(const double* a, const double* b, long n) {
  long double aa = 0.0L, ab = 0.0L, bb = 0.0L;
  for (long k = 0; k < n; ++k) {
    aa += a[k] * a[k];
    ab += a[k] * b[k];
    bb += b[k] * b[k];
  }
  const long double product = aa * bb;
  // The negated comparison also catches NaN, which a test for product <= 0 would let through.
  // These inputs, like an infinite product, give a warning and the angle 0.
  if (!(product > 0.0L) || std::isinf(product)) {
    logging::Message(logging::Warning, "VectorAngle: vector(s) with zero length");
    return 0.0;
  }
  // One square root of the product replaces two roots of the separate squared lengths.
  double cosine =
      static_cast<double>(ab / static_cast<long double>(std::sqrt(static_cast<double>(product))));
  // Rounding can push the quotient just past +-1 for parallel vectors; acos would give NaN.
  if (cosine > 1.0) cosine = 1.0;
  if (cosine < -1.0) cosine = -1.0;
  return std::acos(cosine);
}

}  // namespace vm
