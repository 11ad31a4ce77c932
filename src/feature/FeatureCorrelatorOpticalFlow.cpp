/*
 * Prepares frames for tracking and corner detection. The settings yield a pyramid shape, point
 * distances and a corner threshold; Init turns them into filter kernels, level counts and an image
 * border, and ComputePyramid uses these to build a grey pyramid and two gradient pyramids for one
 * of two slots. New settings wait in m_pending_settings until they are copied to m_settings, as
 * Reset does. Init corrects only m_settings, so it has to follow that copy, and it needs the
 * frames set because their size decides the pyramid.
 */
#include "feature/FeatureCorrelatorOpticalFlow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/Logging.h"
#include "image/CPicture.h"
#include "image/FilterImage.h"
#include "model/FeatureImage.h"

namespace {

// Converts src into dst line by line; dst gives the size.
void ConvertPicture(const ArrayMap<float>& dst, const ArrayMap<const unsigned char>& src) {
  // Each row is looked up in both maps, so their strides may differ.
  for (unsigned y = 0; y < dst.GetHeight(); ++y)
    bytes_to_floats(dst.GetLine(static_cast<int>(y)), src.GetLine(static_cast<int>(y)),
                    dst.GetWidth());
}

// A single weight of 1 leaves an image as it is, which lets ComputePyramid skip the low pass.
bool is_identity(const FilterKernel& k) {
  return k.GetKernelSize() == 1 && k.GetKernel()[0] == 1.0f;
}

}  // namespace

// ---- settings

FeatureCorrelatorOpticalFlow::Settings::Settings() { Check(); }

// Accepts a minimum eigenvalue of at least 1; a NaN fails the comparison too. On failure the whole
// object goes back to defaults, not just the bad value. The constructor calls Check as well, so
// the default minimum must itself pass, or the two would call each other without end.
bool FeatureCorrelatorOpticalFlow::Settings::Check() {
  if (m_min_eigenvalue >= 1.0f) return true;
  logging::Message(logging::Warning,
                   "FeatureCorrelatorOpticalFlow::Parameter::Check:  bad min. eigenvalue: %f",
                   static_cast<double>(m_min_eigenvalue));
  logging::Message(logging::Notice,
                   "FeatureCorrelatorOpticalFlow::Parameter::Check: failed -> set default "
                   "parameter.");
  *this = Settings();
  return false;
}

// Higher sensitivity gives a lower threshold, on an exponential scale rounded to whole numbers: s
// = 0 gives 14841, s = 0.5 gives 100 and s = 1 gives 1. Within 0 to 1 the result therefore passes
// Check; from about 1.03 on it rounds to 0, which does not.
float FeatureCorrelatorOpticalFlow::Settings::MinEigenvalueFromSensitivity(double s) {
  return static_cast<float>(static_cast<long>(100.0 * std::exp(10.0 * (0.5 - s)) + 0.5));
}

// The threshold follows the weakest corner but does not fall below the minimum. With a factor of
// 0.5 and a minimum of 10, a weakest corner of 40 gives 20 and one of 12 gives 10. A weakest value
// of 0 or less selects the minimum itself.
void FeatureCorrelatorOpticalFlow::Settings::AdaptCornerThreshold(float weakest) {
  const float t = weakest > 0.0f ? m_threshold_factor * weakest : m_min_eigenvalue;
  m_corner_threshold = std::max(t, m_min_eigenvalue);
}

// Scales d by the factor and cuts it to whole pixels, at most 1e9 so that the conversion fits. A
// result under 1 falls back to the fixed m_min_distance. The size serves only the message, whose
// format must take two long values.
unsigned int FeatureCorrelatorOpticalFlow::Settings::AutoDistance(float d, unsigned int w,
                                                                  unsigned int h,
                                                                  const char* message) const {
  const float r = d * m_auto_min_distance_factor;
  // With no wanted points the root is infinite (or NaN): no distance can be had from the image.
  if (std::isfinite(r) && r >= 1.0f) return static_cast<unsigned int>(std::min(r, 1e9f));
  logging::Message(logging::Warning, message, static_cast<long>(w), static_cast<long>(h));
  return m_min_distance;
}

