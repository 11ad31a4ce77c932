#pragma once

#include "core/LoggingMessage.h"
#include "core/SharedPtr.h"

// A log sink. It receives each stored line exactly once, in storing order, on the writing thread
// and with the log's lock held: it must return promptly and must never write to the log itself. The
// log does not own its sink; an installed sink's owner calls logging::RemoveOutputFunction before
// the sink is destroyed.
class LoggingOutputFunction {
 public:
  virtual ~LoggingOutputFunction();
  // message->GetMessage() is the line (level word included, NUL-terminated, no newline).
  virtual void PrintMessage(SharedPtr<LoggingMessage>& message) = 0;
};
