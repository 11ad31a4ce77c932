/*
 * Replays a move the tracking data already has: forward by the stored transform, back by its
 * inverse. CreateCommand must come first, since Undo and Redo do nothing until it has found an
 * inverse. Both end in UndoRedo, which moves objects and tracking data by swapped poses or by the
 * matrix, then refreshes the scene and repaints.
 */
#include "viewer/MovedGroundGridCmd.h"

#include "core/Logging.h"
#include "model/Scene.h"
#include "pipeline/CameraTrackingManager.h"
#include "viewer/Controller.h"
#include "viewer/ViewerBase.h"

namespace uic {

MovedGroundGridCmd::MovedGroundGridCmd(ViewerBase* viewer, CameraTrackingManager* manager,
                                       Scene* scene, const vm::Matrix4& m)
    : m_viewer(viewer), m_manager(manager), m_scene(scene), m_transform(m) {
  m_inverse.Identity();
}

MovedGroundGridCmd::MovedGroundGridCmd(ViewerBase* viewer, CameraTrackingManager* manager,
                                       Scene* scene, const vm::Matrix4& m,
                                       const PoseSnapshot& before)
    : MovedGroundGridCmd(viewer, manager, scene, m) {
  m_poses = before;
}

void MovedGroundGridCmd::CreateCommand() {
  m_invertible = m_inverse.Invert(m_transform);
  if (!m_invertible) {
    m_inverse.Identity();
    logging::Message(logging::Warning,
                     "MovedGroundGridCmd::CreateCommand: transform not invertible, no undo");
  }
}

void MovedGroundGridCmd::Undo() {
  if (m_invertible) UndoRedo(m_inverse);
}

void MovedGroundGridCmd::Redo() {
  if (m_invertible) UndoRedo(m_transform);
}

void MovedGroundGridCmd::UndoRedo(const vm::Matrix4& m) {
  if (m_scene == nullptr || m_manager == nullptr || m_viewer == nullptr) return;
  // The data move along with the display, so no whole-scene move may be left pending for a later
  // sync to apply a second time.
  if (m_poses.IsRecorded()) {
    m_poses.Swap(*m_manager, *m_scene);
  } else {
    // Read before ApplyAllTransform and written back after it, so the pending move comes out of
    // this step unchanged.
    const vm::Matrix4 pending = m_scene->GetSceneTransform();
    m_scene->ApplyAllTransform(m);
    m_scene->SetSceneTransform(pending);
    m_manager->ApplyTransform(m);
  }
  m_scene->SetData(*m_manager);
  // The snapshot holds no observers, so they move by the matrix in both branches.
  m_viewer->ApplyObserverTransform(m);
  Controller::GetInstance()->RepaintAllViewer();
}

}  // namespace uic
