#pragma once

#include "core/Logging.h"

// One stored log line: its level, its text (at most 511 bytes) and a terminating NUL.
class LoggingMessage {
 public:
  // Copies length bytes of text (at most 511).
  LoggingMessage(logging::MessageType type, const char* text, unsigned long length);

  const char* GetMessage() const { return m_text; }
  unsigned GetLength() const { return m_length; }
  logging::MessageType GetType() const { return m_type; }

  static constexpr unsigned kMaxLength = 511;

 private:
  logging::MessageType m_type;
  unsigned m_length;
  char m_text[kMaxLength + 1];
};
