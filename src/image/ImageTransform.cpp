/*
 * Resamples an image through a coordinate mapper, tile by tile and on several threads for larger
 * areas. TransformImage32 checks its arguments and turns the filter order into a template
 * argument, then transform queues one job and executes it. Workers draw tile numbers from a shared
 * atomic counter, map a sparse grid of positions, blend the lines between and hand each line to
 * the job's access. Jobs must be added before Execute, because workers read the job list without a
 * lock.
 */
#include "image/ImageTransform.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/TaskServer.h"
#include "image/ArrayMapDataAccess.h"
#include "viewer/MetaMapper.h"

namespace {

// A position in 16.16 fixed point; NaN and anything beyond +-32767 pixels goes to a position that
// lies outside every source, so the conversion never overflows.
int32_t to_fixed(double v) {
  // The negated test is also true for NaN, which v <= -32768.0 would let through to the
  // conversion. The lower bound times 65536 is exactly -2^31, the smallest int32_t.
  if (!(v > -32768.0)) v = -32768.0;
  if (v > 32767.0) v = 32767.0;
  return static_cast<int32_t>(v * 65536.0);
}

template <unsigned N>
int transform(const ArrayMap<unsigned int>& dst, double dx, double dy,
              const ArrayMap<const unsigned int>& src, const MetaMapper* mapper,
              unsigned background) {
  // Access and job list live on this stack frame and are borrowed by pointer, so the workers must
  // be finished when Execute returns.
  ArrayMapDataAccess<unsigned int, N> access(dst, src, background);
  ImageTransform transform;
  transform.AddJob(&access, mapper, dx, dy, 0.0, 0.0);
  transform.Execute();
  return 0;
}

}  // namespace

void ImageTransform::Job::GetSamplePosition(SamplePosition* out, double x, double y) const {
  double xs = 0.0, ys = 0.0;
  mapper->Map(xs, ys, x, y);
  out->SetXY(to_fixed(xs + src_x), to_fixed(ys + src_y));
}

void ImageTransform::Job::GetSamplePositions(SamplePosition* out, int x, int y, unsigned n) const {
  if (n == 0) return;
  double X = x + dst_x;
  const double Y = y + dst_y;
  GetSamplePosition(out, X, Y);
  --n;
  // For n = 10 the loop maps pixels 4 and 8 and leaves n = 1, so the last delta comes from pixel 9
  // and nothing beyond the run is mapped.
  while (n > 3) {
    X += 4.0;
    GetSamplePosition(out + 1, X, Y);
    out->SetDeltaS(out[1], 2);
    ++out;
    n -= 4;
  }
  SamplePosition end;
  switch (n) {
    case 0:
      // A single pixel needs no step, but the buffers are reused between tiles and deltas are
      // blended too, so no old value may remain.
      out->SetDxDy(0, 0);
      break;
    case 1:
      GetSamplePosition(&end, X + 1.0, Y);
      out->SetDeltaS(end, 0);
      break;
    case 2:
      GetSamplePosition(&end, X + 2.0, Y);
      out->SetDeltaS(end, 1);
      break;
    default:
      GetSamplePosition(&end, X + 3.0, Y);
      out->SetDelta(end, 3);
      break;
  }
}

void ImageTransform::AddJob(MetaImageAccess* access, const MetaMapper* mapper, double dstX,
                            double dstY, double srcX, double srcY) {
  // Empty regions must stay out: TilesAcross and TilesDown subtract 1 from an unsigned size, which
  // wraps at 0.
  if (!access || m_job_count >= 4 || access->GetDstRegion().Empty()) return;
  Job& job = m_jobs[m_job_count++];
  job.access = access;
  job.mapper = mapper;
  job.dst_x = dstX;
  job.dst_y = dstY;
  job.src_x = srcX;
  job.src_y = srcY;
}

void ImageTransform::Execute() {
  if (m_job_count == 0) return;
  uint64_t area = 0;  // 64 bits: one region alone may exceed 2^32 pixels
  for (unsigned j = 0; j < m_job_count; ++j) {
    Job& job = m_jobs[j];
    if (job.access->GetFilterOrder() > 1) {
      // The centre of pixel 10 is mapped as 10.5 and becomes 10.0 here, since these orders put
      // pixel centres at integers.
      job.src_x -= 0.5;
      job.src_y -= 0.5;
    }
    const RectangleArea r = job.access->GetDstRegion();
    area += uint64_t{r.GetWidth()} * r.GetHeight();
  }
  m_next_tile.store(0);
  const long n = js::GlobalTaskServer.GetNumThreads();
  // Up to 36864 pixels, one and a half full tiles, are filled on the calling thread.
  if (n < 1 || 2 * area <= 73728)
    WorkerThread(0);
  else
    js::GlobalTaskServer.DoJobs(this, nullptr, 1, n, &ImageTransform::StaticWorkerThread, true);
}

void ImageTransform::StaticWorkerThread(void* context, void* index) {
  static_cast<ImageTransform*>(context)->WorkerThread(reinterpret_cast<unsigned long>(index));
}

void ImageTransform::WeightSamplePositions11(SamplePosition* out, const SamplePosition* p,
                                             const SamplePosition* q, unsigned count) {
  for (unsigned i = 0; i < count; ++i) out[i] = SamplePosition::Weight11(p[i], q[i]);
}

void ImageTransform::WeightSamplePositions12(SamplePosition* out, const SamplePosition* p,
                                             const SamplePosition* q, unsigned count) {
  for (unsigned i = 0; i < count; ++i) out[i] = SamplePosition::Weight12(p[i], q[i]);
}

