/*
 * Stores mapped correspondences and the first camera's focal length, and serves them to the
 * rotation-translation fit one element at a time.
 */
#include "optim/ModelRTData.h"

#include "optim/ModelPTRZData.h"

// Five zeros mean no turn and, through GetTransFromAB, a zero offset; the focal length of 10 holds
// until correspondences are set.
ModelRTData::ModelRTData() : m_init_params(5, 0.0), m_focal(10.0) {}

void ModelRTData::SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& list,
                                     const PerspectiveCamera& first,
                                     const PerspectiveCamera& second) {
  m_focal = first.FocalLength();
  ModelPTRZData::MapCorrespondences(list, first, second, &m_measurements);
}

// Gathers the list first and passes it on, so both overloads map alike.
void ModelRTData::SetCorrespondences(FeatureCorrespondenceIterator it,
                                     const PerspectiveCamera& first,
                                     const PerspectiveCamera& second) {
  SetCorrespondences(ModelPTRZData::Collect(it), first, second);
}

void ModelRTData::GetModelInput(unsigned i, ModelRTInput* input) const {
  const CorrElement& e = m_measurements[i];
  input->m_point0.Set(e.x1, e.y1);
  input->m_point1.Set(e.x2, e.y2);
  input->m_correspondence = e.corr;
  input->m_focal = m_focal;
  input->m_spare.Set(0.0, 0.0, 0.0);
}

// The second point is also part of the model input, because the model triangulates with it.
void ModelRTData::GetMeasuredValues(unsigned i, double* values) const {
  values[0] = m_measurements[i].x2;
  values[1] = m_measurements[i].y2;
}
