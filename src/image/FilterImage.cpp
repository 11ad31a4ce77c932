#include "image/FilterImage.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/AlignedMemory.h"
#include "core/Logging.h"
#include "core/TaskServer.h"

namespace {

// Floats per line of the intermediate: the widest tile.
constexpr unsigned long kInterLine = FilterImage::kTileColumns;

long clamp_long(long v, long lo, long hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Jobs and their tiles

FilterImage::FilterJob::FilterJob(const ArrayMap<float>& dst, const ArrayMap<const float>& src,
                                  int x0, int y0, const FilterKernel& kx, const FilterKernel& ky,
                                  unsigned sx, unsigned sy)
    : m_dst(dst),
      m_work(dst),
      m_src(src),
      m_x_origin(x0 - (static_cast<int>(kx.GetKernelSize()) - 1) / 2),
      m_y_origin(y0 - (static_cast<int>(ky.GetKernelSize()) - 1) / 2),
      m_kx(&kx),
      m_ky(&ky),
      m_sx(sx),
      m_sy(sy),
      m_tiles_across(0),
      m_tiles_down(0) {
  const unsigned width = dst.GetWidth();
  const unsigned height = dst.GetHeight();
  if (width == 0 || height == 0 || sy == 0) return;
  m_tiles_across = (width - 1) / 125 + 1;
  ChooseTileRows();
}

unsigned FilterImage::FilterJob::GetTileX(unsigned i) const {
  const unsigned width = m_dst.GetWidth();
  if (i >= m_tiles_across) return width;
  return RoundUp4(static_cast<unsigned>(static_cast<unsigned long>(i) * width / m_tiles_across));
}

unsigned FilterImage::FilterJob::GetTileY(unsigned i, int margin) const {
  const unsigned height = m_dst.GetHeight();
  if (i == 0) return 0;
  if (i >= m_tiles_down) return height;
  if (m_row_step != 0)
    return std::min<unsigned long>(height, static_cast<unsigned long>(i) * m_row_step);
  const unsigned quotient =
      static_cast<unsigned>(static_cast<unsigned long>(i) * height / m_tiles_down);
  return ((static_cast<unsigned>(i) * static_cast<unsigned>(margin)) & 3u) +
         RoundUp4(quotient - 3u);
}

long FilterImage::FilterJob::GetSourceSpan(unsigned row) const {
  const int margin = static_cast<int>(m_ky->GetKernelSize()) - static_cast<int>(m_sy);
  const long lines = static_cast<long>(GetTileY(row + 1, margin)) - GetTileY(row, margin);
  return static_cast<long>(m_sy) * lines + margin;
}

bool FilterImage::FilterJob::TileRowsFit() const {
  const int margin = static_cast<int>(m_ky->GetKernelSize()) - static_cast<int>(m_sy);
  unsigned top = 0;
  for (unsigned i = 0; i < m_tiles_down; ++i) {
    const unsigned bottom = GetTileY(i + 1, margin);
    if (bottom < top) return false;
    if (bottom > top && GetSourceSpan(i) > static_cast<long>(kTileSourceLines)) return false;
    top = bottom;
  }
  return true;
}

void FilterImage::FilterJob::ChooseTileRows() {
  const unsigned height = m_dst.GetHeight();
  const long ky = m_ky->GetKernelSize();
  const long divisor = static_cast<long>(kTileSourceLines) - 2L * m_sy - ky;
  if (divisor > 0) {
    m_tiles_down =
        static_cast<unsigned>((static_cast<unsigned long>(m_sy) * height - 1) / divisor + 1);
    // The rule can leave a tile one or two source lines over the intermediate (subsampling 2, five
    // taps and 544 lines need 193): add tile rows until every span fits.
    while (m_tiles_down < height && !TileRowsFit()) ++m_tiles_down;
    if (TileRowsFit()) return;
  }
  // Large subsampling: the rule's rounding to four lines cannot fit; use equal rows that do.
  const long step = (static_cast<long>(kTileSourceLines) - ky + m_sy) / m_sy;
  m_row_step = static_cast<unsigned>(std::max(1L, step));
  m_tiles_down =
      static_cast<unsigned>((height + static_cast<unsigned long>(m_row_step) - 1) / m_row_step);
}

// ---------------------------------------------------------------------------------------------
// The two inner routines

namespace {

bool cpu_has_avx() {
  static const bool has = __builtin_cpu_supports("avx");
  return has;
}

bool cpu_has_avx512() {
  static const bool has = __builtin_cpu_supports("avx512f");
  return has;
}

// Floats per vector of the widest path the processor runs.
unsigned widest_lanes() { return cpu_has_avx512() ? 16 : (cpu_has_avx() ? 8 : 4); }

// Floats per vector the routines use: 4 (SSE), 8 (AVX) or 16 (AVX-512).
std::atomic<unsigned> g_lanes{widest_lanes()};

unsigned lanes() { return g_lanes.load(std::memory_order_relaxed); }
bool wide_vectors() { return lanes() >= 8; }
bool sixteen_wide() { return lanes() >= 16; }

// Legacy-SSE code (everything here not compiled for AVX) run while the upper halves of the vector
// registers are dirty gets, on Intel cores since Skylake, a false dependency on each destination
// register and a merge micro-op, which serialises the 4-wide loops (AMD cores have no such
// penalty). The compiler cleans the halves when an AVX function returns, but not on every path:
// each wide routine that ends in SSE code cleans them first, and each tile starts clean.
__attribute__((target("avx"))) void clean_upper_halves_avx() { _mm256_zeroupper(); }
void clean_upper_halves() {
  if (cpu_has_avx()) clean_upper_halves_avx();
}

// Four consecutive lines of a view, clamped to it, and the columns of [x0, x1) inside it.
struct FourLines {
  FourLines(const ArrayMap<const float>& src, long x0, long x1, long y) {
    const long last_line = static_cast<long>(src.GetHeight()) - 1;
    for (int k = 0; k < 4; ++k)
      l[k] = src.GetLine(static_cast<int>(clamp_long(y + k, 0, last_line)));
    last = static_cast<long>(src.GetWidth()) - 1;
    begin = std::min(x1, std::max(x0, 0L));
    end = std::max(begin, std::min(x1, last + 1));
  }
  __m128 Group(long x) const { return _mm_setr_ps(l[0][x], l[1][x], l[2][x], l[3][x]); }

  const float* l[4];
  long last;   // last column of the view
  long begin;  // columns begin .. end - 1 lie inside the view
  long end;
};

// Groups of four columns x .. x + 3 (inside), in column order.
void transpose4(const FourLines& f, long x, __m128 c[4]) {
  c[0] = _mm_loadu_ps(f.l[0] + x);
  c[1] = _mm_loadu_ps(f.l[1] + x);
  c[2] = _mm_loadu_ps(f.l[2] + x);
  c[3] = _mm_loadu_ps(f.l[3] + x);
  _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
}

// Groups of eight columns x .. x + 7 (inside): c[k] holds column k in its low half and column
// k + 4 in its high half (the 4 x 4 transpose works within each 128-bit half).
__attribute__((target("avx"), always_inline)) inline void transpose8(const FourLines& f, long x,
                                                                     __m256 c[4]) {
  const __m256 r0 = _mm256_loadu_ps(f.l[0] + x);
  const __m256 r1 = _mm256_loadu_ps(f.l[1] + x);
  const __m256 r2 = _mm256_loadu_ps(f.l[2] + x);
  const __m256 r3 = _mm256_loadu_ps(f.l[3] + x);
  const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
  const __m256 t1 = _mm256_unpacklo_ps(r2, r3);
  const __m256 t2 = _mm256_unpackhi_ps(r0, r1);
  const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
  c[0] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
  c[1] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
  c[2] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
  c[3] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Groups i, i + 1, ... of the inside columns x, x + 1, ... (n of them), four at a time through the
// writer's Put; returns the number done.
template <class Writer>
long narrow_block(const Writer& w, const FourLines& f, long x, long i, long n) {
  long done = 0;
  for (; done + 4 <= n; done += 4) {
    __m128 c[4];
    transpose4(f, x + done, c);
    for (int k = 0; k < 4; ++k) w.Put(i + done + k, c[k]);
  }
  return done;
}

// Groups in column order: group i (counted from x0) at out + 4 i.
class ColumnWriter {
 public:
  explicit ColumnWriter(float* out) : m_out(out) {}
  void Put(long i, __m128 v) const { _mm_store_ps(m_out + 4 * i, v); }
  // Groups i, i + 1, ... of the inside columns x, x + 1, ... (n of them); returns the number done.
  long Block(const FourLines& f, long x, long i, long n) const {
    return wide_vectors() ? BlockWide(f, x, i, n) : narrow_block(*this, f, x, i, n);
  }

 private:
  __attribute__((target("avx"))) long BlockWide(const FourLines& f, long x, long i, long n) const {
    long done = 0;
    for (__m256 c[4]; done + 8 <= n; done += 8) {
      transpose8(f, x + done, c);
      float* group = m_out + 4 * (i + done);
      _mm256_storeu_ps(group, _mm256_permute2f128_ps(c[0], c[1], 0x20));
      _mm256_storeu_ps(group + 8, _mm256_permute2f128_ps(c[2], c[3], 0x20));
      _mm256_storeu_ps(group + 16, _mm256_permute2f128_ps(c[0], c[1], 0x31));
      _mm256_storeu_ps(group + 24, _mm256_permute2f128_ps(c[2], c[3], 0x31));
    }
    _mm256_zeroupper();  // the narrow tail is legacy SSE: see clean_upper_halves
    return done + narrow_block(*this, f, x + done, i + done, n - done);
  }

  float* m_out;
};

// Interleaves lines y .. y + 3 over columns x0 .. x1 - 1 through the writer; columns outside the
// view repeat its first or last column.
template <class Writer>
void multiplex(const Writer& w, const ArrayMap<const float>& src, long x0, long x1, long y) {
  const FourLines f(src, x0, x1, y);
  if (x0 < f.begin) {
    const __m128 v = f.Group(0);
    for (long x = x0; x < f.begin; ++x) w.Put(x - x0, v);
  }
  long x = f.begin;
  x += w.Block(f, x, x - x0, f.end - x);
  for (; x < f.end; ++x) w.Put(x - x0, f.Group(x));
  if (f.end < x1) {
    const __m128 v = f.Group(f.last);
    for (long xx = f.end; xx < x1; ++xx) w.Put(xx - x0, v);
  }
}

}  // namespace

void FilterImage::Get4LinesMultiplexed(float* out, const ArrayMap<const float>& src, long x0,
                                       long x1, long y) {
  multiplex(ColumnWriter(out), src, x0, x1, y);
}

namespace {

// Output g of the 4-line routine is sum_t taps[K - 1 - t] * (its group for tap t): four lanes, each
// formed by a float multiply and a separate add from t = 0 upwards, so that every vector width
// gives the same bits as the plain scalar sum. The group of output g for tap t lies at
// in + g * g_step + offset[t] floats, with g_step 4 * step and offset[t] 4 t.

// Four-wide: eight outputs at a time in eight accumulators (the add latency needs that many).
void filter4_sse(float* dst, unsigned long dst_step, const float* in, long g_step,
                 const long* offset, const float* taps, long count, long n) {
  long g = 0;
  for (; g + 8 <= n; g += 8) {
    const float* p = in + g * g_step;
    __m128 a[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) a[j] = _mm_setzero_ps();
    for (long t = 0; t < count; ++t) {
      const __m128 w = _mm_set1_ps(taps[count - 1 - t]);
      const float* q = p + offset[t];
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j)
        a[j] = _mm_add_ps(a[j], _mm_mul_ps(w, _mm_load_ps(q + j * g_step)));
    }
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) _mm_storeu_ps(dst + (g + j) * dst_step, a[j]);
  }
  for (; g < n; ++g) {
    const float* p = in + g * g_step;
    __m128 a = _mm_setzero_ps();
    for (long t = 0; t < count; ++t)
      a = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(taps[count - 1 - t]), _mm_load_ps(p + offset[t])));
    _mm_storeu_ps(dst + g * dst_step, a);
  }
}

