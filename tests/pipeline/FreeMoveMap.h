#pragma once

#include <vector>

#include "calib/CameraEstimatorPTRZ.h"
#include "core/SharedPtr.h"
#include "model/FeatureImage.h"
#include "pipeline/FeatureMapMove.h"
#include "robust/RandSampling.h"
#include "robust/SampleCalculatorFMatrix.h"

// Only source headers here: the benchmarks include this file without the tests' include path.

// The map with its frame list and state open to the test.
class TestFeatureMapMove : public FeatureMapMove {
 public:
  std::vector<SharedPtr<FeatureImage>>& Frames() { return m_fimage_list; }
  using FeatureMapMove::m_adaptiv_skip_frames_counter;
  using FeatureMapMove::m_adaptiv_start;
  using FeatureMapMove::m_ba_interleave;
  using FeatureMapMove::m_ba_sparse;
  using FeatureMapMove::m_current_ba;
  using FeatureMapMove::m_first_keyframe;
  using FeatureMapMove::m_fpoint3d_list;
  using FeatureMapMove::m_increm_bun_state;
  using FeatureMapMove::m_incremental_list;
};

// A free-move map set up as the pool does: a seven-point consensus whose threshold stands for a
// standard deviation of sigma pixels, and the pan-tilt-roll-zoom estimator.
inline void equip(FeatureMap& map, double sigma) {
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
