/*
 * Estimates one 3-D point from its positions in two or more images by minimising a weighted
 * reprojection error. Observations are collected as undistorted pixel positions with their
 * projection matrix, camera centre and weights; compute then starts from a given point or a linear
 * solution and refines it with damped steps. The result is cached behind m_computed, and even
 * const getters may trigger the computation. Adding observations or setting a start point does not
 * clear the cache, so both belong before the first query; Reset begins a new point.
 */
#include "calib/TriangulationMultiView.h"

#include <algorithm>

#include "calib/CameraOperations.h"
#include "core/Logging.h"
#include "model/FeatureImage.h"

namespace {

constexpr unsigned long kInitialCapacity = 128;
constexpr double kInitialMSE = 1e16;
// Cost of an observation whose camera sees the point in its focal plane.
constexpr double kFocalPlaneCost = 1e10;
// Counts passes, not steps: each step takes one pass to make and one to judge, so 12 passes allow
// six.
constexpr int kMaxIterations = 12;
constexpr double kInitialLambda = 0.001;
constexpr double kMaxLambda = 2.0;

}  // namespace

TriangulationMultiView::TriangulationMultiView()
    : m_point(0.0, 0.0, 0.0),
      m_mse(kInitialMSE),
      m_max_sq(0.0),
      m_num_observations(0),
      m_capacity(kInitialCapacity),
      m_observations(new Observation[kInitialCapacity]),
      m_initial_point(false),
      m_computed(false),
      m_valid(false) {}

TriangulationMultiView::~TriangulationMultiView() = default;

// The buffer keeps its grown capacity and m_point its old value; clearing m_initial_point stops
// compute from starting at that old point.
void TriangulationMultiView::Reset() {
  m_num_observations = 0;
  m_initial_point = false;
  m_computed = false;
  m_valid = false;
  m_mse = kInitialMSE;
  m_max_sq = 0.0;
}

void TriangulationMultiView::AddFeatureAndCamera(const FeaturePoint2D* p) {
  if (p == nullptr || p->GetFeatureImage() == nullptr) return;
  AddFeatureAndCamera(p, p->GetFeatureImage()->GetCamera());
}

void TriangulationMultiView::AddFeatureAndCamera(const FeaturePoint2D* p,
                                                 const PerspectiveCamera& cam) {
  if (p == nullptr) return;
  // The 129th observation grows the array from 128 to 256 entries.
  if (m_num_observations == m_capacity) {
    const unsigned long capacity = 2 * m_capacity;
    std::unique_ptr<Observation[]> grown(new Observation[capacity]);
    std::copy(m_observations.get(), m_observations.get() + m_num_observations, grown.get());
    m_observations = std::move(grown);
    m_capacity = capacity;
  }
  // Taken after the growth, since a reference into the old array would dangle.
  Observation& o = m_observations[m_num_observations++];

  // Centred image coordinates, freed of distortion about the image centre with the radius in the
  // coefficients' unit: the frame P expects.
  double x, y;
  cam.pcs2ics(p->GetX(), p->GetY(), x, y);
  if (cam.RadialDistortionK3() != 0.0 || cam.RadialDistortionK5() != 0.0) {
    double r2;
    // x and y are in pixels here; they are converted to millimetres only for the radius, and the
    // factor then scales the pixel values.
    if (cam.RdDim() == PerspectiveCamera::RD_DIM_MM) {
      const double mx = x * cam.PixelSizeX(), my = y * cam.PixelSizeY();
      r2 = mx * mx + my * my;
    } else {
      r2 = x * x + y * y;
    }
    const double factor = cam.RD_Dist2Undist_Factor(r2);
    x *= factor;
    y *= factor;
  }
  o.x = x;
  o.y = y;

  CameraOperations::GetProjectionMatrixFromCamera(cam, o.P);
  o.C = cam.C();

  // The weights are the inverse covariance: a variance of 4 in x alone gives a = 0.25, so an error
  // of 2 pixels costs 1. Averaging the off-diagonal entries keeps the quadratic form unchanged.
  // Without a covariance the cost is the plain squared distance.
  if (p->HasCoVariance()) {
    const vm::Matrix2 Q = p->GetInvCoVarianceMatrix();
    o.a = Q(0, 0);
    o.b = 0.5 * (Q(1, 0) + Q(0, 1));
    o.c = Q(1, 1);
  } else {
    o.a = 1.0;
    o.b = 0.0;
    o.c = 1.0;
  }
}

void TriangulationMultiView::SetInitial3DPoint(const vm::Vector3& X) {
  m_point = X;
  m_initial_point = true;
}

bool TriangulationMultiView::Compute3DPoint() {
  if (!m_computed) compute();
  return m_valid;
}

