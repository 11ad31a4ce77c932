#pragma once

#include <string>
#include <vector>

#include "core/Logging.h"
#include "core/LoggingOutputFunction.h"

// Collects the global log's lines while it lives. The log does not fold its first line into the
// last one an earlier test left.
class CapturedLog : public LoggingOutputFunction {
 public:
  CapturedLog() { logging::SetOutputFunction(this); }
  ~CapturedLog() override { logging::RemoveOutputFunction(this); }
  void PrintMessage(SharedPtr<LoggingMessage>& message) override {
    m_lines.push_back(message->GetMessage());
  }
  const std::vector<std::string>& Lines() const { return m_lines; }
  // Number of lines that contain `text`.
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& line : m_lines) n += line.find(text) != std::string::npos;
    return n;
  }
  std::string All() const {
    std::string all;
    for (const std::string& line : m_lines) all += line + "\n";
    return all;
  }

 private:
  std::vector<std::string> m_lines;
};
