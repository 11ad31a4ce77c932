#include "viewer/Controller.h"

#include "core/Logging.h"

namespace uic {

Controller* Controller::GetInstance() {
  static Controller* instance = new Controller();
  return instance;
}

void Controller::SetCurrentFrame(unsigned long frame, bool force) {
  if (static_cast<long>(frame) == m_currentFrame && !force) return;
  logging::Message(logging::Debug, "Controller::SetCurrentFrame: current frame set to %d",
                   static_cast<int>(frame));
  m_currentFrame = static_cast<long>(frame);
  UpdateCurrentFrame(frame);
  m_frameSignal.Emit();
}

}  // namespace uic