// Eight-wide: outputs g and g + 1 share one register (low and high half). When their groups lie
// side by side (g_step 4) one load fetches both; otherwise the two halves are loaded apart.
template <int kRegisters, bool kAdjacent>
__attribute__((target("avx"), always_inline)) inline void filter4_avx_block(
    float* dst, unsigned long dst_step, const float* in, long g_step, const long* offset,
    const float* taps, long count) {
  __m256 a[kRegisters];
#pragma GCC unroll 8
  for (int j = 0; j < kRegisters; ++j) a[j] = _mm256_setzero_ps();
  for (long t = 0; t < count; ++t) {
    const __m256 w = _mm256_broadcast_ss(taps + count - 1 - t);
    const float* p = in + offset[t];
#pragma GCC unroll 8
    for (int j = 0; j < kRegisters; ++j) {
      const float* q = p + 2 * j * g_step;
      const __m256 v = kAdjacent ? _mm256_loadu_ps(q)
                                 : _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(q)),
                                                        _mm_load_ps(q + g_step), 1);
      a[j] = _mm256_add_ps(a[j], _mm256_mul_ps(w, v));
    }
  }
#pragma GCC unroll 8
  for (int j = 0; j < kRegisters; ++j) {
    _mm_storeu_ps(dst + 2 * j * dst_step, _mm256_castps256_ps128(a[j]));
    _mm_storeu_ps(dst + (2 * j + 1) * dst_step, _mm256_extractf128_ps(a[j], 1));
  }
}

