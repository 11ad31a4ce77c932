#pragma once

#include <cstddef>
#include <vector>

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

  // The coordinates of elements as four columns (resized to the number of elements), for code
  // that works on whole runs of elements.
  static void SplitColumns(const std::vector<CorrElement>& elements, std::vector<double>* x1,
                           std::vector<double>* y1, std::vector<double>* x2,
                           std::vector<double>* y2) {
    const std::size_t n = elements.size();
    x1->resize(n);
    y1->resize(n);
    x2->resize(n);
    y2->resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      (*x1)[i] = elements[i].x1;
      (*y1)[i] = elements[i].y1;
      (*x2)[i] = elements[i].x2;
      (*y2)[i] = elements[i].y2;
    }
  }

  double x1 = 0.0;
  double y1 = 0.0;
  double x2 = 0.0;
  double y2 = 0.0;
  SharedPtr<FeatureCorrespondence> corr;
};