FeatureCorrelatorOpticalFlow::PyramidShape FeatureCorrelatorOpticalFlow::Settings::GetPyramid(
    unsigned int w, unsigned int h) const {
  // Enough levels that the search range shrinks to about a half window.
  const float half_window = static_cast<float>(std::min(m_window_width, m_window_height)) / 2.0f;
  // For a 7 x 7 window the half window is 3.5, so a search range of 14 gives a ratio of 4 and the
  // shape of 2 levels with subsampling 4.
  const float r = static_cast<float>(m_search_range) / half_window;
  const double rd = r;
  PyramidShape p;
  if (rd < 1.0) {
    p = {1, 1};
  } else if (rd <= 3.0) {
    p = {2, 2};
  } else if (rd <= 5.0) {
    p = {2, 4};
  } else if (rd <= 9.0) {
    p = {2, 8};
  } else {
    // The logarithm to base 8 gives the level count, and adding 0.99 before the cut rounds nearly
    // every fraction up. A ratio of 20 gives log8(141) = 2.38, then 3.37, so 3 levels.
    p = {static_cast<int>(std::log(7.0 * rd + 1.0) / std::log(8.0) + 0.99), 8};
  }
  // The tracker reaches a few pixels of the coarsest level, so on a large frame it reaches less
  // far across the frame: the points that move fastest (nearest the camera) are lost first. Such
  // a frame gets the smallest total subsampling (a power of two) that brings its coarsest level
  // down to a kReachSize frame's, in levels of two. The smaller side measures the frame: a strip
  // keeps the rows its windows need.
  const uint64_t across = std::min(w, h);
  if (across <= kKeptPyramidSize) return p;
  // The subsampling of the coarsest level against full size: one factor for each level after the
  // first.
  uint64_t total = 1;
  for (int level = 1; level < p.levels; ++level) total *= static_cast<uint64_t>(p.subsampling);
  uint64_t deeper = 1;
  while (across * total > deeper * kReachSize) deeper *= 2;
  // Re-expresses the total as levels of two. For a frame four times kReachSize across and a total
  // of 4, deeper stops at 16, and the loop counts 1, 2, 4, 8 to reach 5 levels.
  p.subsampling = 2;
  p.levels = 1;
  for (uint64_t f = 1; f < deeper; f *= 2) ++p.levels;
  return p;
}

unsigned int FeatureCorrelatorOpticalFlow::Settings::SizedMinDistance(unsigned int w,
                                                                      unsigned int h) const {
  // The wanted points, kept this far apart on a large frame, would fit into a small share of it:
  // they crowd its most textured part, often one surface, whose tracks a homography explains
  // across any pair of frames. Spaced in proportion to the frame, they spread as on a kReachSize
  // frame.
  const uint64_t across = std::min(w, h);
  if (across <= kKeptPyramidSize) return m_min_distance;
  // Adding half of kReachSize rounds to the nearest pixel. A distance of 10 on a frame three times
  // kReachSize across becomes 30. The product is formed in 64 bits, and the cap below keeps the
  // result within unsigned int.
  const uint64_t d = (static_cast<uint64_t>(m_min_distance) * across + kReachSize / 2) / kReachSize;
  return static_cast<unsigned int>(std::min<uint64_t>(d, 1000000000u));
}

unsigned int FeatureCorrelatorOpticalFlow::Settings::GetBaseFeatureMinDistance(
    unsigned int w, unsigned int h) const {
  if (!m_auto_min_distance) return SizedMinDistance(w, h);
  const float n = static_cast<float>(m_num_features) * m_base_feature_fraction;
  // The side of the square each base point would have to itself. A frame of 1000 x 1000 pixels
  // with 400 features and a base fraction of 0.25 wants 100 points, so d is 100 pixels before
  // AutoDistance applies its factor.
  const float d = std::sqrt(static_cast<float>(w * h) / n);
  return AutoDistance(d, w, h,
                      "FeatureCorrelatorOpticalFlow::Settings::GetBaseFeatureAutoMinDistance: auto "
                      "min dist is 0, image size %ldx%ld");
}

