#pragma once

#include <string>

namespace uic {

class Controller;

// The controller's part that holds the status message. GUI thread only.
class Status {
 public:
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
  virtual ~Status();

  // Stores both and emits the controller's status signal.
  void SetMsgAndTimeout(const std::string& message, int timeout_ms);
  const std::string& GetMsg() const { return m_message; }
  int GetTimeout() const { return m_timeout; }  // milliseconds

 private:
  friend class Controller;  // exists only as the controller's base
  Status() = default;

  int m_timeout = 0;
  std::string m_message;
};

}  // namespace uic
