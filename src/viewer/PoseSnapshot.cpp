/*
 * Copies camera, point and object poses out of the tracking data and the scene and writes them
 * back on request. Swap joins Record and Apply, so one snapshot serves undo and redo in turn.
 * Frames and points are held by shared pointer but objects only by id, so an object that has left
 * the scene is skipped.
 */
#include "viewer/PoseSnapshot.h"

#include <unordered_map>
#include <utility>

#include "model/Scene.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FeatureMap.h"
#include "render/KVRObject_Cross3D.h"
#include "render/KVRObject_Grid.h"

namespace uic {

namespace {

bool reference_object(const Scene& scene, const KVRObject* o) {
  return o == scene.GetGroundGrid() || o == scene.GetWCSAxes();
}

}  // namespace

void PoseSnapshot::Record(const CameraTrackingManager& manager, const Scene& scene) {
  m_cameras.clear();
  m_points.clear();
  m_objects.clear();
  for (const auto& frame : manager.GetFeatureImageList())
    if (!frame.IsNull()) m_cameras.emplace_back(frame, frame->GetCamera());
  if (const SharedPtr<FeatureMap> map = manager.GetFeatureMap(); !map.IsNull())
    for (const auto& p : map->GetFPoint3DList())
      if (!p.IsNull()) m_points.emplace_back(p, vm::Vector3((*p)[0], (*p)[1], (*p)[2]));
  for (const KVRObject* o = scene.GetChildrenBegin(); o != nullptr; o = o->GetNext())
    if (!reference_object(scene, o)) m_objects.emplace_back(o->GetUID(), o->GetTransPosMat());
  m_scene_transform = scene.GetSceneTransform();
  m_recorded = true;
}

void PoseSnapshot::Apply(Scene& scene) const {
  if (!m_recorded) return;
  for (const auto& [frame, camera] : m_cameras) frame->GetCameraRef() = camera;
  for (const auto& [point, position] : m_points)
    for (unsigned k = 0; k < 3; ++k) (*point)[k] = position[k];
  std::unordered_map<unsigned int, const vm::Matrix34*> poses;
  // The map points into m_objects, which stays unchanged here; for a repeated id the first
  // recorded pose wins.
  for (const auto& [uid, pose] : m_objects) poses.emplace(uid, &pose);
  for (KVRObject* o = scene.GetChildrenBegin(); o != nullptr; o = o->GetNext())
    if (const auto it = poses.find(o->GetUID()); it != poses.end() && !reference_object(scene, o))
      o->SetTransPosMat(*it->second);
  scene.SetSceneTransform(m_scene_transform);
}

void PoseSnapshot::Swap(const CameraTrackingManager& manager, Scene& scene) {
  PoseSnapshot present;
  // The present poses must be read before Apply overwrites them; on an unrecorded snapshot Apply
  // does nothing and only this recording remains.
  present.Record(manager, scene);
  Apply(scene);
  *this = std::move(present);
}

unsigned long PoseSnapshot::GetSize() const {
  if (!m_recorded) return 0;
  // Counts list elements, not spare capacity or the frames and points they refer to.
  return sizeof(*this) + m_cameras.size() * sizeof(m_cameras[0]) +
         m_points.size() * sizeof(m_points[0]) + m_objects.size() * sizeof(m_objects[0]);
}

}  // namespace uic
