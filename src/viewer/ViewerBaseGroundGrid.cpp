// The viewer's part of passing a moved ground grid on to the tracking data.
#include "viewer/ViewerBase.h"

#include "core/Logging.h"
#include "model/Scene.h"
#include "viewer/Controller.h"
#include "viewer/MovedGroundGridCmd.h"
#include "viewer/PoseSnapshot.h"
#include "viewer/UndoMgr.h"

namespace uic {

// Lets the scene carry the grid's move into the tracking data, then applies the matrix it returns
// to the observer and repaints all viewers.
void ViewerBase::AlignGroundGridAndSyncScene(bool undoable) {
  MetaCTracker* tracker = m_controller->GetCTracker();
  if (tracker == nullptr) {
    logging::Message(logging::Warning,
                     "ViewerBase::AlignGroundGridAndSyncScene: tracking manager not set!");
    return;
  }
  Scene* scene = m_controller->GetScene();
  if (scene == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::AlignGroundGridAndSyncScene: scene not set");
    return;
  }
  // Like the two exits above, this comes before the sync, so a call that stops here has changed
  // nothing and left no undo entry.
  if (m_viewOptions.empty()) return;
  PoseSnapshot before;
  // Must precede the sync: the undo command needs the state from before it.
  if (undoable) before.Record(*tracker, *scene);
  const vm::Matrix4 M = scene->SyncMovedGroundGrid(tracker);
  if (undoable) UndoMgr::PushCommand(new MovedGroundGridCmd(this, tracker, scene, M, before));
  ApplyObserverTransform(M);
  scene->UpdateObjectFlags(1, GetViewOptionsParameter().m_drawFlags);
  m_controller->RepaintAllViewer();
}

}  // namespace uic
