#pragma once

#include "core/SharedPtr.h"
#include "feature/FeatureCorrespondence.h"

// One correspondence in the coordinates an estimator works in: the first point (x1, y1) and the
// second point (x2, y2) in the unit its mapper chose, and the correspondence it was made from
// (empty for an element made from a single point), through which verdicts are written back.
class CorrElement {
 public:
  CorrElement() = default;
  CorrElement(double x1_, double y1_, double x2_, double y2_)
      : x1(x1_), y1(y1_), x2(x2_), y2(y2_) {}

  // Sets (on) or clears the bits of the source correspondence's support mask (bits 0 clears the
  // whole mask); nothing without a correspondence.
  void SetSupport(int bits, bool on) const {
    if (!corr.IsNull()) corr->SetSupport(static_cast<unsigned int>(bits), on);
  }

  double x1 = 0.0;
  double y1 = 0.0;
  double x2 = 0.0;
  double y2 = 0.0;
  SharedPtr<FeatureCorrespondence> corr;
};
