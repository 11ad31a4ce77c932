/*
 * Prints each message to the console first, then appends it with a newline to an open file.
 */
#include "plugin/LogFileWriter.h"

#include "sdk/HostApi.h"

LogFileWriter::~LogFileWriter() { Close(); }

void LogFileWriter::PrintMessage(SharedPtr<LoggingMessage>& message) {
  GePrint(String(message->GetMessage()));
  if (m_file) {
    std::fwrite(message->GetMessage(), 1, message->GetLength(), m_file);
    std::fputc('\n', m_file);
  }
}

void LogFileWriter::Close() {
  if (m_file) std::fclose(m_file);
  // Lets the destructor call Close again.
  m_file = nullptr;
}
