#pragma once

#include <string>
#include <vector>

#include "core/Logging.h"
#include "core/LoggingOutputFunction.h"

// Collects the log lines written while it lives. Lines below debug level are stored as
// "<Level word>: <text>" with the "Class::Method: " prefix of the format dropped.
class LogCapture : public LoggingOutputFunction {
 public:
  LogCapture() {
    m_level = logging::GetNotifyLevel();
    logging::SetLoggingLevel(logging::Debug);
    logging::SetOutputFunction(this);
  }
  ~LogCapture() override {
    logging::RemoveOutputFunction(this);
    logging::SetLoggingLevel(static_cast<logging::MessageType>(m_level));
  }
  void PrintMessage(SharedPtr<LoggingMessage>& message) override {
    lines.emplace_back(message->GetMessage(), message->GetLength());
  }
  // True when one of the lines is exactly `line`.
  bool Has(const std::string& line) const {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }

  // How many lines are exactly `line`.
  int Count(const std::string& line) const {
    int n = 0;
    for (const auto& l : lines) n += l == line;
    return n;
  }

  std::vector<std::string> lines;

 private:
  int m_level;
};
