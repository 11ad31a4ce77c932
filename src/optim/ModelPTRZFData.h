#pragma once

#include <vector>

#include "core/SharedPtr.h"
#include "feature/CorrElement.h"
#include "feature/FeatureCorrespondence.h"
#include "model/PerspectiveCamera.h"
#include "optim/ModelPTRZF.h"

// The measurements of ModelPTRZF: elements as for ModelPTRZData, and start values that the caller
// sets (a focal search); (0, 0, 0, 1, 10 mm) until then.
class ModelPTRZFData {
 public:
  ModelPTRZFData();

  // Replaces the elements by the mapped correspondences in list order, rejects left out.
  void SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& list,
                          const PerspectiveCamera& first, const PerspectiveCamera& second);
  // Start values: radians, zoom factor, focal length in mm.
  void SetInitialParameters(double pan, double tilt, double roll, double zoom, double focal);

  const std::vector<double>& GetInitialParameters() const { return m_init_params; }
  unsigned GetNumberOfParameters() const { return 5; }
  unsigned GetNumberOfMeasurePoints() const { return static_cast<unsigned>(m_measurements.size()); }
  void GetModelInput(unsigned i, ModelPTRZFInput* input) const;
  // values[0], values[1] = the second point of element i.
  void GetMeasuredValues(unsigned i, double* values) const;

  const std::vector<CorrElement>& GetMeasurements() const { return m_measurements; }

 private:
  std::vector<double> m_init_params;  // pan, tilt, roll, zoom, focal length
  std::vector<CorrElement> m_measurements;
};
