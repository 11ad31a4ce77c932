#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "core/Logging.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "feature/FeatureCorrelatorOpticalFlow.h"
#include "model/FeatureImage.h"

using OpticalFlow = FeatureCorrelatorOpticalFlow;

namespace {

// The next float above 1 by eight units in the last place: keeps the window tests off the last
// pixel, whose bilinear neighbour does not exist.
constexpr float ONE_PLUS_EPS = 1.0f + 1.0f / 1048576.0f;

float clamped(const ArrayMap<const float>& m, long x, long y) {
  x = std::clamp(x, 0L, static_cast<long>(m.GetWidth()) - 1);
  y = std::clamp(y, 0L, static_cast<long>(m.GetHeight()) - 1);
  return m.GetData()[y * m.GetStride() + x];
}

struct Corners {
  float c[4][2];
};

Corners map_corners(const vm::Matrix2& A, float hw, float hh, float x, float y) {
  static const float sx[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
  static const float sy[4] = {1.0f, -1.0f, 1.0f, -1.0f};
  Corners r;
  for (int k = 0; k < 4; ++k) {
    const double j = sx[k] * hw, i = sy[k] * hh;
    r.c[k][0] = static_cast<float>(A(0, 0) * j + A(0, 1) * i) + x;
    r.c[k][1] = static_cast<float>(A(1, 0) * j + A(1, 1) * i) + y;
  }
  return r;
}

bool corners_inside(const Corners& c, double w1, double h1) {
  for (const auto& p : c.c)
    if (p[0] < 0.0f || p[0] > w1 || p[1] < 0.0f || p[1] > h1) return false;
  return true;
}

// ---- the template's samples in the second frame

// Level 0 of the second frame: intensity, x gradient, y gradient.
struct SecondFrame {
  ArrayMap<const float> plane[3];
};

// Per template offset (j, i), j = -hw .. hw, i = -hh .. hh in row order: its position in the
// second frame, the template value, and the samples there (d = template - intensity, the two
// gradients). Rounded up to whole 16-float vectors whose spare lanes repeat the last position (a
// vector's positions stay together); on the stack for the usual sizes.
class WindowBuffer {
 public:
  explicit WindowBuffer(const CPicture<float>& T)
      : hw(T.GetNx() / 2), hh(T.GetNy() / 2), n((2 * hw + 1) * (2 * hh + 1)), n16((n + 15) & ~15L) {
    float* p = m_local;
    if (n16 > kLocal) {
      m_heap.reset(new float[kArrays * n16 + 16]);
      p = m_heap.get();
      while (reinterpret_cast<uintptr_t>(p) % 64 != 0) ++p;
    }
    px = p;
    py = px + n16;
    t = py + n16;
    d = t + n16;
    gx = d + n16;
    gy = gx + n16;
  }
  WindowBuffer(const WindowBuffer&) = delete;
  WindowBuffer& operator=(const WindowBuffer&) = delete;

  const long hw, hh, n, n16;
  float *px, *py, *t, *d, *gx, *gy;

 private:
  static constexpr long kArrays = 6;
  static constexpr long kLocal = 512;  // pixels: templates up to 22 x 22
  alignas(64) float m_local[kArrays * kLocal];
  std::unique_ptr<float[]> m_heap;
};

// Fills the positions and template values of every pixel: (x + j, y + i) without A, else the
// warped offset A (j, i) formed in double, rounded to float, plus (x, y). The row's products are
// formed once per row; each pixel still adds its column's product to them, as the full expression
// does. True when every bilinear read of every position has both neighbours inside a w x h picture,
// so that no read needs clamping.
bool place_window(const CPicture<float>& T, const vm::Matrix2* A, float x, float y, long w, long h,
                  WindowBuffer& b) {
  const long hw = b.hw, hh = b.hh;
  // Both neighbours inside: 0 <= p and p < size - 1 (the floor then lies below the last pixel).
  const float last_x = static_cast<float>(w - 1), last_y = static_cast<float>(h - 1);
  bool inside = true;
  long k = 0;
  for (long i = -hh; i <= hh; ++i) {
    const float* row = T.GetElementPtr(0, static_cast<unsigned>(hh + i), 0);
    if (A == nullptr) {
      const float py = y + static_cast<float>(i);
      for (long j = -hw; j <= hw; ++j, ++k) {
        b.px[k] = x + static_cast<float>(j);
        b.py[k] = py;
        b.t[k] = row[hw + j];
      }
    } else {
      const double rx = (*A)(0, 1) * i, ry = (*A)(1, 1) * i;
      const double a00 = (*A)(0, 0), a10 = (*A)(1, 0);
      for (long j = -hw; j <= hw; ++j, ++k) {
        b.px[k] = static_cast<float>(a00 * j + rx) + x;
        b.py[k] = static_cast<float>(a10 * j + ry) + y;
        b.t[k] = row[hw + j];
      }
    }
  }
  for (k = 0; k < b.n; ++k)
    inside &= b.px[k] >= 0.0f && b.px[k] < last_x && b.py[k] >= 0.0f && b.py[k] < last_y;
  for (k = b.n; k < b.n16; ++k) {
    b.px[k] = b.px[b.n - 1];
    b.py[k] = b.py[b.n - 1];
    b.t[k] = b.t[b.n - 1];
  }
  return inside;
}

// Bilinear fractions and top-left sample of a position, shared by every picture read there.
struct Bilinear {
  Bilinear(float x, float y) {
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    fx = x - fx0;
    fy = y - fy0;
    x0 = static_cast<long>(fx0);
    y0 = static_cast<long>(fy0);
  }
  // The value from the four neighbours: top left, top right, bottom left, bottom right.
  float Mix(float a0, float a1, float b0, float b1) const {
    const float top = (1.0f - fx) * a0 + fx * a1;
    const float bottom = (1.0f - fx) * b0 + fx * b1;
    return (1.0f - fy) * top + fy * bottom;
  }
  float fx, fy;
  long x0, y0;
};

// Samples the first `planes` pictures with reads clamped to each picture: near the border the
// template and the final residue after the last warp may reach just past the last row or column.
void sample_clamped(const SecondFrame& f, int planes, WindowBuffer& b) {
  float* out[3] = {b.d, b.gx, b.gy};
  for (int q = 0; q < planes; ++q) {
    const ArrayMap<const float>& m = f.plane[q];
    const long W = static_cast<long>(m.GetWidth()), H = static_cast<long>(m.GetHeight());
    const long s = static_cast<long>(m.GetStride());
    for (long k = 0; k < b.n; ++k) {
      float v = 0.0f;
      if (W > 0 && H > 0) {
        const Bilinear w(b.px[k], b.py[k]);
        const long xa = std::clamp(w.x0, 0L, W - 1), xb = std::clamp(w.x0 + 1, 0L, W - 1);
        const float* a = m.GetData() + std::clamp(w.y0, 0L, H - 1) * s;
        const float* c = m.GetData() + std::clamp(w.y0 + 1, 0L, H - 1) * s;
        v = w.Mix(a[xa], a[xb], c[xa], c[xb]);
      }
      out[q][k] = q == 0 ? b.t[k] - v : v;
    }
  }
}

// The same samples when no read needs clamping: one set of weights per position.
void sample_inside(const SecondFrame& f, int planes, WindowBuffer& b) {
  const float* data[3];
  long s[3];
  for (int q = 0; q < planes; ++q) {
    data[q] = f.plane[q].GetData();
    s[q] = static_cast<long>(f.plane[q].GetStride());
  }
  for (long k = 0; k < b.n; ++k) {
    const Bilinear w(b.px[k], b.py[k]);
    const float* a = data[0] + w.y0 * s[0] + w.x0;
    b.d[k] = b.t[k] - w.Mix(a[0], a[1], a[s[0]], a[s[0] + 1]);
    if (planes == 1) continue;
    const float* gx = data[1] + w.y0 * s[1] + w.x0;
    const float* gy = data[2] + w.y0 * s[2] + w.x0;
    b.gx[k] = w.Mix(gx[0], gx[1], gx[s[1]], gx[s[1] + 1]);
    b.gy[k] = w.Mix(gy[0], gy[1], gy[s[2]], gy[s[2] + 1]);
  }
}

// ---- the normal equations

// Sums over the template, pixel by pixel in row order, of the products of the weight vector
// w = (w_0 .. w_N-1) of each pixel: G (upper triangle) of w_r w_c and e of d w_r, each product
// in float, each sum in double. Model 1: w = (gx, gy); model 2: (j gx + i gy, j gy - i gx, gx,
// gy); model 3: (j gx, j gy, i gx, i gy, gx, gy), at template offset (j, i).
template <int Model>
struct Normal {
  static constexpr unsigned N = Model == 1 ? 2 : Model == 2 ? 4 : 6;
  double G[N][N] = {};
  double e[N] = {};
};

template <int Model>
void weights(float fj, float fi, float gx, float gy, float* w) {
  if constexpr (Model == 1) {
    w[0] = gx;
    w[1] = gy;
  } else if constexpr (Model == 2) {
    w[0] = fj * gx + fi * gy;
    w[1] = fj * gy - fi * gx;
    w[2] = gx;
    w[3] = gy;
  } else {
    w[0] = fj * gx;
    w[1] = fj * gy;
    w[2] = fi * gx;
    w[3] = fi * gy;
    w[4] = gx;
    w[5] = gy;
  }
}

template <int Model>
void normal_sums(const WindowBuffer& b, Normal<Model>& out) {
  constexpr unsigned N = Normal<Model>::N;
  const long hw = b.hw, hh = b.hh;
  long k = 0;
  for (long i = -hh; i <= hh; ++i)
    for (long j = -hw; j <= hw; ++j, ++k) {
      float w[N];
      weights<Model>(static_cast<float>(j), static_cast<float>(i), b.gx[k], b.gy[k], w);
      const float d = b.d[k];
      for (unsigned r = 0; r < N; ++r) {
        out.e[r] += d * w[r];
        for (unsigned c = r; c < N; ++c) out.G[r][c] += w[r] * w[c];
      }
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CAMSOLV_WIDE_AFFINE 1
// AVX-512 forms of the sampling and the sums. Every function below carries the instruction set,
// and vectors pass only between them: none crosses into generic code.

#define CAMSOLV_AVX512 __attribute__((target("avx512f")))
#if !defined(__clang__)
// GCC's plain intrinsics start from an undefined vector and it warns about them once inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// place_window with 16 columns of a row at a time: the same double products and sums, rounded to
// float by the conversion, then x added in float.
CAMSOLV_AVX512 bool place_window_avx512(const CPicture<float>& T, const vm::Matrix2* A, float x,
                                        float y, long w, long h, WindowBuffer& b) {
  const long hw = b.hw, hh = b.hh, cols = 2 * hw + 1;
  const __m512 lanes = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512d lanes8 = _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7), eight = _mm512_set1_pd(8.0);
  const __m512 zero = _mm512_setzero_ps(), xv = _mm512_set1_ps(x), yv = _mm512_set1_ps(y);
  const __m512 last_x = _mm512_set1_ps(static_cast<float>(w - 1));
  const __m512 last_y = _mm512_set1_ps(static_cast<float>(h - 1));
  const __m512d a00 = _mm512_set1_pd(A ? (*A)(0, 0) : 0.0),
                a10 = _mm512_set1_pd(A ? (*A)(1, 0) : 0.0);
  __mmask16 outside = 0;
  long k = 0;
  for (long i = -hh; i <= hh; ++i, k += cols) {
    const float* row = T.GetElementPtr(0, static_cast<unsigned>(hh + i), 0);
    const __m512d rx = _mm512_set1_pd(A ? (*A)(0, 1) * i : 0.0);
    const __m512d ry = _mm512_set1_pd(A ? (*A)(1, 1) * i : 0.0);
    for (long c = 0; c < cols; c += 16) {
      const __mmask16 m = cols - c >= 16 ? static_cast<__mmask16>(0xFFFF)
                                         : static_cast<__mmask16>((1u << (cols - c)) - 1u);
      __m512 px, py;
      if (A == nullptr) {
        px = _mm512_add_ps(xv, _mm512_add_ps(_mm512_set1_ps(static_cast<float>(c - hw)), lanes));
        py = _mm512_set1_ps(y + static_cast<float>(i));
      } else {
        const __m512d j0 = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(c - hw)), lanes8);
        const __m512d j1 = _mm512_add_pd(j0, eight);
        const __m256 x0 = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(a00, j0), rx));
        const __m256 x1 = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(a00, j1), rx));
        const __m256 y0 = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(a10, j0), ry));
        const __m256 y1 = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(a10, j1), ry));
        px = _mm512_add_ps(
            _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(x0)),
                                                _mm256_castps_pd(x1), 1)),
            xv);
        py = _mm512_add_ps(
            _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(y0)),
                                                _mm256_castps_pd(y1), 1)),
            yv);
      }
      _mm512_mask_storeu_ps(b.px + k + c, m, px);
      _mm512_mask_storeu_ps(b.py + k + c, m, py);
      _mm512_mask_storeu_ps(b.t + k + c, m, _mm512_maskz_loadu_ps(m, row + c));
      const __mmask16 in =
          _mm512_cmp_ps_mask(px, zero, _CMP_GE_OQ) & _mm512_cmp_ps_mask(px, last_x, _CMP_LT_OQ) &
          _mm512_cmp_ps_mask(py, zero, _CMP_GE_OQ) & _mm512_cmp_ps_mask(py, last_y, _CMP_LT_OQ);
      outside |= static_cast<__mmask16>(m & ~in);
    }
  }
  for (k = b.n; k < b.n16; ++k) {
    b.px[k] = b.px[b.n - 1];
    b.py[k] = b.py[b.n - 1];
    b.t[k] = b.t[b.n - 1];
  }
  return outside == 0;
}

