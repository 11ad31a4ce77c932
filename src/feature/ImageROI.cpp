/*
 * Clips a region of interest to an image and compares regions. Each bound is checked on its own
 * and replaces the image's bound only if it lies inside, so the result can be used directly as
 * inclusive loop limits.
 */
#include "feature/ImageROI.h"

#include "core/Logging.h"

bool ImageROI::operator!=(const ImageROI& other) const {
  return m_x != other.m_x || m_y != other.m_y || m_sx != other.m_sx || m_sy != other.m_sy ||
         m_enabled != other.m_enabled;
}

void ImageROI::CalcClippedRegion(const unsigned& width, const unsigned& height, unsigned* x1,
                                 unsigned* x2, unsigned* y1, unsigned* y2) const {
  *x1 = 0;
  *x2 = width - 1;
  *y1 = 0;
  *y2 = height - 1;
  if (!m_enabled) return;
  // In 64 bits: x + sx must not wrap, and the image sizes are unsigned.
  const long w = width;
  const long h = height;
  const long right = static_cast<long>(m_x) + m_sx;
  const long bottom = static_cast<long>(m_y) + m_sy;
  // For x = -5, sx = 20 and width 100, x1 stays 0 and x2 becomes 15.
  if (m_x >= 0 && m_x < w) *x1 = static_cast<unsigned>(m_x);
  if (m_y >= 0 && m_y < h) *y1 = static_cast<unsigned>(m_y);
  if (right >= 0 && right < w) *x2 = static_cast<unsigned>(right);
  if (bottom >= 0 && bottom < h) *y2 = static_cast<unsigned>(bottom);
  // Reached for a negative extent, for example: x = 50 with sx = -20 gives x2 = 30, left of x1.
  if (*x2 < *x1 || *y2 < *y1) {
    *x1 = 0;
    *x2 = width - 1;
    *y1 = 0;
    *y2 = height - 1;
    logging::Message(logging::Warning,
                     "ImageROI::CalcClippedRegion: bad region: x1,y1: %d,%d, sx,sy: %d,%d, correct "
                     "values to the whole image: x1,x2: %d,%d, y1,y2: %d,%d",
                     m_x, m_y, m_sx, m_sy, static_cast<int>(*x1), static_cast<int>(*x2),
                     static_cast<int>(*y1), static_cast<int>(*y2));
  }
}
