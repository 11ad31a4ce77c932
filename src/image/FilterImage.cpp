#include "image/FilterImage.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/AlignedMemory.h"
#include "core/Logging.h"
#include "core/TaskServer.h"

namespace {

constexpr long kInterStride = FilterImage::kTileSourceLines;  // floats per transposed line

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
  if (m_row_step != 0) return std::min<unsigned long>(height, static_cast<unsigned long>(i) * m_row_step);
  const unsigned quotient = static_cast<unsigned>(static_cast<unsigned long>(i) * height / m_tiles_down);
  return ((static_cast<unsigned>(i) * static_cast<unsigned>(margin)) & 3u) + RoundUp4(quotient - 3u);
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
    m_tiles_down = static_cast<unsigned>((static_cast<unsigned long>(m_sy) * height - 1) / divisor + 1);
    // The rule can leave a tile one or two source lines over the intermediate (subsampling 2, five
    // taps and 544 lines need 193): add tile rows until every span fits.
    while (m_tiles_down < height && !TileRowsFit()) ++m_tiles_down;
    if (TileRowsFit()) return;
  }
  // Large subsampling: the rule's rounding to four lines cannot fit; use equal rows that do.
  const long step = (static_cast<long>(kTileSourceLines) - ky + m_sy) / m_sy;
  m_row_step = static_cast<unsigned>(std::max(1L, step));
  m_tiles_down = static_cast<unsigned>((height + static_cast<unsigned long>(m_row_step) - 1) / m_row_step);
}

// ---------------------------------------------------------------------------------------------
// The two inner routines

void FilterImage::Get4LinesMultiplexed(float* out, const ArrayMap<const float>& src, long x0, long x1,
                                       long y) {
  const long width = src.GetWidth();
  const long last_line = static_cast<long>(src.GetHeight()) - 1;
  const float* l0 = src.GetLine(static_cast<int>(clamp_long(y, 0, last_line)));
  const float* l1 = src.GetLine(static_cast<int>(clamp_long(y + 1, 0, last_line)));
  const float* l2 = src.GetLine(static_cast<int>(clamp_long(y + 2, 0, last_line)));
  const float* l3 = src.GetLine(static_cast<int>(clamp_long(y + 3, 0, last_line)));
  const long inside_begin = std::min(x1, std::max(x0, 0L));
  const long inside_end = std::max(inside_begin, std::min(x1, width));
  float* group = out;
  if (x0 < inside_begin) {  // columns left of the view repeat column 0
    const __m128 v = _mm_setr_ps(l0[0], l1[0], l2[0], l3[0]);
    for (long x = x0; x < inside_begin; ++x, group += 4) _mm_store_ps(group, v);
  }
  long x = inside_begin;
  for (; x + 4 <= inside_end; x += 4, group += 16) {
    __m128 r0 = _mm_loadu_ps(l0 + x);
    __m128 r1 = _mm_loadu_ps(l1 + x);
    __m128 r2 = _mm_loadu_ps(l2 + x);
    __m128 r3 = _mm_loadu_ps(l3 + x);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_store_ps(group, r0);
    _mm_store_ps(group + 4, r1);
    _mm_store_ps(group + 8, r2);
    _mm_store_ps(group + 12, r3);
  }
  for (; x < inside_end; ++x, group += 4) _mm_store_ps(group, _mm_setr_ps(l0[x], l1[x], l2[x], l3[x]));
  if (inside_end < x1) {  // columns at or beyond the width repeat the last column
    const long c = width - 1;
    const __m128 v = _mm_setr_ps(l0[c], l1[c], l2[c], l3[c]);
    for (long xx = inside_end; xx < x1; ++xx, group += 4) _mm_store_ps(group, v);
  }
}