// Samples of 16 positions at a time, with Bilinear's arithmetic lane by lane. The positions of
// a window lie close together: the neighbours of 16 of them usually come from a few rows of at
// most 32 columns, which are loaded whole, and each lane picks its values with permutes. Wider
// or taller spreads (strong deformations) gather. The pictures share one stride, and offsets fit
// in 32 bits.
CAMSOLV_AVX512 void sample_inside_avx512(const SecondFrame& f, int planes, long stride,
                                         WindowBuffer& b) {
  constexpr int kRows = 5;  // source rows of one vector's neighbours before it gathers instead
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512i next = _mm512_set1_epi32(1);
  float* out[3] = {b.d, b.gx, b.gy};
  for (long k = 0; k < b.n16; k += 16) {
    const __m512 x = _mm512_load_ps(b.px + k), y = _mm512_load_ps(b.py + k);
    const __m512 x0 = _mm512_roundscale_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512 y0 = _mm512_roundscale_ps(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512 fx = _mm512_sub_ps(x, x0), fy = _mm512_sub_ps(y, y0);
    const __m512 gx = _mm512_sub_ps(one, fx), gy = _mm512_sub_ps(one, fy);
    const __m512i ix = _mm512_cvttps_epi32(x0), iy = _mm512_cvttps_epi32(y0);
    const int xmin = _mm512_reduce_min_epi32(ix), xmax = _mm512_reduce_max_epi32(ix);
    const int ymin = _mm512_reduce_min_epi32(iy), ymax = _mm512_reduce_max_epi32(iy);
    const int columns = xmax + 2 - xmin, rows = ymax + 2 - ymin;
    const bool rowwise = columns <= 32 && rows <= kRows;
    // Lanes whose top (bottom) neighbours lie in source row ymin + r, and where in the 32
    // loaded columns their left and right neighbours are.
    __mmask16 top[kRows], bottom[kRows], low = 0, high = 0;
    __m512i left = ix, right = ix;
    if (rowwise) {
      for (int r = 0; r < rows; ++r) {
        top[r] = _mm512_cmpeq_epi32_mask(iy, _mm512_set1_epi32(ymin + r));
        bottom[r] = _mm512_cmpeq_epi32_mask(iy, _mm512_set1_epi32(ymin + r - 1));
      }
      left = _mm512_sub_epi32(ix, _mm512_set1_epi32(xmin));
      right = _mm512_add_epi32(left, next);
      low = columns >= 16 ? 0xFFFF : static_cast<__mmask16>((1u << columns) - 1u);
      high = columns <= 16 ? 0 : static_cast<__mmask16>((1u << (columns - 16)) - 1u);
    }
    for (int q = 0; q < planes; ++q) {
      __m512 a0, a1, c0, c1;  // top left, top right, bottom left, bottom right
      if (rowwise) {
        a0 = a1 = c0 = c1 = _mm512_setzero_ps();
        const float* row = f.plane[q].GetData() + ymin * stride + xmin;
        for (int r = 0; r < rows; ++r, row += stride) {
          const __m512 lo = _mm512_maskz_loadu_ps(low, row);
          const __m512 hi = _mm512_maskz_loadu_ps(high, row + 16);
          const __m512 v0 = _mm512_permutex2var_ps(lo, left, hi);
          const __m512 v1 = _mm512_permutex2var_ps(lo, right, hi);
          a0 = _mm512_mask_mov_ps(a0, top[r], v0);
          a1 = _mm512_mask_mov_ps(a1, top[r], v1);
          c0 = _mm512_mask_mov_ps(c0, bottom[r], v0);
          c1 = _mm512_mask_mov_ps(c1, bottom[r], v1);
        }
      } else {
        const __m512i s = _mm512_set1_epi32(static_cast<int>(stride));
        const __m512i o = _mm512_add_epi32(_mm512_mullo_epi32(iy, s), ix);
        const __m512i below = _mm512_add_epi32(o, s);
        const float* p = f.plane[q].GetData();
        a0 = _mm512_i32gather_ps(o, p, 4);
        a1 = _mm512_i32gather_ps(_mm512_add_epi32(o, next), p, 4);
        c0 = _mm512_i32gather_ps(below, p, 4);
        c1 = _mm512_i32gather_ps(_mm512_add_epi32(below, next), p, 4);
      }
      const __m512 t = _mm512_add_ps(_mm512_mul_ps(gx, a0), _mm512_mul_ps(fx, a1));
      const __m512 u = _mm512_add_ps(_mm512_mul_ps(gx, c0), _mm512_mul_ps(fx, c1));
      const __m512 v = _mm512_add_ps(_mm512_mul_ps(gy, t), _mm512_mul_ps(fy, u));
      _mm512_store_ps(out[q] + k, q == 0 ? _mm512_sub_ps(_mm512_load_ps(b.t + k), v) : v);
    }
  }
}

// Which products land in which double lane: for slot s, lanes left[s] and right[s] of the pixel's
// vector (w_0 .. w_N-1, d, zeros). The upper triangle of G row by row, then e; spare slots
// multiply zeros.
template <unsigned N>
struct ProductSlots {
  static constexpr unsigned kUsed = N * (N + 1) / 2 + N;
  static constexpr unsigned kDoubles = (kUsed + 7) / 8;     // 8-double accumulators
  static constexpr unsigned kProducts = (kUsed + 15) / 16;  // 16-float product vectors
  constexpr ProductSlots() : left(), right() {
    unsigned s = 0;
    for (unsigned r = 0; r < N; ++r)
      for (unsigned c = r; c < N; ++c, ++s) {
        left[s] = static_cast<int>(r);
        right[s] = static_cast<int>(c);
      }
    for (unsigned r = 0; r < N; ++r, ++s) {
      left[s] = static_cast<int>(N);
      right[s] = static_cast<int>(r);
    }
    for (; s < 16 * kProducts; ++s) left[s] = right[s] = static_cast<int>(N + 1);
  }
  alignas(64) int left[16 * kProducts];
  alignas(64) int right[16 * kProducts];
};

// The normal equations with their sums side by side in the lanes of kDoubles vectors: each lane
// still adds its pixels one after the other in row order, so every sum keeps its bits.
template <int Model>
CAMSOLV_AVX512 void normal_sums_avx512(const WindowBuffer& b, Normal<Model>& out) {
  constexpr unsigned N = Normal<Model>::N;
  using Slots = ProductSlots<N>;
  static constexpr Slots slots;
  constexpr unsigned D = Slots::kDoubles;
  __m512i left[Slots::kProducts], right[Slots::kProducts];
  for (unsigned v = 0; v < Slots::kProducts; ++v) {
    left[v] = _mm512_load_si512(slots.left + 16 * v);
    right[v] = _mm512_load_si512(slots.right + 16 * v);
  }
  __m512d acc[D];
  for (unsigned v = 0; v < D; ++v) acc[v] = _mm512_setzero_pd();
  const long hw = b.hw, hh = b.hh;
  const __m512 column = _mm512_maskz_mov_ps(0x3, _mm512_set1_ps(1.0f));  // j + 1 in lanes 0, 1
  long k = 0;
  for (long i = -hh; i <= hh; ++i) {
    const float fi = static_cast<float>(i), fj = static_cast<float>(-hw);
    // Model 3: factors (j, j, i, i, 1, 1, 1) of (gx, gy, gx, gy, gx, gy, d); model 2: (j, j, 1,
    // 1, 1) of (gx, gy, gx, gy, d), and (i, -i) of (gy, gx).
    __m512 f = Model == 3 ? _mm512_setr_ps(fj, fj, fi, fi, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0)
                          : _mm512_setr_ps(fj, fj, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512 fi2 = _mm512_setr_ps(fi, -fi, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    for (long j = -hw; j <= hw; ++j, ++k, f = _mm512_add_ps(f, column)) {
      const __m512 gx = _mm512_set1_ps(b.gx[k]), gy = _mm512_set1_ps(b.gy[k]);
      const __m512 d = _mm512_set1_ps(b.d[k]);
      __m512 w;
      if constexpr (Model == 1) {
        w = _mm512_mask_mov_ps(_mm512_mask_mov_ps(_mm512_maskz_mov_ps(0x1, gx), 0x2, gy), 0x4, d);
      } else if constexpr (Model == 2) {
        const __m512 g =
            _mm512_mask_mov_ps(_mm512_mask_mov_ps(_mm512_maskz_mov_ps(0x5, gx), 0xA, gy), 0x10, d);
        const __m512 p = _mm512_mul_ps(g, f);  // j gx, j gy, gx, gy, d
        const __m512 q = _mm512_mul_ps(_mm512_mask_mov_ps(gx, 0x1, gy), fi2);  // i gy, -i gx
        w = _mm512_mask_add_ps(p, 0x3, p, q);
      } else {
        const __m512 g = _mm512_mask_mov_ps(
            _mm512_mask_mov_ps(_mm512_maskz_mov_ps(0x15, gx), 0x2A, gy), 0x40, d);
        w = _mm512_mul_ps(g, f);
      }
      for (unsigned v = 0; v < Slots::kProducts; ++v) {
        const __m512 p =
            _mm512_mul_ps(_mm512_permutexvar_ps(left[v], w), _mm512_permutexvar_ps(right[v], w));
        acc[2 * v] = _mm512_add_pd(acc[2 * v], _mm512_cvtps_pd(_mm512_castps512_ps256(p)));
        if (2 * v + 1 < D) {
          const __m256 high = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(p), 1));
          acc[2 * v + 1] = _mm512_add_pd(acc[2 * v + 1], _mm512_cvtps_pd(high));
        }
      }
    }
  }
  alignas(64) double sums[8 * D];
  for (unsigned v = 0; v < D; ++v) _mm512_store_pd(sums + 8 * v, acc[v]);
  for (unsigned s = 0; s < Slots::kUsed; ++s) {
    const unsigned r = static_cast<unsigned>(slots.left[s]),
                   c = static_cast<unsigned>(slots.right[s]);
    if (r == N)
      out.e[c] = sums[s];
    else
      out.G[r][c] = sums[s];
  }
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// The AVX-512 forms when the tracker's vector width allows them (tests may narrow it).
bool use_avx512() {
#ifdef CAMSOLV_WIDE_AFFINE
  return OpticalFlow::Tracker::GetVectorWidth() >= 16;
#else
  return false;
#endif
}

// place_window in the widest form the tracker's width allows.
bool place(const CPicture<float>& T, const vm::Matrix2* A, float x, float y, long w, long h,
           WindowBuffer& b) {
#ifdef CAMSOLV_WIDE_AFFINE
  if (use_avx512()) return place_window_avx512(T, A, x, y, w, h, b);
#endif
  return place_window(T, A, x, y, w, h, b);
}

// Samples the first `planes` pictures at the buffer's positions.
void sample(const SecondFrame& f, int planes, bool inside, WindowBuffer& b) {
  if (!inside) {
    sample_clamped(f, planes, b);
    return;
  }
#ifdef CAMSOLV_WIDE_AFFINE
  const long stride = static_cast<long>(f.plane[0].GetStride());
  bool wide = use_avx512() && stride * static_cast<long>(f.plane[0].GetHeight()) < (1L << 30);
  for (int q = 1; q < planes; ++q) wide &= static_cast<long>(f.plane[q].GetStride()) == stride;
  if (wide) {
    sample_inside_avx512(f, planes, stride, b);
    return;
  }
#endif
  sample_inside(f, planes, b);
}

template <int Model>
void sums(const WindowBuffer& b, Normal<Model>& out) {
#ifdef CAMSOLV_WIDE_AFFINE
  if (use_avx512()) {
    normal_sums_avx512<Model>(b, out);
    return;
  }
#endif
  normal_sums<Model>(b, out);
}

// Solves the symmetric system whose upper triangle was accumulated in G, on stack storage;
// false when singular.
template <unsigned N>
bool solve_symmetric(const double (&G)[N][N], const double (&e)[N], double (&p)[N]) {
  double m[N * N], rhs[N], solution[N];
  vm::Matrix M(m, N, N);
  vm::Vector b(rhs, N), x(solution, N);
  for (unsigned r = 0; r < N; ++r) {
    b[r] = e[r];
    for (unsigned c = 0; c < N; ++c) M[r][c] = c >= r ? G[r][c] : G[c][r];
  }
  if (!x.Solve(M, b)) return false;
  for (unsigned r = 0; r < N; ++r) {
    if (!std::isfinite(x[r])) return false;
    p[r] = x[r];
  }
  return true;
}

// The template's normal equations for the model, placed by A (none: translation) at (x, y).
template <int Model>
Normal<Model> normal_equations(const SecondFrame& f, const CPicture<float>& T, const vm::Matrix2* A,
                               float x, float y) {
  WindowBuffer b(T);
  long w = static_cast<long>(f.plane[0].GetWidth()), h = static_cast<long>(f.plane[0].GetHeight());
  for (int q = 1; q < 3; ++q) {
    w = std::min(w, static_cast<long>(f.plane[q].GetWidth()));
    h = std::min(h, static_cast<long>(f.plane[q].GetHeight()));
  }
  sample(f, 3, place(T, A, x, y, w, h, b), b);
  Normal<Model> n;
  sums<Model>(b, n);
  return n;
}

}  // namespace

bool OpticalFlow::AddAffineFeatureAttribute(FeaturePoint2D* point) const {
  const FeatureImage* frame = point == nullptr ? nullptr : point->GetFeatureImage();
  if (frame == nullptr) {
    logging::Message(logging::Fatal,
                     "FeatureCorrelatorOpticalFlow::AddAffineFeatureAttribute: feature image of "
                     "feature point not set");
    return false;
  }
  const long k = frame->GetIndex();
  unsigned slot = 0;
  if (m_image_pyramid[0].IsNull() || m_image_pyramid[0]->GetIndex() != k) slot = 1;
  // A stale slot (a failed build, a restart) is a reason to track without a template, not to end
  // the process.
  if (m_image_pyramid[slot].IsNull() || m_image_pyramid[slot]->GetIndex() != k ||
      m_grad_x_pyramid[slot].IsNull() || m_grad_y_pyramid[slot].IsNull()) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorOpticalFlow::AddAffineFeatureAttribute: could not get "
                     "corresponding pyramid, index missmatch");
    return false;
  }
  const ArrayMap<const float> I = LevelMap(m_image_pyramid[slot], 0);
  const ArrayMap<const float> Gx = LevelMap(m_grad_x_pyramid[slot], 0);
  const ArrayMap<const float> Gy = LevelMap(m_grad_y_pyramid[slot], 0);
  if (I.GetData() == nullptr || Gx.GetData() == nullptr || Gy.GetData() == nullptr) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorOpticalFlow::AddAffineFeatureAttribute: could not get "
                     "corresponding pyramid, index missmatch");
    return false;
  }

  // The template reaches tw / 2 pixels to either side of its centre, 2 (tw / 2) + 1 in all: an
  // even window size gives the next odd side, which an even side would be written past.
  const unsigned tw =
      (static_cast<unsigned>(std::max(1, m_settings.m_affine_window_size)) + 2) | 1u;
  const unsigned th = tw;
  const long hw = tw / 2, hh = th / 2;
  SharedPtr<FeatureAttribute> a;
  a.AllocNew();
  if (!a->m_reference_window.Resize(tw, th, 3)) return false;
  const long ix = static_cast<long>((*point)[0]), iy = static_cast<long>((*point)[1]);
  a->m_mapping.m_center = vm::Vector2((tw + 2) / 2, (th + 2) / 2);
  a->m_mapping.m_affine = vm::Matrix2(1.0, 0.0, 0.0, 1.0);
  // Template pixels beyond the picture repeat its edge.
  for (long i = -hh; i <= hh; ++i)
    for (long j = -hw; j <= hw; ++j) {
      const unsigned u = static_cast<unsigned>(j + hw), v = static_cast<unsigned>(i + hh);
      *a->m_reference_window.GetElementPtr(u, v, 0) = clamped(I, ix + j, iy + i);
      *a->m_reference_window.GetElementPtr(u, v, 1) = clamped(Gx, ix + j, iy + i);
      *a->m_reference_window.GetElementPtr(u, v, 2) = clamped(Gy, ix + j, iy + i);
    }
  a->m_reference_frame = k;
  point->SetAttribute(a);
  return true;
}

