/*
 * Turns a projective reconstruction into a metric one by estimating a rank-3 quadric Q whose image
 * P Q P^T should be close to a multiple of the identity in each normalised view. FindUpgrade
 * normalises the projection matrices with a series of trial focal lengths and hands each set to
 * the matrix overload of MetricUpgrade, which solves weighted linear systems. All trials compete
 * through m_best_cost, and the cheapest transform stays in m_transform. ApplyUpgrade then applies
 * that transform to cameras and its inverse to points. Failures are thrown as string literals, so
 * callers have to catch const char*.
 */
#include "calib/AutoCalibADQ.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "calib/CameraOperations.h"
#include "core/Logging.h"
#include "core/Matrix.h"
#include "core/PolynomialRoots.h"
#include "core/Vector.h"
#include "model/FeaturePoint2D.h"

namespace {

// Serves both as the starting best cost and as the cost of a rejected candidate; since comparisons
// are strict, a rejected candidate never replaces a transform.
constexpr double kNoCost = 1e32;
// Temporary point bit meaning "not tested yet" while points behind cameras are counted.
constexpr unsigned int kMark = 128;
constexpr unsigned int kInvalid = 2;

// Position of Q(j, k) in the vector of the ten independent entries
// (Q00, Q01, Q02, Q03, Q11, Q12, Q13, Q22, Q23, Q33).
constexpr int kEntry[4][4] = {{0, 1, 2, 3}, {1, 4, 5, 6}, {2, 5, 7, 8}, {3, 6, 8, 9}};

using QuadricRow = std::array<double, 10>;

// Adds scale times the coefficients of a^T Q b (linear in the entries of Q) to row.
void add_bilinear(const vm::FixedVector<4>& a, const vm::FixedVector<4>& b, double scale,
                  QuadricRow& row) {
  for (int j = 0; j < 4; ++j) {
    row[kEntry[j][j]] += scale * a[j] * b[j];
    // An off-diagonal entry occurs twice in the symmetric Q but has one column, so both products
    // are summed. For a = (1, 2, 0, 0) and b = (3, 4, 0, 0), Q01 gets 1*4 + 2*3 = 10.
    for (int k = j + 1; k < 4; ++k) row[kEntry[j][k]] += scale * (a[j] * b[k] + a[k] * b[j]);
  }
}

vm::Matrix4 symmetric_matrix(const double* v) {
  vm::Matrix4 Q;
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 4; ++k) Q(j, k) = v[kEntry[j][k]];
  return Q;
}

// The six unweighted rows of one view, in the order of the weights below: equal focal lengths,
// focal length x and y equal to the normalising one, no skew, principal point x and y at 0.
std::array<QuadricRow, 6> view_rows(const vm::Matrix34& P) {
  // With omega = P Q P^T the rows are omega00 - omega11, omega00 - omega22, omega11 - omega22,
  // omega01, omega02 and omega12. Each should be zero, so the unknown scale of Q does not matter.
  // The first equals the second minus the third, but it is kept because it gets a weight of its
  // own.
  std::array<QuadricRow, 6> rows{};
  const auto &p0 = P[0], &p1 = P[1], &p2 = P[2];
  add_bilinear(p0, p0, 1, rows[0]);
  add_bilinear(p1, p1, -1, rows[0]);
  add_bilinear(p0, p0, 1, rows[1]);
  add_bilinear(p2, p2, -1, rows[1]);
  add_bilinear(p1, p1, 1, rows[2]);
  add_bilinear(p2, p2, -1, rows[2]);
  add_bilinear(p0, p1, 1, rows[3]);
  add_bilinear(p0, p2, 1, rows[4]);
  add_bilinear(p1, p2, 1, rows[5]);
  return rows;
}

