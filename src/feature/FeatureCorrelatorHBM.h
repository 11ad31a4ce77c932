#pragma once

#include "feature/FeatureCorrelatorOpticalFlow.h"

// Frame-to-frame tracking by hierarchical block matching. Corner selection, the detection of new
// features and every setting are the optical-flow correlator's.
class FeatureCorrelatorHBM : public FeatureCorrelatorOpticalFlow {
 public:
  FeatureCorrelatorHBM();
  ~FeatureCorrelatorHBM() override;
};
