#pragma once

#include <vector>

#include "core/SharedPtr.h"
#include "feature/CorrElement.h"

class FMatrix;
class PerspectiveCamera;

// Linear eight-point fundamental matrix from every element it holds, rank 2 enforced by a singular
// value decomposition. No outlier rejection: callers pass correspondences already accepted by a
// consensus or by guided matching. One estimate per instance, on the caller's thread.
class EstimatorFMatrix {
 public:
  EstimatorFMatrix() = default;

  // Replaces the elements by the correspondences mapped in millimetres from each frame's principal
  // point, undistorted (first points with camera1, second points with camera2).
  void SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& correspondences,
                          const PerspectiveCamera& camera1, const PerspectiveCamera& camera2);
  // Replaces the elements by a copy of elements, in order.
  void SetCorrespondenceElementList(const std::vector<CorrElement>& elements) {
    m_vecCorr = elements;
  }
  const std::vector<CorrElement>& GetCorrespondenceElementList() const { return m_vecCorr; }

  // Writes the rank-2 estimate (p2^T F p1 = 0 in the elements' coordinates, unit Frobenius norm
  // before the rank is cut) into f's matrix and returns true. False with f untouched for fewer
  // than 8 elements or when the null-space solver fails (degenerate or non-finite input).
  bool NormalizedEightPointAlgorithm(FMatrix& f) const;

 private:
  std::vector<CorrElement> m_vecCorr;
};
