#pragma once

#include <cstdio>

#include "core/LoggingOutputFunction.h"

// The plug-in's log sink: every log line becomes a host console line, and is also appended to a
// file while one is open (nothing opens one today).
class LogFileWriter : public LoggingOutputFunction {
 public:
  LogFileWriter() = default;
  ~LogFileWriter() override;
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  // Called with the log's lock held, on any thread: the host console takes lines from any thread.
  void PrintMessage(SharedPtr<LoggingMessage>& message) override;
  bool IsOpen() const { return m_file != nullptr; }
  void Close();

 private:
  std::FILE* m_file = nullptr;
};
