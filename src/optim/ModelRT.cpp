/*
 * Predicts a point's place in the second frame of a turning and moving camera and differentiates
 * that prediction numerically. The last two parameters become an offset direction through
 * GetTransFromAB, and transfer passes it with the angles to the triangulation. One gradient costs
 * ten transfers, two for each parameter.
 */
#include "optim/ModelRT.h"

#include <cmath>

#include "calib/TriangulationDualView.h"
#include "core/Logging.h"

vm::Vector3 GetTransFromAB(double a, double b) {
  if (a == 0.0 && b == 0.0) {
    logging::Message(logging::Warning, "ModelRT::GetTransFromAB: a=0.0 and b=0.0");
    return vm::Vector3(0.0, 0.0, 0.0);
  }
  // Scales to unit length: a = b = 2 gives s = 1/3 and (2/3, 2/3, 1/3). The third component stays
  // positive.
  const double s = 1.0 / std::sqrt(a * a + b * b + 1.0);
  return vm::Vector3(a * s, b * s, s);
}

namespace {

constexpr double kAngleStep = 1e-6;
constexpr double kDirectionStep = 10.0;

// The transfer of the input's first point at p = (pan, tilt, roll, a, b) with the offset T.
void transfer(const ModelRTInput& in, const double* p, const vm::Vector3& T, double& xp,
              double& yp) {
  const TriangulationDualView dual;
  const double x1 = in.m_point0[0], y1 = in.m_point0[1];
  const double x2 = in.m_point1[0], y2 = in.m_point1[1];
  xp = dual.GetXp(p[0], p[1], p[2], 1.0, T, in.m_focal, x1, y1, x2, y2);
  yp = dual.GetYp(p[0], p[1], p[2], 1.0, T, in.m_focal, x1, y1, x2, y2);
}

}  // namespace

bool ModelRT::ComputeWithGradient(const ModelRTInput& input, const std::vector<double>& params,
                                  OutputType__* out, FlagsType what) const {
  // A local copy, so that the steps below can change one entry without touching the caller's
  // vector.
  double p[5] = {params[0], params[1], params[2], params[3], params[4]};
  const vm::Vector3 T = GetTransFromAB(p[3], p[4]);
  if (what != kGradients) transfer(input, p, T, (*out)[0].m_value, (*out)[1].m_value);
  if (what == kValues) return true;

  for (unsigned j = 0; j < 5; ++j) {
    const bool angle = j < 3;
    const double h = angle ? kAngleStep : kDirectionStep;
    const double centre = p[j];
    double x_plus, y_plus, x_minus, y_minus;
    p[j] = centre + h;
    // The angles do not affect the offset, so T is reused for them; a step in a or b needs a new
    // direction.
    transfer(input, p, angle ? T : GetTransFromAB(p[3], p[4]), x_plus, y_plus);
    p[j] = centre - h;
    transfer(input, p, angle ? T : GetTransFromAB(p[3], p[4]), x_minus, y_minus);
    // Restored so that the next parameter is varied about the original point.
    p[j] = centre;
    (*out)[0].m_gradient[j] = (x_plus - x_minus) / (2.0 * h);
    (*out)[1].m_gradient[j] = (y_plus - y_minus) / (2.0 * h);
  }
  return true;
}
