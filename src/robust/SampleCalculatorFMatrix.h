#pragma once

#include "core/BitMask.h"
#include "robust/ParameterSetFMatrix.h"
#include "robust/SampleCalculator.h"

// Seven-point fundamental matrices for a freely moving camera: one or three hypotheses per sample
// (up to two when the cubic degenerates). Elements are millimetres from the principal point,
// undistorted, both points mapped with the current camera.
class SampleCalculatorFMatrix : public SampleCalculator, public BitMask {
 public:
  SampleCalculatorFMatrix();
  ~SampleCalculatorFMatrix() override;

  int NCorr() const override { return 7; }
  double InverseCumulativeChiSquare() const override { return 6.63; }
  void CalcParameter(const std::vector<const CorrElement*>& sample) override;
  bool CorrElFromCorrespondence(const SharedPtr<FeatureCorrespondence>& c,
                                CorrElement* e) const override;
  // All three slots, stale ones included.
  void Print() const override;
  void OnNewInitCamera() override;
  void OnNewCurrentCamera() override;

  const ParameterSetFMatrix& GetSlot(int j) const { return m_slots[j]; }

 private:
  ParameterSetFMatrix m_slots[3];
};