int OpticalFlow::Tracker::ComputeAffine2(const FeatureAttribute& attribute, float x, float y,
                                         float& dx, float& dy) const {
  const SecondFrame f{{LevelMap(m_image_pyramid[1], 0), LevelMap(m_grad_x_pyramid[1], 0),
                       LevelMap(m_grad_y_pyramid[1], 0)}};
  const Normal<1> n = normal_equations<1>(f, attribute.m_reference_window, nullptr, x, y);
  const double ex = n.e[0], ey = n.e[1], sxx = n.G[0][0], sxy = n.G[0][1], syy = n.G[1][1];
  const float det = static_cast<float>(sxx * syy - sxy * sxy);
  if (det == 0.0f) return eSmallDeterminant;
  dx = static_cast<float>((syy * ex - sxy * ey) / det);
  dy = static_cast<float>((sxx * ey - sxy * ex) / det);
  return eTracked;
}

int OpticalFlow::Tracker::ComputeAffine4(const FeatureAttribute& attribute, float x, float y,
                                         float& dx, float& dy, vm::Matrix2& dA) const {
  // Similarity: p = (a, b, tx, ty) with dA = [[a, -b], [b, a]]; the step is halved.
  const SecondFrame f{{LevelMap(m_image_pyramid[1], 0), LevelMap(m_grad_x_pyramid[1], 0),
                       LevelMap(m_grad_y_pyramid[1], 0)}};
  Normal<2> n =
      normal_equations<2>(f, attribute.m_reference_window, &attribute.m_mapping.m_affine, x, y);
  for (double& v : n.e) v *= 0.5;
  double p[4];
  if (!solve_symmetric<4>(n.G, n.e, p)) {
    dA = vm::Matrix2(0.0, 0.0, 0.0, 0.0);
    dx = dy = 0.0f;
    return eSmallDeterminant;
  }
  dA = vm::Matrix2(p[0], -p[1], p[1], p[0]);
  dx = static_cast<float>(p[2]);
  dy = static_cast<float>(p[3]);
  return eTracked;
}

