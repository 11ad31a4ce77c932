#pragma once

#include <atomic>
#include <cstdint>

#include "core/Callback.h"

namespace uic {

class MetaCTracker;

// The tracker's progress accounting: turns the computations' reports into frame and progress
// hooks of the tracker, and carries the user's stop request to them.
class TrackingCallback : public Callback {
 public:
  // Which processed frames the tracker is asked to show.
  enum DisplayImageType : int { eShowNothing = 0, eShowMatched = 1, eShowEstimated = 2 };

  // A null tracker is a programming error (fatal log).
  explicit TrackingCallback(MetaCTracker* tracker);

  // Starts the accounting of a run of `frames` frames per pass; lowers the stop flag.
  void Reset(long frames);
  // Adds the weight of one pass with these tracking steps.
  void AddTrackingDuration(unsigned steps, unsigned frames, unsigned iterations);
  void SetDisplayImageType(DisplayImageType type) { m_displayType = type; }
  void SetStopFlag(bool stop) { m_stop.store(stop); }

  // Adds the step's weight, shows the frame when the pass's display type asks for it (only its
  // number when the preference shows no processed frames), and reports the fraction done, capped
  // at 0.99; a report past the run's whole weight also counts as one beyond the estimate. Runs on
  // the computing thread.
  void UpdateVisualisation(ProcessingStepType type, long frame) const override;
  bool HasBeenStopped() const override { return m_stop.load(); }

 private:
  double m_total = 0;
  mutable double m_done = 0;        // the computing thread adds to it
  mutable std::uint64_t m_beyond = 0;  // reports past m_total
  std::atomic<bool> m_stop{false};  // raised by the user-interface thread
  DisplayImageType m_displayType = eShowNothing;
  double m_weightMatch = 1.0;
  double m_weightCamera = 1.0;
  double m_weightOptimisation = 3.0;
  MetaCTracker* m_tracker;  // not owned
};

}  // namespace uic