void ImageTransform::WeightSamplePositions13(SamplePosition* out, const SamplePosition* p,
                                             const SamplePosition* q, unsigned count) {
  for (unsigned i = 0; i < count; ++i) out[i] = SamplePosition::Weight13(p[i], q[i]);
}

void ImageTransform::WorkerThread(unsigned long /*index*/) {
  // 48 positions cover the widest tile, 192 / 4; the three lines are the upper mapped one, the
  // blend and the lower mapped one.
  alignas(16) SamplePosition buffers[3][48];
  for (;;) {
    // Each number is handed out once and counts through the tiles of all jobs in turn: if job 0
    // has 6 tiles, number 7 is tile 1 of job 1. A number past the last tile ends the worker.
    long t = m_next_tile.fetch_add(1);
    unsigned j = 0;
    for (; j < m_job_count; ++j) {
      const RectangleArea r = m_jobs[j].access->GetDstRegion();
      const long tiles = long{TilesAcross(r.GetWidth())} * TilesDown(r.GetHeight());
      if (t < tiles) break;
      t -= tiles;
    }
    if (j >= m_job_count) return;
    const Job& job = m_jobs[j];
    MetaImageAccess* access = job.access;
    const RectangleArea r = access->GetDstRegion();
    const uint64_t w = r.GetWidth(), h = r.GetHeight();
    const uint64_t across = TilesAcross(r.GetWidth()), down = TilesDown(r.GetHeight());
    // Tiles share the size evenly instead of leaving a narrow rest: w = 500 gives 3 tiles starting
    // at 0, 166 and 333. A tile ends where the same rounding starts the next, so there are no gaps
    // or overlaps.
    const uint64_t tx = static_cast<uint64_t>(t) % across, ty = static_cast<uint64_t>(t) / across;
    const int x = r.GetX0() + static_cast<int>(tx * w / across);
    const unsigned n = static_cast<unsigned>((tx + 1) * w / across - tx * w / across);
    int y = r.GetY0() + static_cast<int>(ty * h / down);
    const unsigned lines = static_cast<unsigned>((ty + 1) * h / down - ty * h / down);
    const unsigned k = (n + 3) / 4;  // positions per line

    SamplePosition* p0 = buffers[0];
    SamplePosition* pm = buffers[1];
    SamplePosition* p4 = buffers[2];
    job.GetSamplePositions(p0, x, y, n);
    access->InterpolateLine(x, y, p0, static_cast<int>(n));
    unsigned rest = lines - 1;
    for (; rest >= 4; rest -= 4, y += 4) {
      job.GetSamplePositions(p4, x, y + 4, n);
      // The second argument has weight 3, so the nearer line goes there: with x = 0 on line y and
      // 8 on line y + 4, the blends give 2, 4 and 6.
      WeightSamplePositions13(pm, p4, p0, k);
      access->InterpolateLine(x, y + 1, pm, static_cast<int>(n));
      WeightSamplePositions11(pm, p0, p4, k);
      access->InterpolateLine(x, y + 2, pm, static_cast<int>(n));
      WeightSamplePositions13(pm, p0, p4, k);
      access->InterpolateLine(x, y + 3, pm, static_cast<int>(n));
      access->InterpolateLine(x, y + 4, p4, static_cast<int>(n));
      // The lower line is the upper one of the next round, so it is not mapped again.
      SamplePosition* swap = p0;
      p0 = p4;
      p4 = swap;
    }
    // The tile's last line is mapped, not extrapolated; a full 128 lines leave rest = 3 after 31
    // rounds.
    switch (rest) {
      case 1:
        job.GetSamplePositions(pm, x, y + 1, n);
        access->InterpolateLine(x, y + 1, pm, static_cast<int>(n));
        break;
      case 2:
        job.GetSamplePositions(p4, x, y + 2, n);
        WeightSamplePositions11(pm, p0, p4, k);
        access->InterpolateLine(x, y + 1, pm, static_cast<int>(n));
        access->InterpolateLine(x, y + 2, p4, static_cast<int>(n));
        break;
      case 3:
        job.GetSamplePositions(p4, x, y + 3, n);
        WeightSamplePositions12(pm, p4, p0, k);
        access->InterpolateLine(x, y + 1, pm, static_cast<int>(n));
        WeightSamplePositions12(pm, p0, p4, k);
        access->InterpolateLine(x, y + 2, pm, static_cast<int>(n));
        access->InterpolateLine(x, y + 3, p4, static_cast<int>(n));
        break;
      default:
        break;
    }
  }
}

int TransformImage32(const ArrayMap<unsigned int>& dst, double dx, double dy,
                     const ArrayMap<const unsigned int>& src, const MetaMapper* mapper,
                     FilterOrder order, unsigned background) {
  if (order != 1 && order != 2 && order != 4) {
    std::fprintf(stderr, "TransformImage<32bit>: unsupported filter order %d\n",
                 static_cast<int>(order));
    return -1;
  }
  // Tested before the views and the mapper, so an empty destination succeeds even without a
  // mapper, but not with an unsupported order.
  if (dst.GetWidth() == 0 || dst.GetHeight() == 0) return 0;
  const char* fault = resample_view_fault(dst, src);
  if (!fault && !mapper) fault = "no coordinate mapper";
  if (fault) {
    std::fprintf(stderr, "TransformImage<32bit>: %s\n", fault);
    return -1;
  }
  return resample_with_order("TransformImage<32bit>", order, [&](auto n) {
    return transform<decltype(n)::value>(dst, dx, dy, src, mapper, background);
  });
}
