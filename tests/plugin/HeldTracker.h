#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "plugin/Tracker.h"

// The plug-in's tracker whose runs wait on the tracking thread until they are stopped, and which
// records the passes of each run. A run is configured (pool, correlator, reconstruction) before it
// holds.
class HeldTracker : public uic::Tracker {
 public:
  ~HeldTracker() override { JoinTrackingThread(); }
  void TrackingStarted() override { passes = GetPasses(); }
  // The thread asks for the range first.
  void GetCurrentFrameRange(long* start, long* end, long* step) const override {
    held.store(true);
    while (IsTracking()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uic::Tracker::GetCurrentFrameRange(start, end, step);
  }
  // The union of the steps of the recorded passes.
  unsigned Steps() const {
    unsigned steps = 0;
    for (const auto& p : passes) steps |= p.m_steps.GetBitMask();
    return steps;
  }

  std::vector<TrackPass> passes;
  mutable std::atomic<bool> held{false};
};
