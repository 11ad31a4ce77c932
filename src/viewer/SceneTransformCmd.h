#pragma once

#include "viewer/PoseSnapshot.h"

#include "core/FixedMatrix.h"
#include "viewer/Command.h"

class Scene;

namespace uic {

class MetaCTracker;

// Undo of moving the whole reconstruction (cameras and 3-D points) together with the scene by one
// 4x4 transform, as aligning the ground grid does: created and pushed before the transform is
// applied, it records the poses then. Undo writes them back and keeps the present ones for Redo
// (an inverse transform would bring them back only to rounding).
class SceneTransformCmd : public Command {
 public:
  // tracker and scene are not owned and must outlive the command; either may be null, which makes
  // a command that does nothing.
  SceneTransformCmd(MetaCTracker* tracker, Scene* scene, const vm::Matrix4& transform);

  // Computes the inverse and records the poses; a singular transform is logged and leaves a
  // command that does nothing.
  void CreateCommand() override;
  // Gives scene and tracking data the recorded poses (those before the transform, for Redo those
  // after it), refreshes the scene from the tracker and sends the tracker's data-changed message.
  // No repaint of its own.
  void Undo() override;
  void Redo() override;
  // Bytes.
  unsigned long GetCommandSize() const override { return 304 + m_poses.GetSize(); }

 private:
  void Apply(const vm::Matrix4& M);

  MetaCTracker* m_tracker;  // not owned
  Scene* m_scene;           // not owned
  vm::Matrix4 m_transform;
  vm::Matrix4 m_inverse;
  bool m_invertible = false;
  PoseSnapshot m_poses;  // of the other side of the step
};

}  // namespace uic
