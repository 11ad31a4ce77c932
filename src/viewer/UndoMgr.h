#pragma once

#include "viewer/Command.h"
#include "viewer/UndoStack.h"

namespace uic {

// The application's way to the one global undo stack: push, clear and the next command, each with
// the stack's change signal. Undo and redo are called on the stack itself. GUI thread only.
class UndoMgr {
 public:
  UndoMgr() = delete;

  static UndoStack& GetStack();
  // The command the next redo (true) or undo (false) would run, or null.
  static Command* GetNextCommand(bool redo) { return GetStack().GetNextCommand(redo); }
  // Push, then the change signal with false; whether the stack took the command is not passed on.
  static void PushCommand(Command* cmd);
  // Clear, then the change signal with true.
  static void ClearStack();
};

}  // namespace uic
