/*
 * Prepares the point pairs of a pan-tilt-roll-zoom fit and hands them to ModelPTRZ. Both
 * SetCorrespondences overloads take the focal length from the first camera, map the links into
 * elements and end in Finish, which splits the elements into coordinate columns. NormalEquations
 * reads the columns, while GetModelInput and GetMeasuredValues read the elements, so the two must
 * stay in step.
 */
#include "optim/ModelPTRZData.h"

#include "core/Logging.h"
#include "feature/CorrElFromCorrespondenceIcsCp.h"

// No turn and zoom 1 map each point to itself for a non-zero focal length, which the setters below
// supply.
ModelPTRZData::ModelPTRZData() : m_init_params{0.0, 0.0, 0.0, 1.0}, m_focal(0.0) {}

// Changes the focal length alone; points already mapped stay as they are, and a later
// SetCorrespondences overwrites the value.
void ModelPTRZData::SetCurrentCamera(const PerspectiveCamera& camera) {
  m_focal = camera.FocalLength();
}

void ModelPTRZData::SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& list,
                                       const PerspectiveCamera& first,
                                       const PerspectiveCamera& second) {
  m_focal = first.FocalLength();
  MapCorrespondences(list, first, second, &m_measurements);
  Finish();
}

void ModelPTRZData::SetCorrespondences(FeatureCorrespondenceIterator it,
                                       const PerspectiveCamera& first,
                                       const PerspectiveCamera& second) {
  // Straight from the iterator: a collected list would only be copied and dropped again.
  m_focal = first.FocalLength();
  const CorrElFromCorrespondenceIcsCp mapper(first, second);
  // Append only adds, so the elements of an earlier call have to go first.
  m_measurements.clear();
  while (const SharedPtr<FeatureCorrespondence>* link = it.NextLink())
    Append(mapper, *link, &m_measurements);
  Finish();
}

// Must follow every change of m_measurements, or NormalEquations would go on using the former
// points.
void ModelPTRZData::Finish() {
  CorrElement::SplitColumns(m_measurements, &m_x1, &m_y1, &m_x2, &m_y2);
  logging::Message(logging::Debug, "ModelPTRZData::SetCorrespondences: no. of correspondences: %d",
                   static_cast<int>(m_measurements.size()));
}

void ModelPTRZData::Append(const CorrElFromCorrespondenceIcsCp& mapper,
                           const SharedPtr<FeatureCorrespondence>& c,
                           std::vector<CorrElement>* elements) {
  // Mapped in place, so the element's correspondence is not copied once more.
  elements->emplace_back();
  // A refused correspondence takes its new element away again, so five links with one refused give
  // four elements, and an element's index need not be its link's position.
  if (!mapper.MapCorrespondence(c, &elements->back())) elements->pop_back();
}

// residual needs room for two doubles per element and params at least four entries. Without
// elements, alpha and beta come back as zeros.
void ModelPTRZData::NormalEquations(const std::vector<double>& params, double* residual,
                                    vm::Matrix& alpha, vm::Vector& beta) const {
  ModelPTRZ::NormalEquations(m_x1.data(), m_y1.data(), m_x2.data(), m_y2.data(), m_x1.size(),
                             m_focal, params.data(), residual, alpha, beta);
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

// Works on the given vector alone; when that is m_measurements, Finish has to follow.
void ModelPTRZData::MapCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& list,
                                       const PerspectiveCamera& first,
                                       const PerspectiveCamera& second,
                                       std::vector<CorrElement>* elements) {
  const CorrElFromCorrespondenceIcsCp mapper(first, second);
  elements->clear();
  for (const SharedPtr<FeatureCorrespondence>& c : list) Append(mapper, c, elements);
}

std::vector<SharedPtr<FeatureCorrespondence>> ModelPTRZData::Collect(
    FeatureCorrespondenceIterator& it) {
  std::vector<SharedPtr<FeatureCorrespondence>> list;
  // Advances the caller's own iterator, and the first null link ends the list.
  for (SharedPtr<FeatureCorrespondence> c = it.Next(); !c.IsNull(); c = it.Next())
    list.push_back(c);
  return list;
}
