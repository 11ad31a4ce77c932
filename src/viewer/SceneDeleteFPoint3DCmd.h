#pragma once

#include <vector>

#include "core/SharedPtr.h"
#include "model/FeaturePoint3D.h"
#include "viewer/Command.h"

class CameraTrackingManager;
class Scene;

namespace uic {

// Undo of deleting the selected 3-D points, which only marks them with flag 2: created and pushed
// before the deletion, it records the flag of every 3-D point of the current reconstruction. Undo
// swaps the recorded flags with the present ones, so Redo is the same operation.
class SceneDeleteFPoint3DCmd : public Command {
 public:
  struct Point3DFlag {
    SharedPtr<FeaturePoint3D> m_point;
    bool m_deleted;
  };

  // manager and scene are not owned and must outlive the command.
  SceneDeleteFPoint3DCmd(CameraTrackingManager* manager, Scene* scene);

  // Records every 3-D point of the current map with its flag 2; a warning and nothing recorded
  // without a manager or a map.
  void CreateCommand() override;
  // Swaps the flags and repaints; nothing without a manager or a scene.
  void Undo() override;
  void Redo() override { Undo(); }
  // Bytes: 48 and 16 per 3-D point of the current map, counted from the map since the stack asks
  // before CreateCommand has recorded anything; 48 (warning) without a manager or a map.
  unsigned long GetCommandSize() const override;

 private:
  CameraTrackingManager* m_manager;  // not owned
  Scene* m_scene;                    // not owned
  std::vector<Point3DFlag> m_points;
};

}  // namespace uic
