/*
 * Tracks feature points from a first image into a second one and tops up the second with new
 * corners when too many are lost. Compute activates the pending settings, then runs either the
 * pass for tagged points or the ordinary pass followed by the refill. Both passes bring the first
 * image's pyramid into slot 0 and the second's into slot 1, queue the points on the trackers, and
 * read the results back in the same order to create and link the new points. That shared order is
 * what pairs a result with its source. m_step counts the pairs set up so far and decides whether
 * pyramids can be reused.
 */
#include <algorithm>

#include "core/Logging.h"
#include "core/MeasureTime.h"
#include "feature/FeatureCorrelatorOpticalFlow.h"
#include "model/FeatureImage.h"

using OpticalFlow = FeatureCorrelatorOpticalFlow;

namespace {

const char* direction_text(bool reverse) { return reverse ? "reverse" : "forward"; }

}  // namespace

// Creates the correspondence between a source point p and its tracked point n. Its points are
// given in forward order, so a reverse run swaps them. p stores the link on the side named by
// reverse and n on the opposite side; going forward that is false for p and true for n.
SharedPtr<FeatureCorrespondence> OpticalFlow::LinkTracked(const SharedPtr<FeaturePoint2D>& p,
                                                          const SharedPtr<FeaturePoint2D>& n,
                                                          bool reverse) {
  SharedPtr<FeatureCorrespondence> k;
  if (reverse)
    k.AllocNew(n, p);
  else
    k.AllocNew(p, n);
  k->SetMatch(1.0f);
  k->SetSupport(1, true);
  p->SetCorrespondence(k, reverse);
  n->SetCorrespondence(k, !reverse);
  return k;
}

// Gets both pyramids ready and returns false if one cannot be built. At step 0 the caller must
// have computed slot 0 already.
bool OpticalFlow::PreparePyramids(const char* pass) {
  FeatureImage& first = *m_first_image;
  FeatureImage& second = *m_second_image;
  // For consecutive pairs the former second image is now the first. After images 7 and 8 come 8
  // and 9: slot 1 holds 8, moves to slot 0, and only 9 has to be computed. The gradients must move
  // along, or they would belong to a different image than the pyramid.
  if (m_step > 0 && m_image_pyramid[1]->GetIndex() == static_cast<int>(first.GetIndex())) {
    std::swap(m_image_pyramid[0], m_image_pyramid[1]);
    std::swap(m_grad_x_pyramid[0], m_grad_x_pyramid[1]);
    std::swap(m_grad_y_pyramid[0], m_grad_y_pyramid[1]);
  }
  // After a failed build or a restart the slot may hold another frame: tracking against it would
  // give plausible nonsense.
  if (m_step > 0 && m_image_pyramid[0]->GetIndex() != static_cast<int>(first.GetIndex()) &&
      !ComputePyramid(first, 0))
    return false;
  if (!ComputePyramid(second, 1)) return false;
  // A mismatch is only reported; the pass carries on with the pyramids it has.
  if (m_image_pyramid[0]->GetIndex() != static_cast<int>(first.GetIndex()) ||
      m_image_pyramid[1]->GetIndex() != static_cast<int>(second.GetIndex()))
    logging::Message(logging::Warning,
                     "FeatureCorrelatorOpticalFlow::%s: pyramid and (image) index mismatch %ld "
                     "(%ld) or %ld (%ld)",
                     pass, static_cast<long>(m_image_pyramid[0]->GetIndex()), first.GetIndex(),
                     static_cast<long>(m_image_pyramid[1]->GetIndex()), second.GetIndex());
  return true;
}

unsigned int OpticalFlow::JobThreads() const {
  return m_job_server.IsNull()
             ? 1u
             : static_cast<unsigned int>(std::max(1L, m_job_server->GetNumThreads()));
}

// Gives tracker t a contiguous block of the track list, the last one taking the remainder: 10
// points on 3 trackers split into 0 to 2, 3 to 5 and 6 to 9. With fewer points than trackers, all
// go to the last. Queue the points in ascending order and finish m_track_list first, since its
// size sets the blocks. Reading the trackers in turn then yields the track list order again.
OpticalFlow::Feature& OpticalFlow::QueueFeature(size_t i) {
  const size_t trackers = m_tracker_list.size();
  const size_t block = m_track_list.size() / trackers;
  const size_t t = block == 0 ? trackers - 1 : std::min(i / block, trackers - 1);
  const FeaturePoint2D& p = *m_track_list[i];
  return m_tracker_list[t]->GetFeatureList().emplace_back(static_cast<float>(p[0]),
                                                          static_cast<float>(p[1]), 1.0f);
}

