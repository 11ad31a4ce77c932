#pragma once

#include "core/BitMask.h"
#include "robust/ParameterSetProjMatrix.h"
#include "robust/SampleCalculator.h"

// Projection matrices of one frame's camera from six correspondences whose second points carry
// 3-D points: linear resection, then one damped Gauss-Newton step kept only when it lowers the
// reprojection error. Elements are centred pixels, undistorted, both points mapped with the current
// camera. The one hypothesis is a member: valid until the next CalcParameter.
class SampleCalculatorProjMatrix : public SampleCalculator, public BitMask {
 public:
  SampleCalculatorProjMatrix();
  ~SampleCalculatorProjMatrix() override;

  int NCorr() const override { return 6; }
  double InverseCumulativeChiSquare() const override { return 9.21; }
  // Lists nothing for a sample of another size, one whose second points lack a 3-D point, or one
  // whose linear system has no usable null vector.
  void CalcParameter(const std::vector<const CorrElement*>& sample) override;
  bool CorrElFromCorrespondence(const SharedPtr<FeatureCorrespondence>& c,
                                CorrElement* e) const override;
  void Print() const override;
  void OnNewInitCamera() override;
  void OnNewCurrentCamera() override;

  const ParameterSetProjMatrix& GetParameterSet() const { return m_parameter_set; }

 private:
  ParameterSetProjMatrix m_parameter_set;
};