unsigned int FeatureCorrelatorOpticalFlow::Settings::GetAdditionalFeatureMinDistance(
    unsigned int w, unsigned int h) const {
  if (!m_auto_min_distance) return SizedMinDistance(w, h);
  const float d = std::sqrt(static_cast<float>(w * h) / static_cast<float>(m_num_features) *
                            m_auto_min_distance_factor);
  return AutoDistance(
      d, w, h,
      "FeatureCorrelatorOpticalFlow::Settings::GetAdditionalFeatureAutoMinDistance: "
      "auto min dist is 0, image size %ldx%ld");
}

// ---- construction, reset, settings

FeatureCorrelatorOpticalFlow::FeatureCorrelatorOpticalFlow()
    : m_step(0),
      m_lost_features(0),
      m_corner_count(0),
      m_levels(1),
      m_subsampling(1),
      m_border_x(20),
      m_border_y(20) {
  SetupTracker(1);
  InitCornerDetectors(1);
  // Reset copies the pending settings over m_settings, so Init must come after it or its window
  // corrections would be lost. No frame is set yet, so Init sees a size of 0 x 0 and keeps the
  // pyramid shape that the search range alone gives.
  Reset();
  Init();
  logging::Message(logging::Debug,
                   "FeatureCorrelatorOpticalFlow::FeatureCorrelatorOpticalFlow: allocate shared "
                   "buffers");
  m_track_list.reserve(1024);
  // Slot 0 serves the first frame of a pair and slot 1 the second. The pyramids are shared objects
  // so that a tracker can swap the slots and reuse the second frame's pyramids for the next pair.
  // ComputePyramid dereferences them unchecked, so they must exist before its first call.
  for (int i = 0; i < 2; ++i) {
    m_image_pyramid[i] = alloc_shared<ImagePyramid>();
    m_grad_x_pyramid[i] = alloc_shared<ImagePyramid>();
    m_grad_y_pyramid[i] = alloc_shared<ImagePyramid>();
  }
}

FeatureCorrelatorOpticalFlow::~FeatureCorrelatorOpticalFlow() {
  DeleteTrackerList();
  DeleteCornerDetectorList();
  m_track_list.clear();
}

void FeatureCorrelatorOpticalFlow::Reset() {
  FeatureCorrelator::Reset();
  ClearAllFeatureLists();
  // Step 0 makes the next tracking pass start over with its first frame, so the old pyramids can
  // stay allocated.
  m_step = 0;
  m_corner_count = 0;
  m_lost_features = 0;
  // Drops a threshold adapted to earlier corners, so detection starts again from the configured
  // minimum.
  m_pending_settings.m_corner_threshold = m_pending_settings.m_min_eigenvalue;
  m_settings = m_pending_settings;
}

SharedPtr<FeatureCorrelator> FeatureCorrelatorOpticalFlow::Clone() const {
  logging::Message(logging::Warning,
                   "FeatureCorrelatorOpticalFlow::Clone: this method has side effects: dont use");
  std::fputs("simultaneous use of shared and non-shared pointer is not possible\n", stderr);
  return SharedPtr<FeatureCorrelator>();
}

double FeatureCorrelatorOpticalFlow::GetFractionOfLostFeatures() const {
  const double lost = m_lost_features;
  const double tracked = static_cast<double>(m_fcorr_list.size());
  // With 5 lost and 15 correspondences this is 0.25. The test avoids 0 / 0 before anything has
  // been tracked.
  return lost + tracked > 0.0 ? lost / (lost + tracked) : 0.0;
}

// Leaves the settings in use alone. The check runs on the pending copy, so a bad set is replaced
// by defaults before it can be taken over.
void FeatureCorrelatorOpticalFlow::SetSettings(const Settings& settings) {
  m_pending_settings = settings;
  m_pending_settings.Check();
}

