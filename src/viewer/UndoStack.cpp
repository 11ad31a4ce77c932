#include "viewer/UndoStack.h"

#include "core/Logging.h"
#include "core/Preferences.h"

namespace uic {

bool UndoStack::Push(Command* cmd) {
  if (cmd == nullptr) return false;
  m_memoryLimit = Preferences::GetGlobalParams()->m_undo_memory_limit;
  const unsigned long size = cmd->GetCommandSize();
  const unsigned long used = GetUsedMemory();
  if (m_memoryLimit < static_cast<std::uint64_t>(size) + used) {
    // The limit is in bytes: shown in thousands it read as megabytes.
    logging::Message(logging::Notice,
                     "UndoStack::Push: undo command to large (%lu bytes, %lu bytes held, limit %lu "
                     "bytes), skipping",
                     size, used, static_cast<unsigned long>(m_memoryLimit));
    m_refusal = Refusal{size, used, static_cast<unsigned long>(m_memoryLimit)};
    delete cmd;
    // The refused action still happens: a redo command recorded before it would replay a state
    // that no longer matches the data.
    DeleteAll(m_redo);
    return false;
  }
  logging::Message(logging::Debug, "UndoStack::Push: command size %ld, used mem. %ld, limit %ld",
                   static_cast<long>(size / 1000), static_cast<long>(used / 1000),
                   static_cast<long>(m_memoryLimit / 1000));
  m_refusal.reset();
  cmd->CreateCommand();
  while (m_undo.size() >= m_maxCommands) {
    delete m_undo.front();
    m_undo.pop_front();
  }
  m_undo.push_back(cmd);
  DeleteAll(m_redo);
  return true;
}

void UndoStack::Undo() {
  logging::Message(logging::Debug, "UndoStack::Undo: no. of cmd's (undo, redo): %ld, %ld",
                   static_cast<long>(m_undo.size()), static_cast<long>(m_redo.size()));
  if (Command* cmd = PopBack(m_undo)) {
    cmd->Undo();
    m_redo.push_back(cmd);
  }
}

void UndoStack::Redo() {
  if (Command* cmd = PopBack(m_redo)) {
    cmd->Redo();
    m_undo.push_back(cmd);
  }
}

void UndoStack::Clear() {
  DeleteAll(m_undo);
  DeleteAll(m_redo);
  m_refusal.reset();
}

bool UndoStack::TakeRefusal(Refusal* refusal) {
  if (!m_refusal) return false;
  if (refusal != nullptr) *refusal = *m_refusal;
  m_refusal.reset();
  return true;
}

unsigned long UndoStack::GetUsedMemory() const {
  unsigned long used = 0;
  for (const Command* c : m_undo) used += c->GetCommandSize();
  for (const Command* c : m_redo) used += c->GetCommandSize();
  return used;
}

Command* UndoStack::PopBack(std::deque<Command*>& commands) {
  if (commands.empty()) return nullptr;
  Command* cmd = commands.back();
  commands.pop_back();
  return cmd;
}

void UndoStack::DeleteAll(std::deque<Command*>& commands) {
  for (Command* c : commands) delete c;
  commands.clear();
}

}  // namespace uic
