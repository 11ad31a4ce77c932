#pragma once

#include <vector>

#include "core/SharedPtr.h"
#include "feature/FeatureCorrespondence.h"
#include "model/FeaturePoint2D.h"
#include "model/FeatureTrack.h"
#include "viewer/Command.h"

namespace uic {

class MetaCTracker;

// Undo of removing 2-D tracks. Created and pushed before the tracks are removed, it records every
// point of each track (each point once, however often its track is given) with its links and the
// removed flag of its 3-D point.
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
  };

  // Walks each track from its first point along the next links through its last point.
  RemoveFeatureTracksCmd(MetaCTracker& tracker, const std::vector<FeatureTrack>& tracks);

  void CreateCommand() override {}
  // Puts every point back into the list of its frame it came from, with its links and 3-D flag.
  // A link is restored only where the neighbour's side is free or already holds it. Needs the
  // tracker's current reconstruction; without one nothing changes.
  void Undo() override;
  // Removes the recorded points from their frames again.
  void Redo() override;
  // 40 + 16 per recorded point, bytes.
  unsigned long GetCommandSize() const override { return 40 + 16 * m_points.size(); }

 private:
  // Tells the tracker's receivers that tracks changed.
  void NotifyChange() const;

  MetaCTracker* m_tracker;  // not owned
  std::vector<FP2D3DFlag> m_points;
};

}  // namespace uic
