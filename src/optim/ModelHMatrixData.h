#pragma once

#include <vector>

#include "core/Matrix.h"
#include "core/SharedPtr.h"
#include "feature/CorrElement.h"
#include "feature/FeatureCorrespondence.h"
#include "model/PerspectiveCamera.h"
#include "optim/ModelHMatrix.h"

// The measurements of ModelHMatrix: raw point pairs in millimetres from each camera's principal
// point (not undistorted: the model does that with the coefficients it fits), the two cameras, the
// start values and the copy of the settings that decides the parameter layout. Call
// SetCorrespondences, then SetInitialParameters, then optimise. The model's settings must be the
// same record.
class ModelHMatrixData {
 public:
  // Start H = identity without distortion terms, no cameras, default settings.
  ModelHMatrixData();

  // Takes the settings and replaces the elements: one per correspondence, in list order.
  void SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& list,
                          const PerspectiveCamera& first, const PerspectiveCamera& second,
                          const ModelHMatrix::Parameter& parameter);
  // Keeps pointers to both cameras (they must outlive the fit) and starts from H / h33 and the
  // cameras' coefficients (the mean of both for a shared one). An H with h33 = 0 is logged and
  // leaves the start values as they were.
  void SetInitialParameters(const vm::Matrix& H, const PerspectiveCamera& first,
                            const PerspectiveCamera& second);

  const std::vector<double>& GetInitialParameters() const { return m_init_params; }
  unsigned GetNumberOfParameters() const;
  unsigned GetNumberOfMeasurePoints() const { return static_cast<unsigned>(m_measurements.size()); }
  void GetModelInput(unsigned i, ModelHMatrixInput* input) const;
  // All four 0: the model's outputs are the errors themselves.
  void GetMeasuredValues(unsigned i, double* values) const;

  const std::vector<CorrElement>& GetMeasurements() const { return m_measurements; }
  const ModelHMatrix::Parameter& GetParameter() const { return m_parameter; }

 private:
  std::vector<double> m_init_params;
  const PerspectiveCamera* m_camera0;  // not owned
  const PerspectiveCamera* m_camera1;
  std::vector<CorrElement> m_measurements;
  ModelHMatrix::Parameter m_parameter;
};
