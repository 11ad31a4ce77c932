/*
 * Builds and fills a stack of float images, each reduced from the one before. AllocLevels settles
 * sizes, factors and kernels together; the owner then writes level 0, and ComputeLevels filters
 * downwards from it with those kernels. A failed allocation leaves no levels, a state that
 * ComputeLevels and GetCPicture answer with a warning.
 */
#include "image/ImagePyramid.h"

#include <new>

#include "core/Logging.h"
#include "image/FilterImage.h"

ImagePyramid::ImagePyramid() = default;
ImagePyramid::~ImagePyramid() = default;

void ImagePyramid::AllocLevels(unsigned width, unsigned height, unsigned levels, unsigned factor_x,
                               unsigned factor_y) {
  // Repeating a call with the same shape costs nothing and keeps the pixels. An out-of-range
  // factor cannot equal the stored one, so such a call rebuilds the levels.
  if (!m_levels.empty()) {
    if (m_levels.size() == levels && factor_x == m_factor_x && factor_y == m_factor_y &&
        m_levels[0].GetNx() == width && m_levels[0].GetNy() == height)
      return;
    DeletePyramidLevels();
  }
  // The stored factor stays within 1..32, so the divisions below cannot divide by zero: given 0
  // with 2 stored, 2 stays in use.
  auto take_factor = [](char axis, unsigned given, unsigned* stored) {
    if (given >= 1 && given <= 32) {
      *stored = given;
      return;
    }
    logging::Message(
        logging::Warning,
        "ImagePyramid::AllocLevels: bad subsampling factor %c: %d, must be in the range "
        "[1..32], keep old value: %d",
        axis, static_cast<int>(given), static_cast<int>(*stored));
  };
  take_factor('x', factor_x, &m_factor_x);
  take_factor('y', factor_y, &m_factor_y);
  try {
    m_levels.resize(levels);
    // 640 x 480 with factors 2 and 3 levels gives 640 x 480, 320 x 240 and 160 x 120.
    unsigned w = width;
    unsigned h = height;
    for (Array<float, 1u>& level : m_levels) {
      level.Resize(w, h);
      w /= m_factor_x;
      h /= m_factor_y;
    }
  } catch (const char* text) {
    logging::Message(logging::Warning, "ImagePyramid::AllocLevels: %ux%u, %u levels: %s", width,
                     height, levels, text);
    // Levels already sized go too, so no partly allocated pyramid remains.
    DeletePyramidLevels();
  } catch (const std::bad_alloc&) {
    logging::Message(logging::Warning,
                     "ImagePyramid::AllocLevels: %ux%u, %u levels: memory allocation failed", width,
                     height, levels);
    DeletePyramidLevels();
  }
  // Also reached after a failed allocation, so the kernels match the stored factors; factor 2
  // gives sigma 1.8.
  m_kernel_x.SetGaussSigma(0.9f * static_cast<float>(m_factor_x));
  m_kernel_y.SetGaussSigma(0.9f * static_cast<float>(m_factor_y));
}

void ImagePyramid::ComputeLevels() {
  if (m_levels.empty()) {
    logging::Message(logging::Warning, "ImagePyramid::ComputeLevels: call AllocLevels first");
    return;
  }
  FilterImage filter;
  // Level 0 is input only; a pyramid of one level runs no filter.
  for (size_t i = 1; i < m_levels.size(); ++i) {
    // Each level is made from the finished level before it: one Execute per level.
    filter.AddFilterJob(FilterImage::FilterJob(m_levels[i].GetMap(0), m_levels[i - 1].GetMap(0), 0,
                                               0, m_kernel_x, m_kernel_y, m_factor_x, m_factor_y));
    filter.Execute();
  }
}

void ImagePyramid::DeletePyramidLevels() { m_levels.clear(); }

bool ImagePyramid::HasSameSize(const ImagePyramid& other) const {
  if (m_levels.size() != other.m_levels.size()) return false;
  for (size_t i = 0; i < m_levels.size(); ++i) {
    const Array<float, 1u>& a = m_levels[i];
    const Array<float, 1u>& b = other.m_levels[i];
    if (!a.HasSameSize(b) || a.GetNz() != b.GetNz()) {
      logging::Message(
          logging::Warning,
          "ImagePyramid::HasSameSize: level %d have different image sizes: (%dx%dx%d) - "
          "(%dx%dx%d)",
          static_cast<int>(i), static_cast<int>(a.GetNx()), static_cast<int>(a.GetNy()),
          static_cast<int>(a.GetNz()), static_cast<int>(b.GetNx()), static_cast<int>(b.GetNy()),
          static_cast<int>(b.GetNz()));
      return false;
    }
  }
  return true;
}

Array<float, 1u>* ImagePyramid::GetCPicture(unsigned level) {
  // Shares the range check of the const form; casting const away is sound because this object is
  // not const here.
  return const_cast<Array<float, 1u>*>(static_cast<const ImagePyramid*>(this)->GetCPicture(level));
}

const Array<float, 1u>* ImagePyramid::GetCPicture(unsigned level) const {
  if (level >= m_levels.size()) {
    logging::Message(logging::Warning, "ImagePyramid::GetCPicture: level %d out of range",
                     static_cast<int>(level));
    return nullptr;
  }
  return &m_levels[level];
}
