#include "optim/ModelPTRZData.h"

#include "core/Logging.h"
#include "feature/CorrElFromCorrespondenceIcsCp.h"

ModelPTRZData::ModelPTRZData() : m_init_params{0.0, 0.0, 0.0, 1.0}, m_focal(0.0) {}

void ModelPTRZData::SetCurrentCamera(const PerspectiveCamera& camera) {
  m_focal = camera.FocalLength();
}

void ModelPTRZData::SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& list,
                                       const PerspectiveCamera& first,
                                       const PerspectiveCamera& second) {
  m_focal = first.FocalLength();
  MapCorrespondences(list, first, second, &m_measurements);
  logging::Message(logging::Debug, "ModelPTRZData::SetCorrespondences: no. of correspondences: %d",
                   static_cast<int>(m_measurements.size()));
}

void ModelPTRZData::SetCorrespondences(FeatureCorrespondenceIterator it,
                                       const PerspectiveCamera& first,
                                       const PerspectiveCamera& second) {
  SetCorrespondences(Collect(it), first, second);
}

void ModelPTRZData::GetModelInput(unsigned i, ModelPTRZInput* input) const {
  const CorrElement& e = m_measurements[i];
  input->m_point.Set(e.x1, e.y1);
  input->m_focal = m_focal;
}

void ModelPTRZData::GetMeasuredValues(unsigned i, double* values) const {
  values[0] = m_measurements[i].x2;
  values[1] = m_measurements[i].y2;
}

void ModelPTRZData::MapCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& list,
                                       const PerspectiveCamera& first,
                                       const PerspectiveCamera& second,
                                       std::vector<CorrElement>* elements) {
  const CorrElFromCorrespondenceIcsCp mapper(first, second);
  elements->clear();
  CorrElement e;
  for (const SharedPtr<FeatureCorrespondence>& c : list)
    if (mapper.MapCorrespondence(c, &e)) elements->push_back(e);
}

std::vector<SharedPtr<FeatureCorrespondence>> ModelPTRZData::Collect(
    FeatureCorrespondenceIterator& it) {
  std::vector<SharedPtr<FeatureCorrespondence>> list;
  for (SharedPtr<FeatureCorrespondence> c = it.Next(); !c.IsNull(); c = it.Next())
    list.push_back(c);
  return list;
}
