#pragma once

namespace uic {

// One undoable action. The code that performs the action creates the command with new and hands
// it to the undo stack before the action changes anything; from then on the stack owns it. The
// stack asks for the size first, then calls CreateCommand when it accepts the command.
class Command {
 public:
  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  virtual ~Command();

  // Records the state Undo needs; called once, when the stack accepts the command.
  virtual void CreateCommand() = 0;
  // Reverts the action.
  virtual void Undo() = 0;
  // Performs the action again.
  virtual void Redo() = 0;
  // Memory the command holds, in bytes; counted against the stack's memory limit.
  virtual unsigned long GetCommandSize() const;
  // The action has ended: a command that recorded more than the action could change may keep
  // only what it changed. Nothing by default.
  virtual void Settle() {}
};

}  // namespace uic
