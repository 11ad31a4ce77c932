#pragma once

#include <atomic>
#include <vector>

#include "core/Array.h"
#include "core/ArrayMap.h"
#include "image/FilterKernel.h"

// Separable filtering with optional subsampling of float images in one pass over the source. Each
// job is cut into tiles of at most 128 output columns by 192 source lines; the workers of the
// global task server take tiles one at a time. Within a tile both passes run along the lines with
// the output columns in the vector lanes (4, 8 or 16 of them), four lines at a time: the
// horizontal pass from the source lines (their columns sorted by phase when subsampling) into an
// intermediate of one line per source line, the vertical pass from those lines into the
// destination. The 4-line routines below are the interleaved form of the same sums.
//
// Result of a job, whatever the tiling (hx, hy the kernel half sizes, S the source with its border
// pixels repeated, kernels applied reversed):
//   H(r, i)   = sum_t kx[Kx - 1 - t] * S(r, x0 - hx + sx * i + t)
//   dst(i, j) = sum_t ky[Ky - 1 - t] * H(y0 - hy + sy * j + t, i)
// with float sums formed from t = 0 upwards.
class FilterImage {
 public:
  static constexpr unsigned kTileColumns = 128;      // output columns per tile, at most
  static constexpr unsigned kTileSourceLines = 192;  // source lines per tile, at most

  // One filtering task: output pixel (i, j) of dst is centred on source pixel (x0 + sx i, y0 + sy
  // j); kx filters along the lines, ky down the columns. Views and kernels must stay valid until
  // the Execute that runs the job returns. dst lines may be written up to the next multiple of 4
  // beyond the width (the padding of pictures and arrays), where unspecified values are left.
  class FilterJob {
   public:
    FilterJob(const ArrayMap<float>& dst, const ArrayMap<const float>& src, int x0, int y0,
              const FilterKernel& kx, const FilterKernel& ky, unsigned sx, unsigned sy);

    // First output column of tile column i (the width for i >= tiles across).
    unsigned GetTileX(unsigned i) const;
    // First output line of tile row i; margin is Ky - sy (the height for i >= tiles down).
    unsigned GetTileY(unsigned i, int margin) const;
    // (a + 3) rounded down to a multiple of 4.
    static unsigned RoundUp4(unsigned a) { return (a + 3) & ~3u; }

    unsigned GetTilesAcross() const { return m_tiles_across; }
    unsigned GetTilesDown() const { return m_tiles_down; }
    unsigned long GetNumTiles() const {
      return static_cast<unsigned long>(m_tiles_across) * m_tiles_down;
    }
    // Source lines that tile row i reads (its span in the intermediate).
    long GetSourceSpan(unsigned row) const;

   private:
    friend class FilterImage;
    bool TileRowsFit() const;
    void ChooseTileRows();

    Array<float, 1u> m_overlap;  // receives the result first when dst and src may overlap
    ArrayMap<float> m_dst;
    ArrayMap<float> m_work;  // where the tiles go: dst or plane 0 of m_overlap
    ArrayMap<const float> m_src;
    int m_x_origin;            // source column of the first tap of output column 0
    int m_y_origin;            // source line of the first tap of output line 0
    const FilterKernel* m_kx;  // not owned
    const FilterKernel* m_ky;  // not owned
    unsigned m_sx;
    unsigned m_sy;
    unsigned m_tiles_across;
    unsigned m_tiles_down;
    unsigned m_row_step = 0;  // output lines per tile row when the row rule cannot fit; 0: the rule
  };

  FilterImage();

  // Appends a copy of the job. A job that cannot be computed (empty source, empty kernel or a
  // subsampling factor of 0) is reported and left out.
  void AddFilterJob(const FilterJob& job);
  // Runs all jobs to completion on the global task server, then empties the list.
  void Execute();
  size_t GetNumJobs() const { return m_jobs.size(); }

  // Tile loop of one worker, and its entry for the task server.
  void WorkerThread(unsigned long index);
  static void StaticWorkerThread(void* context, void* index);

  // Interleaves source lines y .. y + 3 (clamped to the view) over columns x0 .. x1 - 1: group g of
  // four floats holds the four lines' values at column x0 + g, columns clamped to the view.
  static void Get4LinesMultiplexed(float* out, const ArrayMap<const float>& src, long x0, long x1,
                                   long y);
  // Output g = 0 .. n - 1 is sum_t k[K - 1 - t] * group(g * step + t) of four interleaved lines,
  // stored as four floats at dst + g * dst_step.
  static void Filter4Hor2Ver(float* dst, unsigned long dst_step, const float* in,
                             const FilterKernel* k, long step, long n);
  // Lets the filter routines use 8- and 16-wide vectors (two or four outputs per register) where
  // the processor has them (the default); the results are the same bits either way. Returns
  // whether they are used.
  static bool UseWideVectors(bool enable);
  // Limits the vectors to 4 (SSE), 8 (AVX) or 16 (AVX-512) floats, at most what the processor has;
  // returns the width used. Every width gives the same bits.
  static unsigned UseVectorWidth(unsigned floats);
  static unsigned GetVectorWidth();

 private:
  std::atomic<long> m_next_tile{0};
  std::vector<FilterJob> m_jobs;
};

// True when the address ranges [data, data + stride * height) of the two views intersect.
bool maps_may_overlap(const ArrayMap<const float>& a, const ArrayMap<const float>& b);