// Tracks the queued points and returns how many succeeded. Without a job server just the front
// tracker runs, in the calling thread.
unsigned int OpticalFlow::RunTrackers(const char* pass) {
  if (m_tracker_list.empty()) {
    logging::Message(logging::Warning, "FeatureCorrelatorOpticalFlow::%s: no tracker set!", pass);
    return 0;
  }
  if (m_job_server.IsNull()) {
    m_tracker_list.front()->SetData(*this);
    return m_tracker_list.front()->TrackFeatureList();
  }
  for (Tracker* t : m_tracker_list) {
    t->SetData(*this);
    m_job_server->AddJob(t);
  }
  m_job_server->StartComputation();
  m_job_server->WaitForFinish();
  unsigned int tracked = 0;
  // The counts are final only after the wait.
  for (const Tracker* t : m_tracker_list) tracked += t->GetCountTracked();
  m_job_server->DeleteAllJobs();
  return tracked;
}

// Tracks all points of the first image that are not manual. Returns the trackers' success count,
// which can exceed the correspondences made, because points under a removal mask are dropped
// afterwards. Returns 0 if the images or pyramids are not usable.
unsigned int OpticalFlow::TrackFeatures() {
  m_lost_features = 0;
  if (m_first_image == nullptr || m_second_image == nullptr) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorOpticalFlow::TrackFeatures: no images set !");
    return 0;
  }
  FeatureImage& first = *m_first_image;
  FeatureImage& second = *m_second_image;
  const bool reverse = GetBitMaskValue(eReverse);
  m_fcorr_list.clear();
  logging::Message(logging::Debug,
                   "FeatureCorrelatorOpticalFlow::TrackFeatures: images %d, %d, current step=%d, "
                   "direction=%s",
                   static_cast<int>(first.GetIndex()), static_cast<int>(second.GetIndex()),
                   static_cast<int>(m_step), direction_text(reverse));
  if (m_step == 0) {
    if (!m_job_server.IsNull()) InitCornerDetectors(JobThreads());
    if (!ComputePyramid(first, 0)) return 0;
    logging::Message(logging::Debug,
                     "FeatureCorrelatorOpticalFlow::TrackFeatures: tracker started with first and "
                     "second frame");
    // Existing points are kept and the gaps between them filled; automatic points are replaced
    // only if the list is empty.
    SelectGoodFeatures(0, first.GetFPointList().empty());
  }
  if (!PreparePyramids("TrackFeatures")) return 0;
  if (!m_image_pyramid[0]->HasSameSize(*m_image_pyramid[1])) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorOpticalFlow::TrackFeatures: image size mismatch");
    return 0;
  }
  // Counted only now: a run whose first pair could not be set up selects its corners again.
  ++m_step;

  ClearAllFeatureLists();
  if (!m_job_server.IsNull()) SetupTracker(JobThreads());
  m_track_list.clear();
  for (const SharedPtr<FeaturePoint2D>& p : first.GetFPointList())
    if (!p->IsManual()) m_track_list.push_back(p);
  const size_t n = m_track_list.size();
  for (size_t i = 0; i < n; ++i) {
    Feature& f = QueueFeature(i);
    if (m_settings.m_consistency_check != 0) {
      FeaturePoint2D& p = *m_track_list[i];
      // The queued feature holds a plain pointer to the attribute. The point owns it, and
      // m_track_list keeps the point alive until the results are read.
      if (p.GetAttribute().IsNull()) AddAffineFeatureAttribute(&p);
      f.m_attribute = p.GetAttribute().GetPtr();
    }
  }
  logging::Message(logging::Debug,
                   "FeatureCorrelatorOpticalFlow::TrackFeatures: %d features to track from pyramid "
                   "\"%s\" to  \"%s\"",
                   static_cast<int>(n), m_image_pyramid[0]->GetName(),
                   m_image_pyramid[1]->GetName());

  const unsigned int tracked = RunTrackers("TrackFeatures");
  m_lost_features = static_cast<unsigned int>(n) - tracked;
  // Has to happen before the results are added, or it would remove the new points too.
  second.ClearAllAutoFeaturePoints();

  size_t next = 0;
  for (const Tracker* t : m_tracker_list) {
    for (const Feature& f : t->GetFeatureList()) {
      if (next >= n) {
        logging::Message(logging::Warning,
                         "FeatureCorrelatorOpticalFlow::TrackFeatures: tracker features > features "
                         "of to track list");
        break;
      }
      // Advances for failed features as well; otherwise every later result would be paired with
      // the wrong source point.
      const SharedPtr<FeaturePoint2D>& p = m_track_list[next++];
      // A status of 0 means the point was tracked. Masks are tested at the new position in the
      // second image.
      if (f.m_status != 0.0f || feature_to_remove(second, f.m_x, f.m_y)) continue;
      SharedPtr<FeaturePoint2D> np;
      np.AllocNew(&second, static_cast<double>(f.m_x), static_cast<double>(f.m_y));
      // The mask flags replace the whole word: before the covariance, which sets its own flag.
      np->SetBitMask(get_moving_object_flags_from_feature_masks(second, f.m_x, f.m_y));
      np->SetBitMaskValue(FeaturePoint2D::eBaseFeature, p->IsBaseFeature());
      if (p->HasCoVariance()) np->SetCoVariance(p->GetCxx(), p->GetCxy(), p->GetCyy());
      second.AddFeature(np);
      m_fcorr_list.push_back(LinkTracked(p, np, reverse));
      const SharedPtr<FeatureAttribute>& a = p->GetAttribute();
      if (m_settings.m_consistency_check != 0 && !a.IsNull()) {
        // Source and new point share one attribute, so its mapping history follows the track. The
        // frame index is set before the mapping is copied into that history.
        np->SetAttribute(a);
        a->m_mapping.m_frame_index = second.GetIndex();
        a->m_mappings.push_back(a->m_mapping);
      }
    }
  }
  logging::Message(
      logging::Info,
      "FeatureCorrelatorOpticalFlow::TrackFeatures: found %d corrs. (%d  fp of img no. "
      "%d, %d  fp of img no. %d, %d fp lost)",
      static_cast<int>(m_fcorr_list.size()), static_cast<int>(n),
      static_cast<int>(first.GetIndex()), static_cast<int>(second.GetFPointList().size()),
      static_cast<int>(second.GetIndex()), static_cast<int>(m_lost_features));
  m_track_list.clear();
  return tracked;
}

