#pragma once

#include <vector>

#include "core/SharedPtr.h"
#include "model/FeaturePoint3D.h"
#include "viewer/Command.h"

class CameraTrackingManager;
class Scene;

namespace uic {

// Undo of deleting the selected 3-D points, which only marks them with flag 2: created and pushed
// before the deletion, it records the points the deletion can mark (selected, not yet deleted) of
// the current reconstruction; the others keep their flag. Undo swaps the recorded flags with the
// present ones, so Redo is the same operation. (Recording every point would cost 16 bytes per
// point of the shot and put the undo of a real shot's deletion over the limit.)
class SceneDeleteFPoint3DCmd : public Command {
 public:
  struct Point3DFlag {
    SharedPtr<FeaturePoint3D> m_point;
    bool m_deleted;
  };

  // manager and scene are not owned and must outlive the command.
  SceneDeleteFPoint3DCmd(CameraTrackingManager* manager, Scene* scene);

  // Records the selected 3-D points of the current map that are not deleted, with their flag 2; a
  // warning and nothing recorded without a manager or a map.
  void CreateCommand() override;
  // Swaps the flags and repaints; nothing without a manager or a scene.
  void Undo() override;
  void Redo() override { Undo(); }
  // Bytes: 48 and 16 per point CreateCommand records, counted from the map until it has recorded
  // (the stack asks before); 48 (warning) without a manager or a map.
  unsigned long GetCommandSize() const override;

 private:
  CameraTrackingManager* m_manager;  // not owned
  Scene* m_scene;                    // not owned
  std::vector<Point3DFlag> m_points;
  bool m_recorded = false;
};

}  // namespace uic
