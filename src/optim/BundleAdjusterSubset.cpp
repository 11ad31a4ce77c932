/*
 * Adjusts part of a long sequence with the base class's sparse optimiser and then carries the
 * result over to the frames. Optimize picks the strategy from m_mode, and each strategy goes
 * through RunSparse, which folds the base class's return value, its outcome and a thrown user stop
 * into one code. Frames and points are shared objects, so a run on a subset changes the cameras of
 * the full list directly. Marks set on points for a run must be gone before the strategy returns.
 */
#include "optim/BundleAdjusterSubset.h"

#include <algorithm>
#include <cstdio>

#include "calib/CameraEstimatorKnownFPoint3D.h"
#include "core/Logging.h"
#include "optim/BundleAdjusterInterleave.h"
#include "optim/ModelRKFPoint3DSparse.h"

namespace {

// Both bits sit in the point's own mask, so a mark set through one frame shows in every frame that
// shares the point. kTag means "counted" in OptimizeGroups and, together with kExcluded, "excluded
// here" in OptimizeFPoint3DSubset.
constexpr unsigned int kExcluded = 2;
constexpr unsigned int kTag = 128;

// Counts the frame's estimated points not yet tagged and tags them: a point counts once, in the
// first frame of the run that sees it.
int get_num_current_fpoint3d(const FeatureImage& frame) {
  // For two frames of 100 estimated points with 40 in common, the first call gives 100 and the
  // second 60.
  int count = 0;
  for (const SharedPtr<FeaturePoint2D>& p : frame.GetFPointList()) {
    if (!p->HasEstimatedFeaturePoint3D()) continue;
    FeaturePoint3D& X = *p->GetFeaturePoint3D();
    if (X.GetBitMaskValue(kTag)) continue;
    X.SetBitMaskValue(kTag, true);
    ++count;
  }
  return count;
}

void clear_fpoint3d_tmp_tag(const std::vector<SharedPtr<FeatureImage>>& frames) {
  for (const SharedPtr<FeatureImage>& frame : frames)
    for (const SharedPtr<FeaturePoint2D>& p : frame->GetFPointList())
      if (p->HasEstimatedFeaturePoint3D()) p->GetFeaturePoint3D()->SetBitMaskValue(kTag, false);
}

// The frame step of the subset: grows with the sequence so the sparse run stays affordable.
size_t frame_step(size_t frames, int mode) {
  if (mode == 2) return 1;
  const size_t limits[6] = {1600, 800, 400, 200, 100, 50};
  const size_t steps[6] = {32, 16, 8, 4, 3, 2};
  // The limits descend, so the first one exceeded decides: 500 frames exceed 400 and take step 8,
  // which leaves 63 frames; exactly 50 frames exceed none and all stay.
  for (int i = 0; i < 6; ++i)
    if (frames > limits[i]) return steps[i];
  return 1;
}

// Tested before an RMSE is logged, because call arguments are computed even when the message is
// then dropped.
bool log_above_debug() { return logging::GetNotifyLevel() > logging::Info; }

}  // namespace

double get_fp3d_quality(const FeaturePoint3D* point) {
  // A determinant of 0.001 gives quality 1000. Zero, negative and NaN all give 0, which ranks such
  // points last and keeps the comparison a valid sort order.
  const double det = point->GetCoVarianceMatrix().Determinant();
  return det > 0 ? 1 / det : 0;
}

bool compare_fp3d_quality(const FeaturePoint3D* a, const FeaturePoint3D* b) {
  return get_fp3d_quality(a) > get_fp3d_quality(b);
}

bool BundleAdjusterSubset::Optimize(std::vector<SharedPtr<FeatureImage>>& frames, unsigned long) {
  if (frames.empty()) {
    logging::Message(logging::Warning, "BundleAdjusterSubset::Optimize: no cameras");
    return false;
  }
  if (m_mode == 3) return OptimizeFPoint3DSubset(frames);
  if (m_mode == 1) return OptimizeGroups(frames);
  const size_t step = frame_step(frames.size(), m_mode);
  std::vector<SharedPtr<FeatureImage>> subset;
  for (size_t i = 0; i < frames.size(); i += step) subset.push_back(frames[i]);
  std::fprintf(stderr,
               "HHHH  BundleAdjusterSubset::Optimize: build 2 lists with images (1. optimize "
               "cameras and 3D points), 2. optimize cameras:\n");
  for (int line = 0; line < 2; ++line) {
    for (const auto& frame : subset) std::fprintf(stderr, " %ld", frame->GetIndex());
    std::fprintf(stderr, "\n");
  }
  const int views = static_cast<int>(subset.size());
  const int outcome =
      RunSparse(subset, "BundleAdjusterSubset::Optimize: sparse bundle stopped at iteration %d\n");
  switch (outcome) {
    case kSucceeded:
      logging::Message(logging::Info,
                       "BundleAdjusterSubset::Optimize: sparse bundle adjust succeed!");
      if (log_above_debug())
        logging::Message(logging::Debug,
                         "BundleAdjusterSubset::Optimize: camera subset after sparse optimization "
                         "RMSE %f [pel] over %d views",
                         GetRMSE(subset, true), views);
      break;
    case kFailed:
      logging::Message(logging::Warning,
                       "BundleAdjusterSubset::Optimize: sparse bundle adjust adjust failed (%d "
                       "views)!",
                       views);
      break;
    default:
      break;
  }
  // A focal length shared by all frames was adjusted on the subset: the others take it before
  // they are resectioned with theirs held.
  const BitMask& mask = m_parameter.m_camera_mask;
  if (mask.GetBitMaskValue(SPARSE_ESTIMATE_SHARED_FOCAL) &&
      !mask.GetBitMaskValue(SPARSE_ESTIMATE_FOCAL | SPARSE_PROJECTIVE_CAMERA))
    for (const SharedPtr<FeatureImage>& frame : frames)
      frame->GetCameraRef().SetFocalLength(subset.front()->GetCamera().FocalLength());
  CameraResection(frames);
  // With step 1 the sparse run already had every frame, so the interleaved cycles are left out.
  if (step != 1) OptimizeInterleaved(frames);
  // The resections and cycles lower the error from wherever the failed run left the subset, but
  // not to a trustworthy solution: the caller must learn of the failure.
  return outcome != kFailed;
}

