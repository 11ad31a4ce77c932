#pragma once

#include <vector>

#include "core/SignalSlot.h"

class FeaturePoint3D;
class VertexObject;

namespace uic {

// The operations on the selection that the viewers, the controller and the main dialog share. It
// keeps no list of its own: the selection lives in the global identifier manager, where selected
// objects are listed in ascending id order. A base of the controller; GUI thread only.
class Selection {
 public:
  Selection() = default;
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  virtual ~Selection();

  void NotifySelectionChange() { m_selectionSignal.Emit(); }
  bool AreVerticesSelected() const;
  // Deselects the scene's selected object and every selectable object (not the ones marked
  // unselectable); emits the change signal unless quiet. Always true.
  bool Deselect(bool quiet);
  // Moves the selected vertices' keys at the current frame by (dx, dy) pixels; vertices without
  // an owner or a position there stay. Emits nothing.
  void MoveVertices(double dx, double dy);
  // Scales the selected vertices' positions at the current frame about their centroid. Emits
  // nothing.
  void ZoomVertices(double factor);
  // The owner of the selected vertex with the smallest id, else the selected vertex object with
  // the smallest id; null (warning) when neither is selected or there is no tracker.
  VertexObject* GetSelectedVertexObject() const;
  // Adds the points of the selected 2-D points' tracks in frame to the selection; the walk stops at
  // the first selected point (in id order) that lies in frame already. Emits once when it added.
  void UpdateCurrentFrame(unsigned long frame);
  // The 3-D points of the selected 2-D points (once per 2-D point), or, with no 2-D point
  // selected, the selected 3-D points; points marked removed (flag 2) are left out. Returns the
  // list's size.
  unsigned long GetMarkerList(std::vector<const FeaturePoint3D*>& markers) const;

  Signal0 m_selectionSignal;  // the selection changed
};

}  // namespace uic
