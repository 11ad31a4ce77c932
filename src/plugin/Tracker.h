#pragma once

#include <atomic>
#include <cstdint>

#include "viewer/MetaCTracker.h"

namespace uic {

// The plug-in's tracker: turns the run's frame and progress hooks and its end, which arrive on the
// tracking thread, into host special events for the main dialog.
class Tracker : public MetaCTracker {
 public:
  Tracker() = default;
  // Joins a run first: its thread calls this object's hooks until it ends.
  ~Tracker() override;

  // Stores the frame and posts eDesiredFrame with the address of the stored frame.
  void SetDesiredFrame(long frame) override;
  // Stores the fraction and posts eTrackingProgress with the address of the stored fraction.
  void SendProgressMsg(double fraction) override;
  // Stores the count and posts eTrackingBeyondEstimate with the address of the stored count.
  void SendBeyondEstimateMsg(std::uint64_t reports) override;
  // Stores the frame and posts eTrackedFrame with the address of the stored frame.
  void SendTrackedFrameMsg(long frame) override;
  // Posts eTrackingDone (payload 0): the run's last act. The queued messages wait for the main
  // dialog, which handles them (TrackingMsgHandler) on the GUI thread once the thread is joined:
  // they refresh the scene, which the GUI thread sets frames on.
  void SendTrackingMsgItems() override;
  // Nothing: the main dialog's end of run does the bookkeeping, in place of the facade's.
  void TrackingFinished() override;
  // Nothing to update: 0.
  virtual long UpdateSequenceCtrlWidgets();

  // The values that the payloads of eDesiredFrame, eTrackedFrame, eTrackingProgress and
  // eTrackingBeyondEstimate point to, read when the event is delivered: always the latest value
  // stored.
  static std::int64_t ReadDesiredFrame(const void* payload);
  static std::int64_t ReadTrackedFrame(const void* payload);
  static double ReadProgress(const void* payload);
  static std::uint64_t ReadBeyondEstimate(const void* payload);

 private:
  // Written by the tracking thread, read by the user-interface thread through the payloads.
  std::atomic<double> m_progress_fraction{0.0};
  std::atomic<std::int64_t> m_desired_frame{0};
  std::atomic<std::uint64_t> m_beyond_estimate{0};
  std::atomic<std::int64_t> m_tracked_frame{0};
};

}  // namespace uic
