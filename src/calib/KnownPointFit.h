#pragma once

#include <vector>

#include "calib/FP2DElement.h"
#include "feature/CorrElFromCorrespondenceSimple.h"
#include "model/ListFeaturePoint2D.h"
#include "optim/LMStoppingParameters.h"

// Steps shared by the camera estimators that fit against known 3-D points.
class KnownPointFit {
 public:
  // The points of list that have an estimated 3-D point (3-D flags 2 and 256 clear), in order.
  static ListFeaturePoint2D SelectEstimated(const ListFeaturePoint2D& points);
  // Appends one element per point with an estimated 3-D point, its position mapped by mapper.
  static void AppendEstimated(const ListFeaturePoint2D& points,
                              const CorrElFromCorrespondenceSimple& mapper,
                              std::vector<FP2DElement>* elements);
  // The single-camera resections' stopping settings: at most 100 iterations, 8 bad ones.
  static LMStoppingParameters ResectionStopping() { return LMStoppingParameters(0.001, 2, 8, 100); }

  // The parameters an optimiser ended with.
  template <class Optimizer>
  static std::vector<double> Result(const Optimizer& optimizer) {
    std::vector<double> result;
    double chisq;
    unsigned n;
    optimizer.GetResult(&result, &chisq, &n);
    return result;
  }
};
