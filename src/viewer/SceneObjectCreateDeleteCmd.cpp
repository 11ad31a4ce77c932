#include "viewer/SceneObjectCreateDeleteCmd.h"

#include "core/UIDManager.h"
#include "render/KVRObject.h"
#include "render/KVRObject_Scene.h"
#include "viewer/Controller.h"

namespace uic {

namespace {

KVRObject* find_object(unsigned int uid) {
  return uid == 0 ? nullptr
                  : dynamic_cast<KVRObject*>(UIDManager::GetGlobalUIDManager()->GetPointer(uid));
}

// The selected object carries the manipulator handle: the selection goes before the tree changes.
void clear_scene_selection(KVRObject* member) {
  if (member == nullptr) return;
  if (auto* scene = dynamic_cast<KVRObject_Scene*>(member->GetRoot())) scene->SetSelected(0);
}

}  // namespace

SceneObjectCreateDeleteCmd::SceneObjectCreateDeleteCmd(KVRObject* object)
    : m_uid(object != nullptr ? object->GetUID() : 0), m_parentUid(0) {}

SceneObjectCreateDeleteCmd::SceneObjectCreateDeleteCmd(KVRObject* object, KVRObject* parent)
    : m_uid(object != nullptr ? object->GetUID() : 0),
      m_parentUid(object != nullptr && parent != nullptr ? parent->GetUID() : 0) {}

SceneObjectCreateDeleteCmd::~SceneObjectCreateDeleteCmd() {
  if (m_parentUid == 0) return;
  // Only a detached object is the command's: one refused by the stack before its caller detached
  // it still belongs to the scene.
  KVRObject* object = find_object(m_uid);
  if (object != nullptr && !object->HasParent()) delete object;
}

void SceneObjectCreateDeleteCmd::Undo() {
  KVRObject* object = find_object(m_uid);
  if (object == nullptr) return;
  if (m_parentUid != 0) {
    KVRObject* parent = find_object(m_parentUid);
    // The detached object is its own root: the selection to clear is the parent's scene's.
    clear_scene_selection(parent);
    if (parent != nullptr && !object->HasParent()) {
      parent->Insert(object);
      m_parentUid = 0;
    }
  } else {
    clear_scene_selection(object);
    const KVRObject* parent = object->GetParent();
    if (parent != nullptr) {
      m_parentUid = parent->GetUID();
      object->Unlink();
    }
  }
  Controller::GetInstance()->RepaintAllViewer();
}

}  // namespace uic