template <bool kAdjacent>
__attribute__((target("avx"))) void filter4_avx_body(float* dst, unsigned long dst_step,
                                                     const float* in, long g_step,
                                                     const long* offset, const float* taps,
                                                     long count, long n) {
  long g = 0;
  for (; g + 16 <= n; g += 16)
    filter4_avx_block<8, kAdjacent>(dst + g * dst_step, dst_step, in + g * g_step, g_step, offset,
                                    taps, count);
  for (; g + 8 <= n; g += 8)
    filter4_avx_block<4, kAdjacent>(dst + g * dst_step, dst_step, in + g * g_step, g_step, offset,
                                    taps, count);
  for (; g + 2 <= n; g += 2)
    filter4_avx_block<1, kAdjacent>(dst + g * dst_step, dst_step, in + g * g_step, g_step, offset,
                                    taps, count);
  // Clean upper halves before the legacy-SSE tail: the compiler emits no vzeroupper before a tail
  // call, and SSE code after dirty upper halves runs several times slower.
  _mm256_zeroupper();
  filter4_sse(dst + g * dst_step, dst_step, in + g * g_step, g_step, offset, taps, count, n - g);
}

// Sixteen-wide, groups side by side only: outputs g .. g + 3 share one register.
template <int kRegisters>
__attribute__((target("avx512f"), always_inline)) inline void filter4_avx512_block(
    float* dst, unsigned long dst_step, const float* in, const long* offset, const float* taps,
    long count) {
  __m512 a[kRegisters];
#pragma GCC unroll 8
  for (int j = 0; j < kRegisters; ++j) a[j] = _mm512_setzero_ps();
  for (long t = 0; t < count; ++t) {
    const __m512 w = _mm512_set1_ps(taps[count - 1 - t]);
    const float* p = in + offset[t];
#pragma GCC unroll 8
    for (int j = 0; j < kRegisters; ++j)
      a[j] = _mm512_add_ps(a[j], _mm512_mul_ps(w, _mm512_loadu_ps(p + 16 * j)));
  }
#pragma GCC unroll 8
  for (int j = 0; j < kRegisters; ++j) {
    float* d = dst + 4 * j * dst_step;
    _mm_storeu_ps(d, _mm512_maskz_extractf32x4_ps(0xF, a[j], 0));
    _mm_storeu_ps(d + dst_step, _mm512_maskz_extractf32x4_ps(0xF, a[j], 1));
    _mm_storeu_ps(d + 2 * dst_step, _mm512_maskz_extractf32x4_ps(0xF, a[j], 2));
    _mm_storeu_ps(d + 3 * dst_step, _mm512_maskz_extractf32x4_ps(0xF, a[j], 3));
  }
}

