/*
 * Evaluates the transfer errors of a homography fit for one point pair, with their exact
 * derivatives. Layout decides where the distortion coefficients sit behind the eight entries of H,
 * and ComputeWithGradient asks it first. Both points are then undistorted and sent through H and
 * its inverse, and the distance type picks which differences become outputs. The derivatives reuse
 * the intermediate results of that pass, and add_coefficient_terms adds the distortion part last.
 * Nothing is kept between calls.
 */
#include "optim/ModelHMatrix.h"

#include "core/Logging.h"

// Positions from 8 on are handed out in the order k3_0, k3_1, k5_0, k5_1 without gaps. With
// m_variant and only m_k3_1 and m_k5_0 set, index becomes {-1, 8, 9, -1} and the result is 10.
unsigned ModelHMatrix::Parameter::Layout(int index[4]) const {
  int next = 8;
  for (int c = 0; c < 4; ++c) index[c] = -1;
  if (m_variant) {
    const bool flags[4] = {m_k3_0, m_k3_1, m_k5_0, m_k5_1};
    for (int c = 0; c < 4; ++c)
      if (flags[c]) index[c] = next++;
  } else {
    // One flag is enough to estimate the coefficient for both cameras: with only m_k3_0 set,
    // index[0] and index[1] are both 8 and the count is 9.
    if (m_k3_0 || m_k3_1) index[0] = index[1] = next++;
    if (m_k5_0 || m_k5_1) index[2] = index[3] = next++;
  }
  return static_cast<unsigned>(next);
}

namespace {

// One frame's raw point, its squared radius and the positions of its k3 and k5 in the parameter
// vector (-1: not estimated).
struct Side {
  double x, y, r2;
  int k3, k5;
};

// The coefficient terms of a transfer error t(from) - to: a coefficient of the transferred point's
// camera acts through the transfer's Jacobian, (jx, jy) = J (x, y), one of the compared point's
// camera directly. A shared coefficient collects both.
void add_coefficient_terms(const Side& from, double jx, double jy, const Side& to, double* gx,
                           double* gy) {
  const int from_index[2] = {from.k3, from.k5};
  const double from_scale[2] = {from.r2, from.r2 * from.r2};
  const int to_index[2] = {to.k3, to.k5};
  const double to_scale[2] = {to.r2, to.r2 * to.r2};
  // The terms are added, not assigned, because both sides may name the same position; the
  // gradients must therefore be cleared beforehand.
  for (int t = 0; t < 2; ++t) {
    if (from_index[t] >= 0) {
      gx[from_index[t]] += jx * from_scale[t];
      gy[from_index[t]] += jy * from_scale[t];
    }
    if (to_index[t] >= 0) {
      gx[to_index[t]] -= to.x * to_scale[t];
      gy[to_index[t]] -= to.y * to_scale[t];
    }
  }
}

void zero(double* g, unsigned n) {
  for (unsigned j = 0; j < n; ++j) g[j] = 0.0;
}

double coefficient(const PerspectiveCamera* camera, bool k3) {
  if (camera == nullptr) return 0.0;
  return k3 ? camera->RadialDistortionK3() : camera->RadialDistortionK5();
}

}  // namespace

