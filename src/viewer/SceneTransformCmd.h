#pragma once

#include "core/FixedMatrix.h"
#include "viewer/Command.h"

class Scene;

namespace uic {

class MetaCTracker;

// Undo of moving the whole reconstruction (cameras and 3-D points) together with the scene by one
// 4x4 transform, as aligning the ground grid does: created and pushed before the transform is
// applied. Undo applies the inverse, Redo the transform again.
class SceneTransformCmd : public Command {
 public:
  // tracker and scene are not owned and must outlive the command; either may be null, which makes
  // a command that does nothing.
  SceneTransformCmd(MetaCTracker* tracker, Scene* scene, const vm::Matrix4& transform);

  // Computes the inverse; a singular transform is logged and leaves a command that does nothing.
  void CreateCommand() override;
  // Moves scene and tracking data by the inverse (the transform), refreshes the scene from the
  // tracker and sends the tracker's data-changed message. No repaint of its own.
  void Undo() override;
  void Redo() override;
  // Bytes.
  unsigned long GetCommandSize() const override { return 304; }

 private:
  void Apply(const vm::Matrix4& M);

  MetaCTracker* m_tracker;  // not owned
  Scene* m_scene;           // not owned
  vm::Matrix4 m_transform;
  vm::Matrix4 m_inverse;
  bool m_invertible = false;
};

}  // namespace uic