// The outputs in whole blocks of sixteen; returns how many were done.
__attribute__((target("avx512f"))) long filter4_avx512(float* dst, unsigned long dst_step,
                                                       const float* in, const long* offset,
                                                       const float* taps, long count, long n) {
  long g = 0;
  for (; g + 32 <= n; g += 32)
    filter4_avx512_block<8>(dst + g * dst_step, dst_step, in + 4 * g, offset, taps, count);
  for (; g + 16 <= n; g += 16)
    filter4_avx512_block<4>(dst + g * dst_step, dst_step, in + 4 * g, offset, taps, count);
  return g;
}

void filter4(float* dst, unsigned long dst_step, const float* in, long g_step, const long* offset,
             const float* taps, long count, long n) {
  if (!wide_vectors()) {
    filter4_sse(dst, dst_step, in, g_step, offset, taps, count, n);
  } else if (g_step == 4) {
    const long done =
        sixteen_wide() ? filter4_avx512(dst, dst_step, in, offset, taps, count, n) : 0;
    filter4_avx_body<true>(dst + done * dst_step, dst_step, in + 4 * done, g_step, offset, taps,
                           count, n - done);
  } else {
    filter4_avx_body<false>(dst, dst_step, in, g_step, offset, taps, count, n);
  }
}

// Tap offsets of the 4-line routine: groups in column order.
class TapOffsets {
 public:
  explicit TapOffsets(long count) : m_offsets(static_cast<size_t>(count)) {
    for (long t = 0; t < count; ++t) m_offsets[t] = 4 * t;
  }
  const long* Get() const { return m_offsets.data(); }

