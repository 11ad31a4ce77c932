#include "viewer/ViewerBase.h"

#include "core/Logging.h"
#include "viewer/Controller.h"

namespace uic {

ViewerBase::ViewerBase() : m_controller(Controller::GetInstance()) {}

ViewerBase::~ViewerBase() { m_controller->RemoveViewer(this); }

long ViewerBase::SetFImage(const SharedPtr<FeatureImage>& frame) {
  if (frame.IsNull()) {
    m_frame = SharedPtr<FeatureImage>();
    logging::Message(logging::Debug, "ViewerBase::SetFImage: no image set");
    return -1;
  }
  m_frame = frame;
  if (m_controller->GetCTracker() == nullptr || m_controller->GetScene() == nullptr) {
    logging::Message(logging::Warning,
                     "ViewerBase::SetFImage: scene or camera tracking manager not set");
    return -1;
  }
  return 0;
}

void ViewerBase::Reset() {
  m_controller->GetSelection().Deselect(false);
  Repaint();
}

}  // namespace uic