// det(A + x B) as the coefficients of x^0 .. x^4, expanded exactly over the 24 permutations.
std::array<double, 5> pencil_determinant(const vm::Matrix4& A, const vm::Matrix4& B) {
  std::array<double, 5> c{};
  // The start must be the sorted order, because next_permutation stops after the last one in
  // lexicographic order.
  std::array<int, 4> perm = {0, 1, 2, 3};
  do {
    int inversions = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) inversions += perm[i] > perm[j] ? 1 : 0;
    std::array<double, 5> term = {inversions % 2 ? -1.0 : 1.0, 0, 0, 0, 0};
    for (int r = 0; r < 4; ++r) {
      const double a = A(r, perm[r]), b = B(r, perm[r]);
      // Multiplies the polynomial by (a + b x) in place. Going down from the highest power keeps
      // term[d - 1] unmodified until it is used, and term[0] comes last. For example, (2 + 3x)(4 +
      // 5x) gives 15, then 3*4 + 2*5 = 22, then 8.
      for (int d = r + 1; d > 0; --d) term[d] = term[d] * a + term[d - 1] * b;
      term[0] *= a;
    }
    for (int d = 0; d < 5; ++d) c[d] += term[d];
  } while (std::next_permutation(perm.begin(), perm.end()));
  return c;
}

// Distance of Q from a diagonal quadric whose last entry is the smallest: the three largest
// diagonal magnitudes against the three largest singular values.
double quadric_form_error(const vm::Matrix4& Q) {
  vm::Matrix4 U, V;
  vm::Vector4 s;
  U.SVDcmp(s, V, Q);
  // Q(3, 3) is left out on purpose: diag(3, 2, 1, 0) gives 0, while diag(1, 1, 0, 1) compares (1,
  // 1, 0) with (1, 1, 1) and gives 1.
  double d[3] = {std::fabs(Q(0, 0)), std::fabs(Q(1, 1)), std::fabs(Q(2, 2))};
  double sv[4] = {s[0], s[1], s[2], s[3]};
  std::sort(d, d + 3, std::greater<double>());
  std::sort(sv, sv + 4, std::greater<double>());
  double e = 0;
  for (int k = 0; k < 3; ++k) e += (d[k] - sv[k]) * (d[k] - sv[k]);
  return e;
}

// H with H diag(1, 1, 1, 0) H^T the rank-3 part of Q: columns sqrt(sigma_j) u_j of the three
// largest singular directions, then (0, 0, 0, 1).
vm::Matrix4 rank3_transform(const vm::Matrix4& Q) {
  vm::Matrix4 U, V;
  vm::Vector4 s;
  // Working from U and the non-negative singular values makes Q and -Q give the same columns up to
  // sign; a quadric taken from a singular vector has an arbitrary sign.
  U.SVDcmp(s, V, Q);
  int dropped = 3;  // when no value is below the start (not a number)
  double smallest = kNoCost;
  for (int j = 0; j < 4; ++j)
    if (s[j] < smallest) {
      smallest = s[j];
      dropped = j;
    }
  vm::Matrix4 H;
  H.Clear();
  int column = 0;
  for (int j = 0; j < 4; ++j) {
    if (j == dropped) continue;
    const double r = std::sqrt(s[j]);
    for (int i = 0; i < 4; ++i) H(i, column) = r * U(i, j);
    ++column;
  }
  // The fourth column adds nothing to the quadric, but left at zero it would make H singular, and
  // ApplyUpgrade has to invert it.
  H(3, 3) = 1;
  return H;
}

}  // namespace

AutoCalibADQ::AutoCalibADQ() { InitAutoCalibADQ(); }

void AutoCalibADQ::InitAutoCalibADQ() {
  // Must run once before a new search; otherwise a low cost from earlier frames would keep new
  // candidates out. The identity remains if no candidate is accepted.
  m_transform.Identity();
  m_best_cost = kNoCost;
}

// The sigma grows by a factor of about 1.48 per pass, from 1e-4 at k = 0 to about 0.0052 at k =
// 10, so the focal rows dominate at first and are then relaxed.
double AutoCalibADQ::GetFocalPriorSigma(double k) { return 1e-4 * std::exp(0.395 * k); }