// Tracks only points marked eTagged, including anchors, and neither selects corners nor clears the
// second image's points. A successful track passes the tag on to the new point; after a failure
// the source keeps it and is picked up again by the next pass.
unsigned int OpticalFlow::TrackTaggedFeatures() {
  if (m_first_image == nullptr || m_second_image == nullptr) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorOpticalFlow::TrackTaggedFeatures: no images set !");
    return 0;
  }
  FeatureImage& first = *m_first_image;
  FeatureImage& second = *m_second_image;
  const bool reverse = GetBitMaskValue(eReverse);
  logging::Message(logging::Debug,
                   "FeatureCorrelatorOpticalFlow::TrackTaggedFeatures: current step=%d, "
                   "direction=%s",
                   static_cast<int>(m_step), direction_text(reverse));
  if (m_step == 0 && !ComputePyramid(first, 0)) return 0;
  if (!PreparePyramids("TrackTaggedFeatures")) return 0;
  if (!m_image_pyramid[0]->HasSameSize(*m_image_pyramid[1])) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorOpticalFlow::TrackTaggedFeatures: have different sizes");
    return 0;
  }
  ++m_step;

  ClearAllFeatureLists();
  if (!m_job_server.IsNull()) SetupTracker(JobThreads());
  m_track_list.clear();
  for (const ListFeaturePoint2D* list : {&first.GetFPointList(), &first.GetAnchor2DList()})
    for (const SharedPtr<FeaturePoint2D>& p : *list)
      if (p->GetBitMaskValue(FeaturePoint2D::eTagged)) m_track_list.push_back(p);
  if (m_track_list.empty()) {
    logging::Message(logging::Debug,
                     "FeatureCorrelatorOpticalFlow::TrackTaggedFeatures: nothing to track between "
                     "image %d and %d",
                     static_cast<int>(first.GetIndex()), static_cast<int>(second.GetIndex()));
    return 0;
  }
  // A re-tracked point leaves its old successor: cut that link on both sides, so the old
  // neighbour ends its track instead of keeping a link a later unlink would cut from the new one.
  for (const SharedPtr<FeaturePoint2D>& p : m_track_list) {
    // Held by value, because q refers into this correspondence while both points let go of it.
    const SharedPtr<FeatureCorrespondence> old = p->GetCorrespondence(reverse);
    if (old.IsNull()) continue;
    const SharedPtr<FeaturePoint2D>& q = old->GetFPoint(reverse);
    // The neighbour's link is cut only if it is this same correspondence; it may have been linked
    // to another point since.
    if (!q.IsNull() && q.GetPtr() != p.GetPtr() &&
        q->GetCorrespondence(!reverse).GetPtr() == old.GetPtr())
      q->SetCorrespondence(SharedPtr<FeatureCorrespondence>(), !reverse);
    p->SetCorrespondence(SharedPtr<FeatureCorrespondence>(), reverse);
  }
  const size_t n = m_track_list.size();
  for (size_t i = 0; i < n; ++i) QueueFeature(i);
  logging::Message(logging::Debug,
                   "FeatureCorrelatorOpticalFlow::TrackTaggedFeatures: %d of %d features to track "
                   "from pyramid \"%s\" to  \"%s\"",
                   static_cast<int>(n), static_cast<int>(first.GetFPointList().size()),
                   m_image_pyramid[0]->GetName(), m_image_pyramid[1]->GetName());

  const unsigned int tracked = RunTrackers("TrackTaggedFeatures");
  size_t next = 0;
  for (const Tracker* t : m_tracker_list) {
    for (const Feature& f : t->GetFeatureList()) {
      if (next >= n) {
        logging::Message(logging::Warning,
                         "FeatureCorrelatorOpticalFlow::TrackTaggedFeatures: tracker features > "
                         "features of first image");
        break;
      }
      const SharedPtr<FeaturePoint2D>& p = m_track_list[next++];
      if (f.m_status != 0.0f) continue;
      SharedPtr<FeaturePoint2D> np;
      np.AllocNew(&second, static_cast<double>(f.m_x), static_cast<double>(f.m_y));
      if (p->HasCoVariance()) np->SetCoVariance(p->GetCxx(), p->GetCxy(), p->GetCyy());
      np->SetAttribute(p->GetAttribute());
      second.AddFeature(np);
      m_fcorr_list.push_back(LinkTracked(p, np, reverse));
      // Combines the flags so that those already set on the new point, such as the covariance
      // flag, survive. The tag travels along here, so the source must not lose it before this
      // line.
      np->SetBitMask(np->GetBitMask() | p->GetBitMask());
      p->SetBitMaskValue(FeaturePoint2D::eTagged, false);
    }
  }
  m_track_list.clear();
  return tracked;
}

