#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "plugin/Tracker.h"
#include "sdk/HostControl.h"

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

  // Takes `map` as the reconstruction and keeps it for the runs (motion constraint 2): a run's
  // reconstruction steps then do nothing.
  void KeepReconstruction(const SharedPtr<FeatureMap>& map) {
    SetFeatureMap(map);
    uic::MetaCTracker::Settings settings = GetSettings();
    settings.m_motionConstraint = 2;
    SetSettings(settings);
  }

  // Presses start (10023) in the dialog and waits until the run's thread holds; false when no run
  // started.
  bool PressStartAndHold(GeDialog& dialog) {
    held.store(false);
    if (!host::UserPress(dialog, 10023) || !HasTrackingThread()) return false;
    while (!held.load()) std::this_thread::yield();
    return true;
  }
  // The host's main loop until the run's thread is joined (at most 20 s).
  void PumpUntilJoined() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (HasTrackingThread() && std::chrono::steady_clock::now() < end)
      if (host::Pump() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::vector<TrackPass> passes;
  mutable std::atomic<bool> held{false};
};
