/*
 * Projects a known 3-D point with a 3 x 4 matrix read straight from the parameters, and
 * differentiates the result by all twelve entries.
 */
#include "calib/ModelPMatKnownFPoint3D.h"

#include "core/Logging.h"

bool ModelPMatKnownFPoint3D::ComputeWithGradient(const ModelPMatKnownFPoint3DInput& input,
                                                 const std::vector<double>& params,
                                                 OutputType__* out, FlagsType) const {
  if (params.size() != 12) {
    logging::Message(logging::Warning,
                     "ModelPMatKnownFPoint3D::ComputeWithGradient: bad number of parameters: %d",
                     static_cast<int>(params.size()));
    return false;
  }
  const FeaturePoint3D& X = *input.m_fpoint3d;
  const double Xh[4] = {X[0], X[1], X[2], 1.0};
  double q[3];
  for (unsigned r = 0; r < 3; ++r)
    q[r] = params[4 * r] * Xh[0] + params[4 * r + 1] * Xh[1] + params[4 * r + 2] * Xh[2] +
           params[4 * r + 3];
  const double c = 1.0 / q[2];
  (*out)[0].m_value = q[0] * c;
  (*out)[1].m_value = q[1] * c;
  double* gu = (*out)[0].m_gradient.data();
  double* gv = (*out)[1].m_gradient.data();
  // The first output depends on rows 0 and 2 of P only, the second on rows 1 and 2, hence the
  // zeros.
  for (unsigned j = 0; j < 4; ++j) {
    gu[j] = Xh[j] * c;
    gu[4 + j] = 0.0;
    // Quotient rule for the denominator row: with q[0] = 3, q[2] = 2 and Xh[j] = 2, c is 0.5 and
    // the derivative is -3 * 2 * 0.25 = -1.5.
    gu[8 + j] = -q[0] * Xh[j] * c * c;
    gv[j] = 0.0;
    gv[4 + j] = Xh[j] * c;
    gv[8 + j] = -q[1] * Xh[j] * c * c;
  }
  return true;
}
