#pragma once

#include "viewer/PoseSnapshot.h"

#include "core/FixedMatrix.h"
#include "viewer/Command.h"

class CameraTrackingManager;
class Scene;

namespace uic {

// Undo of the user moving the whole scene in the 3-D view: created and pushed after the move and
// before Scene::SyncMovedScene passes it to the tracking data, it keeps the scene's accumulated
// transform. Undo moves scene and data back by the inverse, Redo by the transform again. Given the
// poses from before the move began, Undo writes those back instead (exactly) and keeps the present
// ones for Redo.
class MovedSceneCmd : public Command {
 public:
  // manager and scene are not owned and must outlive the command.
  MovedSceneCmd(CameraTrackingManager* manager, Scene* scene);
  MovedSceneCmd(CameraTrackingManager* manager, Scene* scene, const PoseSnapshot& before);

  // Computes the inverse; a singular transform is logged and leaves a command that does nothing.
  void CreateCommand() override;
  // Moves the scene by the inverse (the transform), passes the move to the tracking data and
  // repaints; nothing without a manager or a scene.
  void Undo() override;
  void Redo() override;
  // Bytes.
  unsigned long GetCommandSize() const override { return 280 + m_poses.GetSize(); }

 private:
  void Apply(const vm::Matrix4& M);

  CameraTrackingManager* m_manager;  // not owned
  Scene* m_scene;                    // not owned
  vm::Matrix4 m_transform;
  vm::Matrix4 m_inverse;
  bool m_invertible = false;
  PoseSnapshot m_poses;  // of the other side of the step, when given
};

}  // namespace uic
