#pragma once

#include <atomic>

#include "core/ArrayMap.h"
#include "image/MetaImageAccess.h"
#include "image/SamplePosition.h"

class MetaMapper;

// Fills destination regions through a coordinate mapper: destination pixel (i, j) of a job shows
// the source at the mapper's image of (i + dstX, j + dstY), plus the job's source offset. The
// mapper is evaluated on every fourth pixel of every fourth line of a tile of at most 192 x 128
// pixels (and on the tiles' last columns and lines); positions in between are fixed-point blends.
// Work is spread over the global task server in tiles.
class ImageTransform {
 public:
  struct Job {
    MetaImageAccess* access = nullptr;   // not owned
    const MetaMapper* mapper = nullptr;  // not owned
    double dst_x = 0.0;  // added to a destination pixel's column and line before mapping
    double dst_y = 0.0;
    double src_x = 0.0;  // added to the mapped position (Execute subtracts 0.5 for orders > 1)
    double src_y = 0.0;

    // The mapped position of (x, y) in 16.16 fixed point. Positions beyond +-32767 pixels, and
    // NaN, are clamped to a position outside any source (sources have at most 32767 columns).
    void GetSamplePosition(SamplePosition* out, double x, double y) const;
    // The ceil(n / 4) positions of a run of n pixels of line y from column x: pixel 4k + j lies at
    // position k plus j deltas; the last delta comes from the run's last pixel.
    void GetSamplePositions(SamplePosition* out, int x, int y, unsigned n) const;
  };

  ImageTransform() = default;
  ImageTransform(const ImageTransform&) = delete;
  ImageTransform& operator=(const ImageTransform&) = delete;

  // Appends a job; ignored when the access's destination region is empty or four jobs exist.
  void AddJob(MetaImageAccess* access, const MetaMapper* mapper, double dstX, double dstY,
              double srcX, double srcY);
  // Fills all jobs' regions; runs once per set of jobs (it changes the source offsets).
  void Execute();

  // The tile loop of one worker, and its entry for the task server.
  void WorkerThread(unsigned long index);
  static void StaticWorkerThread(void* context, void* index);

  // out[i] = SamplePosition::Weight11 / Weight12 / Weight13 of (p[i], q[i]) for i < count.
  static void WeightSamplePositions11(SamplePosition* out, const SamplePosition* p,
                                      const SamplePosition* q, unsigned count);
  static void WeightSamplePositions12(SamplePosition* out, const SamplePosition* p,
                                      const SamplePosition* q, unsigned count);
  static void WeightSamplePositions13(SamplePosition* out, const SamplePosition* p,
                                      const SamplePosition* q, unsigned count);

  // Tiles across and down of a job's region of w x h pixels.
  static unsigned TilesAcross(unsigned w) { return (w - 1) / 192 + 1; }
  static unsigned TilesDown(unsigned h) { return (h - 1) / 128 + 1; }

 private:
  Job m_jobs[4];
  std::atomic<long> m_next_tile{0};
  unsigned m_job_count = 0;
};

// Fills dst with the source at the mapper's image of (i + dx, j + dy) for destination pixel (i, j);
// orders 2 and 4 read the source with pixel centres at integer positions, order 1 takes the pixel
// whose area holds the position; positions outside the source give `background`. 0 (also for an
// empty destination, which is left alone); -1 with a line on the standard error stream for an
// order other than 1, 2, 4, a view with a size but no pixels, a source of more than 32767 columns
// or lines, no mapper, or a failed allocation, the destination then untouched.
int TransformImage32(const ArrayMap<unsigned int>& dst, double dx, double dy,
                     const ArrayMap<const unsigned int>& src, const MetaMapper* mapper,
                     FilterOrder order, unsigned background);
