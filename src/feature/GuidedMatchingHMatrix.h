#pragma once

#include <vector>

#include "feature/CorrElement.h"
#include "feature/GuidedMatching.h"

// Guided matching for a purely rotating camera: the hypothesis is a homography fitted by linear
// least squares, and a candidate pair is judged by its transfer distance in both images.
class GuidedMatchingHMatrix : public GuidedMatching {
 public:
  GuidedMatchingHMatrix() = default;

  // Maps the correspondences from the iterator's current position on (no rewind).
  void SetCorrespondences(FeatureCorrespondenceIterator it) override;
  void SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& list) override;
  bool ReEstimate() override { return ReEstimateHMatrix(); }
  bool IntoSearchRegion(const SharedPtr<FeaturePoint2D>& first,
                        const SharedPtr<FeaturePoint2D>& second, double radius) const override;

  // Fits a new hypothesis (H(2,2) = 1) to the elements. False, with the previous hypothesis kept,
  // for fewer than 4 elements or singular normal equations (e.g. collinear points).
  bool ReEstimateHMatrix();

  // In millimetres from the principal point, undistorted, with the current camera.
  const std::vector<CorrElement>& GetCorrespondenceElements() const { return m_vecCorr; }

 private:
  std::vector<CorrElement> m_vecCorr;
};
