#include "core/NotifyContext.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Whether the global log has been destroyed (at exit): messages written by static destructors that
// run later must not touch it.
std::atomic<bool> s_destroyed{false};

// The log whose sink the current thread is running. The sink runs under the log's lock, so a line
// it writes to that log cannot be stored; it goes to the standard error stream instead of spinning
// for ever.
thread_local const NotifyContext* t_in_sink_of = nullptr;

class InSinkMark {
 public:
  explicit InSinkMark(const NotifyContext* log) : m_previous(t_in_sink_of) { t_in_sink_of = log; }
  ~InSinkMark() { t_in_sink_of = m_previous; }

 private:
  const NotifyContext* m_previous;
};

// Forces construction at module load, so NFY_LEVEL is read then.
[[maybe_unused]] NotifyContext& s_constructed_at_load = NotifyContext::GetInstance();

const char* level_word(int type) {
  switch (type) {
    case logging::Always:
      return "Always";
    case logging::Fatal:
      return "Fatal";
    case logging::Warning:
      return "Warning";
    case logging::Notice:
      return "Notice";
    case logging::Info:
      return "Info";
    case logging::Debug:
      return "Debug";
    case logging::User:
      return "User message";
    default:
      return "bad lev.";
  }
}

}  // namespace

void NotifyContext::WriteLine(const char* line, unsigned length) {
  char buffer[LoggingMessage::kMaxLength + 2];
  if (length > LoggingMessage::kMaxLength) length = LoggingMessage::kMaxLength;
  std::memcpy(buffer, line, length);
  buffer[length] = '\n';
  std::fwrite(buffer, 1, length + 1, stderr);
}

NotifyContext::NotifyContext() : m_output_function(this) {
  if (const char* keyword = std::getenv("NFY_LEVEL")) m_level_fixed = SetNotifyLevel(keyword);
}

NotifyContext::~NotifyContext() {
  if (m_is_global) s_destroyed.store(true);
  // A thread that logged earlier may still exist at exit (a preload thread of a cache nobody
  // destroys): release the stored lines under the lock, after that thread's last line.
  js::SpinLock::Guard guard(m_lock);
  for (SharedPtr<LoggingMessage>& message : m_messages) message = SharedPtr<LoggingMessage>();
}

NotifyContext& NotifyContext::GetInstance() {
  static NotifyContext s_NotifyContext;
  [[maybe_unused]] static const bool s_marked = (s_NotifyContext.m_is_global = true);
  return s_NotifyContext;
}

NotifyContext* NotifyContext::GetLiveInstance() {
  return s_destroyed.load() ? nullptr : &GetInstance();
}

void NotifyContext::PrintMessage(SharedPtr<LoggingMessage>& message) {
  WriteLine(message->GetMessage(), message->GetLength());
}

unsigned NotifyContext::FormatLine(logging::MessageType type, const char* format, va_list args,
                                   char* line) {
  if (format == nullptr) format = "";
  format = logging::shown_format(type, format);
  const int prefix = std::snprintf(line, kMaxLine + 1, "%s: ", level_word(type));
  const int room = static_cast<int>(kMaxLine) - prefix;
  const int written = std::vsnprintf(line + prefix, static_cast<size_t>(room) + 1, format, args);
  if (written < 0) {
    line[prefix] = '\0';
    return static_cast<unsigned>(prefix);
  }
  return static_cast<unsigned>(prefix + (written < room ? written : room));
}

void NotifyContext::Notify(logging::MessageType type, const char* format, va_list args) {
  if (type > GetNotifyLevel()) return;
  char line[kMaxLine + 2];
  const unsigned length = FormatLine(type, format, args, line);
  AddMessage(type, line, length);
  if (type == logging::Fatal) std::abort();
}

void NotifyContext::AddMessage(logging::MessageType type, const char* line, unsigned long length) {
  if (length > LoggingMessage::kMaxLength) length = LoggingMessage::kMaxLength;
  if (t_in_sink_of == this) {
    WriteLine(line, static_cast<unsigned>(length));
    return;
  }
  js::SpinLock::Guard guard(m_lock);
  if (m_current >= 0 && m_fold_with_last) {
    const LoggingMessage& last = *m_messages[m_current];
    if (last.GetLength() == length && std::memcmp(last.GetMessage(), line, length) == 0) {
      ++m_repeat_count;
      return;
    }
  }
  if (m_repeat_count != 0) {
    char notice[64];
    const int n =
        std::snprintf(notice, sizeof notice, "Last message repeated %d times", m_repeat_count);
    m_repeat_count = 0;
    AppendNewMessage(type, notice, static_cast<unsigned long>(n));
  }
  AppendNewMessage(type, line, length);
}

void NotifyContext::AppendNewMessage(logging::MessageType type, const char* line,
                                     unsigned long length) {
  SharedPtr<LoggingMessage> message;
  message.AllocNew(type, line, length);
  m_current = m_current + 1 == kRingSize ? 0 : m_current + 1;
  m_messages[m_current] = std::move(message);
  m_fold_with_last = true;
  if (m_output_function != nullptr) {
    InSinkMark mark(this);
    m_output_function->PrintMessage(m_messages[m_current]);
  }
}

bool NotifyContext::SetNotifyLevel(logging::MessageType level) {
  if (m_level_fixed) return false;
  if (level < logging::Always || level > logging::Debug) {
    std::fprintf(stderr, "NotifyContext::SetNotifyLevel: bad level %d\n", static_cast<int>(level));
    return false;
  }
  m_notify_level.store(level, std::memory_order_relaxed);
  return true;
}

bool NotifyContext::SetNotifyLevel(const char* keyword) {
  static const char* const kKeywords[] = {"always", "fatal", "warn", "notice",
                                          "info",   "debug", "user"};
  if (keyword != nullptr) {
    for (int i = 0; i < 7; ++i) {
      if (strcasecmp(keyword, kKeywords[i]) == 0) {
        m_notify_level.store(i + 1, std::memory_order_relaxed);
        return true;
      }
    }
  }
  m_notify_level.store(-2, std::memory_order_relaxed);
  return false;
}

void NotifyContext::SetOutputFunction(LoggingOutputFunction* sink) {
  js::SpinLock::Guard guard(m_lock);
  SwitchOutputFunction(sink);
}

bool NotifyContext::RemoveOutputFunction(LoggingOutputFunction* sink) {
  js::SpinLock::Guard guard(m_lock);
  if (m_output_function != sink) return false;
  SwitchOutputFunction(this);
  return true;
}

void NotifyContext::SwitchOutputFunction(LoggingOutputFunction* sink) {
  if (sink == m_output_function) return;
  // The repeats belong to the sink that saw the line: it gets their count now. The new sink never
  // saw the last line, so a first line equal to it must reach it rather than fold.
  if (m_repeat_count != 0 && m_current >= 0) {
    char notice[64];
    const int n =
        std::snprintf(notice, sizeof notice, "Last message repeated %d times", m_repeat_count);
    m_repeat_count = 0;
    AppendNewMessage(m_messages[m_current]->GetType(), notice, static_cast<unsigned long>(n));
  }
  m_output_function = sink;
  m_fold_with_last = false;
}

int NotifyContext::GetCurrent() const {
  js::SpinLock::Guard guard(m_lock);
  return m_current;
}

SharedPtr<LoggingMessage> NotifyContext::GetStoredMessage(int slot) const {
  if (slot < 0 || slot >= kRingSize) return {};
  js::SpinLock::Guard guard(m_lock);
  return m_messages[slot];
}
