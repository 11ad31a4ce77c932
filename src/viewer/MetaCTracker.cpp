#include "viewer/MetaCTracker.h"

#include "core/Logging.h"
#include "core/Thread.h"

namespace uic {

namespace {
thread_local bool t_on_tracking_thread = false;
}

MetaCTracker::MetaCTracker() : m_callback(this) {}

MetaCTracker::~MetaCTracker() {
  if (m_thread) {
    m_running.store(false);
    js::CleanupThread(m_thread);
    m_thread = nullptr;
  }
}

void MetaCTracker::SetDesiredFrame(long) {}
void MetaCTracker::SendProgressMsg(double) {}

void MetaCTracker::GetCurrentFrameRange(long* start, long* end, long* step) const {
  *start = GetStartFrame();
  *end = GetEndFrame();
  *step = GetFrameStep();
}

void MetaCTracker::SendTrackingMsgItems() {}

void MetaCTracker::TrackingFinished() {
  // A thread cannot join itself: on the tracking thread the handle stays for the next run.
  if (m_thread && !m_running.load() && !t_on_tracking_thread) {
    js::CleanupThread(m_thread);
    m_thread = nullptr;
  }
}

void MetaCTracker::TrackingConfigured() {}
void MetaCTracker::TrackingStarted() {}
void MetaCTracker::TrackingStopped() {}

bool MetaCTracker::SetSettings(const Settings& settings) {
  m_settings = settings;
  return true;
}

void MetaCTracker::ClearAll() { m_sequenceSettings.m_interlacing = 0; }

void MetaCTracker::StartTracking() {
  // The previous run's thread has ended (the plug-in's end of run does not join it): join it
  // before its handle is replaced.
  if (m_thread) {
    js::CleanupThread(m_thread);
    m_thread = nullptr;
  }
  TrackingStarted();
  m_running.store(true);
  m_thread = js::CreateThread(TrackingThread, this, 0);
  if (!m_thread) {
    // No thread: end the run as the thread would, so the user interface sees it finish.
    logging::Message(logging::Warning,
                     "MetaCTracker::StartTracking: cannot start the tracking thread");
    m_running.store(false);
    m_messages.PutItem(eTrackingFinished);
    SendTrackingMsgItems();
  }
}

void MetaCTracker::StopTracking() {
  m_running.store(false);
  m_callback.SetStopFlag(true);
  TrackingStopped();
}

void MetaCTracker::JoinTrackingThread() {
  if (m_running.load()) StopTracking();
  if (m_thread) {
    js::CleanupThread(m_thread);
    m_thread = nullptr;
  }
}

void* MetaCTracker::TrackingThread(void* argument) {
  auto* tracker = static_cast<MetaCTracker*>(argument);
  t_on_tracking_thread = true;
  bool error = false;
  if (tracker->GetFeatureMap().IsNull()) {
    logging::Message(logging::Warning, "MetaCTracker::TrackingThread: feature map not set");
    error = true;
  }
  long start = 0, end = 0, step = 1;
  tracker->GetCurrentFrameRange(&start, &end, &step);
  if (end <= start) error = true;
  if (step == 0) {
    logging::Message(logging::Warning, "MetaCTracker::TrackingThread: step size 0");
    error = true;
  }
  logging::Message(logging::Debug, "MetaCTracker::TrackingThread: track from %d to %d with step %d",
                   static_cast<int>(start), static_cast<int>(end), static_cast<int>(step));
  if (!error) {
    // The walk over the passes needs the manager's per-frame computation, which it does not offer
    // yet; until it does, a run that could start ends here like one that cannot.
  }
  tracker->m_running.store(false);
  tracker->m_messages.PutItem(eTrackingFinished);
  tracker->SendTrackingMsgItems();
  return nullptr;
}

void* MetaCTracker::TrackingMsgHandler(void* argument) {
  auto* tracker = static_cast<MetaCTracker*>(argument);
  for (MessageType m = tracker->m_messages.GetItem(); m != eNoMessage;
       m = tracker->m_messages.GetItem()) {
    switch (m) {
      case eProgress:
        tracker->m_progressSignal.Emit(tracker->m_progress.load());
        break;
      case eTrackingFinished:
        tracker->TrackingFinished();
        break;
      case eResetTracking:
        break;  // the correlator it resets is not part of the pool yet
      case eNotify:
      case eDataChanged:
        tracker->m_messageSignal.Emit(*tracker, m);
        break;
      case eUpdateScene:
        tracker->m_messageSignal.Emit(*tracker, eDataChanged);
        break;
      default:
        logging::Message(logging::Warning, "MetaCTracker::TrackingMsgHandler: bad message type %d",
                         static_cast<int>(m));
        break;
    }
  }
  return nullptr;
}

}  // namespace uic
