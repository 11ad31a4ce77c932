#include "viewer/Global.h"

#include "core/Logging.h"
#include "viewer/MetaCTracker.h"

namespace uic {

Global::~Global() { delete m_tracker; }

void Global::SetCTracker(MetaCTracker* t) {
  logging::Message(logging::Debug, "uic::Global::SetCTracker: new tracking manager set");
  if (!t) {
    logging::Message(logging::Warning, "uic::Global::SetCTracker: tracker is Null");
    return;
  }
  if (t == m_tracker) {
    logging::Message(logging::Warning, "uic::Global::SetCTracker: new tracker = old tracker");
    return;
  }
  delete m_tracker;
  m_tracker = t;
}

}  // namespace uic
