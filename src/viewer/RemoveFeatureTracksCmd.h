#pragma once

#include <utility>
#include <vector>

#include "core/SharedPtr.h"
#include "feature/FeatureCorrespondence.h"
#include "model/FeaturePoint2D.h"
#include "model/FeatureTrack.h"
#include "viewer/Command.h"

namespace uic {

class MetaCTracker;

// Undo of removing 2-D tracks. Created and pushed before the tracks are removed, it records every
// point of each track (each point once, however often its track is given) with its links, its
// places in its frame's lists and the removed flag of its 3-D point, and the flags of the
// reconstruction's 3-D points (the point cloud marks them anew when the tracks change).
class RemoveFeatureTracksCmd : public Command {
 public:
  // One recorded point: its links to the previous and next frame as they were before the removal,
  // which cuts them, its 3-D point's flag 2, and whether its frame held it among the anchors
  // (single manual anchors do not carry the anchor flag).
  struct FP2D3DFlag {
    SharedPtr<FeaturePoint2D> m_point;
    bool m_deleted;
    SharedPtr<FeatureCorrespondence> m_previous;
    SharedPtr<FeatureCorrespondence> m_next;
    bool m_anchor;
    // Its position in each point list of its frame (-1: not in it), or in the anchors.
    std::vector<long> m_places;
  };

  // Walks each track from its first point along the next links through its last point.
  RemoveFeatureTracksCmd(MetaCTracker& tracker, const std::vector<FeatureTrack>& tracks);

  void CreateCommand() override {}
  // Puts every point back where its frame held it, with its links (the neighbours' sides too) and
  // the 3-D flags as they were, so the frames are as before the removal. Needs the tracker's
  // current reconstruction; without one nothing changes.
  void Undo() override;
  // Removes the recorded points from their frames again; the 3-D flags become those after the
  // removal.
  void Redo() override;
  // 40 + 24 per recorded point + 16 per flag of a 3-D point, bytes.
  unsigned long GetCommandSize() const override {
    return 40 + 24 * m_points.size() + 16 * (m_flags_before.size() + m_flags_after.size());
  }

 private:
  using Flags3D = std::vector<std::pair<SharedPtr<FeaturePoint3D>, unsigned>>;
  // The flags of the current reconstruction's 3-D points.
  Flags3D RecordFlags() const;
  static void ApplyFlags(const Flags3D& flags);
  // Puts the recorded points back at their places in their frames' lists.
  void Reinsert() const;
  // Tells the tracker's receivers that tracks changed.
  void NotifyChange() const;

  MetaCTracker* m_tracker;  // not owned
  std::vector<FP2D3DFlag> m_points;
  Flags3D m_flags_before, m_flags_after;
};

}  // namespace uic