std::vector<double> AutoCalibADQ::GetFocalScales(const Parameter& parameter) {
  std::vector<double> scales;
  const double end = parameter.m_max_focal_scale, step = parameter.m_focal_scale_step;
  // A zero, negative or not-a-number step yields no scales; a zero step would otherwise loop
  // forever. A range of 0.5 to 1 with step 0.25 yields 0.5, 0.75 and 1.
  if (!(step > 0)) return scales;
  for (double s = parameter.m_min_focal_scale; s <= end; s += step) scales.push_back(s);
  return scales;
}

double AutoCalibADQ::GetCalibrationCost(const std::vector<vm::Matrix34>& P, const vm::Matrix4& H) {
  double cost = 0;
  for (const vm::Matrix34& Pi : P) {
    vm::FixedMatrix<3, 4> M;
    M.Mul(Pi, H);
    vm::Matrix3 K;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) K(r, c) = M(r, c);
    // Replaces the left 3x3 part of P H by its calibration matrix, in place.
    CameraOperations::GetCalibrationMatrixFrom3x3Matrix(K);
    const double f2 = K(0, 0) * K(0, 0);
    // One view with zero focal length rejects the whole candidate, which also avoids the division
    // below.
    if (f2 == 0) return kNoCost;
    const double offset = std::fabs(K(0, 2)) + std::fabs(K(1, 2));
    const double aspect = std::fabs(K(0, 0)) - std::fabs(K(1, 1));
    // Dividing by the squared focal length makes views comparable. With focal lengths 2 and 1, no
    // skew and principal point (1, -1), a view adds (0 + 4 + 1) / 4 = 1.25.
    cost += (K(0, 1) * K(0, 1) + offset * offset + aspect * aspect) / f2;
  }
  return cost;
}

bool AutoCalibADQ::GetTwoViewQuadric(const std::vector<vm::Matrix34>& P, const vm::Matrix4& Qb,
                                     const vm::Matrix4& D, vm::Matrix4* Q) {
  // Two views leave the choice within the family Qb + x D, where x = 0 is Qb and x = 1 the other
  // solution. A rank-3 quadric has determinant zero, so the real roots of this quartic are the
  // candidates. *Q is written only when one is accepted.
  const std::array<double, 5> c = pencil_determinant(Qb, D);
  double roots[4];
  const int n = real_poly4_zeros(roots, c[4], c[3], c[2], c[1], c[0], false);
  double best = kNoCost;
  bool found = false;  // with no real root the pass has no candidate
  for (int j = 0; j < n; ++j) {
    vm::Matrix4 Qj;
    Qj.Add(Qb, D * roots[j]);
    for (const vm::Matrix34& Pi : P) {
      vm::FixedMatrix<3, 4> PQ;
      PQ.Mul(Pi, Qj);
      vm::Matrix3 omega;
      omega.MulABT(PQ, Pi);
      // A quadric whose image vanishes in a view says nothing about its calibration; this aborts
      // the search instead of skipping the root.
      if (omega.Frobenius() == 0) throw "AutoCalibADQ::MetricUpgrade: Frobenius test zero";
    }
    const double e = quadric_form_error(Qj);
    if (e < best) {
      best = e;
      *Q = Qj;
      found = true;
    }
  }
  return found;
}

