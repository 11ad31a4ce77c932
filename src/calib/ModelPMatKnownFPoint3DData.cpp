/*
 * Sets up the projection-matrix fit for one camera: its own matrix, flattened, is the start
 * vector, and its 2-D points become the measurements. Both must share one image frame, because the
 * model applies P to the point with no further shift or scaling.
 */
#include "calib/ModelPMatKnownFPoint3DData.h"

#include "calib/CameraOperations.h"
#include "calib/KnownPointFit.h"
#include "core/FixedMatrix.h"
#include "core/Logging.h"
#include "feature/CorrElFromCorrespondenceSimple.h"

void ModelPMatKnownFPoint3DData::SetFeaturePoint2DList(const ListFeaturePoint2D& points,
                                                       const PerspectiveCamera& camera) {
  m_measurements.clear();
  SetInitialParameters(camera);
  CorrElFromCorrespondenceSimple mapper(camera);
  // Positions stay relative to the image centre, as the principal point is already contained in P
  // and must not be removed here.
  mapper.GetParameter() = CorrElFromCorrespondenceSimple::Parameter(
      CorrElFromCorrespondenceSimple::Parameter::ePixel, false, true, false);
  KnownPointFit::AppendEstimated(points, mapper, &m_measurements);
}

void ModelPMatKnownFPoint3DData::SetInitialParameters(const PerspectiveCamera& camera) {
  vm::Matrix34 P;
  CameraOperations::GetProjectionMatrixFromCamera(camera, P);
  m_init_params.resize(12);
  // This is the layout the model reads back: P(1, 2), for example, goes to entry 6.
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 4; ++c) m_init_params[4 * r + c] = P(r, c);
}

void ModelPMatKnownFPoint3DData::GetModelInput(unsigned i,
                                               ModelPMatKnownFPoint3DInput* input) const {
  if (m_measurements[i].fpoint3d.IsNull())
    logging::Message(logging::Warning,
                     "ModelPMatKnownFPoint3DData::GetModelInput: no 3D point set");
  else
    input->m_fpoint3d = m_measurements[i].fpoint3d.GetPtr();
}
