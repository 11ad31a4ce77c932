/*
 * Computes the two residuals of one measurement, and on request their derivatives by every
 * parameter. The point is projected from nine camera values, taken either from the parameter
 * vector or from the fixed model camera, and the measured position scaled by the distortion factor
 * is subtracted. Both sources feed the same PoseProjection::Project call, so only the gradient
 * length depends on the flags. Nothing is kept between calls.
 */
#include "calib/ModelRadDistKnownFPoint3D.h"

#include "calib/PoseProjection.h"
#include "core/Logging.h"
#include "image/RadialDistortion.h"

bool ModelRadDistKnownFPoint3D::ComputeWithGradient(const ModelRadDistKnownFPoint3DInput& input,
                                                    const std::vector<double>& params,
                                                    OutputType__* out, FlagsType flags) const {
  const PerspectiveCamera& camera = *input.m_camera;
  if (params.size() != NumberOfParameters(input.m_estimate_k5, input.m_estimate_camera)) {
    logging::Message(logging::Warning,
                     "ModelRadDistKnownFPoint3D::ComputeWithGradient: bad number of parameters: %d",
                     static_cast<int>(params.size()));
    return false;
  }
  const double k3 = params[0];
  // A fixed k5 counts only where the camera's factor function uses it.
  const double k5 = input.m_estimate_k5 ? params[1]
                    : camera.RadialDistortionFactorFunction() == RD_Factor_Poly3
                        ? 0.0
                        : camera.RadialDistortionK5();
  // With both flags set the vector has 11 entries: k3, k5, then the camera in params[2] to
  // params[10]. Without k5 the camera starts at params[1].
  const unsigned first = input.m_estimate_k5 ? 2u : 1u;  // of the camera values

  double values[PoseProjection::eNumberOfValues];
  if (input.m_estimate_camera)
    for (unsigned k = 0; k < PoseProjection::eNumberOfValues; ++k) values[k] = params[first + k];
  else
    PoseProjection::GetFromCamera(camera, values);
  double u, v, du[PoseProjection::eNumberOfValues], dv[PoseProjection::eNumberOfValues];
  if (!PoseProjection::Project(values, *input.m_fpoint3d, &u, &v, du, dv)) {
    logging::Message(logging::Warning,
                     "ModelRadDistKnownFPoint3D::ComputeWithGradient: unsupported coordinate "
                     "system type: %d",
                     static_cast<int>(input.m_fpoint3d->GetCoordSystemType()));
    return true;
  }

  const double x = input.m_position[0], y = input.m_position[1];
  // The radius in the unit the coefficients are kept in.
  double r2;
  if (camera.RdDim() == PerspectiveCamera::RD_DIM_MM) {
    r2 = x * x + y * y;
  } else {
    // Only the radius changes unit: 1 mm on 0.01 mm pixels gives xp = 100 and r2 = 10000, while F
    // still scales the millimetre position.
    const double xp = x / camera.PixelSizeX(), yp = y / camera.PixelSizeY();
    r2 = xp * xp + yp * yp;
  }
  const double F = 1.0 + k3 * r2 + k5 * r2 * r2;
  if (flags != kGradients) {
    (*out)[0].m_value = u - x * F;
    (*out)[1].m_value = v - y * F;
  }
  if (flags != kValues) {
    std::vector<double>& gu = (*out)[0].m_gradient;
    std::vector<double>& gv = (*out)[1].m_gradient;
    gu.resize(params.size());
    gv.resize(params.size());
    // r2 comes from the measurement alone and is constant here, so differentiating u - x F by k3
    // leaves -x r2.
    gu[0] = -x * r2;
    gv[0] = -y * r2;
    if (input.m_estimate_k5) {
      gu[1] = -x * r2 * r2;
      gv[1] = -y * r2 * r2;
    }
    // The subtracted term does not depend on the camera values, so the projection's derivatives
    // are the residual's without change.
    if (input.m_estimate_camera)
      for (unsigned k = 0; k < PoseProjection::eNumberOfValues; ++k) {
        gu[first + k] = du[k];
        gv[first + k] = dv[k];
      }
  }
  return true;
}
