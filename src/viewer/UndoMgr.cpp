#include "viewer/UndoMgr.h"

#include "core/UIDManager.h"

namespace uic {

namespace {

// Commands hold objects that unregister from the identifier manager when the stack deletes them,
// at the latest when the stack itself goes at exit: the manager is built first, so it goes last.
UndoStack& undo_stack() {
  static UIDManager* const uids = UIDManager::GetGlobalUIDManager();
  static UndoStack stack;
  (void)uids;
  return stack;
}

}  // namespace

UndoStack& UndoMgr::GetStack() { return undo_stack(); }

void UndoMgr::PushCommand(Command* cmd) {
  undo_stack().Push(cmd);
  undo_stack().m_changedSignal.Emit(false);
}

void UndoMgr::ClearStack() {
  undo_stack().Clear();
  undo_stack().m_changedSignal.Emit(true);
}

}  // namespace uic
