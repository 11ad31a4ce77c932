/*
 * Fits all twelve entries of a projection matrix to the points that have an estimated 3-D point,
 * then splits the matrix back into a camera. The write to *camera is the last step, behind every
 * failure return.
 */
#include "calib/CameraEstimatorPMatKnownFPoint3D.h"

#include <vector>

#include "calib/CameraOperations.h"
#include "calib/KnownPointFit.h"
#include "calib/OptimizerLM_PMatKnownFPoint3D.h"
#include "core/FixedMatrix.h"
#include "core/Logging.h"

bool CameraEstimatorPMatKnownFPoint3D::Optimize(PerspectiveCamera* camera,
                                                const ListFeaturePoint2D& points) {
  if (camera == nullptr) {
    logging::Message(logging::Warning,
                     "CameraEstimatorPMatKnownFPoint3D::Optimize: camera == NULL");
    return false;
  }
  OptimizerLM_PMatKnownFPoint3D optimizer;
  optimizer.SetParameters(KnownPointFit::ResectionStopping());
  const ListFeaturePoint2D usable = KnownPointFit::SelectEstimated(points);
  if (usable.empty()) {
    // The size logged is that of the unfiltered input list, so it can be large although no point
    // was usable.
    logging::Message(logging::Warning,
                     "CameraEstimatorPMatKnownFPoint3D::Optimize: can't get 2D features of %d "
                     "with 3D point",
                     static_cast<int>(points.size()));
    return false;
  }
  optimizer.GetModelData().SetFeaturePoint2DList(usable, *camera);
  if (!optimizer.Optimize()) {
    logging::Message(logging::Warning, "CameraEstimatorPMatKnownFPoint3D::Optimize: failed !");
    return false;
  }
  const std::vector<double> result = KnownPointFit::Result(optimizer);
  vm::Matrix34 P;
  // The fit returns the matrix as a flat list, row by row with four values each: P(1, 2), for
  // example, is result[6].
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 4; ++c) P(r, c) = result[4 * r + c];
  CameraOperations::GetCameraFromProjectionMatrix(P, *camera);
  return true;
}
