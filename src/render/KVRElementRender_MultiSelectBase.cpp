/*
 * Gathers UIDs while a picker walks the scene and changes selection flags only afterwards, in a
 * separate pass.
 */
#include "render/KVRElementRender_MultiSelectBase.h"

#include "core/UIDManager.h"

void KVRElementRender_MultiSelectBase::Select(unsigned int uid) {
  const UIDBase* object = g_uid_data_base.GetPointer(uid);
  if (object == nullptr || object->GetFlag(UIDBase::eUnselectable)) return;
  js::SpinLock::Guard lock(*this);
  m_uidSet.insert(uid);
}

int KVRElementRender_MultiSelectBase::ApplySelectionFlags(bool select) const {
  int count = 0;
  for (const unsigned int uid : m_uidSet) {
    // Looks the UID up afresh, so one that no longer names an object is skipped and not counted.
    const UIDBase* object = g_uid_data_base.GetPointer(uid);
    if (object == nullptr || object->GetSelectionState() == select) continue;
    g_uid_data_base.SetSelectionState(uid, select);
    ++count;
  }
  return count;
}
