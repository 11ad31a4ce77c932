#pragma once

#include <vector>

#include "core/SharedPtr.h"
#include "feature/CorrElement.h"
#include "feature/FeatureCorrespondence.h"
#include "feature/FeatureCorrespondenceIterator.h"
#include "model/PerspectiveCamera.h"
#include "optim/ModelRT.h"

// The measurements of ModelRT: correspondence elements in millimetres from each frame's principal
// point, undistorted (as for ModelPTRZData), and the focal length handed to every input. Every fit
// starts from five zeros: no turn, the offset along the optical axis.
class ModelRTData {
 public:
  ModelRTData();

  // Replaces the elements by the mapped correspondences in list order (rejects left out) and
  // takes first's focal length.
  void SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& list,
                          const PerspectiveCamera& first, const PerspectiveCamera& second);
  // The same for what the iterator yields from its current position to its end.
  void SetCorrespondences(FeatureCorrespondenceIterator it, const PerspectiveCamera& first,
                          const PerspectiveCamera& second);

  const std::vector<double>& GetInitialParameters() const { return m_init_params; }
  unsigned GetNumberOfParameters() const { return 5; }
  unsigned GetNumberOfMeasurePoints() const { return static_cast<unsigned>(m_measurements.size()); }
  void GetModelInput(unsigned i, ModelRTInput* input) const;
  // values[0], values[1] = the second point of element i.
  void GetMeasuredValues(unsigned i, double* values) const;

  const std::vector<CorrElement>& GetMeasurements() const { return m_measurements; }
  double GetFocalLength() const { return m_focal; }

 private:
  std::vector<double> m_init_params;  // pan, tilt, roll, a, b
  PerspectiveCamera m_camera;         // not read by the model
  std::vector<CorrElement> m_measurements;
  double m_focal;  // mm
};
