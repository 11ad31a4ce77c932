#pragma once

#include <vector>

#include "core/SharedPtr.h"
#include "feature/FeatureCorrespondence.h"
#include "feature/FeatureCorrespondenceIterator.h"
#include "model/FeaturePoint2D.h"
#include "model/PerspectiveCamera.h"
#include "robust/ParameterSet.h"

// Re-estimates a two-view relation from the correspondences of the current frame pair and then
// decides whether a candidate pair of 2-D points is consistent with it. The base takes no
// correspondences and estimates nothing: each operation only warns. Calling order: one
// SetCorrespondences, ReEstimate, then any number of IntoSearchRegion with that hypothesis.
class GuidedMatching {
 public:
  // Empty hypothesis, three default cameras.
  GuidedMatching();
  GuidedMatching(const GuidedMatching&) = delete;
  GuidedMatching& operator=(const GuidedMatching&) = delete;
  virtual ~GuidedMatching();

  virtual void SetCorrespondences(FeatureCorrespondenceIterator it);
  virtual void SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& list);
  // Replaces the hypothesis; false when no relation could be estimated.
  virtual bool ReEstimate();
  // Whether second lies within radius of where the hypothesis puts first.
  virtual bool IntoSearchRegion(const SharedPtr<FeaturePoint2D>& first,
                                const SharedPtr<FeaturePoint2D>& second, double radius) const;
  virtual void OnNewInitCamera() {}
  virtual void OnNewCurrentCamera() {}
  virtual void OnNewPresetCamera() {}

  // Full copies (distortion included), each followed by its hook. Mappings use the current camera.
  void SetInitCamera(const PerspectiveCamera& camera);
  void SetCurrentCamera(const PerspectiveCamera& camera);
  void SetPresetCamera(const PerspectiveCamera& camera);
  const SharedPtr<ParameterSet>& GetHypothesis() const { return m_hypothesis; }

 protected:
  SharedPtr<ParameterSet> m_hypothesis;
  PerspectiveCamera m_init_camera;
  PerspectiveCamera m_current_camera;
  PerspectiveCamera m_preset_camera;
};