 private:
  std::vector<long> m_offsets;
};

// ---------------------------------------------------------------------------------------------
// The tile passes: both run along the lines, output columns in the vector lanes, so that neither
// needs the source or the intermediate transposed. Output i of a line is
// sum_t taps[K - 1 - t] * in[offset[t] + i], formed in float by a multiply and a separate add from
// t = 0 upwards: the same bits as the 4-line routines and the plain scalar sum, at every width.

using Floats4 = float __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));
using Floats16 = float __attribute__((vector_size(64)));

// A line of the pass: outputs at dst, inputs read from in through the tap offsets.
struct Line {
  float* dst;
  const float* in;
};

// kVectors vectors of outputs on each of kLines lines at once: independent sums hide the latency of
// the adds.
template <class V, int kLines, int kVectors>
__attribute__((always_inline)) inline void line_block(const Line* lines, long i, const long* offset,
                                                      const float* taps, long count) {
  constexpr long kLanes = sizeof(V) / sizeof(float);
  V a[kLines][kVectors];
#pragma GCC unroll 8
  for (int l = 0; l < kLines; ++l)
#pragma GCC unroll 8
    for (int j = 0; j < kVectors; ++j) a[l][j] = V{};
  for (long t = 0; t < count; ++t) {
    const V w = taps[count - 1 - t] - V{};  // broadcast; w - 0 keeps every w, -0 included
#pragma GCC unroll 8
    for (int l = 0; l < kLines; ++l) {
      const float* p = lines[l].in + offset[t] + i;
#pragma GCC unroll 8
      for (int j = 0; j < kVectors; ++j) {
        V x;
        __builtin_memcpy(&x, p + j * kLanes, sizeof x);
        a[l][j] = a[l][j] + w * x;
      }
    }
  }
#pragma GCC unroll 8
  for (int l = 0; l < kLines; ++l)
#pragma GCC unroll 8
    for (int j = 0; j < kVectors; ++j)
      __builtin_memcpy(lines[l].dst + i + j * kLanes, &a[l][j], sizeof(V));
}

// Outputs 0 .. n - 1 (n a multiple of 4) of kLines lines in the widest vectors V, the rest
// narrower.
template <class V, int kLines>
__attribute__((always_inline)) inline void line_filter(const Line* lines, const long* offset,
                                                       const float* taps, long count, long n) {
  constexpr long kLanes = sizeof(V) / sizeof(float);
  constexpr int kWide = kLines == 1 ? 8 : 4;  // vectors per line in the main blocks
  long i = 0;
  for (; i + kWide * kLanes <= n; i += kWide * kLanes)
    line_block<V, kLines, kWide>(lines, i, offset, taps, count);
  if constexpr (kWide > 4) {
    if (i + 4 * kLanes <= n) {
      line_block<V, kLines, 4>(lines, i, offset, taps, count);
      i += 4 * kLanes;
    }
  }
  if (i + 2 * kLanes <= n) {
    line_block<V, kLines, 2>(lines, i, offset, taps, count);
    i += 2 * kLanes;
  }
  if (i + kLanes <= n) {
    line_block<V, kLines, 1>(lines, i, offset, taps, count);
    i += kLanes;
  }
  if constexpr (kLanes > 8) {
    if (i + 8 <= n) {
      line_block<Floats8, kLines, 1>(lines, i, offset, taps, count);
      i += 8;
    }
  }
  if constexpr (kLanes > 4) {
    if (i + 4 <= n) line_block<Floats4, kLines, 1>(lines, i, offset, taps, count);
  }
}

template <int kLines>
__attribute__((target("avx512f"))) void line_filter16(const Line* lines, const long* offset,
                                                      const float* taps, long count, long n) {
  line_filter<Floats16, kLines>(lines, offset, taps, count, n);
}

template <int kLines>
__attribute__((target("avx"))) void line_filter8(const Line* lines, const long* offset,
                                                 const float* taps, long count, long n) {
  line_filter<Floats8, kLines>(lines, offset, taps, count, n);
}