// Expects matrices already normalised by the trial focal length. It does not reset the best cost,
// so repeated calls compete, and it returns true even when no pass improved the result.
bool AutoCalibADQ::MetricUpgrade(const std::vector<vm::Matrix34>& P) {
  if (P.size() < 2) {
    logging::Message(logging::Warning, "AutoCalibADQ::MetricUpgrade: at least 2 views are needed!");
    throw "AutoCalibADQ::MetricUpgrade: at least 2 views are needed";
  }
  const unsigned n = static_cast<unsigned>(P.size());
  std::vector<std::array<QuadricRow, 6>> rows;
  rows.reserve(n);
  // The coefficients depend only on the views, so they are built once; the passes change just the
  // weights.
  for (const vm::Matrix34& Pi : P) rows.push_back(view_rows(Pi));
  const double fixed_sigma[6] = {0.2, 0, 0, 0.01, 0.1, 0.1};  // 0: the annealed focal prior

  vm::Matrix A(6 * n, 10), U, V;
  vm::Vector w;
  for (double k = 0; k < kNumberOfPasses; k += 1) {
    const double focal_sigma = GetFocalPriorSigma(k);
    for (unsigned i = 0; i < n; ++i)
      for (unsigned r = 0; r < 6; ++r) {
        // Weight is the inverse sigma: 0.01 for skew gives 100, and in the first pass the focal
        // rows get 10000.
        const double weight = 1 / (fixed_sigma[r] > 0 ? fixed_sigma[r] : focal_sigma);
        for (unsigned c = 0; c < 10; ++c) A(6 * i + r, c) = weight * rows[i][r][c];
      }
    U.SVDcmp(w, V, A);
    // The two smallest singular values; on ties the lower index stays ahead.
    int a = -1, b = -1;
    // A new minimum pushes the old one into second place: for values starting 5, 3, 4, index 1
    // becomes a with b = 0, and then b becomes 2.
    for (int j = 0; j < 10; ++j) {
      if (a < 0 || w[j] < w[a]) {
        b = a;
        a = j;
      } else if (b < 0 || w[j] < w[b]) {
        b = j;
      }
    }
    double va[10], vb[10];
    for (int c = 0; c < 10; ++c) {
      // The right singular vector of the smallest singular value is the unit vector that minimises
      // the weighted residual.
      va[c] = V(c, a);
      vb[c] = V(c, b);
    }
    vm::Matrix4 Q = symmetric_matrix(va);
    if (n == 2) {
      const vm::Matrix4 Qb = symmetric_matrix(vb);
      vm::Matrix4 D;
      D.Add(Q, -Qb);
      if (!GetTwoViewQuadric(P, Qb, D, &Q)) continue;
    }
    const vm::Matrix4 H = rank3_transform(Q);
    const double cost = GetCalibrationCost(P, H);
    // A not-a-number cost fails this test as well, and on a tie the earlier transform stays.
    if (cost < m_best_cost) {
      m_transform = H;
      m_best_cost = cost;
    }
  }
  return true;
}

bool AutoCalibADQ::MetricUpgrade(std::vector<SharedPtr<FeatureImage>>& frames, ListFP3D& points,
                                 double prior_focal_length) {
  // The search leaves frames and points untouched, so an exception here changes neither. Without
  // an accepted candidate the identity is applied, which still turns the scene to the first
  // camera's axes.
  FindUpgrade(frames, prior_focal_length);
  ApplyUpgrade(frames, points, m_transform);
  return true;
}

