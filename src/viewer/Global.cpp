/*
 * Replaces the tracker the controller works with and moves the ends of its frame range, announcing
 * range changes through the controller's frame signal. The casts to Controller hold because a
 * Global exists only as the controller's base.
 */
#include "viewer/Global.h"

#include <algorithm>

#include "core/Logging.h"
#include "viewer/Controller.h"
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
  Controller* controller = static_cast<Controller*>(this);
  m_tracker->m_changeSignal.connect(controller, &Controller::NotifyObjectPoolChange);
  m_tracker->UpdateSequenceSettings();
}

Scene* Global::GetScene() const { return m_tracker ? &m_tracker->GetSceneRef() : nullptr; }

void Global::SetRangeStartFrame(unsigned long frame) {
  if (!m_tracker) return;
  // Cut to the current end, so order matters when a range moves up: going from 0..50 to 60..90,
  // set the end first, or the start becomes 50.
  m_tracker->SetStartFrame(std::min(static_cast<long>(frame), m_tracker->GetEndFrame()));
  static_cast<Controller*>(this)->m_frameSignal.Emit();
}

void Global::SetRangeEndFrame(unsigned long frame) {
  if (!m_tracker) return;
  m_tracker->SetEndFrame(std::max(static_cast<long>(frame), m_tracker->GetStartFrame()));
  static_cast<Controller*>(this)->m_frameSignal.Emit();
}

}  // namespace uic