// ---- the per-frame driver

void OpticalFlow::ActivateSettings() {
  m_settings = m_pending_settings;
  Init();
}

// Handles one image pair. Returns the tracked count for a tagged run, otherwise the number of
// correspondences. The refill follows tracking because it fills the space the tracked points
// leave.
unsigned int OpticalFlow::Compute() {
  ResetTime();
  ActivateSettings();
  if (GetBitMaskValue(eTaggedOnly)) return TrackTaggedFeatures();
  TrackFeatures();
  FindNewFeatures();
  return static_cast<unsigned int>(m_fcorr_list.size());
}

bool OpticalFlow::NeedsNewFeatures() const {
  const unsigned int n = m_second_image == nullptr
                             ? 0
                             : static_cast<unsigned int>(m_second_image->GetFPointList().size());
  const unsigned int c = m_corner_count;
  // Tested first because the unsigned difference below would wrap if n were larger than c.
  if (n > c) {
    logging::Message(logging::Notice,
                     "FeatureCorrelatorOpticalFlow::NeedsNewFeatures: second image has more "
                     "features than detected before (%d > %d)",
                     static_cast<int>(n), static_cast<int>(c));
    return true;
  }
  // With c = 500 and a fraction of 0.25 the limit is 125: 375 remaining points are still enough,
  // 374 are not. If both counts are 0 the answer is false.
  return static_cast<float>(c - n) > static_cast<float>(c) * m_settings.m_new_feature_lost_fraction;
}

unsigned int OpticalFlow::FindNewFeatures() {
  if (m_second_image == nullptr) return 0;
  if (NeedsNewFeatures()) {
    logging::Message(
        logging::Info,
        "FeatureCorrelatorOpticalFlow::FindNewFeatures: corner count %d, lost features "
        "%d (more than %g,attempting find new features",
        static_cast<int>(m_corner_count), static_cast<int>(m_lost_features),
        static_cast<double>(m_settings.m_new_feature_lost_fraction));
    if (!m_job_server.IsNull()) InitCornerDetectors(JobThreads());
    // Slot 1 is the second image. Passing false keeps the tracked points and adds corners around
    // them, and the call also renews m_corner_count for the next comparison.
    SelectGoodFeatures(1, false);
  }
  return static_cast<unsigned int>(m_second_image->GetFPointList().size());
}
