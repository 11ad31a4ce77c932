/*
 * Predicts where one camera of a turning head sees a known 3-D point, and how that position
 * changes with the parameters. A single vector serves all cameras: each call reads the shared
 * offset at its front and the block of the observing camera. The length of the vector and the
 * camera index are checked before any parameter is read.
 */
#include "calib/ModelRAxesKKnownFPoint3D.h"

#include "calib/PanTiltRollRotation.h"
#include "core/Logging.h"

bool ModelRAxesKKnownFPoint3D::ComputeWithGradient(const ModelRAxesKKnownFPoint3DInput& input,
                                                   const std::vector<double>& params,
                                                   OutputType__* out, FlagsType flags) const {
  const unsigned n = *input.m_number_of_cameras;
  const bool estimate_f = *input.m_estimate_focal_length;
  const unsigned per_camera = ParametersPerCamera(estimate_f);
  // Five cameras with estimated focal length need 3 + 4 * 5 = 23 parameters.
  const unsigned expected = 3 + per_camera * n;
  if (params.size() != expected) {
    logging::Message(logging::Warning,
                     "ModelRAxesKKnownFPoint3D::ComputeWithGradient: bad number of parameters: "
                     "%d, should be %d",
                     static_cast<int>(params.size()), static_cast<int>(expected));
    return false;
  }
  const unsigned c = input.m_camera_index;
  if (c >= n) {
    logging::Message(logging::Warning,
                     "ModelRAxesKKnownFPoint3D::ComputeWithGradient: camera index %d >= no. of "
                     "cameras %d",
                     static_cast<int>(c), static_cast<int>(n));
    return false;
  }
  // With four parameters per camera, camera 2 starts at 3 + 4 * 2 = 11, so its focal length is
  // entry 14.
  const unsigned first = 3 + per_camera * c;  // camera c's pan
  const PanTiltRollRotation R(params[first], params[first + 1], params[first + 2]);
  const double f = estimate_f ? params[first + 3] : input.m_camera->FocalLength();
  vm::Vector3 d;
  d.Sub(*input.m_fpoint3d, *input.m_pivot);
  vm::Vector3 p = R.Apply(d);
  // The offset is subtracted after the rotation because it is given in camera coordinates.
  for (unsigned j = 0; j < 3; ++j) p[j] -= params[j];
  // A point in the focal plane gets a finite (near-zero) projection rather than a division by zero.
  if (p[2] == 0.0) p[2] = 1e16;
  const double L = 1.0 / p[2];

  if (flags != kGradients) {
    (*out)[0].m_value = f * p[0] * L;
    (*out)[1].m_value = f * p[1] * L;
  }
  if (flags == kValues) return true;
  std::vector<double>& gu = (*out)[0].m_gradient;
  std::vector<double>& gv = (*out)[1].m_gradient;
  // Clearing the whole vector matters: the loops below write only the offset and this camera's
  // block, and the columns of the other cameras must be zero.
  gu.assign(params.size(), 0.0);
  gv.assign(params.size(), 0.0);
  // p = R d - T, so raising T[j] by one lowers p[j] by one and leaves the other two components
  // alone.
  for (unsigned j = 0; j < 3; ++j) {
    vm::Vector3 dp(0.0, 0.0, 0.0);
    dp[j] = -1.0;
    PanTiltRollRotation::ProjectionDerivative(f, p, dp, &gu[j], &gv[j]);
  }
  // T does not depend on the angles, so the derivative of R d is the whole derivative of p.
  PanTiltRollRotation::ProjectionDerivative(f, p, R.DerivativePan(d), &gu[first], &gv[first]);
  PanTiltRollRotation::ProjectionDerivative(f, p, R.DerivativeTilt(d), &gu[first + 1],
                                            &gv[first + 1]);
  PanTiltRollRotation::ProjectionDerivative(f, p, R.DerivativeRoll(d), &gu[first + 2],
                                            &gv[first + 2]);
  // The projection is linear in f, which leaves p[0] / p[2] and p[1] / p[2].
  if (estimate_f) {
    gu[first + 3] = p[0] * L;
    gv[first + 3] = p[1] * L;
  }
  return true;
}
