/*
 * Keeps the scene's transform as it stands at construction and later applies it or its inverse.
 * Undo and Redo share Apply, which changes the scene first and then calls SyncMovedScene to bring
 * the tracking data in line. CreateCommand has to succeed before either one acts.
 */
#include "viewer/MovedSceneCmd.h"

#include "core/Logging.h"
#include "model/Scene.h"
#include "viewer/Controller.h"

namespace uic {

MovedSceneCmd::MovedSceneCmd(CameraTrackingManager* manager, Scene* scene)
    : m_manager(manager), m_scene(scene) {
  if (m_scene != nullptr)
    m_transform = m_scene->GetSceneTransform();
  else
    m_transform.Identity();
  m_inverse.Identity();
}

MovedSceneCmd::MovedSceneCmd(CameraTrackingManager* manager, Scene* scene,
                             const PoseSnapshot& before)
    : MovedSceneCmd(manager, scene) {
  m_poses = before;
}

void MovedSceneCmd::CreateCommand() {
  m_invertible = m_inverse.Invert(m_transform);
  if (!m_invertible)
    logging::Message(logging::Warning,
                     "MovedSceneCmd::CreateCommand: scene transform not invertible, no undo");
}

void MovedSceneCmd::Undo() { Apply(m_inverse); }

void MovedSceneCmd::Redo() { Apply(m_transform); }

void MovedSceneCmd::Apply(const vm::Matrix4& M) {
  // Without a manager the scene would move while the data stayed.
  if (m_manager == nullptr || m_scene == nullptr || !m_invertible) return;
  if (m_poses.IsRecorded()) {
    m_poses.Swap(*m_manager, *m_scene);
    // The poses are whole: the sync only refreshes the scene from the data.
    vm::Matrix4 none;
    none.Identity();
    // Swap also wrote back the recorded pending move; identity replaces it, so the sync does not
    // add it to the restored cameras.
    m_scene->SetSceneTransform(none);
    m_scene->SyncMovedScene(m_manager);
  } else {
    m_scene->ApplySceneTransform(M);
    // Whatever was pending is replaced by M, so the sync passes on just this step.
    m_scene->SetSceneTransform(M);
    m_scene->SyncMovedScene(m_manager);
  }
  Controller::GetInstance()->RepaintAllViewer();
}

}  // namespace uic
