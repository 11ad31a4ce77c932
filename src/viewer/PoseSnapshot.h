#pragma once

#include <utility>
#include <vector>

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint3D.h"
#include "model/PerspectiveCamera.h"

class CameraTrackingManager;
class Scene;

namespace uic {

// The poses a move of the scene or of the tracking data changes, bit for bit: the frames' cameras,
// the positions of the current reconstruction's 3-D points, the scene's pending move and the
// transforms of the scene's objects (the ground grid and the world axes aside: they are the
// reference the user moves, at rest after every move). A move undone by its inverse comes back
// only to rounding; writing the recorded poses back gives them exactly.
class PoseSnapshot {
 public:
  void Record(const CameraTrackingManager& manager, const Scene& scene);
  bool IsRecorded() const { return m_recorded; }
  // Writes the poses back: cameras of the recorded frames, positions of the recorded points,
  // transforms of the recorded objects still in the scene (found by id). What was not recorded
  // keeps its pose.
  void Apply(Scene& scene) const;
  // Apply, keeping the poses it replaced in place of the recorded ones: the next Swap goes back.
  void Swap(const CameraTrackingManager& manager, Scene& scene);
  // Bytes held.
  unsigned long GetSize() const;

 private:
  bool m_recorded = false;
  std::vector<std::pair<SharedPtr<FeatureImage>, PerspectiveCamera>> m_cameras;
  std::vector<std::pair<SharedPtr<FeaturePoint3D>, vm::Vector3>> m_points;
  std::vector<std::pair<unsigned int, vm::Matrix34>> m_objects;  // by object id
  vm::Matrix4 m_scene_transform;
};

}  // namespace uic
