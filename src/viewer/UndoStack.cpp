#include "viewer/UndoStack.h"

#include <algorithm>
#include <utility>

#include "core/Logging.h"
#include "core/Preferences.h"

namespace uic {

namespace {

// The commands of one action, taken and given back as one: undone in reverse order of their
// pushes, redone in that order. Each recorded its state when it was pushed into the group.
class CommandGroup : public Command {
 public:
  explicit CommandGroup(std::deque<Command*> commands) : m_commands(std::move(commands)) {}
  ~CommandGroup() override {
    for (Command* c : m_commands) delete c;
  }
  void CreateCommand() override {}
  void Undo() override {
    for (auto it = m_commands.rbegin(); it != m_commands.rend(); ++it) (*it)->Undo();
  }
  void Redo() override {
    for (Command* c : m_commands) c->Redo();
  }
  unsigned long GetCommandSize() const override {
    unsigned long size = 0;
    for (const Command* c : m_commands) size += c->GetCommandSize();
    return size;
  }

 private:
  std::deque<Command*> m_commands;
};

}  // namespace

void UndoStack::BeginGroup() { ++m_groupDepth; }

bool UndoStack::EndGroup() {
  if (m_groupDepth == 0 || --m_groupDepth > 0) return true;
  std::deque<Command*> gathered;
  gathered.swap(m_group);
  if (gathered.empty()) return true;
  if (gathered.size() == 1) return Accept(gathered.front(), false);
  return Accept(new CommandGroup(std::move(gathered)), false);
}

bool UndoStack::Push(Command* cmd) {
  if (cmd == nullptr) return false;
  if (m_groupDepth > 0) {
    cmd->CreateCommand();
    m_group.push_back(cmd);
    return true;
  }
  return Accept(cmd, true);
}

bool UndoStack::Accept(Command* cmd, bool record) {
  m_memoryLimit = Preferences::GetGlobalParams()->m_undo_memory_limit;
  // The push deletes the redo side whether it takes the command or not: what it holds must not
  // cost the new action its undo.
  DeleteAll(m_redo);
  const unsigned long size = cmd->GetCommandSize();
  const unsigned long used = MeasuredMemory();
  if (m_memoryLimit < static_cast<std::uint64_t>(size) + used) {
    // The limit is in bytes: shown in thousands it read as megabytes.
    logging::Message(logging::Notice,
                     "UndoStack::Push: undo command to large (%lu bytes, %lu bytes held, limit %lu "
                     "bytes), skipping",
                     size, used, static_cast<unsigned long>(m_memoryLimit));
    m_refusal = Refusal{size, used, static_cast<unsigned long>(m_memoryLimit)};
    delete cmd;
    return false;
  }
  logging::Message(logging::Debug, "UndoStack::Push: command size %ld, used mem. %ld, limit %ld",
                   static_cast<long>(size / 1000), static_cast<long>(used / 1000),
                   static_cast<long>(m_memoryLimit / 1000));
  m_refusal.reset();
  if (record) cmd->CreateCommand();
  ++m_pushes;
  while (m_undo.size() >= m_maxCommands) {
    delete m_undo.front().cmd;
    m_undo.pop_front();
  }
  m_undo.push_back({cmd, m_pushes});
  return true;
}

bool UndoStack::Settle(std::uint64_t step, bool keep) {
  // Found by its step, not as the newest: after an Undo another command is newest. Undone, this one
  // is not settled: the present state is the one before its action.
  const auto it =
      std::find_if(m_undo.begin(), m_undo.end(), [step](const Entry& e) { return e.step == step; });
  if (it == m_undo.end()) {
    if (std::any_of(m_redo.begin(), m_redo.end(),
                    [step](const Entry& e) { return e.step == step; }))
      m_settleAtRedo.push_back(step);
    return true;
  }
  Command* cmd = it->cmd;
  it->deferred = false;
  cmd->Settle();
  m_memoryLimit = Preferences::GetGlobalParams()->m_undo_memory_limit;
  unsigned long used = GetUsedMemory();
  if (used <= m_memoryLimit) return true;
  const unsigned long size = cmd->GetCommandSize();
  if (keep) {
    // The limit bounds the history, not this step: the oldest steps go until it fits.
    while (used > m_memoryLimit && m_undo.front().cmd != cmd) {
      delete m_undo.front().cmd;
      m_undo.pop_front();
      used = GetUsedMemory();
    }
    while (used > m_memoryLimit && !m_redo.empty()) {
      delete m_redo.front().cmd;
      m_redo.pop_front();
      used = GetUsedMemory();
    }
    logging::Message(logging::Notice,
                     "UndoStack::Settle: undo command of %lu bytes kept, %lu bytes held, limit "
                     "%lu bytes",
                     size, used, static_cast<unsigned long>(m_memoryLimit));
    return true;
  }
  logging::Message(logging::Notice,
                   "UndoStack::Settle: undo command too large (%lu bytes, %lu bytes held, limit "
                   "%lu bytes), dropped",
                   size, used - size, static_cast<unsigned long>(m_memoryLimit));
  m_refusal = Refusal{size, used - size, static_cast<unsigned long>(m_memoryLimit)};
  m_undo.erase(it);
  delete cmd;
  return false;
}

void UndoStack::Undo() {
  logging::Message(logging::Debug, "UndoStack::Undo: no. of cmd's (undo, redo): %ld, %ld",
                   static_cast<long>(m_undo.size()), static_cast<long>(m_redo.size()));
  Entry e;
  if (PopBack(m_undo, &e)) {
    e.cmd->Undo();
    m_redo.push_back(e);
    m_steppedSignal.Emit();
  }
}

void UndoStack::Redo() {
  Entry e;
  if (PopBack(m_redo, &e)) {
    e.cmd->Redo();
    m_undo.push_back(e);
    const auto pending = std::find(m_settleAtRedo.begin(), m_settleAtRedo.end(), e.step);
    if (pending != m_settleAtRedo.end()) {
      m_settleAtRedo.erase(pending);
      Settle(e.step);
    }
    m_steppedSignal.Emit();
  }
}

void UndoStack::Clear() {
  DeleteAll(m_undo);
  DeleteAll(m_redo);
  // A group still open keeps what it gathered: its action is under way.
  m_refusal.reset();
}

bool UndoStack::TakeRefusal(Refusal* refusal) {
  if (!m_refusal) return false;
  if (refusal != nullptr) *refusal = *m_refusal;
  m_refusal.reset();
  return true;
}

void UndoStack::DeferSize(std::uint64_t step) {
  for (Entry& e : m_undo)
    if (e.step == step) e.deferred = true;
}

unsigned long UndoStack::MeasuredMemory() const {
  unsigned long used = 0;
  for (const Entry& e : m_undo)
    if (!e.deferred) used += e.cmd->GetCommandSize();
  for (const Entry& e : m_redo) used += e.cmd->GetCommandSize();
  return used;
}

unsigned long UndoStack::GetUsedMemory() const {
  unsigned long used = 0;
  for (const Entry& e : m_undo) used += e.cmd->GetCommandSize();
  for (const Entry& e : m_redo) used += e.cmd->GetCommandSize();
  return used;
}

bool UndoStack::PopBack(std::deque<Entry>& entries, Entry* entry) {
  if (entries.empty()) return false;
  *entry = entries.back();
  entries.pop_back();
  return true;
}

void UndoStack::DeleteAll(std::deque<Entry>& entries) {
  for (const Entry& e : entries) delete e.cmd;
  entries.clear();
}

void UndoStack::DeleteAll(std::deque<Command*>& commands) {
  for (Command* c : commands) delete c;
  commands.clear();
}

}  // namespace uic