void FilterImage::Filter4Hor2Ver(float* dst, unsigned long dst_step, const float* in,
                                 const FilterKernel* k, long step, long n) {
  const float* taps = k->GetKernel().data();
  const long count = k->GetKernelSize();
  const long in_step = 4 * step;  // floats between the first groups of consecutive outputs
  long g = 0;
  for (; g + 4 <= n; g += 4) {
    const float* p = in + g * in_step;
    __m128 a0 = _mm_setzero_ps();
    __m128 a1 = _mm_setzero_ps();
    __m128 a2 = _mm_setzero_ps();
    __m128 a3 = _mm_setzero_ps();
    for (long t = 0; t < count; ++t, p += 4) {
      const __m128 w = _mm_set1_ps(taps[count - 1 - t]);
      a0 = _mm_add_ps(a0, _mm_mul_ps(w, _mm_load_ps(p)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(w, _mm_load_ps(p + in_step)));
      a2 = _mm_add_ps(a2, _mm_mul_ps(w, _mm_load_ps(p + 2 * in_step)));
      a3 = _mm_add_ps(a3, _mm_mul_ps(w, _mm_load_ps(p + 3 * in_step)));
    }
    _mm_storeu_ps(dst + g * dst_step, a0);
    _mm_storeu_ps(dst + (g + 1) * dst_step, a1);
    _mm_storeu_ps(dst + (g + 2) * dst_step, a2);
    _mm_storeu_ps(dst + (g + 3) * dst_step, a3);
  }
  for (; g < n; ++g) {
    const float* p = in + g * in_step;
    __m128 a = _mm_setzero_ps();
    for (long t = 0; t < count; ++t, p += 4)
      a = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(taps[count - 1 - t]), _mm_load_ps(p)));
    _mm_storeu_ps(dst + g * dst_step, a);
  }
}

// ---------------------------------------------------------------------------------------------
// Running the jobs

FilterImage::FilterImage() { m_jobs.reserve(8); }

void FilterImage::AddFilterJob(const FilterJob& job) {
  const bool has_output = job.m_dst.GetWidth() != 0 && job.m_dst.GetHeight() != 0;
  if (has_output && (job.m_src.GetWidth() == 0 || job.m_src.GetHeight() == 0 ||
                     job.m_kx->GetKernelSize() == 0 || job.m_ky->GetKernelSize() == 0 ||
                     job.m_sx == 0 || job.m_sy == 0)) {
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
  const long n = js::GlobalTaskServer.GetNumThreads();
  if (n < 1 || m_jobs.empty())
    WorkerThread(0);
  else
    js::GlobalTaskServer.DoJobs(this, nullptr, 1, n, &FilterImage::StaticWorkerThread, true);
  for (FilterJob& job : m_jobs)
    if (job.m_work.GetData() != job.m_dst.GetData()) job.m_dst.Copy(job.m_work);
}

void FilterImage::WorkerThread(unsigned long /*index*/) {
  if (m_jobs.empty()) return;
  unsigned long mux_floats = 4 * kInterStride;
  for (const FilterJob& job : m_jobs)
    mux_floats = std::max(mux_floats, (job.m_kx->GetKernelSize() + 127UL) * job.m_sx * 4);
  AlignedMemory<float> mux(mux_floats);
  AlignedMemory<float> inter(kTileColumns * kInterStride);
  // The last tile column's padding group reads transposed lines beyond the tile: keep them numbers.
  std::memset(inter(), 0, kTileColumns * kInterStride * sizeof(float));
  const ArrayMap<const float> inter_map(inter(), kInterStride, kInterStride, kTileColumns);

  size_t j = 0;
  long base = 0;  // tiles of the jobs before job j
  for (;;) {
    const long t = m_next_tile.fetch_add(1, std::memory_order_relaxed);
    while (j < m_jobs.size() && t - base >= static_cast<long>(m_jobs[j].GetNumTiles())) {
      base += static_cast<long>(m_jobs[j].GetNumTiles());
      ++j;
    }
    if (j >= m_jobs.size()) return;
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
    const long sx1 = sx * dx1 + job.m_x_origin + kx - sx;
    const long sy0 = sy * dy0 + job.m_y_origin;
    const long sy1 = sy * dy1 + job.m_y_origin + ky - sy;

    for (long y = sy0; y < sy1; y += 4) {
      Get4LinesMultiplexed(mux(), job.m_src, sx0, sx1, y);
      Filter4Hor2Ver(inter() + (y - sy0), kInterStride, mux(), job.m_kx, sx, dx1 - dx0);
    }
    const unsigned long stride = job.m_work.GetStride();
    for (long dx = dx0; dx < dx1; dx += 4) {
      Get4LinesMultiplexed(mux(), inter_map, 0, sy1 - sy0, dx - dx0);
      Filter4Hor2Ver(job.m_work.GetElementPtr(static_cast<int>(dx), static_cast<int>(dy0)), stride,
                     mux(), job.m_ky, sy, dy1 - dy0);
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
