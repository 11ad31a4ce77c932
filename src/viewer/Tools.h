#pragma once

#include "core/FixedMatrix.h"

class CameraTrackingManager;
class KVRObject;
class Scene;

namespace uic {

class MetaCTracker;
class ViewerBase;

// The scene tools that set the reconstruction upright relative to the 3-D view's ground grid. Both
// operations change the scene and the tracking data with one undo step each. GUI thread only.
class Tools {
 public:
  // The axis of the grid's half turn; the main dialog offers them as top - down, left - right and
  // front - back.
  enum TurnGroundGridType : int {
    eTurnTopDown = 0,    // about the grid's third axis: first and second negated
    eTurnLeftRight = 1,  // about its second axis: first and third negated
    eTurnFrontBack = 2,  // about its first axis: second and third negated
  };

  // Makes a plane through the selected 3-D points (those of selected 2-D points included), or
  // else the first selected user 3-D object, the world frame of the controller's scene and of the
  // tracker's data. One or two points change nothing (debug line), an empty selection nothing
  // silently; a missing scene or tracker is a warning. The viewer is not used. Returns the number
  // of points the plane was fitted to, 0 for an alignment to an object, -1 when nothing was
  // aligned.
  static int AlignGroundGridToSelection(ViewerBase& viewer, MetaCTracker* tracker);
  // Turns the ground grid by 180 degrees. With a manager and a viewer the turn passes on to the
  // tracking data and the viewer's observers and the grid is back at rest, with one undo step;
  // otherwise only the grid turns. A bad type or a scene without a grid is a warning.
  static void TurnGroundGrid(TurnGroundGridType type, Scene& scene, CameraTrackingManager* manager,
                             ViewerBase* viewer);
};

}  // namespace uic

// Makes the object's frame the world frame of the scene and of the tracker's data, with one undo
// step: T maps x to R'^T (x - p), where p is the object's position and R' has the columns r0, r2,
// -r1 of its rotation, so its first axis becomes world x, its third world y, its second world -z.
// Returns T; the identity without a tracker (warning).
vm::Matrix4 align_ground_grid(Scene& scene, const KVRObject& object, uic::MetaCTracker* tracker);