template <int kLines>
void line_filter4(const Line* lines, const long* offset, const float* taps, long count, long n) {
  line_filter<Floats4, kLines>(lines, offset, taps, count, n);
}

// Outputs 0 .. n - 1 (n a multiple of 4) of kLines lines.
template <int kLines>
void filter_lines(const Line* lines, const long* offset, const float* taps, long count, long n) {
  if (sixteen_wide())
    line_filter16<kLines>(lines, offset, taps, count, n);
  else if (wide_vectors())
    line_filter8<kLines>(lines, offset, taps, count, n);
  else
    line_filter4<kLines>(lines, offset, taps, count, n);
}

// Lines in groups of four, the last one to three alone.
void filter_lines(const Line* lines, long number, const long* offset, const float* taps, long count,
                  long n) {
  long l = 0;
  for (; l + 4 <= number; l += 4) filter_lines<4>(lines + l, offset, taps, count, n);
  for (; l < number; ++l) filter_lines<1>(lines + l, offset, taps, count, n);
}

// Columns x0, x0 + step, x0 + 2 step, ... of a line sorted by phase: phase p at out + p * length
// holds the columns x0 + p + step * m, m = 0 .. length - 1, each clamped to 0 .. width - 1.
void split_phases(float* out, const float* line, long width, long x0, long step, long length) {
  const long last = width - 1;
  if (step != 2 && step != 4) {
    for (long p = 0; p < step; ++p)
      for (long m = 0; m < length; ++m)
        out[p * length + m] = line[clamp_long(x0 + p + step * m, 0, last)];
    return;
  }
  // Output m of every phase, each column clamped into the line.
  auto column = [&](long m) {
    for (long p = 0; p < step; ++p)
      out[p * length + m] = line[clamp_long(x0 + p + step * m, 0, last)];
  };
  // Inside the line, four outputs per phase at a time (subsampling by four is the pyramids': a
  // 4 x 4 transposition).
  long m = 0;
  for (; m < length && x0 + step * m < 0; ++m) column(m);
  for (; m + 4 <= length && x0 + step * m + 4 * step - 1 <= last; m += 4) {
    const float* in = line + x0 + step * m;
    if (step == 2) {
      const __m128 a = _mm_loadu_ps(in), b = _mm_loadu_ps(in + 4);
      _mm_storeu_ps(out + m, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_ps(out + length + m, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    } else {
      __m128 a = _mm_loadu_ps(in), b = _mm_loadu_ps(in + 4);
      __m128 c = _mm_loadu_ps(in + 8), d = _mm_loadu_ps(in + 12);
      _MM_TRANSPOSE4_PS(a, b, c, d);
      _mm_storeu_ps(out + m, a);
      _mm_storeu_ps(out + length + m, b);
      _mm_storeu_ps(out + 2 * length + m, c);
      _mm_storeu_ps(out + 3 * length + m, d);
    }
  }
  for (; m < length; ++m) column(m);
}

// Tap offsets of the line passes: (t mod step) * length + t / step, times scale.
class LineTaps {
 public:
  LineTaps(long count, long step, long length, long scale) : m_offsets(static_cast<size_t>(count)) {
    for (long t = 0; t < count; ++t) m_offsets[t] = scale * ((t % step) * length + t / step);
  }
  const long* Get() const { return m_offsets.data(); }

 private:
  std::vector<long> m_offsets;
};

}  // namespace

bool FilterImage::UseWideVectors(bool enable) { return UseVectorWidth(enable ? 16 : 4) > 4; }

unsigned FilterImage::UseVectorWidth(unsigned floats) {
  const unsigned used = std::min(floats >= 16 ? 16u : (floats >= 8 ? 8u : 4u), widest_lanes());
  g_lanes.store(used, std::memory_order_relaxed);
  return used;
}

unsigned FilterImage::GetVectorWidth() { return lanes(); }

void FilterImage::Filter4Hor2Ver(float* dst, unsigned long dst_step, const float* in,
                                 const FilterKernel* k, long step, long n) {
  const long count = k->GetKernelSize();
  const TapOffsets offsets(count);
  filter4(dst, dst_step, in, 4 * step, offsets.Get(), k->GetKernel().data(), count, n);
}

// ---------------------------------------------------------------------------------------------
// Running the jobs

FilterImage::FilterImage() { m_jobs.reserve(8); }

void FilterImage::AddFilterJob(const FilterJob& job) {
  const bool has_output = job.m_dst.GetWidth() != 0 && job.m_dst.GetHeight() != 0;
  if (has_output &&
      (job.m_src.GetWidth() == 0 || job.m_src.GetHeight() == 0 || job.m_kx->GetKernelSize() == 0 ||
       job.m_ky->GetKernelSize() == 0 || job.m_sx == 0 || job.m_sy == 0)) {
    logging::Message(logging::Warning,
                     "FilterImage::AddFilterJob: cannot filter a %ux%u source with %u and %u taps "
                     "and subsampling %u, %u; job ignored",
                     job.m_src.GetWidth(), job.m_src.GetHeight(), job.m_kx->GetKernelSize(),
                     job.m_ky->GetKernelSize(), job.m_sx, job.m_sy);
    return;
  }
  m_jobs.push_back(job);
}

void FilterImage::StaticWorkerThread(void* context, void* index) {
  static_cast<FilterImage*>(context)->WorkerThread(reinterpret_cast<unsigned long>(index));
}

void FilterImage::Execute() {
  struct ClearJobs {  // the list is emptied also when a worker throws
    std::vector<FilterJob>& jobs;
    ~ClearJobs() { jobs.clear(); }
  } clear_jobs{m_jobs};

  m_next_tile.store(0, std::memory_order_relaxed);
  for (FilterJob& job : m_jobs) {
    job.m_work = job.m_dst;
    if (maps_may_overlap(job.m_work, job.m_src)) {
      job.m_overlap.Resize(job.m_dst.GetWidth(), job.m_dst.GetHeight());
      job.m_work = job.m_overlap.GetMap(0);
    }
  }
  unsigned long tiles = 0;
  for (const FilterJob& job : m_jobs) tiles += job.GetNumTiles();
  const long n = js::GlobalTaskServer.GetNumThreads();
  if (n < 1 || tiles <= 1)  // waking the workers for one tile costs more than the tile
    WorkerThread(0);
  else
    js::GlobalTaskServer.DoJobs(this, nullptr, 1, n, &FilterImage::StaticWorkerThread, true);
  for (FilterJob& job : m_jobs)
    if (job.m_work.GetData() != job.m_dst.GetData()) job.m_dst.Copy(job.m_work);
}

void FilterImage::WorkerThread(unsigned long /*index*/) {
  if (m_jobs.empty()) return;
  // Scratch of this thread, kept for the next Execute: pools reuse their threads. The line buffer
  // takes the clamped columns of one source line, sorted by phase when subsampling; the
  // intermediate one line of kInterLine floats per source line of the tile.
  unsigned long line_floats = 0;
  unsigned long inter_floats = 0;
  for (const FilterJob& job : m_jobs) {
    const unsigned long kx = job.m_kx->GetKernelSize();
    line_floats = std::max(line_floats, 4 * ((kTileColumns + kx / job.m_sx + 1) * job.m_sx + kx));
    for (unsigned row = 0; row < job.m_tiles_down; ++row)
      inter_floats = std::max(inter_floats, kInterLine * job.GetSourceSpan(row));
  }
  thread_local AlignedMemory<float> mux;
  thread_local AlignedMemory<float> inter;
  if (mux.GetOwnedCount() < line_floats) mux.Alloc(line_floats);
  if (inter.GetOwnedCount() < inter_floats) inter.Alloc(inter_floats);

  size_t j = 0;
  long base = 0;  // tiles of the jobs before job j
  for (;;) {
    const long t = m_next_tile.fetch_add(1, std::memory_order_relaxed);
    while (j < m_jobs.size() && t - base >= static_cast<long>(m_jobs[j].GetNumTiles())) {
      base += static_cast<long>(m_jobs[j].GetNumTiles());
      ++j;
    }
    if (j >= m_jobs.size()) return;
    clean_upper_halves();  // the calling thread may come dirty
    const FilterJob& job = m_jobs[j];
    const long column = (t - base) % job.m_tiles_across;
    const long row = (t - base) / job.m_tiles_across;

    const long kx = job.m_kx->GetKernelSize();
    const long ky = job.m_ky->GetKernelSize();
    const long sx = job.m_sx;
    const long sy = job.m_sy;
    const int my = static_cast<int>(ky - sy);
    const long dx0 = job.GetTileX(static_cast<unsigned>(column));
    const long dx1 = job.GetTileX(static_cast<unsigned>(column + 1));
    const long dy0 = job.GetTileY(static_cast<unsigned>(row), my);
    const long dy1 = job.GetTileY(static_cast<unsigned>(row + 1), my);
    if (dx1 <= dx0 || dy1 <= dy0) continue;
    const long sx0 = sx * dx0 + job.m_x_origin;
    const long sy0 = sy * dy0 + job.m_y_origin;
    const long sy1 = sy * dy1 + job.m_y_origin + ky - sy;

    // Horizontal pass: line r of the intermediate holds the horizontally filtered values of
    // source line sy0 + r at output columns dx0 .. dx0 + n - 1 (n rounded up to 4: the last tile
    // column's padding group is computed from repeated border columns).
    const long n = FilterJob::RoundUp4(static_cast<unsigned>(dx1 - dx0));
    const long source_width = job.m_src.GetWidth();
    const long last_line = static_cast<long>(job.m_src.GetHeight()) - 1;
    // The columns the outputs read: in place when all lie inside, else clamped copies.
    const bool in_place = sx == 1 && sx0 >= 0 && sx0 + n + kx - 1 <= source_width;
    const long x_length = n + (kx - 1) / sx + 1;  // columns per phase
    const long copy_floats = sx == 1 ? n + kx - 1 : sx * x_length;
    const LineTaps x_offsets(kx, sx, x_length, 1);
    const float* x_taps = job.m_kx->GetKernel().data();
    for (long y = sy0; y < sy1; y += 4) {
      // The next group's lines: a tile reads only about 500 bytes of each, too short a run for
      // the hardware prefetcher.
      for (long l = 4; l < 8 && y + l < sy1; ++l) {
        const char* next = reinterpret_cast<const char*>(
            job.m_src.GetLine(static_cast<int>(clamp_long(y + l, 0, last_line))) +
            std::max(0L, sx0));
        for (long b = 0; b < (sx * n + kx) * 4 + 64; b += 64) __builtin_prefetch(next + b);
      }
      Line lines[4];
      const long number = std::min(4L, sy1 - y);
      for (long l = 0; l < number; ++l) {
        const float* line = job.m_src.GetLine(static_cast<int>(clamp_long(y + l, 0, last_line)));
        lines[l].dst = inter() + (y + l - sy0) * kInterLine;
        if (in_place) {
          lines[l].in = line + sx0;
        } else {
          float* copy = mux() + l * copy_floats;
          split_phases(copy, line, source_width, sx0, sx, sx == 1 ? copy_floats : x_length);
          lines[l].in = copy;
        }
      }
      filter_lines(lines, number, x_offsets.Get(), x_taps, kx, n);
    }
    // Vertical pass: output line dy0 + j from intermediate lines sy j .. sy j + Ky - 1.
    const LineTaps y_offsets(ky, 1, 0, kInterLine);
    const float* y_taps = job.m_ky->GetKernel().data();
    for (long j = 0; j < dy1 - dy0; j += 4) {
      // The next group's output lines, to be written: partly written lines cost a read first.
      for (long l = 4; l < 8 && j + l < dy1 - dy0; ++l) {
        const char* next = reinterpret_cast<const char*>(
            job.m_work.GetElementPtr(static_cast<int>(dx0), static_cast<int>(dy0 + j + l)));
        for (long b = 0; b < n * 4 + 64; b += 64) __builtin_prefetch(next + b, 1);
      }
      Line lines[4];
      const long number = std::min(4L, dy1 - dy0 - j);
      for (long l = 0; l < number; ++l) {
        lines[l].dst =
            job.m_work.GetElementPtr(static_cast<int>(dx0), static_cast<int>(dy0 + j + l));
        lines[l].in = inter() + sy * (j + l) * kInterLine;
      }
      filter_lines(lines, number, y_offsets.Get(), y_taps, ky, n);
    }
  }
}

bool maps_may_overlap(const ArrayMap<const float>& a, const ArrayMap<const float>& b) {
  const std::uintptr_t a0 = reinterpret_cast<std::uintptr_t>(a.GetData());
  const std::uintptr_t b0 = reinterpret_cast<std::uintptr_t>(b.GetData());
  const std::uintptr_t a1 = a0 + a.GetStride() * a.GetHeight() * sizeof(float);
  const std::uintptr_t b1 = b0 + b.GetStride() * b.GetHeight() * sizeof(float);
  return a0 < b1 && b0 < a1;
}
