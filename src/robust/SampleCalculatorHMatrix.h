#pragma once

#include "robust/ParameterSetHMatrix.h"
#include "robust/SampleCalculator.h"

// Four-point homographies for a purely rotating camera: exactly one hypothesis per sample (H(2,2)
// fixed to 1; the identity when the system is singular). Elements are millimetres from the
// principal point, undistorted, both points mapped with the initial camera.
class SampleCalculatorHMatrix : public SampleCalculator {
 public:
  SampleCalculatorHMatrix();
  ~SampleCalculatorHMatrix() override;

  int NCorr() const override { return 4; }
  double InverseCumulativeChiSquare() const override { return 9.21; }
  void CalcParameter(const std::vector<const CorrElement*>& sample) override;
  bool CorrElFromCorrespondence(const SharedPtr<FeatureCorrespondence>& c,
                                CorrElement* e) const override;
  void Print() const override;
  // The hypothesis's scales follow the initial camera; the current camera changes nothing here.
  void OnNewInitCamera() override;

  const ParameterSetHMatrix& GetHypothesis() const { return m_hypothesis; }

 private:
  ParameterSetHMatrix m_hypothesis;
};
