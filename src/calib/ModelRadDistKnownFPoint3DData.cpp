/*
 * Prepares the distortion fit by turning one camera and its 2-D points into start values, a model
 * camera and a measurement list. SetFeaturePoint2DList fills all three, then GetModelInput
 * combines one measurement with the flags and a pointer to the model camera. That pointer refers
 * to a member, so this object must stay alive and in place while an input is in use.
 */
#include "calib/ModelRadDistKnownFPoint3DData.h"

#include "calib/PoseProjection.h"
#include "core/Logging.h"
#include "feature/CorrElFromCorrespondenceSimple.h"

void ModelRadDistKnownFPoint3DData::SetFeaturePoint2DList(const ListFeaturePoint2D& points,
                                                          const PerspectiveCamera& camera,
                                                          bool estimate_k5, bool estimate_camera) {
  m_measurements.clear();
  m_estimate_k5 = estimate_k5;
  m_estimate_camera = estimate_camera;
  // Has to follow the flags, which decide the vector's length, and precede the clearing below,
  // which would otherwise wipe the distortion and principal point from the start values.
  SetInitialParameters(camera);
  // The measurements stay distorted; the model removes the distortion it fits.
  m_camera.SetRadialDistortion(0.0, 0.0, m_camera.RdDim(),
                               m_camera.RadialDistortionFactorFunction());
  if (estimate_camera) {
    m_camera.SetCenterPointX(0.0);
    m_camera.SetCenterPointY(0.0);
  }
  // One origin for measurements, model and radius: the image centre. The model adds the principal
  // point, estimated or fixed.
  CorrElFromCorrespondenceSimple mapper(m_camera);
  mapper.GetParameter() = CorrElFromCorrespondenceSimple::Parameter(
      CorrElFromCorrespondenceSimple::Parameter::eMillimetre, false, true, false);
  for (const auto& p : points) {
    const SharedPtr<FeaturePoint3D>& X = p->GetFeaturePoint3D();
    // Skipped points leave no gap, so measurement i need not be point i of the list.
    if (X.IsNull() || X->GetBitMaskValue(2)) continue;
    CorrElement e;
    mapper.MapFeaturePoint2D(p, &e);
    m_measurements.push_back({e.x1, e.y1, X});
  }
}

void ModelRadDistKnownFPoint3DData::SetInitialParameters(const PerspectiveCamera& camera) {
  m_camera.SetCamera(camera, false);
  // The order k3, k5, camera values must match the indexing in ComputeWithGradient; the length is
  // 1, 2, 10 or 11.
  m_init_params.assign(1, m_camera.RadialDistortionK3());
  if (m_estimate_k5) m_init_params.push_back(m_camera.RadialDistortionK5());
  if (m_estimate_camera) {
    double values[PoseProjection::eNumberOfValues];
    PoseProjection::GetFromCamera(m_camera, values);
    m_init_params.insert(m_init_params.end(), values, values + PoseProjection::eNumberOfValues);
  }
}

void ModelRadDistKnownFPoint3DData::GetModelInput(unsigned i,
                                                  ModelRadDistKnownFPoint3DInput* input) const {
  const FP2DElement& m = m_measurements[i];
  if (m.fpoint3d.IsNull()) {
    logging::Message(logging::Warning,
                     "ModelRadDistKnownFPoint3DData::GetModelInput: no 3D point set");
  } else {
    input->m_position = vm::Vector2(m.x, m.y);
    // The raw pointer stays valid through the shared pointer held in the measurement.
    input->m_fpoint3d = m.fpoint3d.GetPtr();
  }
  input->m_camera = &m_camera;
  input->m_estimate_k5 = m_estimate_k5;
  input->m_estimate_camera = m_estimate_camera;
}
