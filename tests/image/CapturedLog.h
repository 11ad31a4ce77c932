#pragma once

#include <string>
#include <vector>

#include "core/Logging.h"
#include "core/LoggingOutputFunction.h"

// Collects the global log's lines while it lives. A marker line goes first, so that a line an
// earlier test left as the last one is not folded into a repeat count.
class CapturedLog : public LoggingOutputFunction {
 public:
  CapturedLog() {
    logging::SetOutputFunction(this);
    logging::Message(logging::Always, "log capture start");
    m_lines.clear();
  }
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