int OpticalFlow::Tracker::ComputeAffine6(const FeatureAttribute& attribute, float x, float y,
                                         float& dx, float& dy, vm::Matrix2& dA) const {
  // Full affine: p = (a00, a10, a01, a11, tx, ty).
  const SecondFrame f{{LevelMap(m_image_pyramid[1], 0), LevelMap(m_grad_x_pyramid[1], 0),
                       LevelMap(m_grad_y_pyramid[1], 0)}};
  const Normal<3> n =
      normal_equations<3>(f, attribute.m_reference_window, &attribute.m_mapping.m_affine, x, y);
  double p[6];
  if (!solve_symmetric<6>(n.G, n.e, p)) {
    dA = vm::Matrix2(0.0, 0.0, 0.0, 0.0);
    dx = dy = 0.0f;
    return eSmallDeterminant;
  }
  dA = vm::Matrix2(p[0], p[2], p[1], p[3]);
  dx = static_cast<float>(p[4]);
  dy = static_cast<float>(p[5]);
  return eTracked;
}

float OpticalFlow::Tracker::ComputeMeanAbsDiffAffine(FeatureAttribute& attribute, float x,
                                                     float y) {
  const SecondFrame f{{LevelMap(m_image_pyramid[1], 0)}};
  const CPicture<float>& T = attribute.m_reference_window;
  WindowBuffer b(T);
  const bool inside = place(T, &attribute.m_mapping.m_affine, x, y, f.plane[0].GetWidth(),
                            f.plane[0].GetHeight(), b);
  sample(f, 1, inside, b);
  // |I - T| = |T - I| to the bit.
  float sum = 0.0f;
  for (long k = 0; k < b.n; ++k) sum += std::fabs(b.d[k]);
  return sum / static_cast<float>(static_cast<long>(T.GetNx()) * static_cast<long>(T.GetNy()));
}

