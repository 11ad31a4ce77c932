#pragma once

#include "feature/FeatureCorrelatorSyn.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"

// The synthetic correlator for reconstruction tests: the per-frame steps hand outlier elimination
// and camera estimation only base features (flag 128), which the synthetic correlator never sets,
// so this one marks the active points of both frames after each pair.
class SyntheticBaseFeatureCorrelator : public FeatureCorrelatorSyn {
 public:
  unsigned int Compute() override {
    const unsigned int n = FeatureCorrelatorSyn::Compute();
    for (FeatureImage* frame : {GetFirstImage(), GetSecondImage()})
      if (frame)
        for (const auto& p : frame->GetFPointList())
          p->SetBitMaskValue(FeaturePoint2D::eBaseFeature, true);
    return n;
  }
};
