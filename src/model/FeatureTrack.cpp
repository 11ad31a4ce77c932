/*
 * Finds, measures and removes tracks, which are chains of 2-D points joined by correspondences and
 * named by their first and last point. The search starts at points without a previous link and
 * follows the next links to the end; removal and the iterator follow the same links. Removing a
 * point from its frame cuts them, so a track must be walked before it is taken apart.
 */
#include "model/FeatureTrack.h"

#include "core/Logging.h"
#include "model/FeatureImage.h"

SharedPtr<FeaturePoint2D> get_track_end(SharedPtr<FeaturePoint2D> p, long support,
                                        bool ignore_support, bool backward) {
  SharedPtr<FeaturePoint2D> q = p;
  while (!q.IsNull()) {
    const SharedPtr<FeatureCorrespondence>& c = q->GetCorrespondence(backward);
    if (c.IsNull()) break;
    const SharedPtr<FeaturePoint2D>& r = c->GetFPoint(backward);
    if (r.IsNull()) break;
    if (!ignore_support && !c->GetSupport(static_cast<unsigned int>(support))) break;
    // r lives in a correspondence held by the point in q, so a copy secures the next point before
    // q lets the current one go.
    q = SharedPtr<FeaturePoint2D>(r);
  }
  return q;
}

// Counts frame steps, not points: a track from frame 10 to frame 14 has length 4. Both ends must
// be set and have a frame.
long FeatureTrack::Length() const {
  return m_last->GetFeatureImage()->GetIndex() - m_first->GetFeatureImage()->GetIndex();
}

SharedPtr<FeaturePoint2D> FeatureTrack::GetFeatureTrackBegin(SharedPtr<FeaturePoint2D> p,
                                                             long support) {
  return get_track_end(p, support, true, true);
}

SharedPtr<FeaturePoint2D> FeatureTrack::GetFeatureTrackEnd(SharedPtr<FeaturePoint2D> p,
                                                           long support) {
  return get_track_end(p, support, true, false);
}

void FeatureTrack::GetFeatureTracksByTrackLength(const std::vector<SharedPtr<FeatureImage>>& frames,
                                                 unsigned int min_length, unsigned int max_length,
                                                 std::vector<FeatureTrack>* tracks) {
  if (max_length <= min_length) {
    logging::Message(
        logging::Warning,
        "FeatureTrack::GetFeatureTracksByTrackLength: empty track length range [%u, %u]",
        min_length, max_length);
    return;
  }
  for (const auto& frame : frames) {
    if (frame.IsNull()) continue;
    for (const auto& first : frame->GetFPointList()) {
      // Starting only at points without a previous link meets a track at its first point, not
      // again at later ones.
      if (!first->GetPreviousCorrespondence().IsNull()) continue;
      const SharedPtr<FeaturePoint2D> last = GetFeatureTrackEnd(first, kSupportMask);
      if (last.GetPtr() == first.GetPtr()) continue;
      const FeatureTrack track(first, last);
      const double length = static_cast<double>(track.Length());
      // Both bounds are inclusive, so [2, 5] keeps lengths 2 and 5; tracks found are added behind
      // those already in the vector.
      if (length < min_length || length > max_length) continue;
      tracks->push_back(track);
    }
  }
}

void FeatureTrack::RemoveFeatureTrack(FeatureTrack& track) {
  if (track.m_first.IsNull() || track.m_last.IsNull()) return;
  // The points are gathered, and kept alive, before the first removal, since RemoveFeature cuts
  // the links this walk needs. If m_last is not met, the walk ends where the links do.
  std::vector<SharedPtr<FeaturePoint2D>> points;
  SharedPtr<FeaturePoint2D> p = track.m_first;
  for (;;) {
    points.push_back(p);
    if (p.GetPtr() == track.m_last.GetPtr()) break;
    const SharedPtr<FeatureCorrespondence>& next = p->GetNextCorrespondence();
    if (next.IsNull() || next->GetSecondFPoint().IsNull()) break;
    p = SharedPtr<FeaturePoint2D>(next->GetSecondFPoint());
  }
  for (const auto& point : points) {
    const FeatureImage* frame = point->GetFeatureImage();
    if (frame == nullptr) {
      logging::Message(logging::Warning,
                       "FeatureTrack::RemoveFeatureTrack: can't get feature image");
      continue;
    }
    logging::Message(logging::Debug, "FeatureTrack::RemoveFeatureTrack: image: %ld, x,y: %g,%g",
                     frame->GetIndex(), point->GetX(), point->GetY());
    // Frames are shared objects created mutable; a point only keeps a read-only back pointer.
    const_cast<FeatureImage*>(frame)->RemoveFeature(point);
  }
}

FeatureTrackIterator& FeatureTrackIterator::Next() {
  // m_fpoint must be set on entry; after the last point it becomes empty, which marks the end.
  const SharedPtr<FeatureCorrespondence>& next = m_fpoint->GetNextCorrespondence();
  if (next.IsNull())
    m_fpoint.SetNull();
  else
    m_fpoint = SharedPtr<FeaturePoint2D>(next->GetSecondFPoint());
  return *this;
}
