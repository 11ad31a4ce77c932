#include "feature/FeatureCorrelatorHBM.h"

#include <utility>

#include "core/Logging.h"
#include "core/MeasureTime.h"
#include "core/TaskServer.h"
#include "feature/BlockMatching.h"
#include "model/FeatureImage.h"
#include "pipeline/CameraTrackingManager.h"

using HBM = FeatureCorrelatorHBM;

namespace {

constexpr long kBlock = 8;  // pixels, every level

void swap_pyramid(SharedPtr<ImagePyramid>& a, SharedPtr<ImagePyramid>& b) { std::swap(a, b); }

// The point one frame back in the direction of tracking: the other end of its link to the
// previous frame (the next one in a reverse pass); none when it has no such link.
SharedPtr<FeaturePoint2D> get_prev_fp2d(const FeaturePoint2D& p, bool reverse) {
  const SharedPtr<FeatureCorrespondence>& k = p.GetCorrespondence(!reverse);
  if (k.IsNull()) return SharedPtr<FeaturePoint2D>();
  return k->GetFPoint(!reverse);
}

// One level of a job: the coordinates scaled to the level, matched, scaled back.
long match_level(double* pos, const HBM::LevelContext& c, int level, double scale, long search,
                 long iterations) {
  const ArrayMap<const unsigned int>& a = c.reference->map[level];
  const ArrayMap<const unsigned int>& b = c.search->map[level];
  if (a.GetStride() != b.GetStride() || a.GetWidth() != b.GetWidth() ||
      a.GetHeight() != b.GetHeight())
    return -2;
  for (int k = 0; k < 4; ++k) pos[k] *= scale;
  const long r =
      HBlockMatch(pos, a.GetData(), b.GetData(), static_cast<long>(a.GetStride()), a.GetWidth(),
                  a.GetHeight(), kBlock, kBlock, search, search, iterations);
  for (int k = 0; k < 4; ++k) pos[k] /= scale;
  return r;
}

void run_job(void* /*context*/, void* job) {
  HBM::do_bm_job(*static_cast<HBM::BlockMatchJob*>(job));
}

}  // namespace

// ---- levels and jobs

bool HBM::FrameLevels::Set(const ImageCache::CachedImage& frame) {
  map[0] = frame.GetMap_BGRA();
  map[1] = frame.GetMap_BGRA2();
  const unsigned w = map[1].GetWidth() / 2, h = map[1].GetHeight() / 2;
  if (map[0].GetData() == nullptr || map[1].GetData() == nullptr || w < 1 || h < 1) {
    map[2] = ArrayMap<const unsigned int>();
    return false;
  }
  quarter.assign(static_cast<size_t>(w) * h, 0u);
  DownsampleImage_2x2(quarter.data(), w, map[1].GetData(), static_cast<long>(map[1].GetStride()),
                      map[1].GetWidth(), map[1].GetHeight());
  map[2] = ArrayMap<const unsigned int>(quarter.data(), w, w, h);
  return true;
}

bool HBM::FrameLevels::SameLayout(const FrameLevels& other) const {
  for (int l = 0; l < 3; ++l)
    if (map[l].GetWidth() != other.map[l].GetWidth() ||
        map[l].GetHeight() != other.map[l].GetHeight() ||
        map[l].GetStride() != other.map[l].GetStride())
      return false;
  return true;
}

void HBM::do_bm_job(BlockMatchJob& job) {
  double pos[4] = {job.x, job.y, job.x, job.y};
  const LevelContext& c = *job.context;
  long r = match_level(pos, c, 2, 0.25, 8, 0);
  if (r >= 0) r = match_level(pos, c, 1, 0.5, 2, 0);
  if (r >= 0) r = match_level(pos, c, 0, 1.0, 2, 15);
  job.xs = pos[2];
  job.ys = pos[3];
  job.result = r;
}

bool HBM::CombineMatches(const BlockMatchJob& own, const BlockMatchJob* previous, double* x,
                         double* y) {
  if (own.result < 0) return false;
  if (previous == nullptr) {
    *x = own.xs;
    *y = own.ys;
    return true;
  }
  if (previous->result < 0) return false;
  const double dx = own.xs - previous->xs, dy = own.ys - previous->ys;
  if (dx * dx + dy * dy > 1.0) return false;
  *x = 0.5 * (own.xs + previous->xs);
  *y = 0.5 * (own.ys + previous->ys);
  return true;
}

// ---- the correlator

HBM::FeatureCorrelatorHBM() = default;

HBM::~FeatureCorrelatorHBM() = default;

unsigned int HBM::Compute() {
  ResetTime();
  ActivateSettings();
  TrackFeatures();
  // Only on the second frame's own pyramids: after a refused pair slot 1 still holds another frame.
  if (m_second_image != nullptr &&
      m_image_pyramid[1]->GetIndex() == static_cast<int>(m_second_image->GetIndex()))
    FindNewFeatures();
  TakeTime("FeatureCorrelatorHBM::Compute");
  return static_cast<unsigned int>(m_fcorr_list.size());
}