int OpticalFlow::Tracker::TrackFeatureAffine(FeatureAttribute& attribute, float* x, float* y,
                                             unsigned level) {
  const float x0 = *x, y0 = *y;
  const CPicture<float>& T = attribute.m_reference_window;
  if (T.GetNx() == 0 || T.GetNy() == 0 || T.GetNoOfBands() == 0) return eNotDefined;
  const float hw = static_cast<float>(T.GetNx() / 2), hh = static_cast<float>(T.GetNy() / 2);
  const ArrayMap<const float> m = LevelMap(m_image_pyramid[0], level);
  // In double: in float, 18 - ONE_PLUS_EPS rounds to 17 and an 18-pixel picture would pass.
  const double W1 = static_cast<double>(m.GetWidth()) - ONE_PLUS_EPS;
  const double H1 = static_cast<double>(m.GetHeight()) - ONE_PLUS_EPS;
  const auto inside = [&](double px, double py) {
    return px - hw >= 0.0 && py - hh >= 0.0 && px + hw <= W1 && py + hh <= H1;
  };
  const float rx = static_cast<float>(attribute.m_mapping.m_center[0]);
  const float ry = static_cast<float>(attribute.m_mapping.m_center[1]);
  vm::Matrix2& A = attribute.m_mapping.m_affine;
  const float limit = m_settings.m_min_displacement;
  const float corner_limit = m_settings.m_affine_min_corner_displacement;
  const int model = m_settings.m_consistency_check;

  int status = eNotFound;
  unsigned long i = 0;
  bool converged = false;
  do {
    float dx = 0.0f, dy = 0.0f;
    if (model == 1) {
      if (!inside(rx, ry) || !inside(*x, *y)) {
        status = eOutOfBounds;
      } else {
        status = ComputeAffine2(attribute, *x, *y, dx, dy);
        if (status != eSmallDeterminant) {
          converged = std::fabs(dx) < limit && std::fabs(dy) < limit;
          *x += dx;
          *y += dy;
        }
      }
    } else if (model == 2 || model == 3) {
      const Corners before = map_corners(A, hw, hh, *x, *y);
      if (!inside(rx, ry) || !corners_inside(before, W1, H1)) {
        status = eOutOfBounds;
      } else {
        vm::Matrix2 dA;
        status = model == 2 ? ComputeAffine4(attribute, *x, *y, dx, dy, dA)
                            : ComputeAffine6(attribute, *x, *y, dx, dy, dA);
        A += dA;
        *x += dx;
        *y += dy;
        const Corners after = map_corners(A, hw, hh, *x, *y);
        converged = std::fabs(dx) < limit && std::fabs(dy) < limit;
        for (int k = 0; k < 4 && converged; ++k)
          converged = std::fabs(after.c[k][0] - before.c[k][0]) < corner_limit &&
                      std::fabs(after.c[k][1] - before.c[k][1]) < corner_limit;
      }
    }
    if (status == eSmallDeterminant || status == eOutOfBounds) break;
    ++i;
  } while (!converged && i < m_settings.m_affine_max_iterations);

  if (i >= m_settings.m_affine_max_iterations) {
    logging::Message(logging::Debug,
                     "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureAffine: max. iterations "
                     "exceeded %ld\n",
                     static_cast<long>(m_settings.m_affine_max_iterations));
    return eMaxIterations;
  }
  if (!inside(*x, *y)) status = eOutOfBounds;
  if (std::fabs(*x - x0) > m_settings.m_affine_max_difference ||
      std::fabs(*y - y0) > m_settings.m_affine_max_difference) {
    logging::Message(logging::Debug,
                     "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureAffine: new (%g, %g), old "
                     "(%g, %g)",
                     static_cast<double>(*x), static_cast<double>(*y), static_cast<double>(x0),
                     static_cast<double>(y0));
    status = eLargeDifference;
  }
  if (status == eTracked) {
    const float r = ComputeMeanAbsDiffAffine(attribute, *x, *y);
    attribute.m_mapping.m_residue = r;
    logging::Message(logging::Debug,
                     "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureAffine: residue %.2f (max "
                     "%.2f)\n",
                     static_cast<double>(r), static_cast<double>(m_settings.m_affine_max_residue));
    if (r > m_settings.m_affine_max_residue) {
      logging::Message(logging::Debug,
                       "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureAffine: large residue "
                       "%.2f > %.2f",
                       static_cast<double>(r),
                       static_cast<double>(m_settings.m_affine_max_residue));
      status = eLargeResidue;
    }
  }
  return status;
}
