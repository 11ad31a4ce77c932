/*
 * Fits all frames' rotations and one common offset T to known 3-D points, then rebuilds each
 * camera from the fitted vector. The model maps the frames and takes its start values from their
 * cameras, and its size is checked before the optimiser runs. Cameras are written only after
 * convergence, so each earlier return leaves them as they were.
 */
#include "calib/CameraEstimatorRAxesKKnownFPoint3D.h"

#include "calib/KnownPointFit.h"
#include "calib/OptimizerLM_RAxesKKnownFPoint3D.h"
#include "calib/PanTiltRollRotation.h"
#include "calib/PoseProjection.h"
#include "core/Logging.h"
#include "image/RadialDistortion.h"

namespace {
constexpr double kDegrees = 180.0 / 3.14159265358979323846;
}

bool CameraEstimatorRAxesKKnownFPoint3D::Optimize(std::vector<SharedPtr<FeatureImage>>& frames,
                                                  bool estimate_focal_length,
                                                  const vm::Vector3* pivot) {
  if (frames.size() < 2) {
    logging::Message(logging::Warning,
                     "CameraEstimatorRAxesKKnownFPoint3D::Optimize: image list < 2");
    return false;
  }
  OptimizerLM_RAxesKKnownFPoint3D optimizer;
  auto& data = optimizer.GetModelData();
  data.SetFImageList(frames, estimate_focal_length, pivot);
  data.SetInitialParameters(frames);
  // The dense optimiser holds the whole Jacobian: long sequences would exhaust memory.
  const double jacobian_bytes =
      2.0 * data.GetNumberOfMeasurePoints() * data.GetNumberOfParameters() * sizeof(double);
  // Each observation gives two rows. With focal lengths, 200 frames of 100 observations have 40000
  // rows and 3 + 4 * 200 = 803 columns, about 257 MB, and are refused; 100 such frames need about
  // 64 MB and pass.
  if (jacobian_bytes > kMaxJacobianBytes) {
    logging::Message(logging::Warning,
                     "CameraEstimatorRAxesKKnownFPoint3D::Optimize: %u observations of %u frames "
                     "too many for the dense optimiser",
                     data.GetNumberOfMeasurePoints(), static_cast<unsigned>(frames.size()));
    return false;
  }
  if (!optimizer.Optimize()) {
    logging::Message(logging::Warning,
                     "CameraEstimatorRAxesKKnownFPoint3D::OptimizeCamera failed !");
    return false;
  }
  const std::vector<double> result = KnownPointFit::Result(optimizer);
  const vm::Vector3 T(result[0], result[1], result[2]);
  logging::Message(logging::Debug,
                   "CameraEstimatorRAxesKKnownFPoint3D::OptimizeCamera:T0=(%.2f, %.2f, %.2f)", T[0],
                   T[1], T[2]);
  // T fills entries 0 to 2, then the frames follow in list order with three values each, or four
  // with the focal length. The second frame's pan is thus entry 6 or 7.
  unsigned next = 3;
  for (auto& frame : frames) {
    PerspectiveCamera& camera = frame->GetCameraRef();
    double values[PoseProjection::eNumberOfValues];
    PoseProjection::GetFromCamera(camera, values);  // keeps focal length and principal point
    for (unsigned k = PoseProjection::ePan; k <= PoseProjection::eRoll; ++k)
      values[k] = result[next++];
    if (estimate_focal_length) values[PoseProjection::eFocal] = result[next++];
    const PanTiltRollRotation R(values[PoseProjection::ePan], values[PoseProjection::eTilt],
                                values[PoseProjection::eRoll]);
    // Computes pivot + R^T T by weighting the rows of R with T. The pivot is read from the model
    // because the argument may be null.
    for (unsigned j = 0; j < 3; ++j)
      values[PoseProjection::eCentreX + j] =
          data.GetPivot()[j] + R.Row(0)[j] * T[0] + R.Row(1)[j] * T[1] + R.Row(2)[j] * T[2];
    PoseProjection::ApplyToCamera(values, RD_Factor_Poly3, &camera);
    logging::Message(logging::Debug,
                     "CameraEstimatorRAxesKKnownFPoint3D::OptimizeCamera: p,t,r=(%.2f, %.2f,%.2f) "
                     "[DEG], f=%.2f",
                     values[PoseProjection::ePan] * kDegrees,
                     values[PoseProjection::eTilt] * kDegrees,
                     values[PoseProjection::eRoll] * kDegrees, values[PoseProjection::eFocal]);
  }
  return true;
}
