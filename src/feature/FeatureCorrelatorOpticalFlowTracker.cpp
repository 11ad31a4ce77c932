#include <immintrin.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "core/Logging.h"
#include "feature/FeatureCorrelatorOpticalFlow.h"

using OpticalFlow = FeatureCorrelatorOpticalFlow;

namespace {

long round_up4(long n) { return (n + 3) & ~3L; }

}  // namespace

const char* GetTrackingStatusAsString(int status) {
  switch (status) {
    case 1:
      return "trackable";
    case 0:
      return "tracked";
    case -1:
      return "not found";
    case -2:
      return "small determinate";
    case -3:
      return "exceed max iterations";
    case -4:
      return "out of bounds";
    case -5:
      return "large residue";
    case -6:
      return "not defined";
    case -7:
      return "large difference";
    default:
      return "unknown";
  }
}

void interpolate_bilin(float* dst, long dst_stride, const ArrayMap<const float>& src, float x,
                       float y, long w, long h) {
  long ix = static_cast<long>(x), iy = static_cast<long>(y);
  if (x < 0.0f) --ix;
  if (y < 0.0f) --iy;
  const float fx = x - static_cast<float>(ix), fy = y - static_cast<float>(iy);
  const long W = src.GetWidth(), H = src.GetHeight();
  const long stride = src.GetStride();
  if (ix >= 0 && iy >= 0 && ix + w < W && iy + h < H) {
    // Every sample inside: the same products and sums without the per-pixel tests, four columns
    // at a time (this is where the tracker spends most of its time).
    const float gx = 1.0f - fx, gy = 1.0f - fy;
    const __m128 vfx = _mm_set1_ps(fx), vfy = _mm_set1_ps(fy);
    const __m128 vgx = _mm_set1_ps(gx), vgy = _mm_set1_ps(gy);
    for (long r = 0; r < h; ++r) {
      float* out = dst + r * dst_stride;
      const float* a = src.GetData() + (iy + r) * stride + ix;
      const float* b = a + stride;
      long c = 0;
      for (; c + 4 <= w; c += 4) {
        const __m128 top = _mm_add_ps(_mm_mul_ps(vgx, _mm_loadu_ps(a + c)),
                                      _mm_mul_ps(vfx, _mm_loadu_ps(a + c + 1)));
        const __m128 bottom = _mm_add_ps(_mm_mul_ps(vgx, _mm_loadu_ps(b + c)),
                                         _mm_mul_ps(vfx, _mm_loadu_ps(b + c + 1)));
        _mm_storeu_ps(out + c, _mm_add_ps(_mm_mul_ps(vgy, top), _mm_mul_ps(vfy, bottom)));
      }
      for (; c < w; ++c) {
        const float top = gx * a[c] + fx * a[c + 1];
        const float bottom = gx * b[c] + fx * b[c + 1];
        out[c] = gy * top + fy * bottom;
      }
      std::fill(out + w, out + dst_stride, 0.0f);
    }
    return;
  }
  for (long r = 0; r < h; ++r) {
    float* out = dst + r * dst_stride;
    const long sy = iy + r;
    // The bilinear sample needs the row below and the column to the right as well.
    if (sy < 0 || sy + 1 >= H) {
      std::fill(out, out + dst_stride, 0.0f);
      continue;
    }
    const float* a = src.GetData() + sy * stride;
    const float* b = a + stride;
    long c = 0;
    for (; c < w; ++c) {
      const long sx = ix + c;
      if (sx < 0 || sx + 1 >= W) {
        out[c] = 0.0f;
        continue;
      }
      const float top = (1.0f - fx) * a[sx] + fx * a[sx + 1];
      const float bottom = (1.0f - fx) * b[sx] + fx * b[sx + 1];
      out[c] = (1.0f - fy) * top + fy * bottom;
    }
    std::fill(out + c, out + dst_stride, 0.0f);
  }
}

ArrayMap<const float> OpticalFlow::LevelMap(const SharedPtr<ImagePyramid>& pyramid, long level) {
  if (pyramid.IsNull()) return ArrayMap<const float>();
  const Array<float, 1u>* p =
      static_cast<const ImagePyramid&>(*pyramid).GetCPicture(static_cast<unsigned>(level));
  if (p == nullptr) return ArrayMap<const float>();
  const ArrayMap<float> m = p->GetMap(0);
  return ArrayMap<const float>(m.GetData(), m.GetStride(), m.GetWidth(), m.GetHeight());
}

// ---- tracker

OpticalFlow::Tracker::Tracker()
    : m_subsampling(1),
      m_levels(1),
      m_stride(0),
      m_window_level(-1),
      m_window_x(0.0f),
      m_window_y(0.0f),
      m_count_tracked(0) {
  m_feature_list.reserve(1024);
}

OpticalFlow::Tracker::~Tracker() = default;