// Does not report failure: the reference may then show an earlier or initial value, so validity
// has to be asked of Compute3DPoint.
const vm::Vector3& TriangulationMultiView::Get3DPoint() const {
  if (!m_computed) compute();
  return m_point;
}

double TriangulationMultiView::Get3DReproMSE() const {
  if (!m_computed) compute();
  return m_mse;
}

double TriangulationMultiView::Get3DReproMaxSqError() const {
  if (!m_computed) compute();
  return m_max_sq;
}

// Returns the weighted cost at X, while sum and max collect unweighted squared pixel distances for
// the reported errors. N and G go together: both are filled when N is given, so G must not be null
// then.
double TriangulationMultiView::evaluate(const vm::Vector3& X, double& sum, double& max,
                                        vm::Matrix3* N, vm::Vector3* G) const {
  double cost = 0.0;
  sum = 0.0;
  max = 0.0;
  if (N != nullptr) {
    N->Clear();
    G->Clear();
  }
  for (unsigned long i = 0; i < m_num_observations; ++i) {
    const Observation& o = m_observations[i];
    const double u = o.P[0].MulEx(X, true);
    const double v = o.P[1].MulEx(X, true);
    const double w = o.P[2].MulEx(X, true);
    // Division by w is impossible here, so the observation adds only a large cost, which counts
    // against a step landing there, and leaves sum, max, N and G alone.
    if (w == 0.0) {
      cost += kFocalPlaneCost;
      continue;
    }
    const double dx = u / w - o.x;
    const double dy = v / w - o.y;
    const double e = o.a * dx * dx + 2.0 * o.b * dx * dy + o.c * dy * dy;
    cost += e;
    const double d2 = dx * dx + dy * dy;
    sum += d2;
    max = std::max(max, d2);
    if (N == nullptr) continue;
    // Gradient of e with respect to X; e itself is the observation's residual.
    const double ga = 2.0 * (o.a * dx + o.b * dy);
    const double gb = 2.0 * (o.b * dx + o.c * dy);
    vm::Vector3 g;
    for (unsigned k = 0; k < 3; ++k) {
      // Quotient rule for u / w, where row 0 of P is the derivative of u and row 2 that of w.
      const double j0 = o.P(0, k) / w - o.P(2, k) * u / (w * w);
      const double j1 = o.P(1, k) / w - o.P(2, k) * v / (w * w);
      g[k] = ga * j0 + gb * j1;
    }
    for (unsigned r = 0; r < 3; ++r)
      for (unsigned s = 0; s < 3; ++s) (*N)(r, s) += g[r] * g[s];
    G->Triad(*G, g, e);
  }
  return cost;
}

void TriangulationMultiView::compute() const {
  // Set before any early return, so a failed attempt is cached as well and not repeated by each
  // getter.
  m_computed = true;
  m_valid = false;
  const unsigned long n = m_num_observations;
  if (n < 2) return;

  vm::Vector3 X;
  if (m_initial_point) {
    X = m_point;
  } else {
    // Weighted DLT: A = sum of a r1 r1^T + b (r1 r2^T + r2 r1^T) + c r2 r2^T over the upper
    // triangle, mirrored afterwards.
    vm::Matrix4 A;
    A.Clear();
    for (unsigned long i = 0; i < n; ++i) {
      const Observation& o = m_observations[i];
      vm::Vector4 r1, r2;
      // The same equations as in TriangulationDLT, weighted by a, b and c.
      r1.NTriad(o.P[0], o.P[2], o.x);
      r2.NTriad(o.P[1], o.P[2], o.y);
      for (unsigned r = 0; r < 4; ++r)
        for (unsigned s = r; s < 4; ++s)
          A(r, s) +=
              o.a * r1[r] * r1[s] + o.b * (r1[r] * r2[s] + r2[r] * r1[s]) + o.c * r2[r] * r2[s];
    }
    for (unsigned r = 1; r < 4; ++r)
      for (unsigned s = 0; s < r; ++s) A(r, s) = A(s, r);
    vm::Vector4 z;
    z.GetEigenvectorZeroSymmetric(A);
    // A solution at infinity leaves the result invalid and the errors at their reset values.
    if (!X.Homogenize(z)) return;
    m_point = X;
  }

  double lambda = kInitialLambda;
  double previous_cost = 0.0;
  double cost = 0.0, sum = 0.0, max = 0.0;
  const double count = static_cast<double>(n);
  // Even passes store X and step away from it; odd passes judge the step. Success divides lambda
  // by ten, and failure multiplies it by ten and returns to m_point. Four failures in a row from
  // the start take lambda through 0.01, 0.1 and 1 to 10, which exceeds the limit and ends the
  // loop.
  for (int j = 0; j < kMaxIterations; ++j) {
    if (j % 2 == 0) {
      // Linearise at X, which is the best point so far.
      vm::Matrix3 N;
      vm::Vector3 G;
      cost = evaluate(X, sum, max, &N, &G);
      m_point = X;
      m_mse = sum / count;
      m_max_sq = max;
      previous_cost = cost;
      // Each observation adds a matrix of rank one, so with two observations N is singular by
      // itself and only this scaling of the diagonal can make it invertible.
      for (unsigned k = 0; k < 3; ++k) N(k, k) *= 1.0 + lambda;
      vm::Matrix3 N_inverse;
      // If the inversion fails X stays put; the next pass then finds no lower cost and raises
      // lambda.
      if (N_inverse.InvertSymmetric(N)) {
        vm::Vector3 step;
        step.Mul(N_inverse, G);
        X -= step;
      }
    } else {
      cost = evaluate(X, sum, max, nullptr, nullptr);
      if (cost < previous_cost) {
        lambda *= 0.1;
      } else {
        lambda *= 10.0;
        if (lambda > kMaxLambda) break;
        X = m_point;
      }
    }
  }
  // An accepted step is normally stored by the following even pass. One accepted in the last pass
  // has none, so it is stored here; after a rejection the cost is not lower and m_point stands.
  if (cost < previous_cost) {
    m_point = X;
    m_mse = sum / count;
    m_max_sq = max;
  }
  // Means that there were enough observations and a start point, not that the steps converged; the
  // error getters show the quality.
  m_valid = true;
}

