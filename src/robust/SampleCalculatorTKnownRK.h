#pragma once

#include "core/BitMask.h"
#include "robust/ParameterSetTKnownRK.h"
#include "robust/SampleCalculator.h"

// Two-point hypotheses of the translation direction when rotation and intrinsics are known: the
// displacement lines of the two points meet in the focus of expansion, offered with both signs of
// its depth, plus an axis-aligned or zero translation for small motions. Elements are millimetres
// from the principal point, undistorted, both points mapped with the initial camera.
class SampleCalculatorTKnownRK : public SampleCalculator, public BitMask {
 public:
  SampleCalculatorTKnownRK();
  ~SampleCalculatorTKnownRK() override;

  int NCorr() const override { return 2; }
  double InverseCumulativeChiSquare() const override { return 9.21; }
  // Up to three hypotheses; none for a sample of another size than two (a warning), and neither
  // the first nor the second when the displacement lines are parallel.
  void CalcParameter(const std::vector<const CorrElement*>& sample) override;
  bool CorrElFromCorrespondence(const SharedPtr<FeatureCorrespondence>& c,
                                CorrElement* e) const override;
  void Print() const override;
  void OnNewInitCamera() override { m_first.SetRefCamera(m_init_camera); }
  void OnNewCurrentCamera() override { m_first.SetRefCamera(m_current_camera); }

  const ParameterSetTKnownRK& GetFirst() const { return m_first; }
  const ParameterSetTKnownRK& GetSecond() const { return m_second; }
  const ParameterSetTKnownRK& GetThird() const { return m_third; }

  // Differences (mm) below this count as no motion along that axis.
  static constexpr double kSmallMotion = 0.5;

 private:
  ParameterSetTKnownRK m_first;
  ParameterSetTKnownRK m_second;
  ParameterSetTKnownRK m_third;
};
