#pragma once

#include <atomic>
#include <cstdarg>

#include "core/Logging.h"
#include "core/LoggingMessage.h"
#include "core/LoggingOutputFunction.h"
#include "core/SharedPtr.h"
#include "core/SpinLock.h"

// The log: filters by level, formats, folds identical consecutive lines, keeps the last 1024 lines
// in a ring and hands each new line to the installed sink. Until another sink is installed the
// context is its own sink and writes each line to the standard error stream. logging::Message and
// the other free functions of Logging.h act on the one global instance.
class NotifyContext : public LoggingOutputFunction {
 public:
  static constexpr int kRingSize = 1024;
  static constexpr unsigned kMaxLine = 510;  // characters of a formatted line

  // Reads NFY_LEVEL: a keyword fixes the level; any other value sets level -2 (all dropped).
  NotifyContext();
  ~NotifyContext() override;
  NotifyContext(const NotifyContext&) = delete;
  NotifyContext& operator=(const NotifyContext&) = delete;

  // The global log, constructed at module load.
  static NotifyContext& GetInstance();
  // The global log, or null once it has been destroyed at exit.
  static NotifyContext* GetLiveInstance();
  // Writes a line and a newline to the standard error stream in one call.
  static void WriteLine(const char* line, unsigned length);

  // Writes the line and a newline to the standard error stream.
  void PrintMessage(SharedPtr<LoggingMessage>& message) override;

  // Filters, formats and stores one message as logging::Message does; aborts after a Fatal line.
  void Notify(logging::MessageType type, const char* format, va_list args);
  // Folds or stores one formatted line (at most 511 bytes are kept) and hands it to the sink.
  void AddMessage(logging::MessageType type, const char* line, unsigned long length);

  // Level 1..6 becomes current (true); false when fixed or for any other value (reported on
  // stderr).
  bool SetNotifyLevel(logging::MessageType level);
  // Case-insensitive "always", "fatal", "warn", "notice", "info", "debug", "user" set 1..7 (true);
  // a null or any other keyword sets -2 and gives false.
  bool SetNotifyLevel(const char* keyword);
  int GetNotifyLevel() const { return m_notify_level.load(std::memory_order_relaxed); }
  bool IsLevelFixed() const { return m_level_fixed; }

  // Installing another sink (or falling back to the standard error stream) first hands the old
  // sink the count of repeats it has not been told of, and the next line is never folded into the
  // one before the switch.
  void SetOutputFunction(LoggingOutputFunction* sink);
  bool RemoveOutputFunction(LoggingOutputFunction* sink);

  // Ring inspection: the slot of the last stored line (-1 while none was stored), and a slot's
  // line.
  int GetCurrent() const;
  SharedPtr<LoggingMessage> GetStoredMessage(int slot) const;

  // Formats "<Level word>: <text>" into line (kMaxLine + 2 bytes); returns its length.
  static unsigned FormatLine(logging::MessageType type, const char* format, va_list args,
                             char* line);

 private:
  // Under m_lock: stores the line in the next ring slot and calls the sink.
  void AppendNewMessage(logging::MessageType type, const char* line, unsigned long length);
  // Under m_lock: installs the sink (see SetOutputFunction).
  void SwitchOutputFunction(LoggingOutputFunction* sink);

  SharedPtr<LoggingMessage> m_messages[kRingSize];
  LoggingOutputFunction* m_output_function;  // not owned; guarded by m_lock
  js::SpinLock m_lock;
  int m_current = -1;
  std::atomic<int> m_notify_level{logging::Info};
  int m_repeat_count = 0;
  bool m_fold_with_last = true;  // false from a sink switch until the next stored line
  bool m_level_fixed = false;
  bool m_is_global = false;
};