void AutoCalibADQ::FindUpgrade(const std::vector<SharedPtr<FeatureImage>>& frames,
                               double prior_focal_length) {
  if (frames.size() < 2) throw "AutoCalibADQ::MetricUpgrade: at least 2 views are needed";
  const PerspectiveCamera& first = frames[0]->GetCamera();
  double f0 = prior_focal_length > 0
                  ? PerspectiveCamera::GetFocalLengthFromFocalLength35mmEquivalent(
                        first, prior_focal_length)
                  : first.GetStandardLensFocalLength();
  // Written as a negation so that a not-a-number focal length is replaced too.
  if (!(f0 > 0)) {
    f0 = 10;
    logging::Message(logging::Warning,
                     "AutoCalibADQ::MetricUpgrade: approx. focal <= 0.0, correct to %g", f0);
  } else {
    logging::Message(logging::Notice, "AutoCalibADQ::MetricUpgrade: approx. focal %g mm", f0);
  }
  InitAutoCalibADQ();

  const size_t n = frames.size();
  std::vector<vm::Matrix34> P(n), normalised(n);
  for (size_t i = 0; i < n; ++i)
    CameraOperations::GetProjectionMatrixFromCamera(frames[i]->GetCamera(), P[i]);
  // The first camera's pixel size and focal length normalise all views.
  const double psx = first.PixelSizeX(), psy = first.PixelSizeY();
  for (double scale : GetFocalScales(m_parameter)) {
    const double f = f0 * scale;
    if (psx == 0 || psy == 0) throw "AutoCalibADQ::MetricUpgrade: zero pixel size";
    // Converts millimetres to pixels: 10 mm with 0.01 mm pixels gives 1000. The principal point is
    // zero, matching the rows that pull it to the origin.
    const vm::Matrix3 K(f / psx, 0, 0, 0, f / psy, 0, 0, 0, 1);
    vm::Matrix3 K_inverse;
    K_inverse.Invert(K);
    for (size_t i = 0; i < n; ++i) normalised[i].Mul(K_inverse, P[i]);
    MetricUpgrade(normalised);
  }
}

