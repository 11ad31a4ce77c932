/*
 * Refines the mask's choice of camera values by an iterative fit to the points that have an
 * estimated 3-D point. *camera is written only by the final ApplyToCamera, after every failure
 * return, so a failed fit leaves it as it was.
 */
#include "calib/CameraEstimatorKnownFPoint3D.h"

#include <vector>

#include "calib/KnownPointFit.h"
#include "calib/OptimizerLM_KnownFPoint3D.h"
#include "calib/PoseProjection.h"
#include "core/Logging.h"

bool CameraEstimatorKnownFPoint3D::Optimize(PerspectiveCamera* camera,
                                            const ListFeaturePoint2D& points, const BitMask* mask) {
  if (camera == nullptr) {
    logging::Message(logging::Warning, "CameraEstimatorKnownFPoint3D::Optimize: camera == NULL");
    return false;
  }
  OptimizerLM_KnownFPoint3D optimizer;
  optimizer.SetParameters(KnownPointFit::ResectionStopping());
  const ListFeaturePoint2D usable = KnownPointFit::SelectEstimated(points);
  if (usable.empty()) {
    logging::Message(logging::Warning,
                     "CameraEstimatorKnownFPoint3D::Optimize: can't get 2D features with 3D point, "
                     "size of input list %ld",
                     static_cast<long>(points.size()));
    return false;
  }
  auto& data = optimizer.GetModelData();
  data.SetFeaturePoint2DList(usable, *camera, mask);
  if (!optimizer.Optimize()) {
    logging::Message(logging::Warning, "CameraEstimatorKnownFPoint3D::Optimize: failed !");
    return false;
  }
  const std::vector<double> result = KnownPointFit::Result(optimizer);
  double values[PoseProjection::eNumberOfValues];
  // Starting from the camera's present values lets those the mask holds fixed pass through the
  // merge below.
  PoseProjection::GetFromCamera(*camera, values);
  // The result holds only the free values, packed in kMaskBits order, so next advances only on a
  // set bit: with bits set at k = 1 and k = 4 alone, result[0] goes to values[1] and result[1] to
  // values[4].
  unsigned next = 0;
  for (unsigned k = 0; k < PoseProjection::eNumberOfValues; ++k)
    if (data.GetEstimateMode().GetBitMaskValue(ModelKnownFPoint3D::kMaskBits[k]))
      values[k] = result[next++];
  PoseProjection::ApplyToCamera(values, camera->RadialDistortionFactorFunction(), camera);
  return true;
}
