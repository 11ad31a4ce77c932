#pragma once

#include <atomic>

#include "core/ArrayMap.h"
#include "image/MetaImageAccess.h"

// Fills the access's destination region by sampling the source on a regular grid: destination
// pixel (i, j) shows the source at (originX + (i + 0.5) stepX, originY + (j + 0.5) stepY), source
// pixel (c, r) covering [c, c + 1) x [r, r + 1). Bands of 16 lines go to the global task server
// when the region is wider than 63 and higher than 31 pixels.
class ImageScale {
 public:
  ImageScale(MetaImageAccess* access, double originX, double originY, double stepX, double stepY);
  ImageScale(const ImageScale&) = delete;
  ImageScale& operator=(const ImageScale&) = delete;

  // Fills the region; runs once per object (it moves the origin to the first pixel's centre).
  void Execute();
  void WorkerThread(unsigned long index);
  static void StaticWorkerThread(void* context, void* index);

 private:
  MetaImageAccess* m_access;  // not owned
  std::atomic<long> m_next_band{0};
  double m_origin_x;
  double m_origin_y;
  double m_step_x;
  double m_step_y;
};

// Scales src into dst: destination pixel (i, j) shows the source at
// (originX + (i + 0.5) stepX, originY + (j + 0.5) stepY); a whole W x H source into w x h takes
// origin (0, 0) and steps W / w, H / h. 0 (also for an empty destination); -1 with a line on the
// standard error stream for an order other than 1, 2, 4, a non-finite origin or step, a view with a
// size but no pixels, a source of more than 32767 columns or lines, or a failed allocation, the
// destination then untouched.
int ScaleImageRect32(const ArrayMap<unsigned int>& dst, const ArrayMap<const unsigned int>& src,
                     double stepX, double stepY, double originX, double originY, FilterOrder order,
                     unsigned background);
