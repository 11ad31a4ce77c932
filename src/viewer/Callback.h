#pragma once

// The progress and stop interface that long computations call: the reconstruction after each
// step on a frame, the sparse optimisers after each iteration. The tracker implements it.
class Callback {
 public:
  // What was just done. 0 is taken like 1.
  enum ProcessingStepType : int {
    eNone = 0,
    eMatch = 1,               // a frame was matched
    eOutlierElimination = 2,  // outliers of a frame were eliminated
    eCameraEstimation = 3,    // a frame's camera was estimated
    eFinalEstimation = 4,     // a final estimation ended
    eOptimisation = 5,        // one iteration of a sparse optimisation (frame -1)
  };

  virtual ~Callback() = default;
  // Reports progress on the calling (computing) thread.
  virtual void UpdateVisualisation(ProcessingStepType type, long frame) const = 0;
  // True once the user asked to stop; computations end early then.
  virtual bool HasBeenStopped() const = 0;
};
