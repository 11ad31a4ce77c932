#pragma once

#include <vector>

#include "calib/CameraEstimatorPTRZ.h"
#include "core/SharedPtr.h"
#include "model/FeatureImage.h"
#include "pipeline/FeatureMapMove.h"
#include "robust/RandSampling.h"
#include "robust/SampleCalculatorFMatrix.h"

// Only source headers here: the benchmarks include this file without the tests' include path.

// The map with its frame list open to the test, for the resectioning entry points.
class TestFeatureMapMove : public FeatureMapMove {
 public:
  std::vector<SharedPtr<FeatureImage>>& Frames() { return m_fimage_list; }
};

// A free-move map set up as the pool does: a seven-point consensus whose threshold stands for a
// standard deviation of sigma pixels, and the pan-tilt-roll-zoom estimator.
inline void equip(FeatureMapMove& map, double sigma) {
  SharedPtr<RandSampling> sampler;
  sampler.AllocNew();
  SharedPtr<SampleCalculatorFMatrix> calculator;
  calculator.AllocNew();
  sampler->SetCalculatorObject(SharedPtr<SampleCalculator>(calculator));
  sampler->GetParameter().threshold_criterion = RandSampling::Parameter::THRESH_SIGMA;
  sampler->GetParameter().sigma = sigma;
  map.SetOutlierDetector(SharedPtr<OutlierDetector>(sampler));
  SharedPtr<CameraEstimatorPTRZ<OptimizerLM_PTRZ>> ptrz;
  ptrz.AllocNew();
  map.SetEstimator(SharedPtr<CameraEstimator>(ptrz));
}
