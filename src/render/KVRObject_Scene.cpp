/*
 * Moves the selection between objects by UID and creates, places or deletes the handle along with
 * it.
 */
#include "render/KVRObject_Scene.h"

#include "core/UIDManager.h"
#include "render/KVRObject_Handle.h"

KVRObject_Scene::~KVRObject_Scene() { SetSelected(0); }

bool KVRObject_Scene::SetSelected(unsigned uid) {
  KVRObject* object = nullptr;
  if (uid != 0) {
    object = dynamic_cast<KVRObject*>(g_uid_data_base.GetPointer(uid));
    if (object == nullptr) uid = 0;
  }
  if (m_selected == 0 && uid == 0) return false;
  if (uid != 0 && object == m_handle) return false;
  const bool changed = m_selected != uid;
  if (m_selected != 0 && changed) {
    // The old object is looked up again because it may be gone by now. Clearing it comes before
    // marking the new one, which may lie in its subtree and would otherwise lose its mark.
    auto* previous = dynamic_cast<KVRObject*>(g_uid_data_base.GetPointer(m_selected));
    if (previous != nullptr) previous->SetSelectionStateRecursive(false);
  }
  if (m_handle != nullptr && uid == 0) {
    delete m_handle;  // unlinks itself
    m_handle = nullptr;
  }
  if (uid != 0) {
    if (changed) object->SetSelectionStateRecursive(true);
    if (m_handle == nullptr) {
      m_handle = new KVRObject_Handle;
      Insert(m_handle);
    }
    m_handle->SetTransPosMat(object->GetWorldTransform(true));
  }
  m_selected = uid;
  return changed;
}
