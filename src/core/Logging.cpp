/*
 * Forwards logging calls to the live NotifyContext and falls back when there is none: messages up
 * to Info go straight to standard error, the setters do nothing or return false, and the level
 * reads as Info.
 */
#include "core/Logging.h"

#include <cstdarg>
#include <cstdlib>

#include "core/NotifyContext.h"

namespace logging {

// "A::B: text" gives "text", while "Note: text" has only a single colon and comes back whole. A
// blank, a control character or the end of the string before the first colon also returns the
// format unchanged.
const char* skip_object_descr(const char* format) {
  const auto* p = reinterpret_cast<const unsigned char*>(format);
  while (*p != ':') {
    if (*p <= ' ') return format;
    ++p;
  }
  if (p[1] != ':') return format;
  p += 2;
  while (*p > ' ' && *p != ':') ++p;
  if (*p == ':') ++p;
  if (*p == ' ') ++p;
  return reinterpret_cast<const char*>(p);
}

void Message(MessageType type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (NotifyContext* log = NotifyContext::GetLiveInstance()) {
    log->Notify(type, format, args);
  } else if (type <= Info) {
    // Written by a static destructor after the log itself was destroyed: the line still reaches the
    // standard error stream, at the default level.
    char line[NotifyContext::kMaxLine + 2];
    NotifyContext::WriteLine(line, NotifyContext::FormatLine(type, format, args, line));
    if (type == Fatal) std::abort();
  }
  va_end(args);
}

// Message strips a prefix only from its format, here "%s", so the text has to lose its own prefix
// before the call.
void Text(MessageType type, const char* text) { Message(type, "%s", shown_format(type, text)); }

void SetOutputFunction(LoggingOutputFunction* sink) {
  if (NotifyContext* log = NotifyContext::GetLiveInstance()) log->SetOutputFunction(sink);
}

bool RemoveOutputFunction(LoggingOutputFunction* sink) {
  NotifyContext* log = NotifyContext::GetLiveInstance();
  return log != nullptr && log->RemoveOutputFunction(sink);
}

bool SetLoggingLevel(MessageType level) {
  NotifyContext* log = NotifyContext::GetLiveInstance();
  return log != nullptr && log->SetNotifyLevel(level);
}

int GetNotifyLevel() {
  NotifyContext* log = NotifyContext::GetLiveInstance();
  return log != nullptr ? log->GetNotifyLevel() : Info;
}

}  // namespace logging
