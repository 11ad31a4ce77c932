#pragma once

#include <vector>

#include "feature/CorrElement.h"
#include "feature/GuidedMatching.h"

// Guided matching for a freely moving camera: the hypothesis is a fundamental matrix fitted by the
// eight-point algorithm, and a candidate pair is judged by its symmetric epipolar distance.
class GuidedMatchingFMatrix : public GuidedMatching {
 public:
  GuidedMatchingFMatrix() = default;

  using GuidedMatching::SetCorrespondences;  // the vector form only warns
  // Rewinds the iterator and maps every correspondence it yields.
  void SetCorrespondences(FeatureCorrespondenceIterator it) override;
  bool ReEstimate() override { return ReEstimateFMatrix(); }
  bool IntoSearchRegion(const SharedPtr<FeaturePoint2D>& first,
                        const SharedPtr<FeaturePoint2D>& second, double radius) const override;

  // Fits a new hypothesis to the elements. False, with the previous hypothesis kept, for fewer
  // than 8 elements or a degenerate configuration.
  bool ReEstimateFMatrix();

  // In millimetres from the principal point, undistorted, with the current camera.
  const std::vector<CorrElement>& GetCorrespondenceElements() const { return m_vecCorr; }

 private:
  std::vector<CorrElement> m_vecCorr;
};
