/*
 * Computes where a 3-D point appears in a fixed camera and how that position changes with the
 * point's parameters. A Cartesian point goes through the full projection matrix; a spherical one
 * becomes a direction that is only rotated, so the camera's position has no effect. In both cases
 * values and gradients share the same numerators and reciprocal depth s.
 */
#include "optim/ModelFPoint3DKnownRTK.h"

#include <cmath>

#include "calib/CameraOperations.h"
#include "core/FixedMatrix.h"
#include "core/Logging.h"

bool ModelFPoint3DKnownRTK::ComputeWithGradient(const ModelFPoint3DKnownRTKInput& input,
                                                const std::vector<double>& params,
                                                OutputType__* out, FlagsType flags) const {
  const PerspectiveCamera& K = *input.m_camera;
  auto& ox = (*out)[0];
  auto& oy = (*out)[1];
  const bool values = flags != kGradients;
  const bool gradients = flags != kValues;
  if (gradients) {
    ox.m_gradient.resize(params.size());
    oy.m_gradient.resize(params.size());
  }

  if (input.m_coord_system_type == FeaturePoint3D::eCartesian) {
    vm::Matrix34 P;
    CameraOperations::GetProjectionMatrixFromCamera(K, P);
    double q[3];
    for (unsigned r = 0; r < 3; ++r)
      q[r] = P(r, 0) * params[0] + P(r, 1) * params[1] + P(r, 2) * params[2] + P(r, 3);
    const double s = 1.0 / q[2];
    const double px = K.PixelSizeX(), py = K.PixelSizeY();
    // The quotients are pixels; the pixel size turns them into millimetres.
    if (values) {
      ox.m_value = q[0] * s * px;
      oy.m_value = q[1] * s * py;
    }
    if (gradients)
      for (unsigned k = 0; k < 3; ++k) {
        // Quotient rule for q[0] / q[2], where the derivative of q[r] by parameter k is P(r, k).
        ox.m_gradient[k] = (P(0, k) * s - q[0] * P(2, k) * s * s) * px;
        oy.m_gradient[k] = (P(1, k) * s - q[1] * P(2, k) * s * s) * py;
      }
    return true;
  }

  if (input.m_coord_system_type == FeaturePoint3D::eSpherical) {
    const double a = params[0], e = params[1];
    const double f = K.FocalLength();
    double c = std::cos(e);
    if (c == 0.0) {
      logging::Message(logging::Warning,
                       "o_ModelFPoint3DKnownRTK::ComputeWithGradient: cos tilt = 0.0");
      // Keeps t finite, at 1e40; the direction itself uses tan(e) and not c.
      c = 1e-20;
    }
    const double t = 1.0 / (c * c);
    vm::Matrix4 M;
    K.RelativeTransformation(M);
    const double sa = std::sin(a), ca = std::cos(a);
    // The unit direction divided by cos e, a scale that cancels in the division by w[2]. Angles
    // (0, 0) point along +z; an elevation of 0.1 gives y = -0.1003.
    const double d[3] = {sa, -std::tan(e), ca};
    double w[3];  // R d
    for (unsigned r = 0; r < 3; ++r) w[r] = M(r, 0) * d[0] + M(r, 1) * d[1] + M(r, 2) * d[2];
    const double s = 1.0 / w[2];
    if (values) {
      ox.m_value = f * w[0] * s;
      oy.m_value = f * w[1] * s;
    }
    if (gradients) {
      // d/da of R d is R (cos a, 0, -sin a); d/de is R (0, -1/cos^2 e, 0).
      const double dz_a = M(2, 0) * ca - M(2, 2) * sa;
      ox.m_gradient[0] = f * ((M(0, 0) * ca - M(0, 2) * sa) * s - w[0] * dz_a * s * s);
      oy.m_gradient[0] = f * ((M(1, 0) * ca - M(1, 2) * sa) * s - w[1] * dz_a * s * s);
      // The derivative of w[r] by e is -M(r, 1) * t, hence the swapped signs against the azimuth
      // terms.
      ox.m_gradient[1] = f * (w[0] * M(2, 1) * t * s * s - M(0, 1) * t * s);
      oy.m_gradient[1] = f * (w[1] * M(2, 1) * t * s * s - M(1, 1) * t * s);
    }
    return true;
  }

  logging::Message(logging::Warning,
                   "o_ModelFPoint3DKnownRTK::ComputeWithGradient: unsupported coordinate system "
                   "type: %d",
                   static_cast<int>(input.m_coord_system_type));
  return true;
}
