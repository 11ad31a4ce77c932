/*
 * Gathers the measurements of several frames and lays out the start vector for fitting their
 * cameras jointly as one turning head. SetFImageList comes first, since SetInitialParameters
 * relies on the pivot and focal-length flag it stores; both need the same frames in the same
 * order, or camera indices and parameter blocks would no longer match. The measurements and model
 * inputs hold pointers to the frames' cameras and to members of this object, so both must outlive
 * the fit.
 */
#include "calib/ModelRAxesKKnownFPoint3DData.h"

#include "calib/PanTiltRollRotation.h"
#include "calib/PoseProjection.h"
#include "core/Logging.h"
#include "feature/CorrElFromCorrespondenceSimple.h"
#include "feature/FeatureCorrespondence.h"

namespace {

// Linked to a neighbour frame by a correspondence the rotation or free-move model supports.
bool has_supported_link(const FeaturePoint2D& p) {
  constexpr unsigned kSupport = 0x20 | 0x40;
  // A link on one side is enough, so a point whose track begins or ends in this frame can still
  // qualify.
  const auto& previous = p.GetPreviousCorrespondence();
  if (!previous.IsNull() && previous->GetSupport(kSupport)) return true;
  const auto& next = p.GetNextCorrespondence();
  return !next.IsNull() && next->GetSupport(kSupport);
}

}  // namespace

void ModelRAxesKKnownFPoint3DData::SetFImageList(const std::vector<SharedPtr<FeatureImage>>& frames,
                                                 bool estimate_focal_length,
                                                 const vm::Vector3* pivot) {
  m_measurements.clear();
  m_estimate_focal_length = estimate_focal_length;
  m_number_of_cameras = static_cast<unsigned>(frames.size());
  // A null pivot keeps the one already stored.
  if (pivot != nullptr) m_pivot = *pivot;
  // The frame's position in the list becomes its camera index. A frame that contributes no
  // measurement still takes up an index and a parameter block.
  for (unsigned i = 0; i < frames.size(); ++i) {
    const PerspectiveCamera& camera = frames[i]->GetCamera();
    CorrElFromCorrespondenceSimple mapper(camera);
    for (const auto& p : frames[i]->GetFPointList()) {
      if (!has_supported_link(*p)) continue;
      const SharedPtr<FeaturePoint3D>& X = p->GetFeaturePoint3D();
      if (X.IsNull() || X->GetBitMaskValue(2)) continue;
      CorrElement e;
      mapper.MapFeaturePoint2D(p, &e);
      // Stores the address of the frame's camera, not a copy; the model reads the focal length
      // from it when that is not estimated.
      m_measurements.push_back({&camera, i, {e.x1, e.y1, X}});
    }
  }
}

void ModelRAxesKKnownFPoint3DData::SetInitialParameters(
    const std::vector<SharedPtr<FeatureImage>>& frames) {
  const unsigned per_camera =
      ModelRAxesKKnownFPoint3D::ParametersPerCamera(m_estimate_focal_length);
  // Four frames with estimated focal length give 3 + 4 * 4 = 19 entries.
  m_init_params.assign(3 + per_camera * frames.size(), 0.0);
  unsigned next = 3;
  for (unsigned i = 0; i < frames.size(); ++i) {
    const PerspectiveCamera& camera = frames[i]->GetCamera();
    double values[PoseProjection::eNumberOfValues];
    PoseProjection::GetFromCamera(camera, values);
    if (i == 0) {
      // The offset that puts the first camera where it is.
      vm::Vector3 d;
      // Solves centre = pivot + R^T T for T, which gives T = R (C - pivot). For a camera whose
      // rotation is the identity, with C = (1, 2, 3) and pivot (1, 0, 3), T is (0, 2, 0). The
      // later cameras share this T, so their own centres do not enter the start vector.
      d.Sub(camera.C(), m_pivot);
      const vm::Vector3 T =
          PanTiltRollRotation(values[PoseProjection::ePan], values[PoseProjection::eTilt],
                              values[PoseProjection::eRoll])
              .Apply(d);
      for (unsigned j = 0; j < 3; ++j) m_init_params[j] = T[j];
    }
    // Angles first, then the focal length: the order in which the model reads a camera's block.
    for (unsigned k = PoseProjection::ePan; k <= PoseProjection::eRoll; ++k)
      m_init_params[next++] = values[k];
    if (m_estimate_focal_length) m_init_params[next++] = values[PoseProjection::eFocal];
  }
  // Exact zeros are nudged off zero.
  for (double& v : m_init_params)
    if (v == 0.0) v += 1e-16;
}

unsigned ModelRAxesKKnownFPoint3DData::GetNumberOfParameters() const {
  const unsigned n = static_cast<unsigned>(m_init_params.size());
  // The smallest complete vector has 3 + 3 = 6 entries, one camera with a fixed focal length. The
  // count is returned even after the warning.
  if (n < 6)
    logging::Message(logging::Warning,
                     "ModelRAxesKKnownFPoint3DData::GetNumberOfParameters: bad no. of parameters "
                     "%d, missing call of SetInitialParameters()",
                     static_cast<int>(n));
  return n;
}

void ModelRAxesKKnownFPoint3DData::GetModelInput(unsigned i,
                                                 ModelRAxesKKnownFPoint3DInput* input) const {
  const CameraFPoint2DElement& m = m_measurements[i];
  const SharedPtr<FeaturePoint3D>& X = m.m_element.fpoint3d;
  if (X.IsNull()) {
    logging::Message(logging::Warning,
                     "ModelRAxesKKnownFPoint3DData::GetModelInput: no 3D point set");
  } else {
    // The model subtracts the pivot from the stored coordinates component by component, which
    // presumes Cartesian ones. Another type is only logged, and the point is passed on all the
    // same.
    if (X->GetCoordSystemType() != FeaturePoint3D::eCartesian)
      logging::Message(logging::Warning,
                       "ModelRAxesKKnownFPoint3DData::GetModelInput: coordinate sytem not "
                       "cartesian");
    input->m_fpoint3d = X.GetPtr();
  }
  input->m_camera = m.m_camera;
  input->m_camera_index = m.m_camera_index;
  // These point to members, so an input follows later changes of the settings.
  input->m_number_of_cameras = &m_number_of_cameras;
  input->m_estimate_focal_length = &m_estimate_focal_length;
  input->m_pivot = &m_pivot;
}