void FeatureCorrelatorOpticalFlow::Init() {
  Settings& s = m_settings;
  // An odd window has a centre pixel, with equally many pixels on both sides.
  if (s.m_window_width % 2 == 0) {
    ++s.m_window_width;
    logging::Message(logging::Warning,
                     "FeatureCorrelatorOpticalFlow::Init: Window width must be odd, changing to %d",
                     static_cast<int>(s.m_window_width));
  }
  if (s.m_window_height % 2 == 0) {
    ++s.m_window_height;
    logging::Message(
        logging::Warning,
        "FeatureCorrelatorOpticalFlow::Init: Window height must be odd, changing to %d",
        static_cast<int>(s.m_window_height));
  }
  // Runs after the parity step, which has already turned a width of 0 into 1; both end up as 3,
  // which is odd as well.
  if (s.m_window_width < 3) {
    s.m_window_width = 3;
    logging::Message(
        logging::Warning,
        "FeatureCorrelatorOpticalFlow::Init: Window width must be at least three, changing to %d",
        static_cast<int>(s.m_window_width));
  }
  if (s.m_window_height < 3) {
    s.m_window_height = 3;
    logging::Message(
        logging::Warning,
        "FeatureCorrelatorOpticalFlow::Init: Window height must be at least three, changing to %d",
        static_cast<int>(s.m_window_height));
  }

  m_smooth_kernel.SetGaussSigma(s.m_image_filter_sigma);
  // The derivative kernel has a fixed width, whatever smoothing the settings ask for.
  m_gradient_kernel.SetStandardDeviation(FilterKernel::eDGauss, 0.8f);

  // Either frame can give the size; with neither set it counts as 0 x 0, and the pyramid is not
  // deepened for a large frame.
  const FeatureImage* frame = m_first_image != nullptr ? m_first_image : m_second_image;
  const unsigned int w = frame != nullptr ? frame->GetNx() : 0;
  const unsigned int h = frame != nullptr ? frame->GetNy() : 0;
  const PyramidShape pyramid = s.GetPyramid(w, h);
  m_levels = pyramid.levels;
  m_subsampling = pyramid.subsampling;
  logging::Message(logging::Debug,
                   " FeatureCorrelatorOpticalFlow::Init: search range %d, no. of pyramid levels "
                   "%d, subsampling %d",
                   static_cast<int>(s.m_search_range), m_levels, m_subsampling);

  // Border: the tracking window at the coarsest level plus the filter reach, in level-0 pixels.
  const unsigned int half = std::max(s.m_window_width, s.m_window_height) / 2;
  unsigned int k = m_smooth_kernel.GetKernelSize() / 2;
  const unsigned int g = m_gradient_kernel.GetKernelSize() / 2;
  unsigned int f = 1;
  // Carries the filter reach down the levels: each adds the gradient kernel's half width, divides
  // by the subsampling and rounds up, while f collects the total subsampling. With k = 2, g = 2,
  // subsampling 2 and 3 levels, k stays 2 and f becomes 4; a half window of 3 then gives a border
  // of (2 + 3) x 4 = 20 pixels.
  for (int level = 1; level < m_levels; ++level) {
    k = static_cast<unsigned int>(static_cast<float>(k + g) / static_cast<float>(m_subsampling) +
                                  0.99f);
    f *= static_cast<unsigned int>(m_subsampling);
  }
  m_border_x = m_border_y = (k + half) * f;
  logging::Message(logging::Debug, "FeatureCorrelatorOpticalFlow::Init: image border x: %d, y: %d",
                   static_cast<int>(m_border_x), static_cast<int>(m_border_y));
}

// Runs corner detection alone on one frame, which stands in for both frames of the pair. The
// result is the size of the frame's whole point list, so points that survive the clearing are
// counted too. If the pyramid cannot be built, no corners are selected.
unsigned int FeatureCorrelatorOpticalFlow::FeatureDetectTest(FeatureImage& frame) {
  m_settings = m_pending_settings;
  Reset();
  SetFeatureImages(frame, frame);  // before Init: the frame's size decides the pyramid
  Init();
  frame.ClearAllAutoFeaturePoints();
  if (!m_job_server.IsNull()) InitCornerDetectors(JobThreads());
  if (ComputePyramid(frame, 0)) SelectGoodFeatures(0, true);
  return static_cast<unsigned int>(frame.GetFPointList().size());
}

// ---- pyramids