int BundleAdjusterSubset::RunSparse(std::vector<SharedPtr<FeatureImage>>& frames,
                                    const char* stop_format) {
  try {
    // The qualified name matters: a plain virtual call would land in this class's Optimize and
    // recurse. The 0 selects all the given frames.
    if (BundleAdjusterSparse::Optimize(frames, 0)) return kSucceeded;
    return GetOutcome() == eIterationLimit ? kIterationLimit : kFailed;
  } catch (unsigned iteration) {
    // The callers report failure only for kFailed, so a stopped run still lets them return true.
    logging::Message(logging::Debug, stop_format, static_cast<int>(iteration));
    return kStopped;
  }
}

// Each group is closed by the frame that lifts its count of newly seen points above m_max_count.
// With 500 and frames adding 300, 250 and 200 points, the first group closes at the second frame
// with 550, and the next begins at that same frame.
bool BundleAdjusterSubset::OptimizeGroups(std::vector<SharedPtr<FeatureImage>>& frames) {
  size_t current = 0;
  bool failed = false;
  while (current < frames.size()) {
    std::vector<SharedPtr<FeatureImage>> group;
    uint64_t count = 0;
    size_t k = current;
    for (; k < frames.size(); ++k) {
      // The tags outlast the group, so a frame shared with the previous group adds 0 here. This
      // also guarantees progress: a frame that exceeds the limit alone closes a group of one, then
      // counts 0 as the start of the next, and the loop moves on.
      count += static_cast<uint64_t>(get_num_current_fpoint3d(*frames[k]));
      std::fprintf(stderr, "AAAA BundleAdjusterSubset::OptimizeGroups: image %ld, 3d pnts %d\n",
                   frames[k]->GetIndex(), static_cast<int>(count));
      group.push_back(frames[k]);
      if (count > m_max_count) break;
    }
    // A group closed by a frame overlaps the next one by that frame.
    current = k;
    if (group.empty()) break;
    const int first = static_cast<int>(group.front()->GetIndex());
    const int last = static_cast<int>(group.back()->GetIndex());
    const int size = static_cast<int>(group.size());
    // One focal length for the whole sequence: groups adjusted apart would each fit their own.
    const BitMask mask = m_parameter.m_camera_mask;
    m_parameter.m_camera_mask.SetBitMaskValue(SPARSE_ESTIMATE_SHARED_FOCAL, false);
    const int outcome = RunSparse(
        group, "BundleAdjusterSubset::OptimizeGroups: sparse bundle stopped at iteration %d\n");
    // Restored before the next group and before the resection and interleaved cycles, which read
    // the same member.
    m_parameter.m_camera_mask = mask;
    if (outcome == kSucceeded) {
      logging::Message(logging::Notice,
                       "BundleAdjusterSubset::OptimizeGroups: sparse bundle adjust succeed");
      if (log_above_debug())
        logging::Message(logging::Debug,
                         "BundleAdjusterSubset::OptimizeGroups: camera subset after sparse "
                         "optimization RMSE %f [pel] image %d to %d (%d cameras)",
                         GetRMSE(group, true), first, last, size);
    } else if (outcome == kFailed) {
      logging::Message(logging::Warning,
                       "BundleAdjusterSubset::OptimizeGroups: sparse bundle adjust adjust failed, "
                       "image %d to %d (%d cameras)!",
                       first, last, size);
      failed = true;
    }
  }
  // Left in place, the tags would make a later grouping count these points as already seen.
  clear_fpoint3d_tmp_tag(frames);
  CameraResection(frames);
  OptimizeInterleaved(frames);
  return !failed;
}

