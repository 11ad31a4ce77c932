#include "viewer/RemoveFeatureTracksCmd.h"

#include <unordered_set>

#include "core/Logging.h"
#include "model/FeatureImage.h"
#include "pipeline/FeatureMap.h"
#include "viewer/MetaCTracker.h"

namespace uic {

namespace {

// Frames are shared objects created mutable; a point keeps only a read-only back pointer.
FeatureImage* frame_of(const SharedPtr<FeaturePoint2D>& p) {
  return const_cast<FeatureImage*>(p->GetFeatureImage());
}

bool held_as_anchor(const SharedPtr<FeaturePoint2D>& p) {
  const FeatureImage* frame = p->GetFeatureImage();
  if (frame == nullptr) return p->GetBitMaskValue(FeaturePoint2D::eAnchor);
  for (const auto& a : frame->GetAnchor2DList())
    if (a.GetPtr() == p.GetPtr()) return true;
  return false;
}

}  // namespace

RemoveFeatureTracksCmd::RemoveFeatureTracksCmd(MetaCTracker& tracker,
                                               const std::vector<FeatureTrack>& tracks)
    : m_tracker(&tracker) {
  std::unordered_set<const FeaturePoint2D*> seen;
  for (const FeatureTrack& track : tracks) {
    for (FeatureTrackIterator it(track.m_first); !it.m_fpoint.IsNull(); it.Next()) {
      const SharedPtr<FeaturePoint2D>& p = it.m_fpoint;
      // A point recorded twice would be put back into its frame twice.
      if (seen.insert(p.GetPtr()).second) {
        const SharedPtr<FeaturePoint3D>& p3d = p->GetFeaturePoint3D();
        m_points.push_back({p, !p3d.IsNull() && p3d->GetBitMaskValue(2),
                            p->GetPreviousCorrespondence(), p->GetNextCorrespondence(),
                            held_as_anchor(p)});
      }
      if (p.GetPtr() == track.m_last.GetPtr()) break;
    }
  }
}

void RemoveFeatureTracksCmd::Undo() {
  if (m_tracker->GetFeatureMap().IsNull()) return;
  for (const FP2D3DFlag& r : m_points) {
    FeatureImage* frame = frame_of(r.m_point);
    if (!r.m_previous.IsNull()) {
      const SharedPtr<FeaturePoint2D>& earlier = r.m_previous->GetFirstFPoint();
      if (!earlier.IsNull() &&
          (earlier->GetNextCorrespondence().IsNull() ||
           earlier->GetNextCorrespondence().GetPtr() == r.m_previous.GetPtr())) {
        earlier->SetNextCorrespondence(r.m_previous);
        r.m_point->SetPreviousCorrespondence(r.m_previous);
      }
    }
    if (!r.m_next.IsNull()) {
      const SharedPtr<FeaturePoint2D>& later = r.m_next->GetSecondFPoint();
      if (!later.IsNull() && (later->GetPreviousCorrespondence().IsNull() ||
                              later->GetPreviousCorrespondence().GetPtr() == r.m_next.GetPtr())) {
        later->SetPreviousCorrespondence(r.m_next);
        r.m_point->SetNextCorrespondence(r.m_next);
      }
    }
    const SharedPtr<FeaturePoint3D>& p3d = r.m_point->GetFeaturePoint3D();
    if (!p3d.IsNull()) p3d->SetBitMaskValue(2, r.m_deleted);
    if (frame == nullptr) continue;
    if (r.m_anchor)
      frame->AddAnchor2D(r.m_point);
    else
      frame->AddFeature(r.m_point);
  }
  NotifyChange();
}

void RemoveFeatureTracksCmd::Redo() {
  if (m_tracker->GetFeatureMap().IsNull()) {
    logging::Message(logging::Warning,
                     "RemoveFeatureTracksCmd::Redo: tracking manager or feature map not set");
    return;
  }
  for (const FP2D3DFlag& r : m_points) {
    FeatureImage* frame = frame_of(r.m_point);
    if (frame != nullptr) frame->RemoveFeature(r.m_point);
  }
  NotifyChange();
}

void RemoveFeatureTracksCmd::NotifyChange() const {
  // The point cloud drops or regains the points whose tracks changed.
  const SharedPtr<FeatureMap> map = m_tracker->GetFeatureMap();
  if (!map.IsNull()) m_tracker->GetSceneRef().SetFPoints3D(map->GetFPoint3DList());
  m_tracker->m_messageSignal.Emit(*m_tracker, MetaCTracker::eDataChanged);
  m_tracker->m_managerSignal.Emit(m_tracker);
}

}  // namespace uic
