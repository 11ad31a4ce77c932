/*
 * Passes a tracking run's progress to the host's event queue. The Send methods and SetDesiredFrame
 * store a value in an atomic member and post that member's address; the receiver hands the address
 * to the matching Read method. The events thus carry no copy of the value, and the object must
 * outlive their delivery.
 */
#include "plugin/Tracker.h"

#include "plugin/PluginIds.h"
#include "sdk/HostApi.h"

namespace uic {

// Joining has to happen here: after this body the atomics are destroyed and virtual calls no
// longer reach these overrides.
Tracker::~Tracker() { JoinTrackingThread(); }

void Tracker::SetDesiredFrame(long frame) {
  // Stored before posting, so the reader finds this frame or a later one: events for frames 5 and
  // 6 may both read 6.
  m_desired_frame.store(frame);
  SpecialEventAdd(ID_CAMSOLV, eDesiredFrame, reinterpret_cast<std::uintptr_t>(&m_desired_frame));
}

void Tracker::SendProgressMsg(double fraction) {
  m_progress_fraction.store(fraction);
  SpecialEventAdd(ID_CAMSOLV, eTrackingProgress,
                  reinterpret_cast<std::uintptr_t>(&m_progress_fraction));
}

void Tracker::SendBeyondEstimateMsg(std::uint64_t reports) {
  m_beyond_estimate.store(reports);
  SpecialEventAdd(ID_CAMSOLV, eTrackingBeyondEstimate,
                  reinterpret_cast<std::uintptr_t>(&m_beyond_estimate));
}

void Tracker::SendTrackedFrameMsg(long frame) {
  m_tracked_frame.store(frame);
  SpecialEventAdd(ID_CAMSOLV, eTrackedFrame, reinterpret_cast<std::uintptr_t>(&m_tracked_frame));
}

void Tracker::SendTrackingMsgItems() { SpecialEventAdd(ID_CAMSOLV, eTrackingDone, 0); }

void Tracker::TrackingFinished() {}

long Tracker::UpdateSequenceCtrlWidgets() { return 0; }

std::int64_t Tracker::ReadDesiredFrame(const void* payload) {
  return static_cast<const std::atomic<std::int64_t>*>(payload)->load();
}

std::int64_t Tracker::ReadTrackedFrame(const void* payload) {
  return static_cast<const std::atomic<std::int64_t>*>(payload)->load();
}

// The payload must be the address posted with eTrackingProgress; the cast cannot detect one of the
// integer members.
double Tracker::ReadProgress(const void* payload) {
  return static_cast<const std::atomic<double>*>(payload)->load();
}

std::uint64_t Tracker::ReadBeyondEstimate(const void* payload) {
  return static_cast<const std::atomic<std::uint64_t>*>(payload)->load();
}

}  // namespace uic