// Sums J^T Q J over the observations at the computed point, J being the derivative of the pixel
// position by X and Q the weights. M is written only on success.
bool TriangulationMultiView::Compute3DInvCovar(vm::Matrix3& M) {
  if (!Compute3DPoint()) return false;
  vm::Matrix3 S;
  S.Clear();
  for (unsigned long i = 0; i < m_num_observations; ++i) {
    const Observation& o = m_observations[i];
    const double u = o.P[0].MulEx(m_point, true);
    const double v = o.P[1].MulEx(m_point, true);
    const double w = o.P[2].MulEx(m_point, true);
    if (w == 0.0) return false;
    const double xh = u / w, yh = v / w;
    vm::Vector3 J0, J1;
    for (unsigned k = 0; k < 3; ++k) {
      J0[k] = (o.P(0, k) - xh * o.P(2, k)) / w;
      J1[k] = (o.P(1, k) - yh * o.P(2, k)) / w;
    }
    for (unsigned r = 0; r < 3; ++r)
      for (unsigned s = 0; s < 3; ++s)
        S(r, s) +=
            o.a * J0[r] * J0[s] + o.b * (J0[r] * J1[s] + J1[r] * J0[s]) + o.c * J1[r] * J1[s];
  }
  M = S;
  return true;
}

// Tests for parallax: the pair of views with the widest baseline must see the point at least
// somewhat away from where an infinitely distant one would appear. It uses the observations alone
// and does not trigger the computation.
bool TriangulationMultiView::CheckMinDisplacement(double d) const {
  const unsigned long n = m_num_observations;
  if (n < 2) {
    logging::Message(logging::Notice,
                     "TriangulationMultiView::CheckMinDisplacement: num points < 2");
    return false;
  }
  unsigned long first = 0, second = 1;
  if (n > 2) {
    // Starting below zero lets even coincident centres, with q = 0, select a pair.
    double best = -1.0;
    for (unsigned long i = 0; i < n; ++i)
      for (unsigned long j = i + 1; j < n; ++j) {
        vm::Vector3 baseline;
        baseline.Sub(m_observations[j].C, m_observations[i].C);
        const double q = baseline.SquaredLength();
        if (q > best) {
          best = q;
          first = i;
          second = j;
        }
      }
  }
  const Observation& oi = m_observations[first];
  const Observation& oj = m_observations[second];
  // Where the point at infinity on the ray of observation i appears in view j: Mj Mi^-1 (xi, yi,
  // 1).
  vm::Matrix3 Mi, Mj, Mi_inverse;
  Mi.ExtractRot(oi.P);
  Mj.ExtractRot(oj.P);
  Mi_inverse.Invert(Mi);  // the identity when singular
  vm::Matrix3 H;
  H.Mul(Mj, Mi_inverse);
  vm::Vector3 h;
  h.Mul(H, vm::Vector3(oi.x, oi.y, 1.0));
  if (h[2] != 0.0) {
    h[0] /= h[2];
    h[1] /= h[2];
  }
  const double dx = oj.x - h[0], dy = oj.y - h[1];
  // Squares are compared and equality fails: dx = 3, dy = 4 does not pass for d = 5. The unit of d
  // is pixels.
  return dx * dx + dy * dy > d * d;
}
