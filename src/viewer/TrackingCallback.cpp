#include "viewer/TrackingCallback.h"

#include <algorithm>
#include <atomic>

#include "core/Logging.h"
#include "core/Preferences.h"
#include "viewer/MetaCTracker.h"

namespace uic {

TrackingCallback::TrackingCallback(MetaCTracker* tracker) : m_tracker(tracker) {
  if (!tracker)
    logging::Message(logging::Fatal,
                     "TrackingCallback::TrackingCallback: camera tracking panel null");
}

void TrackingCallback::Reset(long frames) {
  const double n = static_cast<double>(frames);
  m_total = 0;
  m_done = 0;
  m_beyond = 0;
  m_stop.store(false);
  m_displayType = eShowNothing;
  m_weightMatch = 1.0;
  m_weightCamera = 1.0 + 0.005 * n;
  m_weightOptimisation = 0.05 * n * (1.0 + 0.001 * n);
}

void TrackingCallback::AddTrackingDuration(unsigned steps, unsigned frames, unsigned iterations) {
  if (steps & (1 | 2 | 4)) m_total += frames * m_weightMatch;
  if (steps & (8 | 16 | 32)) m_total += frames * m_weightCamera;
  if (steps & 64) m_total += iterations * m_weightOptimisation;
}

void TrackingCallback::UpdateVisualisation(ProcessingStepType type, long frame) const {
  logging::Message(
      logging::Debug,
      "TrackingCallback::UpdateVisualisation: processing step type: %ld, image index: %ld",
      static_cast<long>(type), frame);
  // The host's preference may be set while a run reads it (the command run again).
  const bool live = std::atomic_ref(Preferences::GetGlobalParams()->m_live_update)
                        .load(std::memory_order_relaxed) != 0;
  // Without the pictures the frame's number still goes out, for the progress.
  const auto show = [this, live, frame] {
    if (live)
      m_tracker->SetDesiredFrame(frame);
    else
      m_tracker->SendTrackedFrameMsg(frame);
  };
  switch (type) {
    case eNone:
    case eMatch:
      if (frame >= 0 && m_displayType == eShowMatched) show();
      m_done += m_weightMatch;
      break;
    case eCameraEstimation:
    case eFinalEstimation:
      if (frame >= 0 && m_displayType == eShowEstimated) show();
      m_done += m_weightCamera;
      break;
    case eOptimizerIteration:
      m_done += m_weightOptimisation;
      break;
    default:
      break;
  }
  if (m_total == 0) return;
  constexpr double kCap = 0.99;
  m_tracker->SendProgressMsg(std::clamp(m_done / m_total, 0.0, kCap));
  // The weights are estimates: a long shot's final adjustments can take many times what they
  // allow for, and a bar held at its cap cannot show that the work goes on.
  if (m_done > m_total) m_tracker->SendBeyondEstimateMsg(++m_beyond);
}

}  // namespace uic
