/*
 * Turns one camera and its 2-D points into a fitting problem: start values, the vector of free
 * parameters and the measurements. The estimate mode steers all three, and GetModelInput passes
 * the same mode and start values on, so the model reads its parameters in the order they were laid
 * out here.
 */
#include "calib/ModelKnownFPoint3DData.h"

#include "calib/KnownPointFit.h"
#include "calib/PoseProjection.h"
#include "core/Logging.h"
#include "feature/CorrElFromCorrespondenceSimple.h"

namespace {
constexpr unsigned kPrincipalPoint = 0x4 | 0x8;
}

void ModelKnownFPoint3DData::SetFeaturePoint2DList(const ListFeaturePoint2D& points,
                                                   const PerspectiveCamera& camera,
                                                   const BitMask* mask) {
  m_measurements.clear();
  // The mode has to be in place first: both the start values and the origin of the measurements
  // depend on it.
  if (mask != nullptr) m_estimate_mode = *mask;
  SetInitialParameters(camera);

  CorrElFromCorrespondenceSimple mapper(camera);
  mapper.GetParameter() = CorrElFromCorrespondenceSimple::Parameter(
      CorrElFromCorrespondenceSimple::Parameter::eMillimetre,
      !m_estimate_mode.GetBitMaskValue(kPrincipalPoint), true, false);
  KnownPointFit::AppendEstimated(points, mapper, &m_measurements);
}

void ModelKnownFPoint3DData::SetInitialParameters(const PerspectiveCamera& camera) {
  double values[PoseProjection::eNumberOfValues];
  PoseProjection::GetFromCamera(camera, values);
  // The measurements are then already relative to the principal point; a start value other than 0
  // would count it twice.
  if (!m_estimate_mode.GetBitMaskValue(kPrincipalPoint))
    values[PoseProjection::ePrincipalX] = values[PoseProjection::ePrincipalY] = 0.0;
  m_start_rotation = vm::Vector3(values[0], values[1], values[2]);
  m_start_centre = camera.C();
  m_start_focal_length = values[PoseProjection::eFocal];
  m_start_principal_point =
      vm::Vector2(values[PoseProjection::ePrincipalX], values[PoseProjection::ePrincipalY]);
  // Selected values are packed without gaps: with only the centre and focal length free, the
  // vector is centre x, y, z, focal length.
  m_init_params.clear();
  for (unsigned k = 0; k < PoseProjection::eNumberOfValues; ++k)
    if (m_estimate_mode.GetBitMaskValue(ModelKnownFPoint3D::kMaskBits[k]))
      m_init_params.push_back(values[k]);
}

void ModelKnownFPoint3DData::GetModelInput(unsigned i, ModelKnownFPoint3DInput* input) const {
  // The input borrows the point, so the measurements must not be rebuilt while it is in use.
  if (m_measurements[i].fpoint3d.IsNull())
    logging::Message(logging::Warning, "ModelKnownFPoint3DData::GetModelInput: no 3D point set");
  else
    input->m_fpoint3d = m_measurements[i].fpoint3d.GetPtr();
  input->m_start_rotation = m_start_rotation;
  input->m_start_centre = m_start_centre;
  input->m_start_focal_length = m_start_focal_length;
  input->m_start_principal_point = m_start_principal_point;
  input->m_estimate_mode = m_estimate_mode;
}