void AutoCalibADQ::ApplyUpgrade(std::vector<SharedPtr<FeatureImage>>& frames, ListFP3D& points,
                                const vm::Matrix4& H) {
  const size_t n = frames.size();
  if (n == 0) return;
  // Everything is computed into copies first and committed only when all of it succeeded.
  logging::Message(logging::Debug,
                   "FrameIndex: FocalLengthX[mm], FocalLengthY[mm], AspectRatio, Pixel Skew[pel], "
                   "CenterPointX[pel], CenterPointY[pel]");
  std::vector<PerspectiveCamera> cameras;
  cameras.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    cameras.push_back(frames[i]->GetCamera());
    PerspectiveCamera& camera = cameras.back();
    vm::Matrix34 P;
    CameraOperations::GetProjectionMatrixFromCamera(camera, P);
    // Cameras take P H, so points must later take the inverse for their projections to stay the
    // same.
    const vm::Matrix34 Pu(P * H);
    CameraOperations::GetCameraFromProjectionMatrix(Pu, camera);
    vm::Matrix3 K;
    K.ExtractRot(Pu);
    CameraOperations::GetCalibrationMatrixFrom3x3Matrix(K);
    if (K(0, 0) == 0) throw "AutoCalibADQ::MetricUpgrade: Kt[0][0] zero";
    logging::Message(logging::Debug, "COMPARE %d: %f, %f, %f, %f, %f, %f",
                     static_cast<int>(frames[i]->GetIndex()),
                     std::fabs(K(0, 0) * camera.PixelSizeX()),
                     std::fabs(K(1, 1) * camera.PixelSizeY()), std::fabs(K(1, 1) / K(0, 0)),
                     K(0, 1), K(0, 2), K(1, 2));
  }

  // Into the first camera's frame: its H0, V0 and A become the world axes.
  vm::Matrix3 R0, R0_inverse;
  CameraOperations::GetRotationMatrixFromCamera(cameras[0], R0, nullptr);
  R0_inverse.Invert(R0);
  // T only rotates; the first camera's centre is not moved to the origin.
  vm::Matrix4 T;
  T.Identity();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) T(r, c) = R0_inverse(r, c);
  for (PerspectiveCamera& camera : cameras) {
    vm::Matrix34 Pc;
    CameraOperations::GetProjectionMatrixFromCamera(camera, Pc);
    CameraOperations::GetCameraFromProjectionMatrix(vm::Matrix34(Pc * T), camera);
  }

  vm::Matrix4 G, G_inverse;
  // Both camera steps combined: (P G)(G^-1 X) = P X, so the points need the inverse of H T, not of
  // H alone.
  G.Mul(H, T);
  bool finite = G_inverse.Invert(G);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) finite = finite && std::isfinite(G_inverse(r, c));
  if (!finite) throw "AutoCalibADQ::MetricUpgrade: singular transform";
  std::vector<vm::Vector3> positions(points.size());
  std::vector<bool> at_infinity(points.size(), false);
  for (size_t k = 0; k < points.size(); ++k) {
    const FeaturePoint3D& X = *points[k];
    const vm::Vector4 Xh(X[0], X[1], X[2], 1.0);
    // The fourth coordinate is the divisor; a value as small as 1e-310 also counts as infinity,
    // because its reciprocal overflows.
    const vm::Vector4 Y = G_inverse * Xh;
    // A point mapped to infinity keeps its position and is marked invalid.
    at_infinity[k] = Y[3] == 0 || !std::isfinite(1 / Y[3]);
    positions[k] = at_infinity[k] ? vm::Vector3(X[0], X[1], X[2])
                                  : vm::Vector3(Y[0] / Y[3], Y[1] / Y[3], Y[2] / Y[3]);
  }

  // The commit starts here, after the explicit checks that can throw.
  for (size_t i = 0; i < n; ++i) frames[i]->GetCameraRef() = cameras[i];
  {
    // The 3-D view may be drawing the points: they change under the list's write lock.
    const ListFP3D::WriteGuard guard(points);
    for (size_t k = 0; k < points.size(); ++k) {
      FeaturePoint3D& X = *points[k];
      X[0] = positions[k][0];
      X[1] = positions[k][1];
      X[2] = positions[k][2];
      if (at_infinity[k]) X.SetBitMaskValue(kInvalid, true);
    }
  }

  // Needs the committed cameras and points, since it reads both from the frames and the list.
  const double share = portion_of_fpoint3d_behind_camera(frames, points);
  // Negating points and camera centres together flips each viewing vector while the rotations
  // stay: centre z = 1 and point z = -4 differ by -5, afterwards by 5. Exactly half behind leaves
  // the scene as it is.
  if (share > 0.5) {
    logging::Message(logging::Debug,
                     "AutoCalibADQ::MetricUpgrade: most (%f %%) of %ld 3D points behind camera, "
                     "transform solution",
                     share * 100, static_cast<long>(points.size()));
    {
      const ListFP3D::WriteGuard guard(points);
      for (auto& X : points) {
        (*X)[0] = -(*X)[0];
        (*X)[1] = -(*X)[1];
        (*X)[2] = -(*X)[2];
      }
    }
    for (auto& frame : frames) {
      PerspectiveCamera& camera = frame->GetCameraRef();
      const vm::Vector3 C = camera.C();
      camera.SetPosition(vm::Vector3(-C[0], -C[1], -C[2]));
    }
  }
}

double portion_of_fpoint3d_behind_camera(std::vector<SharedPtr<FeatureImage>>& frames,
                                         ListFP3D& points) {
  if (points.empty() || frames.empty()) return 0;
  // Marks the points so that each is counted once, at the first observation met, however many
  // frames see it.
  for (auto& X : points) X->SetBitMaskValue(kMark, true);
  long tested = 0, behind = 0;
  for (const auto& frame : frames) {
    const PerspectiveCamera& camera = frame->GetCamera();
    for (const SharedPtr<FeaturePoint2D>& p : frame->GetFPointList()) {
      if (!p->HasEstimatedFeaturePoint3D()) continue;
      FeaturePoint3D& X = *p->GetFeaturePoint3D();
      if (!X.GetBitMaskValue(kMark)) continue;
      ++tested;
      if (!camera.InFront(X)) ++behind;
      X.SetBitMaskValue(kMark, false);
    }
  }
  // Points without an observation still carry the mark and have to lose it here.
  for (auto& X : points) X->SetBitMaskValue(kMark, false);
  // The result is a fraction, 0.75 for three of four; with nothing tested it is 0, so the caller
  // does not flip the scene.
  return tested > 0 ? static_cast<double>(behind) / static_cast<double>(tested) : 0.0;
}
