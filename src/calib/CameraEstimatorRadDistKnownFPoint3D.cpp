/*
 * Fits one camera's distortion, and on request its pose and intrinsics, to the 2-D points that
 * have a 3-D partner. The points are filtered and mapped first, then the start values are set, and
 * the camera is written only after the optimiser has converged.
 */
#include "calib/CameraEstimatorRadDistKnownFPoint3D.h"

#include <vector>

#include "calib/KnownPointFit.h"
#include "calib/OptimizerLM_RadDistKnownFPoint3D.h"
#include "calib/PoseProjection.h"
#include "core/Logging.h"
#include "image/RadialDistortion.h"

bool CameraEstimatorRadDistKnownFPoint3D::Optimize(PerspectiveCamera* camera,
                                                   const ListFeaturePoint2D& points,
                                                   bool estimate_k5, bool estimate_camera) {
  if (camera == nullptr) {
    logging::Message(logging::Warning,
                     "CameraEstimatorRadDistKnownFPoint3D::Optimize: camera == NULL");
    return false;
  }
  OptimizerLM_RadDistKnownFPoint3D optimizer;
  ListFeaturePoint2D linked;
  // Points without a 3-D partner offer nothing to project, so they are dropped before the check
  // for an empty list.
  for (const auto& p : points)
    if (!p->GetFeaturePoint3D().IsNull()) linked.push_back(p);
  if (linked.empty()) {
    logging::Message(logging::Warning,
                     "CameraEstimatorRadDistKnownFPoint3D::Optimize: 2D feature point list empty");
    return false;
  }
  if (camera->RdDim() != PerspectiveCamera::RD_DIM_MM)
    logging::Message(logging::Warning,
                     "CameraEstimatorRadDistKnownFPoint3D::Optimize: dimension of radial "
                     "distortion not in mm");
  auto& data = optimizer.GetModelData();
  data.SetFeaturePoint2DList(linked, *camera, estimate_k5, estimate_camera);
  // The mapping zeroed the model camera's distortion (and principal point); the model's fixed
  // values come from the full copy again.
  data.SetInitialParameters(*camera);
  if (!optimizer.Optimize()) {
    logging::Message(logging::Warning,
                     "CameraEstimatorRadDistKnownFPoint3D::OptimizeCamera: failed !");
    return false;
  }
  const std::vector<double> result = KnownPointFit::Result(optimizer);
  const double k3 = result[0];
  // The result has a k5 entry only if k5 was estimated; otherwise entry 1 may already be a pose
  // value, and the camera's own k5 is kept.
  const double k5 = estimate_k5 ? result[1] : camera->RadialDistortionK5();
  logging::Message(logging::Debug,
                   "CameraEstimatorRadDistKnownFPoint3D::OptimizeCamera: estimate k3=%e, k5=%e", k3,
                   k5);
  camera->SetRadialDistortion(k3, k5, camera->RdDim(), camera->RadialDistortionFactorFunction());
  // The pose values follow the coefficients, so they start at entry 2 with k5 and at entry 1
  // without it.
  if (estimate_camera)
    PoseProjection::ApplyToCamera(&result[estimate_k5 ? 2 : 1], RD_Factor_Poly3, camera);
  return true;
}
