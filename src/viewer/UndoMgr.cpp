#include "viewer/UndoMgr.h"

namespace uic {

namespace {
UndoStack s_undo_stack;
}

UndoStack& UndoMgr::GetStack() { return s_undo_stack; }

void UndoMgr::PushCommand(Command* cmd) {
  s_undo_stack.Push(cmd);
  s_undo_stack.m_changedSignal.Emit(false);
}

void UndoMgr::ClearStack() {
  s_undo_stack.Clear();
  s_undo_stack.m_changedSignal.Emit(true);
}

}  // namespace uic
