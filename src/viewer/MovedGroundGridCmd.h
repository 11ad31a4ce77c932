#pragma once

#include "viewer/PoseSnapshot.h"

#include "core/FixedMatrix.h"
#include "viewer/Command.h"

class CameraTrackingManager;
class Scene;

namespace uic {

class ViewerBase;

// Undo of a ground-grid move: created after the move reached the tracking data, with the transform
// m that moved the cameras and points. Undo moves everything back by the inverse, Redo by m again:
// the scene objects (not the point cloud, which shows the points), the tracking data, and the
// viewer's observers, which keep their view of the moved data. Given the poses from before the
// move, Undo writes those back instead (exactly, where the inverse comes back only to rounding)
// and keeps the present ones for Redo.
class MovedGroundGridCmd : public Command {
 public:
  MovedGroundGridCmd(ViewerBase* viewer, CameraTrackingManager* manager, Scene* scene,
                     const vm::Matrix4& m);
  MovedGroundGridCmd(ViewerBase* viewer, CameraTrackingManager* manager, Scene* scene,
                     const vm::Matrix4& m, const PoseSnapshot& before);

  // Computes the inverse; a singular transform cannot be undone (warning, Undo does nothing).
  void CreateCommand() override;
  void Undo() override;
  void Redo() override;
  unsigned long GetCommandSize() const override { return 288 + m_poses.GetSize(); }

 private:
  // Nothing unless viewer, manager and scene are set.
  void UndoRedo(const vm::Matrix4& m);

  ViewerBase* m_viewer;              // not owned
  CameraTrackingManager* m_manager;  // not owned
  Scene* m_scene;                    // not owned
  vm::Matrix4 m_transform;
  vm::Matrix4 m_inverse;
  bool m_invertible = false;
  PoseSnapshot m_poses;  // of the other side of the step, when given
};

}  // namespace uic
