/*
 * Exchanges a scene object's transform with the stored one, looking the object up anew on each
 * call.
 */
#include "viewer/SceneObjectTransformCmd.h"

#include "core/UIDManager.h"
#include "render/KVRObject.h"
#include "render/KVRObject_Scene.h"
#include "viewer/Controller.h"

namespace uic {

SceneObjectTransformCmd::SceneObjectTransformCmd(KVRObject* object)
    : m_uid(object != nullptr ? object->GetUID() : 0) {
  if (object != nullptr) m_transform = object->GetTransPosMat();
}

void SceneObjectTransformCmd::Undo() {
  auto* object = dynamic_cast<KVRObject*>(UIDManager::GetGlobalUIDManager()->GetPointer(m_uid));
  // Null when the lookup finds nothing and also when the identifier belongs to another kind of
  // object.
  if (object == nullptr) return;
  // The handle sits at the selected object's old place: deselect before the object moves.
  if (auto* scene = dynamic_cast<KVRObject_Scene*>(object->GetRoot())) scene->SetSelected(0);
  // Read before it is overwritten, since the next call has to bring it back.
  const vm::Matrix34 present = object->GetTransPosMat();
  object->SetTransPosMat(m_transform);
  m_transform = present;
  Controller::GetInstance()->RepaintAllViewer();
}

}  // namespace uic