unsigned int HBM::TrackFeatures() {
  if (m_first_image == nullptr || m_second_image == nullptr) {
    logging::Message(logging::Warning, "FeatureCorrelatorHBM::TrackFeatures: no images set !");
    return 0;
  }
  FeatureImage& first = *m_first_image;
  FeatureImage& second = *m_second_image;
  const bool reverse = GetBitMaskValue(eReverse);
  const long i1 = first.GetIndex(), i2 = second.GetIndex();
  // The results of the last pair go, whatever becomes of this one.
  m_fcorr_list.clear();
  m_lost_features = 0;

  // Both frames from the cache before anything changes: the matching needs them.
  CameraTrackingManager* manager = first.GetCTrackMgr();
  if (manager == nullptr) return 0;
  const ImageCache& cache = manager->GetImageCache();
  SharedPtr<const ImageCache::CachedImage> images[3];
  FrameLevels levels[3];
  for (int k = 0; k < 2; ++k) {
    const long index = k == 0 ? i1 : i2;
    if (index >= 0) images[k] = cache.GetCachedImage(static_cast<unsigned long>(index));
    if (images[k].IsNull() || !levels[k].Set(*images[k])) {
      logging::Message(logging::Warning,
                       "FeatureCorrelatorHBM::TrackFeatures: image %ld not available from the "
                       "image cache",
                       index);
      return 0;
    }
  }
  if (!levels[0].SameLayout(levels[1])) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorHBM::TrackFeatures: images %ld and %ld differ in size", i1,
                     i2);
    return 0;
  }

  if (m_step == 0) {
    if (!m_job_server.IsNull()) InitCornerDetectors(JobThreads());
    if (!ComputePyramid(first, 0)) return 0;
    logging::Message(logging::Debug,
                     "FeatureCorrelatorHBM::TrackFeatures: tracker started with first and second "
                     "frame");
    SelectGoodFeatures(0, first.GetFPointList().empty());
  } else if (m_image_pyramid[1]->GetIndex() == static_cast<int>(i1)) {
    swap_pyramid(m_image_pyramid[0], m_image_pyramid[1]);
    swap_pyramid(m_grad_x_pyramid[0], m_grad_x_pyramid[1]);
    swap_pyramid(m_grad_y_pyramid[0], m_grad_y_pyramid[1]);
  } else if (m_image_pyramid[0]->GetIndex() != static_cast<int>(i1) && !ComputePyramid(first, 0)) {
    // A restart on another pair without Reset: slot 0 must hold the first frame.
    return 0;
  }
  if (!ComputePyramid(second, 1)) return 0;
  // Counted only now: a pass whose first pair could not be set up selects its corners again.
  ++m_step;

  logging::Message(logging::Debug,
                   "FeatureCorrelatorHBM::TrackFeatures: %d features to track form image %ld to "
                   "image %d",
                   static_cast<int>(first.GetFPointList().size()), i1, static_cast<int>(i2));
  second.ClearAllAutoFeaturePoints();

  // The frame before the first in the direction of tracking checks every match from there.
  LevelContext contexts[2];
  contexts[0].reference = &levels[0];
  contexts[0].search = &levels[1];
  const long i0 = 2 * i1 - i2;
  bool checked = false;
  if (i0 >= 0) {
    images[2] = cache.GetCachedImage(static_cast<unsigned long>(i0));
    checked = !images[2].IsNull() && levels[2].Set(*images[2]) && levels[2].SameLayout(levels[1]);
  }
  contexts[1].reference = &levels[2];
  contexts[1].search = &levels[1];

  // Manual points stay the user's: tracking one would replace the link of its manual track.
  ListFeaturePoint2D points;
  for (const SharedPtr<FeaturePoint2D>& p : first.GetFPointList())
    if (!p->IsManual()) points.push_back(p);
  const size_t n = points.size();
  std::vector<BlockMatchJob> jobs;
  jobs.reserve(2 * n);
  std::vector<long> second_job(n, -1);
  for (const SharedPtr<FeaturePoint2D>& p : points) {
    BlockMatchJob& job = jobs.emplace_back();
    job.context = &contexts[0];
    job.x = job.xs = p->GetX();
    job.y = job.ys = p->GetY();
  }
  if (checked) {
    for (size_t i = 0; i < n; ++i) {
      const SharedPtr<FeaturePoint2D> q = get_prev_fp2d(*points[i], reverse);
      if (q.IsNull() || q->GetFeatureImage() == nullptr || q->GetFeatureImage()->GetIndex() != i0)
        continue;
      second_job[i] = static_cast<long>(jobs.size());
      BlockMatchJob& job = jobs.emplace_back();
      job.context = &contexts[1];
      job.x = job.xs = q->GetX();
      job.y = job.ys = q->GetY();
    }
  }
  js::GlobalTaskServer.DoJobs(nullptr, jobs.data(), sizeof(BlockMatchJob),
                              static_cast<long>(jobs.size()), run_job, false);

  unsigned int tracked = 0;
  for (size_t i = 0; i < n; ++i) {
    double x, y;
    const BlockMatchJob* check = second_job[i] < 0 ? nullptr : &jobs[second_job[i]];
    if (!CombineMatches(jobs[i], check, &x, &y) || feature_to_remove(second, x, y)) continue;
    const SharedPtr<FeaturePoint2D>& p = points[i];
    SharedPtr<FeaturePoint2D> np;
    np.AllocNew(&second, x, y);
    // The mask flags replace the whole word: before the covariance, which sets its own flag.
    np->SetBitMask(get_moving_object_flags_from_feature_masks(second, x, y));
    np->SetBitMaskValue(FeaturePoint2D::eBaseFeature, p->IsBaseFeature());
    if (p->HasCoVariance()) np->SetCoVariance(p->GetCxx(), p->GetCxy(), p->GetCyy());
    second.AddFeature(np);
    m_fcorr_list.push_back(LinkTracked(p, np, reverse));
    ++tracked;
  }
  m_lost_features = static_cast<unsigned int>(n) - tracked;
  return tracked;
}
