#include "viewer/RemoveFeatureTracksCmd.h"

#include <algorithm>
#include <unordered_set>

#include "core/Logging.h"
#include "model/FeatureImage.h"
#include "pipeline/FeatureMap.h"
#include "viewer/MetaCTracker.h"

namespace uic {

namespace {

using ListIndex = CameraTrackingManager::ActivFeaturePointListIndex;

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
        m_points.push_back({p,
                            !p3d.IsNull() && p3d->GetBitMaskValue(2),
                            p->GetPreviousCorrespondence(),
                            p->GetNextCorrespondence(),
                            held_as_anchor(p),
                            {}});
      }
      if (p.GetPtr() == track.m_last.GetPtr()) break;
    }
  }
  // Where each point stands in its frame's lists: undo puts it back there, so the frames list
  // their points as before (a save writes them in list order).
  const auto saved = tracker.GetActiveFeaturePointListIndex();
  for (FP2D3DFlag& r : m_points) {
    const FeatureImage* frame = r.m_point->GetFeatureImage();
    if (frame == nullptr) continue;
    const size_t lists = frame->GetNumberOfFPointLists();
    r.m_places.assign(lists + 1, -1);
    for (size_t i = 0; i <= lists; ++i) {
      if (i < lists) tracker.SetActiveFeaturePointList(static_cast<ListIndex>(i));
      const ListFeaturePoint2D& list =
          i < lists ? frame->GetActiveFPointList() : frame->GetAnchor2DList();
      for (size_t k = 0; k < list.size(); ++k)
        if (list[k].GetPtr() == r.m_point.GetPtr()) r.m_places[i] = static_cast<long>(k);
    }
  }
  tracker.SetActiveFeaturePointList(saved);
  m_flags_before = RecordFlags();
}

RemoveFeatureTracksCmd::Flags3D RemoveFeatureTracksCmd::RecordFlags() const {
  Flags3D flags;
  const SharedPtr<FeatureMap> map = m_tracker->GetFeatureMap();
  if (map.IsNull()) return flags;
  for (const auto& p : map->GetFPoint3DList())
    if (!p.IsNull()) flags.emplace_back(p, p->GetBitMask());
  return flags;
}

void RemoveFeatureTracksCmd::ApplyFlags(const Flags3D& flags) {
  for (const auto& [p, bits] : flags) p->SetBitMask(bits);
}

void RemoveFeatureTracksCmd::Reinsert() const {
  std::vector<FeatureImage*> frames;
  for (const FP2D3DFlag& r : m_points) {
    FeatureImage* frame = frame_of(r.m_point);
    if (frame != nullptr && std::find(frames.begin(), frames.end(), frame) == frames.end())
      frames.push_back(frame);
  }
  const auto saved = m_tracker->GetActiveFeaturePointListIndex();
  for (FeatureImage* frame : frames) {
    // Setting a list marks the frame's points replaced; this only puts them back.
    const unsigned flags = frame->GetBitMask();
    const size_t lists = frame->GetNumberOfFPointLists();
    for (size_t i = 0; i <= lists; ++i) {
      // The points of this list, by their places, ascending: each goes in where it stood.
      std::vector<std::pair<long, SharedPtr<FeaturePoint2D>>> back;
      for (const FP2D3DFlag& r : m_points)
        if (frame_of(r.m_point) == frame && i < r.m_places.size() && r.m_places[i] >= 0)
          back.emplace_back(r.m_places[i], r.m_point);
      // Recorded without places (no frame then): appended, as the point's own list.
      if (back.empty() && i == 0)
        for (const FP2D3DFlag& r : m_points)
          if (frame_of(r.m_point) == frame && r.m_places.empty()) back.emplace_back(-1, r.m_point);
      if (back.empty()) continue;
      std::sort(back.begin(), back.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      if (i < lists) m_tracker->SetActiveFeaturePointList(static_cast<ListIndex>(i));
      ListFeaturePoint2D list(i < lists ? frame->GetActiveFPointList() : frame->GetAnchor2DList());
      for (const auto& [place, p] : back) {
        const long at = place < 0 ? static_cast<long>(list.size())
                                  : std::min(place, static_cast<long>(list.size()));
        list.insert(list.begin() + at, p);
      }
      if (i < lists) {
        frame->SetFPoints(list);
        continue;
      }
      // The anchors have no list setter: they are emptied (which cuts their links) and filled
      // again, and the links of those that stayed are set back.
      struct Links {
        SharedPtr<FeaturePoint2D> point;
        SharedPtr<FeatureCorrespondence> previous, next;
      };
      std::vector<Links> kept;
      for (const auto& a : frame->GetAnchor2DList())
        kept.push_back({a, a->GetPreviousCorrespondence(), a->GetNextCorrespondence()});
      frame->ClearAllAnchor2D();
      for (const auto& a : list) frame->AddAnchor2D(a);
      for (const Links& k : kept) {
        if (!k.previous.IsNull()) {
          k.point->SetPreviousCorrespondence(k.previous);
          if (!k.previous->GetFirstFPoint().IsNull())
            k.previous->GetFirstFPoint()->SetNextCorrespondence(k.previous);
        }
        if (!k.next.IsNull()) {
          k.point->SetNextCorrespondence(k.next);
          if (!k.next->GetSecondFPoint().IsNull())
            k.next->GetSecondFPoint()->SetPreviousCorrespondence(k.next);
        }
      }
    }
    frame->SetBitMask(flags);
  }
  m_tracker->SetActiveFeaturePointList(saved);
}

void RemoveFeatureTracksCmd::Undo() {
  if (m_tracker->GetFeatureMap().IsNull()) return;
  m_flags_after = RecordFlags();
  Reinsert();
  for (const FP2D3DFlag& r : m_points) {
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
  }
  NotifyChange();
  // The point cloud marked the points anew: the flags are those from before the removal.
  ApplyFlags(m_flags_before);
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
  if (!m_flags_after.empty()) ApplyFlags(m_flags_after);
}

void RemoveFeatureTracksCmd::NotifyChange() const {
  // The point cloud drops or regains the points whose tracks changed.
  const SharedPtr<FeatureMap> map = m_tracker->GetFeatureMap();
  if (!map.IsNull()) m_tracker->GetSceneRef().SetFPoints3D(map->GetFPoint3DList());
  m_tracker->m_messageSignal.Emit(*m_tracker, MetaCTracker::eDataChanged);
  m_tracker->m_managerSignal.Emit(m_tracker);
}

}  // namespace uic