bool FeatureCorrelatorOpticalFlow::ComputePyramid(const FeatureImage& frame, unsigned int slot) {
  if (slot >= 2) {
    logging::Message(
        logging::Warning,
        "FeatureCorrelatorOpticalFlow::ComputePyramid: bad index of pyramid buffer %d !",
        static_cast<int>(slot));
    return false;
  }
  logging::Message(
      logging::Debug,
      "FeatureCorrelatorOpticalFlow::ComputePyramid: image index %d, (\"%s\"), pyramid "
      "index %d, levels %d, subsample %d, grad kernel size %d, kernel size %d",
      static_cast<int>(frame.GetIndex()), frame.GetFileName().c_str(), static_cast<int>(slot),
      m_levels, m_subsampling, static_cast<int>(m_gradient_kernel.GetKernelSize()),
      static_cast<int>(m_smooth_kernel.GetKernelSize()));
  // Without a luminance picture the slot keeps its former content, as nothing has been written
  // yet.
  const CPicture<const unsigned char>* lum = frame.GetLumPicture();
  if (lum == nullptr) return false;

  ImagePyramid& grey = *m_image_pyramid[slot];
  const unsigned w = lum->GetNx(), h = lum->GetNy();
  const unsigned levels = static_cast<unsigned>(m_levels);
  const unsigned sub = static_cast<unsigned>(m_subsampling);
  grey.AllocLevels(w, h, levels, sub, sub);
  if (frame.GetFileNameStr() != nullptr) grey.SetName(frame.GetFileNameStr());
  // The index tells a tracker which frame a slot holds, and so whether it can be reused for the
  // next pair.
  grey.SetIndex(static_cast<int>(frame.GetIndex()));
  Array<float, 1u>* level0 = grey.GetCPicture(0);
  const bool smooth = !is_identity(m_smooth_kernel);
  if (level0 != nullptr) {
    // With smoothing, the converted picture goes to a scratch buffer, since the filter reads that
    // and writes level 0. Without it, level 0 receives the pixels directly.
    if (smooth) m_unfiltered.Resize(w, h);
    ConvertPicture(smooth ? m_unfiltered.GetMap(0) : level0->GetMap(0), lum->GetMap(0));
  }
  // The luminance data is needed only for the conversion. Unlocking before the size check releases
  // it on the failure path as well.
  frame.UnlockLumData();
  if (level0 == nullptr || level0->GetNx() == 0 || level0->GetNy() == 0) return false;

  FilterImage filter;
  if (!smooth) {
    logging::Message(logging::Debug, "FeatureCorrelatorOpticalFlow::ComputePyramid: skip low pass");
  } else {
    logging::Message(logging::Debug,
                     "FeatureCorrelatorOpticalFlow::ComputePyramid: filter image gauss sigma %f, "
                     "kernel size %d",
                     static_cast<double>(m_smooth_kernel.GetGaussSigma()),
                     static_cast<int>(m_smooth_kernel.GetKernelSize()));
    filter.AddFilterJob(FilterImage::FilterJob(level0->GetMap(0), m_unfiltered.GetMap(0), 0, 0,
                                               m_smooth_kernel, m_smooth_kernel, 1, 1));
    filter.Execute();
  }
  // The coarser levels derive from level 0, so the low pass must have been executed by now.
  grey.ComputeLevels();

  ImagePyramid& gx = *m_grad_x_pyramid[slot];
  ImagePyramid& gy = *m_grad_y_pyramid[slot];
  gx.AllocLevels(w, h, levels, sub, sub);
  gy.AllocLevels(w, h, levels, sub, sub);
  // Each gradient comes from the grey level of the same size, not from a finer gradient. The
  // derivative kernel works along one axis and the smoothing kernel along the other, with the two
  // swapped between dx and dy. All three pyramids were allocated with the same shape, so index i
  // means the same size in each.
  for (unsigned i = 0; i < levels; ++i) {
    const Array<float, 1u>* src = grey.GetCPicture(i);
    Array<float, 1u>* dx = gx.GetCPicture(i);
    Array<float, 1u>* dy = gy.GetCPicture(i);
    if (src == nullptr || dx == nullptr || dy == nullptr) continue;
    filter.AddFilterJob(FilterImage::FilterJob(dx->GetMap(0), src->GetMap(0), 0, 0,
                                               m_gradient_kernel, m_smooth_kernel, 1, 1));
    filter.AddFilterJob(FilterImage::FilterJob(dy->GetMap(0), src->GetMap(0), 0, 0, m_smooth_kernel,
                                               m_gradient_kernel, 1, 1));
  }
  // The jobs of all levels were only collected in the loop; the gradients are filled in here.
  filter.Execute();
  return true;
}
