#pragma once

#include <vector>

#include "core/SharedPtr.h"
#include "feature/CorrElement.h"
#include "model/PerspectiveCamera.h"
#include "robust/ParameterSet.h"

// The model-specific half of random-sample consensus: the size of a minimal sample, the chi-square
// quantile of the inlier threshold, the hypotheses a sample determines, and the mapping of a
// correspondence into the coordinates those hypotheses expect. Keeps the two cameras of the frame
// pair under test. One thread at a time.
class SampleCalculator {
 public:
  SampleCalculator();
  virtual ~SampleCalculator();

  // Number of elements of a minimal sample.
  virtual int NCorr() const = 0;
  // Chi-square quantile that scales the inlier threshold.
  virtual double InverseCumulativeChiSquare() const = 0;
  // Empties the hypothesis list, then lists the hypotheses of a sample of exactly NCorr()
  // elements; another size logs a warning and lists nothing.
  virtual void CalcParameter(const std::vector<const CorrElement*>& sample) = 0;
  // Fills e from c in this calculator's coordinates; true when e may be used.
  virtual bool CorrElFromCorrespondence(const SharedPtr<FeatureCorrespondence>& c,
                                        CorrElement* e) const = 0;
  // Writes the current hypotheses to the standard output stream.
  virtual void Print() const = 0;
  virtual void OnNewInitCamera() {}
  virtual void OnNewCurrentCamera() {}

  // The hypotheses of the last CalcParameter, owned by the calculator: valid until the next call.
  const std::vector<ParameterSet*>& GetParameterSets() const { return m_parameter_sets; }

  // Copy the camera whole (lens values included), then notify.
  void SetInitCamera(const PerspectiveCamera& camera);
  void SetCurrentCamera(const PerspectiveCamera& camera);
  const PerspectiveCamera& GetInitCamera() const { return m_init_camera; }
  const PerspectiveCamera& GetCurrentCamera() const { return m_current_camera; }

 protected:
  std::vector<ParameterSet*> m_parameter_sets;  // pointees are members of the concrete class
  PerspectiveCamera m_init_camera;
  PerspectiveCamera m_current_camera;
};