bool ModelHMatrix::ComputeWithGradient(const ModelHMatrixInput& input,
                                       const std::vector<double>& params, OutputType__* out,
                                       FlagsType what) const {
  int index[4];
  const unsigned n = m_parameter.Layout(index);
  const double* h = params.data();
  double k[4] = {coefficient(input.m_camera0, true), coefficient(input.m_camera1, true),
                 coefficient(input.m_camera0, false), coefficient(input.m_camera1, false)};
  // k and index use the same coefficient order, so an estimated value replaces exactly the camera
  // value it stands for.
  for (int c = 0; c < 4; ++c)
    if (index[c] >= 0) k[c] = h[index[c]];

  const Side s0{input.m_point0[0], input.m_point0[1],
                input.m_point0[0] * input.m_point0[0] + input.m_point0[1] * input.m_point0[1],
                index[0], index[2]};
  const Side s1{input.m_point1[0], input.m_point1[1],
                input.m_point1[0] * input.m_point1[0] + input.m_point1[1] * input.m_point1[1],
                index[1], index[3]};
  // For the raw point (3, 4) with k3 = 0.001 and k5 = 0, r2 is 25, the factor 1.025 and the
  // undistorted point (3.075, 4.1).
  const double g0 = 1.0 + k[0] * s0.r2 + k[2] * s0.r2 * s0.r2;
  const double g1 = 1.0 + k[1] * s1.r2 + k[3] * s1.r2 * s1.r2;
  const double ux = s0.x * g0, uy = s0.y * g0;
  const double vx = s1.x * g1, vy = s1.y * g1;

  const double w = h[6] * ux + h[7] * uy + 1.0;
  // Only an exact zero is caught; a tiny w passes and gives very large values. Every failing
  // return comes before the first write to out.
  if (w == 0.0) {
    logging::Message(logging::Warning, "ModelHMatrix::ComputeWithGradient: denominator H == 0.0 !");
    return false;
  }
  const double fx = (h[0] * ux + h[1] * uy + h[2]) / w;
  const double fy = (h[3] * ux + h[4] * uy + h[5]) / w;

  // The rows of the adjugate of H (h33 = 1), a multiple of H^-1.
  const double a1[3] = {h[4] - h[5] * h[7], h[2] * h[7] - h[1], h[1] * h[5] - h[2] * h[4]};
  const double a2[3] = {h[5] * h[6] - h[3], h[0] - h[2] * h[6], h[2] * h[3] - h[0] * h[5]};
  const double a3[3] = {h[3] * h[7] - h[4] * h[6], h[1] * h[6] - h[0] * h[7],
                        h[0] * h[4] - h[1] * h[3]};
  const double wb = a3[0] * vx + a3[1] * vy + a3[2];
  // The inverse transfer is computed for every distance type, so a zero here ends the call even
  // when only the second frame is measured.
  if (wb == 0.0) {
    logging::Message(logging::Warning,
                     "ModelHMatrix::ComputeWithGradient: denominator inv. H == 0.0 !");
    return false;
  }
  // The adjugate differs from the inverse by the factor det H, which cancels in these quotients,
  // so no determinant is needed.
  const double bx = (a1[0] * vx + a1[1] * vy + a1[2]) / wb;
  const double by = (a2[0] * vx + a2[1] * vy + a2[2]) / wb;

  const int type = m_parameter.m_dist_type;
  if (type != Parameter::SymmetricError && type != Parameter::OnlyError_0 &&
      type != Parameter::OnlyError_1) {
    logging::Message(logging::Warning,
                     "ModelHMatrix::ComputeWithGradient: bad distance measure type");
    return false;
  }
  // Outputs 1 and 2 carry the second-frame error unless only the first frame is measured; outputs
  // 3 and 4 carry the first-frame error for the symmetric measure and are 0 otherwise.
  const bool forward = type != Parameter::OnlyError_0;
  const bool backward_behind = type == Parameter::SymmetricError;

  if (what != kGradients) {
    (*out)[0].m_value = forward ? fx - vx : bx - ux;
    (*out)[1].m_value = forward ? fy - vy : by - uy;
    (*out)[2].m_value = backward_behind ? bx - ux : 0.0;
    (*out)[3].m_value = backward_behind ? by - uy : 0.0;
  }
  if (what == kValues) return true;

  // The entries are written through raw pointers, so each m_gradient must already hold at least n
  // of them. Clearing first leaves the right zero wherever no branch below writes, as in outputs 3
  // and 4 of a one-frame measure.
  double* g[4];
  for (int o = 0; o < 4; ++o) {
    g[o] = (*out)[o].m_gradient.data();
    zero(g[o], n);
  }

  if (forward) {
    double* gx = g[0];
    double* gy = g[1];
    // Quotient rule on the numerators and w. With H the identity and u = (2, 3), w is 1 and fx is
    // 2, so gx[0] = 2, gx[1] = 3, gx[6] = -4 and gx[7] = -6.
    gx[0] = ux / w;
    gx[1] = uy / w;
    gx[2] = 1.0 / w;
    gx[6] = -fx * ux / w;
    gx[7] = -fx * uy / w;
    gy[3] = ux / w;
    gy[4] = uy / w;
    gy[5] = 1.0 / w;
    gy[6] = -fy * ux / w;
    gy[7] = -fy * uy / w;
    // The raw point belongs here, not (ux, uy): the undistorted point changes with k3 by (x, y) r2
    // and with k5 by (x, y) r2 squared, and those powers are multiplied in by the call below.
    const double jx = ((h[0] - fx * h[6]) * s0.x + (h[1] - fx * h[7]) * s0.y) / w;
    const double jy = ((h[3] - fy * h[6]) * s0.x + (h[4] - fy * h[7]) * s0.y) / w;
    add_coefficient_terms(s0, jx, jy, s1, gx, gy);
  }
  if (!forward || backward_behind) {
    // When only the first frame is measured, its error sits in outputs 1 and 2, so the gradients
    // must follow the values there.
    double* gx = forward ? g[2] : g[0];
    double* gy = forward ? g[3] : g[1];
    // Derivatives of the numerators a1.v, a2.v and the denominator a3.v by h11 ... h32.
    // clang-format off
    const double dA1[8] = {0.0, h[5] - vy, h[7] * vy - h[4], 0.0,
                           vx - h[2], h[1] - h[7] * vx, 0.0, h[2] * vy - h[5] * vx};
    const double dA2[8] = {vy - h[5], 0.0, h[3] - h[6] * vy, h[2] - vx,
                           0.0, h[6] * vx - h[0], h[5] * vx - h[2] * vy, 0.0};
    const double dW[8] = {h[4] - h[7] * vy, h[6] * vy - h[3], 0.0, h[7] * vx - h[1],
                          h[0] - h[6] * vx, 0.0, h[1] * vy - h[4] * vx, h[3] * vx - h[0] * vy};
    // clang-format on
    for (int j = 0; j < 8; ++j) {
      gx[j] = (dA1[j] - bx * dW[j]) / wb;
      gy[j] = (dA2[j] - by * dW[j]) / wb;
    }
    const double jx = ((a1[0] - bx * a3[0]) * s1.x + (a1[1] - bx * a3[1]) * s1.y) / wb;
    const double jy = ((a2[0] - by * a3[0]) * s1.x + (a2[1] - by * a3[1]) * s1.y) / wb;
    // The roles are swapped against the forward case: the second point is transferred and the
    // first one compared.
    add_coefficient_terms(s1, jx, jy, s0, gx, gy);
  }
  return true;
}
