/*
 * Stores a log line inside the object itself; with length 0 the text pointer is never read.
 */
#include "core/LoggingMessage.h"

#include <cstring>

LoggingMessage::LoggingMessage(logging::MessageType type, const char* text, unsigned long length)
    : m_type(type), m_length(length > kMaxLength ? kMaxLength : static_cast<unsigned>(length)) {
  if (m_length != 0) std::memcpy(m_text, text, m_length);
  m_text[m_length] = '\0';
}
