#pragma once

#include <vector>

#include "core/SharedPtr.h"
#include "pipeline/FeatureMap.h"

class FeatureImage;

// The free-move reconstruction: cameras that translate and rotate, with Cartesian 3-D points.
class FeatureMapMove : public FeatureMap {
 public:
  // Mean squared reprojection error per image coordinate of the 2-D points of frames that observe
  // valid Cartesian 3-D points (distortion included), in pixels squared or, when in_pixels is
  // false, millimetres squared; 0 without such observations, 1e20 for an empty list. Writes each
  // frame's observation counts and mean into its statistics record (frames without Cartesian
  // observations keep theirs). Synthetic outliers are counted (verbose) and still contribute.
  static double GetMSE(const std::vector<SharedPtr<FeatureImage>>& frames, bool in_pixels,
                       bool verbose);
  // The square root of GetMSE.
  static double GetRMSE(const std::vector<SharedPtr<FeatureImage>>& frames, bool in_pixels,
                        bool verbose);
};
