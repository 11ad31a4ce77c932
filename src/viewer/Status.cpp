/*
 * Stores a status message and its timeout before emitting, so that receivers read the new values.
 */
#include "viewer/Status.h"

#include "viewer/Controller.h"

namespace uic {

Status::~Status() = default;

void Status::SetMsgAndTimeout(const std::string& message, int timeout_ms) {
  m_message = message;
  m_timeout = timeout_ms;
  static_cast<Controller*>(this)->m_statusSignal.Emit();
}

}  // namespace uic
