#pragma once

#include "core/SharedPtr.h"
#include "model/FeaturePoint2D.h"

namespace uic {

// One pair of track pieces that may be one feature lost for a few frames: A, the earlier piece, and
// B, the later one, by their end points. Made, scored and kept alive by whoever fills the merger's
// candidate map; merging only sets the merged flag.
struct BrokenTrackCandidate {
  SharedPtr<FeaturePoint2D> m_firstA;
  SharedPtr<FeaturePoint2D> m_lastA;
  SharedPtr<FeaturePoint2D> m_firstB;
  SharedPtr<FeaturePoint2D> m_lastB;
  bool m_merged = false;  // set by a merge that gave both pieces one 3-D point
};

}  // namespace uic
