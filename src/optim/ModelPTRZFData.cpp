/*
 * Supplies the five-parameter fit with elements mapped by ModelPTRZData's static mapper, splitting
 * each into a model input (first point) and a measured value (second point).
 */
#include "optim/ModelPTRZFData.h"

#include "optim/ModelPTRZData.h"

ModelPTRZFData::ModelPTRZFData() : m_init_params{0.0, 0.0, 0.0, 1.0, 10.0} {}

void ModelPTRZFData::SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& list,
                                        const PerspectiveCamera& first,
                                        const PerspectiveCamera& second) {
  ModelPTRZData::MapCorrespondences(list, first, second, &m_measurements);
}

void ModelPTRZFData::SetInitialParameters(double pan, double tilt, double roll, double zoom,
                                          double focal) {
  m_init_params = {pan, tilt, roll, zoom, focal};
}

// No focal length is handed over, since the model reads it from params[4]; i is not range-checked.
void ModelPTRZFData::GetModelInput(unsigned i, ModelPTRZFInput* input) const {
  input->m_point.Set(m_measurements[i].x1, m_measurements[i].y1);
}

void ModelPTRZFData::GetMeasuredValues(unsigned i, double* values) const {
  values[0] = m_measurements[i].x2;
  values[1] = m_measurements[i].y2;
}
