#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "core/SignalSlot.h"
#include "viewer/Command.h"

namespace uic {

// The undo and redo sides of the application's edits. Keeps at most 32 commands and refuses a
// command that would raise the size of all held commands (both sides) above the memory limit of
// the global preferences, read at every push. Owns its commands. GUI thread only.
class UndoStack {
 public:
  UndoStack() = default;
  UndoStack(const UndoStack&) = delete;
  UndoStack& operator=(const UndoStack&) = delete;
  ~UndoStack() { Clear(); }

  // Bytes, the preference's value after a reset.
  static unsigned long GetDefaultMemoryLimit() { return 250000; }

  // Accepts the command (records it, drops the oldest beyond 32, deletes the redo side) and
  // returns true; refuses and deletes it when it does not fit the memory limit, which also
  // deletes the redo side, so a later Redo cannot replay a command recorded before the refused
  // action. Null is refused.
  bool Push(Command* cmd);
  // One step each; nothing when that side is empty.
  void Undo();
  void Redo();
  // Deletes every command of both sides.
  void Clear();

  // Sum of the sizes of the commands on both sides, bytes.
  unsigned long GetUsedMemory() const;
  // The command the next Undo (Redo) would run, or null.
  Command* GetNextUndoCommand() const { return m_undo.empty() ? nullptr : m_undo.back(); }
  Command* GetNextRedoCommand() const { return m_redo.empty() ? nullptr : m_redo.back(); }
  Command* GetNextCommand(bool redo) const {
    return redo ? GetNextRedoCommand() : GetNextUndoCommand();
  }
  // Replaced by the preference at the next push.
  void SetMemoryLimit(unsigned long bytes) { m_memoryLimit = bytes; }

  // Bytes of a refused push: the command's size, what both sides held and the limit.
  struct Refusal {
    unsigned long size = 0;
    unsigned long used = 0;
    unsigned long limit = 0;
  };
  // True once after a refused push, with its figures, so that the user hears of the edit that
  // cannot be undone; a later accepted push or a clear forgets it.
  bool TakeRefusal(Refusal* refusal);

  // Emitted by UndoMgr: false after a push, true after a clear.
  Signal1<bool> m_changedSignal;

 private:
  // The command at the back, taken off; null when there is none.
  static Command* PopBack(std::deque<Command*>& commands);
  static void DeleteAll(std::deque<Command*>& commands);

  std::deque<Command*> m_undo;  // oldest first
  std::deque<Command*> m_redo;  // the last undone at the back
  std::uint32_t m_maxCommands = 32;
  std::uint64_t m_memoryLimit = 250000;  // bytes
  std::optional<Refusal> m_refusal;  // the last push's, until taken
};

}  // namespace uic