bool BundleAdjusterSubset::OptimizeFPoint3DSubset(std::vector<SharedPtr<FeatureImage>>& frames) {
  if (m_fpoint3d_source == nullptr) {
    logging::Message(logging::Warning,
                     "BundleAdjusterSubset::OptimizeFPoint3DSubset: list of 3D points not set");
    return false;
  }
  std::vector<FeaturePoint3D*> ranked;
  ranked.reserve(m_fpoint3d_source->size());
  for (const SharedPtr<FeaturePoint3D>& X : *m_fpoint3d_source) ranked.push_back(X.GetPtr());
  // Points of equal quality, such as those with 0, keep their list order, so the cut is
  // reproducible.
  std::stable_sort(ranked.begin(), ranked.end(), compare_fp3d_quality);
  // With 800 points and a limit of 500, ranks 500 to 799 are marked; with fewer points than the
  // limit, none. A point that already carries kExcluded gets no kTag, so the cleanup can tell it
  // from those excluded here.
  for (size_t i = static_cast<size_t>(std::min<uint64_t>(m_max_count, ranked.size()));
       i < ranked.size(); ++i)
    if (!ranked[i]->GetBitMaskValue(kExcluded)) ranked[i]->SetBitMaskValue(kExcluded | kTag, true);
  const int views = static_cast<int>(frames.size());
  const int outcome = RunSparse(frames,
                                "BundleAdjusterSubset::OptimizeFPoint3DSubset: sparse bundle "
                                "stopped at iteration %d\n");
  if (outcome == kSucceeded) {
    logging::Message(logging::Info,
                     "BundleAdjusterSubset::OptimizeFPoint3DSubset: sparse bundle adjust succeed!");
    if (log_above_debug())
      logging::Message(logging::Debug,
                       "BundleAdjusterSubset::OptimizeFPoint3DSubset: camera subset after sparse "
                       "optimization RMSE %f [pel] over %d views",
                       GetRMSE(frames, true), views);
  } else if (outcome == kFailed) {
    logging::Message(logging::Warning,
                     "BundleAdjusterSubset::OptimizeFPoint3DSubset: sparse bundle adjust adjust "
                     "failed (%d views)!",
                     views);
  }
  // Only both bits together identify an exclusion made above; a point that came in with kExcluded
  // alone stays excluded. RunSparse returns after a user stop too, so the marks are also removed
  // then.
  for (FeaturePoint3D* X : ranked)
    if (X->GetBitMaskValue(kExcluded) && X->GetBitMaskValue(kTag))
      X->SetBitMaskValue(kExcluded | kTag, false);
  OptimizeInterleaved(frames);
  return outcome != kFailed;
}

bool BundleAdjusterSubset::CameraResection(
    const std::vector<SharedPtr<FeatureImage>>& frames) const {
  // A copy, so the forced pose bits do not reach m_parameter. Of the six pose bits 0x7E000, a
  // model other than eRotationTranslation sets the lower three and clears the upper three, which
  // holds the position. The focal length bit stays as configured.
  BitMask mask = m_parameter.m_camera_mask;
  if (m_parameter.m_estimate_model != eRotationTranslation) {
    mask.SetBitMaskValue(0xE000, true);
    mask.SetBitMaskValue(0x70000, false);
  } else {
    mask.SetBitMaskValue(0x7E000, true);
  }
  CameraEstimatorKnownFPoint3D estimator;
  int succeeded = 0;
  for (const SharedPtr<FeatureImage>& frame : frames) {
    ListFeaturePoint2D points;
    for (const SharedPtr<FeaturePoint2D>& p : frame->GetFPointList())
      if (p->HasEstimatedFeaturePoint3D() && p->IsSupported(65)) points.push_back(p);
    const int index = static_cast<int>(frame->GetIndex());
    // The estimator works directly on the frame's camera. A thrown text is logged like a plain
    // failure, so one bad camera does not end the loop.
    try {
      if (estimator.Optimize(&frame->GetCameraRef(), points, &mask))
        ++succeeded;
      else
        logging::Message(logging::Warning,
                         "BundleAdjusterSubset::CameraResection: resectioning of camera %d failed",
                         index);
    } catch (const char* text) {
      logging::Message(logging::Warning,
                       "BundleAdjusterSubset::CameraResection: resectioning of camera %d failed "
                       "with message \"%s\"",
                       index, text);
    }
  }
  logging::Message(logging::Debug,
                   "BundleAdjusterSubset::CameraResection: resectioning %d of %d cameras succeed",
                   succeeded, static_cast<int>(frames.size()));
  return true;
}

bool BundleAdjusterSubset::OptimizeInterleaved(std::vector<SharedPtr<FeatureImage>>& frames) const {
  BundleAdjusterInterleave interleave;
  // Starts from the adjuster's own settings, so whatever is not replaced below keeps its default.
  BundleAdjusterInterleave::Parameter parameter = interleave.GetParameter();
  parameter.m_iterations = 3;
  parameter.m_estimate_model = m_parameter.m_estimate_model;
  parameter.m_camera_mask = m_parameter.m_camera_mask;
  interleave.SetParameter(parameter);
  return interleave.Optimize(frames, frames.size());
}