void OpticalFlow::Tracker::SetData(const FeatureCorrelatorOpticalFlow& correlator) {
  for (unsigned slot = 0; slot < 2; ++slot) {
    m_image_pyramid[slot] = correlator.GetImagePyramid(slot);
    m_grad_x_pyramid[slot] = correlator.GetGradXPyramid(slot);
    m_grad_y_pyramid[slot] = correlator.GetGradYPyramid(slot);
  }
  m_settings = correlator.GetActiveSettings();
  m_subsampling = static_cast<unsigned int>(std::max(1, correlator.GetSubsampling()));
  m_levels = static_cast<unsigned int>(std::max(1, correlator.GetLevels()));
  m_stride = round_up4(m_settings.m_window_width);
  const size_t plane = static_cast<size_t>(m_stride) * m_settings.m_window_height;
  if (m_window.size() != 3 * plane) {
    m_window.assign(3 * plane, 0.0f);
    m_second.assign(3 * plane, 0.0f);
  }
  m_window_level = -1;
}

bool OpticalFlow::Tracker::WindowInside(float px, float py, long level) const {
  const ArrayMap<const float> m = LevelMap(m_image_pyramid[0], level);
  const float hw = static_cast<float>(m_settings.m_window_width / 2);
  const float hh = static_cast<float>(m_settings.m_window_height / 2);
  const float w1 = static_cast<float>(m.GetWidth()) - 1.0f;
  const float h1 = static_cast<float>(m.GetHeight()) - 1.0f;
  return px - hw >= 0.0f && px + hw <= w1 && py - hh >= 0.0f && py + hh <= h1;
}

void OpticalFlow::Tracker::SampleWindows(float* dst, unsigned slot, float x, float y,
                                         long level) const {
  const long w = m_settings.m_window_width, h = m_settings.m_window_height;
  const float left = x - static_cast<float>(w / 2), top = y - static_cast<float>(h / 2);
  const size_t plane = static_cast<size_t>(m_stride) * h;
  interpolate_bilin(dst, m_stride, LevelMap(m_image_pyramid[slot], level), left, top, w, h);
  interpolate_bilin(dst + plane, m_stride, LevelMap(m_grad_x_pyramid[slot], level), left, top, w,
                    h);
  interpolate_bilin(dst + 2 * plane, m_stride, LevelMap(m_grad_y_pyramid[slot], level), left, top,
                    w, h);
}

void OpticalFlow::Tracker::SampleFirstWindows(float x, float y, long level) {
  if (m_window_level == level && m_window_x == x && m_window_y == y) return;
  SampleWindows(m_window.data(), 0, x, y, level);
  m_window_level = level;
  m_window_x = x;
  m_window_y = y;
}

int OpticalFlow::Tracker::ComputeDxDy(float x, float y, float gx, float gy, float& dx, float& dy,
                                      long level) {
  SampleFirstWindows(x, y, level);
  SampleWindows(m_second.data(), 1, gx, gy, level);
  const size_t plane = static_cast<size_t>(m_stride) * m_settings.m_window_height;

  // Four partial sums per quantity (every fourth sample), added at the end; the zero columns
  // beyond the window width add nothing.
  float sxx[4] = {}, sxy[4] = {}, syy[4] = {}, ex[4] = {}, ey[4] = {};
  const float* i1 = m_window.data();
  const float* x1 = i1 + plane;
  const float* y1 = x1 + plane;
  const float* i2 = m_second.data();
  const float* x2 = i2 + plane;
  const float* y2 = x2 + plane;
  for (size_t k = 0; k < plane; k += 4)
    for (size_t l = 0; l < 4; ++l) {
      const float d = i1[k + l] - i2[k + l];
      const float gxs = x1[k + l] + x2[k + l];
      const float gys = y1[k + l] + y2[k + l];
      sxx[l] += gxs * gxs;
      sxy[l] += gxs * gys;
      syy[l] += gys * gys;
      ex[l] += d * gxs;
      ey[l] += d * gys;
    }
  const float Sxx = (sxx[0] + sxx[1]) + (sxx[2] + sxx[3]);
  const float Sxy = (sxy[0] + sxy[1]) + (sxy[2] + sxy[3]);
  const float Syy = (syy[0] + syy[1]) + (syy[2] + syy[3]);
  const float Ex = (ex[0] + ex[1]) + (ex[2] + ex[3]);
  const float Ey = (ey[0] + ey[1]) + (ey[2] + ey[3]);
  const float det = Sxx * Syy - Sxy * Sxy;
  if (det < m_settings.m_min_determinant) return eSmallDeterminant;
  dx = (Syy * Ex - Sxy * Ey) / det;
  dy = (Sxx * Ey - Sxy * Ex) / det;
  return eTracked;
}

float OpticalFlow::Tracker::ComputeMeanAbsDiff(float gx, float gy, unsigned level) {
  const long w = m_settings.m_window_width, h = m_settings.m_window_height;
  interpolate_bilin(m_second.data(), m_stride, LevelMap(m_image_pyramid[1], level),
                    gx - static_cast<float>(w / 2), gy - static_cast<float>(h / 2), w, h);
  float sum = 0.0f;
  for (long r = 0; r < h; ++r)
    for (long c = 0; c < w; ++c)
      sum += std::fabs(m_window[r * m_stride + c] - m_second[r * m_stride + c]);
  return sum / static_cast<float>(w * h);
}

