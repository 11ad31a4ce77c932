#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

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
  ~UndoStack() {
    Clear();
    DeleteAll(m_group);
  }

  // Bytes, the preference's value after a reset.
  static unsigned long GetDefaultMemoryLimit() { return 250000; }

  // Deletes the redo side (a later Redo must not replay a command recorded before this action,
  // taken or not); then accepts the command (records it, drops the oldest beyond 32) and returns
  // true, or refuses and deletes it when it does not fit the memory limit together with the undo
  // side. Null is refused.
  bool Push(Command* cmd);
  // The action of the command taken as step `step` (GetPushCount right after its push) has ended.
  // On the undo side, wherever it is, that command settles to what the action changed and must
  // then fit the memory limit with the others, or it is deleted and the refusal kept for
  // TakeRefusal (false). Undone, it already holds what Redo needs, and it is settled when a Redo
  // brings it back (a run's step undone before its end would otherwise come back unmeasured, over
  // the limit); deleted (a push after its undo, a clear), nothing is left to do. No other command
  // is touched. True unless the command was dropped. With `keep` (the step of an action that
  // destroyed what only its undo gives back) the command is never dropped: the oldest others go
  // until it fits, and alone it stays whatever its size.
  bool Settle(std::uint64_t step, bool keep = false);
  // Settle of the newest command on the undo side, for a caller that knows its command is there;
  // false also when that side is empty.
  bool SettleNewest() { return !m_undo.empty() && Settle(m_undo.back().step); }
  // The command of step `step` records an action still under way (a run): until its Settle it
  // holds the whole state the action may change, which is not what its undo will keep, so other
  // pushes are measured without it. Nothing when no held command has that step.
  void DeferSize(std::uint64_t step);
  // Between BeginGroup and the matching EndGroup the pushed commands are recorded at once and
  // gathered; EndGroup pushes them as one command, so one action that changes several kinds of
  // data is one step that one Undo reverts. A push inside a group is always taken (the group then
  // owns the command); the group as a whole may be refused at EndGroup, which returns whether it
  // was taken (true also for an empty group, which pushes nothing). Groups nest: only the
  // outermost EndGroup pushes.
  void BeginGroup();
  bool EndGroup();
  // One step each; nothing when that side is empty. A Redo of a step whose settle came while it
  // was undone settles it (it may then be dropped, with its refusal kept) before it signals.
  void Undo();
  void Redo();
  // Deletes every command of both sides.
  void Clear();

  // Sum of the sizes of the commands on both sides, bytes.
  unsigned long GetUsedMemory() const;
  // The command the next Undo (Redo) would run, or null.
  Command* GetNextUndoCommand() const { return m_undo.empty() ? nullptr : m_undo.back().cmd; }
  Command* GetNextRedoCommand() const { return m_redo.empty() ? nullptr : m_redo.back().cmd; }
  Command* GetNextCommand(bool redo) const {
    return redo ? GetNextRedoCommand() : GetNextUndoCommand();
  }
  // Commands the stack has taken since it was made, groups counted once: a step made an undo step
  // exactly when this grew, and the value right after a push names that command's step for Settle
  // (addresses of commands are reused and cannot tell).
  std::uint64_t GetPushCount() const { return m_pushes; }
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
  // Emitted by Undo and Redo after a command ran, whoever called them.
  Signal0 m_steppedSignal;

 private:
  // A held command and the step it was taken as.
  struct Entry {
    Command* cmd;
    std::uint64_t step;
    bool deferred = false;  // its size is not measured before its Settle
  };

  // Push's check and bookkeeping; `record`: call CreateCommand (not for gathered commands, which
  // recorded when they were pushed into their group).
  bool Accept(Command* cmd, bool record);
  // The entry at the back, taken off; false when there is none.
  static bool PopBack(std::deque<Entry>& entries, Entry* entry);
  // GetUsedMemory less the commands whose size is deferred.
  unsigned long MeasuredMemory() const;
  static void DeleteAll(std::deque<Entry>& entries);
  static void DeleteAll(std::deque<Command*>& commands);

  std::deque<Entry> m_undo;  // oldest first
  std::deque<Entry> m_redo;  // the last undone at the back
  std::uint32_t m_maxCommands = 32;
  std::uint64_t m_memoryLimit = 250000;  // bytes
  std::optional<Refusal> m_refusal;      // the last push's, until taken
  std::uint64_t m_pushes = 0;
  unsigned m_groupDepth = 0;
  std::deque<Command*> m_group;  // gathered, in push order
  // Steps whose settle came while they were undone: settled at their Redo. Steps are never
  // reused, so one whose command a push or a clear deleted stays here unmatched.
  std::vector<std::uint64_t> m_settleAtRedo;
};

}  // namespace uic
