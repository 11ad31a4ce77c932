#pragma once

#include <vector>

#include "calib/CameraEstimator.h"
#include "optim/OptimizerLM_PTRZF.h"

// Estimates the focal length of the first frame together with the turn and zoom to the second
// frame, for a camera that only turns: a scan of the field of view (horizontal angles of 5 to 100
// degrees, 400 steps) with the four-parameter fit (ModelPTRZ, focal length fixed per step), then a
// five-parameter fit (ModelPTRZF) from the best step. Afterwards the current camera carries the
// estimated focal length and the result camera the turned orientation with focal length times
// zoom. Keeps the correspondences and pointers to the two frames' cameras between calls (not
// owned: they must outlive Run).
template <class Optimizer>
class CameraEstimatorPTRZF : public CameraEstimator {
 public:
  // Takes what the iterator yields from its start, in order; then as the vector form.
  void SetCorrespondences(FeatureCorrespondenceIterator it, const PerspectiveCamera* camera0,
                          const PerspectiveCamera* camera1) override;
  // Keeps a copy of list and maps it with the frames' cameras: a non-null camera replaces the
  // stored one, null keeps it. While a camera is still unknown the call only logs a warning.
  void SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& list,
                          const PerspectiveCamera* camera0,
                          const PerspectiveCamera* camera1) override;
  bool Run(PerspectiveCamera* result) override { return RunFullSearchFwithPTRZ(result); }

  // The focal search and final fit. False, after a warning and with the cameras unchanged, for a
  // null result, an unknown frame camera, a negative image width in mm, a scan in which no step
  // converged or a final fit that reaches its iteration limit. Texts the final fit throws pass
  // through; a step that throws is skipped.
  bool RunFullSearchFwithPTRZ(PerspectiveCamera* result);

  Optimizer& GetOptimizer() { return m_optimizer; }
  const std::vector<SharedPtr<FeatureCorrespondence>>& GetCorrespondences() const {
    return m_correspondences;
  }

 private:
  // Stores the non-null cameras; false, after a warning, while either is unknown.
  bool TakeCameras(const PerspectiveCamera* camera0, const PerspectiveCamera* camera1);

  Optimizer m_optimizer;
  std::vector<SharedPtr<FeatureCorrespondence>> m_correspondences;
  const PerspectiveCamera* m_camera0 = nullptr;  // not owned
  const PerspectiveCamera* m_camera1 = nullptr;
};

extern template class CameraEstimatorPTRZF<OptimizerLM_PTRZF>;
