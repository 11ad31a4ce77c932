/*
 * Resamples a 32-bit image onto a regular grid, handing out the work in bands of lines.
 * ScaleImageRect32 checks its arguments, then the filter order selects a scale instantiation,
 * which joins a pixel access to a scaler. The workers coordinate through the band counter alone;
 * origin and steps are fixed before they start.
 */
#include "image/ImageScale.h"

#include <cmath>
#include <cstdio>

#include "core/TaskServer.h"
#include "image/ArrayMapDataAccess.h"

namespace {

template <unsigned N>
int scale(const ArrayMap<unsigned int>& dst, const ArrayMap<const unsigned int>& src, double stepX,
          double stepY, double originX, double originY, unsigned background) {
  // Both objects live on this stack frame and the workers use them through pointers, so the jobs
  // must be over when Execute returns.
  ArrayMapDataAccess<unsigned int, N> access(dst, src, background);
  ImageScale scaler(&access, originX, originY, stepX, stepY);
  scaler.Execute();
  return 0;
}

}  // namespace

ImageScale::ImageScale(MetaImageAccess* access, double originX, double originY, double stepX,
                       double stepY)
    : m_access(access),
      m_origin_x(originX),
      m_origin_y(originY),
      m_step_x(stepX),
      m_step_y(stepY) {}

void ImageScale::Execute() {
  // Origin 0 and step 2 become 1, so pixel 3 samples at 1 + 3 x 2 = 7. This must precede the jobs,
  // which read the origin without a lock.
  m_origin_x += 0.5 * m_step_x;
  m_origin_y += 0.5 * m_step_y;
  m_next_band.store(0);
  const RectangleArea r = m_access->GetDstRegion();
  const long n = js::GlobalTaskServer.GetNumThreads();
  if (n >= 1 && r.GetWidth() > 63 && r.GetHeight() > 31)
    js::GlobalTaskServer.DoJobs(this, nullptr, 1, n, &ImageScale::StaticWorkerThread, true);
  else
    WorkerThread(0);
}

void ImageScale::StaticWorkerThread(void* context, void* index) {
  static_cast<ImageScale*>(context)->WorkerThread(reinterpret_cast<unsigned long>(index));
}

void ImageScale::WorkerThread(unsigned long /*index*/) {
  const RectangleArea r = m_access->GetDstRegion();
  const long w = r.GetWidth(), h = r.GetHeight();
  if (w == 0 || h == 0) return;
  for (;;) {
    const long k = m_next_band.fetch_add(1);
    if (16 * k >= h) return;
    const long end = 16 * k + 16 < h ? 16 * k + 16 : h;
    for (long line = 16 * k; line < end; ++line) {
      const int y = r.GetY0() + static_cast<int>(line);
      // The start comes from absolute pixel coordinates, not a running sum, so it does not depend
      // on which thread takes the line.
      m_access->InterpolateLine(r.GetX0(), y, m_origin_x + r.GetX0() * m_step_x,
                                m_origin_y + y * m_step_y, m_step_x, static_cast<int>(w));
    }
  }
}

int ScaleImageRect32(const ArrayMap<unsigned int>& dst, const ArrayMap<const unsigned int>& src,
                     double stepX, double stepY, double originX, double originY, FilterOrder order,
                     unsigned background) {
  if (order != 1 && order != 2 && order != 4) {
    std::fprintf(stderr, "ScaleImageRect<32bit>: unsupported filter order %d\n",
                 static_cast<int>(order));
    return -1;
  }
  // An empty destination succeeds before the views are examined, but a bad order or a non-finite
  // number still fails.
  const char* fault = nullptr;
  if (!std::isfinite(stepX) || !std::isfinite(stepY) || !std::isfinite(originX) ||
      !std::isfinite(originY))
    fault = "non-finite origin or step";
  else if (dst.GetWidth() == 0 || dst.GetHeight() == 0)
    return 0;
  else
    fault = resample_view_fault(dst, src);
  if (fault) {
    std::fprintf(stderr, "ScaleImageRect<32bit>: %s\n", fault);
    return -1;
  }
  return resample_with_order("ScaleImageRect<32bit>", order, [&](auto n) {
    return scale<decltype(n)::value>(dst, src, stepX, stepY, originX, originY, background);
  });
}
