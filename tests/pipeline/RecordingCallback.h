#pragma once

#include <utility>
#include <vector>

#include "core/Callback.h"

// Records every progress report as (step, frame); reports a user stop once `stop` is set.
class RecordingCallback : public Callback {
 public:
  void UpdateVisualisation(ProcessingStepType type, long frame) const override {
    reports.emplace_back(type, frame);
  }
  bool HasBeenStopped() const override { return stop; }
  mutable std::vector<std::pair<int, long>> reports;
  bool stop = false;
};
