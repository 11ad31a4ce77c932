#pragma once

// The progress and stop interface that long computations call: the reconstruction after each
// step on a frame, the sparse optimisers after each iteration; the tracker implements it. The
// computations hold a const pointer that they do not own and never call the user interface
// otherwise.
class Callback {
 public:
  // What was just done. 0 is taken like 1.
  enum ProcessingStepType : int {
    eNone = 0,
    eMatch = 1,               // a frame was matched
    eOutlierElimination = 2,  // outliers of a frame were eliminated
    eCameraEstimation = 3,    // the camera of a frame was estimated
    eFinalEstimation = 4,     // a final estimation ended
    eOptimizerIteration = 5,  // one iteration of a sparse optimisation (reported with frame -1)
  };

  virtual ~Callback();

  // A progress report for one step of the given type on a frame (-1 when no frame applies),
  // on the calling (computing) thread.
  virtual void UpdateVisualisation(ProcessingStepType type, long frame) const = 0;
  // True once the user has asked to stop; computations end early then.
  virtual bool HasBeenStopped() const = 0;
};