int OpticalFlow::Tracker::TrackFeature(float x, float y, float* gx, float* gy, unsigned level) {
  int status = eNotFound;
  unsigned int i = 0;
  const float limit = m_settings.m_min_displacement;
  if (m_settings.m_max_iterations > 0) {
    float dx = 0.0f, dy = 0.0f;
    do {
      if (!WindowInside(x, y, level) || !WindowInside(*gx, *gy, level)) {
        status = eOutOfBounds;
        break;
      }
      status = ComputeDxDy(x, y, *gx, *gy, dx, dy, level);
      if (status == eSmallDeterminant) break;
      *gx += dx;
      *gy += dy;
      ++i;
    } while ((std::fabs(dx) >= limit || std::fabs(dy) >= limit) && i < m_settings.m_max_iterations);
  }
  if (i >= m_settings.m_max_iterations) return eMaxIterations;
  if (!WindowInside(*gx, *gy, level)) status = eOutOfBounds;
  if (status == eTracked && ComputeMeanAbsDiff(*gx, *gy, level) > m_settings.m_max_residue)
    status = eLargeResidue;
  return status;
}

unsigned int OpticalFlow::Tracker::TrackFeatureList() {
  const float s = static_cast<float>(m_subsampling);
  const unsigned int n = m_levels;
  logging::Message(logging::Debug,
                   "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureList: pid: %d, levels %d, "
                   "subsampling %d, features to track %d",
                   static_cast<int>(getpid()), static_cast<int>(n), static_cast<int>(m_subsampling),
                   static_cast<int>(m_feature_list.size()));
  m_count_tracked = 0;
  const ArrayMap<const float> full = LevelMap(m_image_pyramid[0], 0);
  for (Feature& f : m_feature_list) {
    float x = f.m_x, y = f.m_y;
    for (unsigned k = 0; k < n; ++k) {
      x /= s;
      y /= s;
    }
    float gx = x, gy = y;
    int status = eNotFound;
    for (long level = static_cast<long>(n) - 1; level >= 0; --level) {
      x *= s;
      y *= s;
      gx *= s;
      gy *= s;
      status = TrackFeature(x, y, &gx, &gy, static_cast<unsigned>(level));
      if (status == eSmallDeterminant || status == eOutOfBounds) break;
    }
    if (full.GetData() != nullptr) {
      const long col = static_cast<long>(gx), row = static_cast<long>(gy);
      if (col < 0 || row < 0 || col >= static_cast<long>(full.GetWidth()) ||
          row >= static_cast<long>(full.GetHeight())) {
        status = eOutOfBounds;
        logging::Message(logging::Debug,
                         "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureList: feature out of "
                         "bounds  (%.2f,%.2f), (%dx%d)",
                         static_cast<double>(gx), static_cast<double>(gy),
                         static_cast<int>(full.GetWidth()), static_cast<int>(full.GetHeight()));
      }
    }
    if (status == eTracked) {
      f.m_x = gx;
      f.m_y = gy;
      f.m_status = 0.0f;
      if (f.m_attribute != nullptr && m_settings.m_consistency_check != 0) {
        const int c = TrackFeatureAffine(*f.m_attribute, &gx, &gy, 0);
        if (c != eTracked) {
          f.m_x = f.m_y = -1.0f;
          f.m_status = static_cast<float>(c);
          f.m_attribute = nullptr;
          logging::Message(logging::Debug,
                           "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureList: consistency "
                           "check failed, reason: \"%s\"",
                           GetTrackingStatusAsString(c));
        } else {
          f.m_attribute->m_mapping.m_position = vm::Vector2(gx, gy);
          if (m_settings.m_use_affine_position) {
            f.m_x = gx;
            f.m_y = gy;
          }
          f.m_attribute->UpdateQuality();
        }
      }
    } else {
      f.m_x = f.m_y = -1.0f;
      f.m_status = static_cast<float>(status);
    }
    if (f.m_status == 0.0f) ++m_count_tracked;
  }
  logging::Message(logging::Debug,
                   "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureList: pid %d, %ld of %ld "
                   "features successfully tracked",
                   static_cast<int>(getpid()), static_cast<long>(m_count_tracked),
                   static_cast<long>(m_feature_list.size()));
  return m_count_tracked;
}

// ---- tracker list

void OpticalFlow::SetupTracker(unsigned int n) {
  n = std::max(1u, n);
  if (m_tracker_list.size() == n) return;
  if (m_tracker_list.size() > n) DeleteTrackerList();
  while (m_tracker_list.size() < n) m_tracker_list.push_back(new Tracker());
  logging::Message(logging::Debug, "FeatureCorrelatorOpticalFlow::SetupTracker:  %d trackers",
                   static_cast<int>(n));
}

void OpticalFlow::DeleteTrackerList() {
  for (Tracker* t : m_tracker_list) delete t;
  m_tracker_list.clear();
}

void OpticalFlow::ClearAllFeatureLists() {
  for (Tracker* t : m_tracker_list) t->ClearFeatureList();
}
