/*
 * Steps a transform of scene and tracking data back and forth, by swapping recorded poses if there
 * are any and otherwise by applying the matrix or its inverse. CreateCommand has to run first:
 * until it has found an inverse, Undo and Redo do nothing.
 */
#include "viewer/SceneTransformCmd.h"

#include "core/Logging.h"
#include "model/Scene.h"
#include "viewer/MetaCTracker.h"

namespace uic {

SceneTransformCmd::SceneTransformCmd(MetaCTracker* tracker, Scene* scene,
                                     const vm::Matrix4& transform)
    : m_tracker(tracker), m_scene(scene), m_transform(transform) {
  m_inverse.Identity();
}

void SceneTransformCmd::CreateCommand() {
  m_invertible = m_inverse.Invert(m_transform);
  // Undoing with a failed inverse would move the data somewhere arbitrary.
  if (!m_invertible)
    logging::Message(logging::Warning,
                     "SceneTransformCmd::CreateCommand: transform not invertible, no undo");
  if (m_tracker != nullptr && m_scene != nullptr) m_poses.Record(*m_tracker, *m_scene);
}

void SceneTransformCmd::Undo() { Apply(m_inverse); }

void SceneTransformCmd::Redo() { Apply(m_transform); }

void SceneTransformCmd::Apply(const vm::Matrix4& M) {
  // A failed inverse blocks Redo and the pose swap too, although neither uses the inverse.
  if (m_tracker == nullptr || m_scene == nullptr || !m_invertible) return;
  if (m_poses.IsRecorded()) {
    // M plays no part here: the swap is the same in both directions, so Undo and Redo have to
    // alternate.
    m_poses.Swap(*m_tracker, *m_scene);
  } else {
    m_scene->ApplySceneTransform(M);
    m_tracker->ApplyTransform(M);
  }
  m_scene->SetData(*m_tracker);
  m_tracker->m_messageSignal.Emit(*m_tracker, MetaCTracker::eDataChanged);
}

}  // namespace uic
