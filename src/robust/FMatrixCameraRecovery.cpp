// Camera recovery of FMatrix: the initial camera pair of a free-move reconstruction from the
// fundamental matrix of its two key frames.
#include <cmath>
#include <cstdlib>

#include "calib/CameraOperations.h"
#include "calib/TriangulationDLT.h"
#include "core/Logging.h"
#include "model/PerspectiveCamera.h"
#include "robust/FMatrix.h"

namespace {

// E = D F D with D = diag(f, f, 1): the essential matrix of the normalised coordinates x / f.
vm::Matrix3 essential(const vm::Matrix3& F, double f) {
  const double d[3] = {f, f, 1.0};
  vm::Matrix3 E;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) E(i, j) = F(i, j) * d[i] * d[j];
  return E;
}

vm::Vector3 cross(const vm::Vector3& a, const vm::Vector3& b) {
  vm::Vector3 c;
  c.CrossProduct(a, b);
  return c;
}

// Moves second's centre to c1 + (c2 - c1) s, s = focal length / 5 per frame apart: the pair is
// recovered with a unit translation, and the scene scale grows with the frame distance.
void scale_baseline(const PerspectiveCamera& first, PerspectiveCamera& second, int frame_distance) {
  const double s = first.FocalLength() / 5.0 * std::abs(frame_distance);
  vm::Vector3 c;
  c.Sub(second.C(), first.C());
  c.Scale(c, s);
  c += first.C();
  CameraOperations::ApplyGlobalCtoCamera(second, c);
}

// The small eigen solvers find the eigenvalues as polynomial roots, so an eigenvector comes out
// with an error near the square root of the rounding error. Two Rayleigh-quotient steps bring the
// eigenvector v of the symmetric S to full precision; its sign stays.
template <class Mat, class Vec>
void polish_eigenvector(const Mat& S, Vec& v) {
  for (int step = 0; step < 2; ++step) {
    Vec Sv;
    Sv.Mul(S, v);
    Mat shifted = S;
    const double mu = v * Sv;
    for (unsigned i = 0; i < S.Dim1(); ++i) shifted(i, i) -= mu;
    Mat inverse;
    if (!inverse.Invert(shifted)) return;  // mu is the eigenvalue itself
    Vec w;
    w.Mul(inverse, v);
    if (!w.Normalize() || !(std::fabs(w * w - 1.0) < 1e-6)) return;
    if (w * v < 0.0) w = -w;
    v = w;
  }
}

}  // namespace

long FMatrix::RectifyCAHVtoFMatrix(PerspectiveCamera& first, PerspectiveCamera& second,
                                   int possibility, double focal35) const {
  double f = focal35 > 0.0
                 ? PerspectiveCamera::GetFocalLengthFromFocalLength35mmEquivalent(first, focal35)
                 : first.GetStandardLensFocalLength();
  if (!(f > 0.0)) {
    logging::Message(logging::Warning,
                     "FMatrix::RectifyCAHVtoFMatrix: approx. focal <= 0.0, correct to %g", 10.0);
    f = 10.0;
  }
  const double fx = f / first.PixelSizeX();
  const double fy = f / first.PixelSizeY();

  vm::Matrix3 E = essential(*this, f);
  if (possibility > 2) E = -E;
  vm::Vector3 e1, e2;
  GetEpipoles(E, e1, e2);
  vm::Matrix3 M;
  M.CrossProductAsMatrix(e2);
  M.Mul(M, E);

  // R = x0 M + e2 (x1, x2, x3)^T nearest the identity (Frobenius): the normal equations of the
  // four unknowns. A singular system leaves the identity as inverse, so x = b.
  vm::Vector3 c;
  for (int j = 0; j < 3; ++j) c[j] = M(0, j) * e2[0] + M(1, j) * e2[1] + M(2, j) * e2[2];
  const double s = e2 * e2;
  const vm::Matrix4 A(M.Energy(), c[0], c[1], c[2], c[0], s, 0, 0, c[1], 0, s, 0, c[2], 0, 0, s);
  const vm::Vector4 b(M(0, 0) + M(1, 1) + M(2, 2), e2[0], e2[1], e2[2]);
  vm::Matrix4 Ainv;
  Ainv.InvertSymmetric(A);
  vm::Vector4 x;
  x.Mul(Ainv, b);
  vm::Matrix3 R;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R(i, j) = x[0] * M(i, j) + e2[i] * x[j + 1];
  if (R.Determinant() <= 0.0) return 0;

  vm::Vector3 t;
  t.Scale(e2, 1.0 / e2.Length());
  if (possibility % 2 == 1) t = -t;

  vm::Matrix34 P2;
  for (int j = 0; j < 3; ++j) {
    P2(0, j) = fx * R(0, j);
    P2(1, j) = fy * R(1, j);
    P2(2, j) = R(2, j);
  }
  P2(0, 3) = fx * t[0];
  P2(1, 3) = fy * t[1];
  P2(2, 3) = t[2];
  CameraOperations::GetCameraFromProjectionMatrix(P2, second);
  vm::Matrix34 P1;
  P1.SetScaleTrans(fx, fy, 1.0, 0.0, 0.0, 0.0);
  CameraOperations::GetCameraFromProjectionMatrix(P1, first);

  // Only points in front of both cameras count: nearly every point triangulates in all four
  // possibilities, and the sign of the epipole from the decomposition is arbitrary, so counting
  // triangulations alone picks the mirrored pair (the scene behind both cameras) half the time.
  const TriangulationDLT dlt;
  long count = 0;
  for (const CorrElement& e : m_vecCorr) {
    vm::Vector3 X;
    if (dlt.Triangulation(X, &first, &second, e.x1, e.y1, e.x2, e.y2) && first.InFront(X) &&
        second.InFront(X))
      ++count;
  }

  if (logging::GetNotifyLevel() >= logging::Debug) {
    logging::Message(logging::Debug, "FMatrix::RectifyCAHVtoFMatrix: possibilty %d, counter %ld",
                     possibility, count);
    CameraOperations::PrintIntrinsic(first, true, "FMatrix: reference camera");
    CameraOperations::PrintIntrinsic(second, true, "FMatrix: possible camera");
    CameraOperations::PrintPTRZF(second, &first, "FMatrix: relative camera");
    CameraOperations::PrintC(second, &first, "FMatrix: relative camera");
  }
  return count;
}

bool FMatrix::RectifyCAHVtoFMatrix(int frame_distance, PerspectiveCamera& first,
                                   PerspectiveCamera& second, double focal35) const {
  long best = -1;
  PerspectiveCamera best_first, best_second;
  for (int p = 1; p <= 4; ++p) {
    PerspectiveCamera work_first, work_second;
    work_first.SetCamera(first, false);
    work_second.SetCamera(second, false);
    const long count = RectifyCAHVtoFMatrix(work_first, work_second, p, focal35);
    if (count > best) {
      best = count;
      best_first = work_first;
      best_second = work_second;
    }
  }
  scale_baseline(best_first, best_second, frame_distance);
  first.SetCamera(best_first, false);
  second.SetCamera(best_second, false);
  return best > 0;
}

bool FMatrix::RectifyCAHVtoFMatrixKnownK(PerspectiveCamera& first, PerspectiveCamera& second,
                                         int possibility) const {
  const double f = first.FocalLength();
  vm::Matrix3 E = essential(*this, f);
  const double norm = E.Frobenius();
  // A zero or non-finite matrix determines no pose: leave the cameras as they are.
  if (!(norm > 0.0) || !std::isfinite(norm)) return false;
  E.Scale(E, std::sqrt(2.0) / norm);

  vm::Matrix3 U, V, Et;
  vm::Vector3 w;
  Et.Transpose(E);
  U.SVDcmp(w, V, Et);
  if (SortSVDSolution(U, w, V) > 1) logging::Message(logging::Debug, "ERROR: rank of E is not 2");
  vm::Vector3 t = V.GetColumn(2);  // E^T t = 0
  vm::Matrix3 EEt;
  EEt.MulABT(E, E);
  polish_eigenvector(EEt, t);

  switch (possibility) {
    case 1:
      break;
    case 2:
      t = -t;
      break;
    case 3:
      E = -E;
      break;
    case 4:
      E = -E;
      t = -t;
      break;
    default:
      logging::Message(logging::Warning,
                       "FMatrix::RectifyCAHVtoEMatrix: There are only 4 possible cameras");
      break;
  }
  vm::Matrix3 R;
  DetermineRotofEMatrix(R, E, t);

  // Second camera in the first camera's frame: x2 = R x1 + t, so its centre is -R^T t and its
  // axes are the rows of R.
  vm::Vector3 c;
  c.MulATB(R, t);  // R^T t
  c = -c;
  const vm::Vector3 Cw = first.WorldPosition(c);
  vm::Vector3 Aw, Hw, Vw;
  Aw.Sub(first.WorldPosition(vm::Vector3(R[2])), first.C());
  Hw.Sub(first.WorldPosition(vm::Vector3(R[0])), first.C());
  Vw.Sub(first.WorldPosition(vm::Vector3(R[1])), first.C());
  second.SetCamera(Cw, Aw, Hw, Vw, static_cast<int>(first.Width()),
                   static_cast<int>(first.Height()), first.RadialDistortionK3(), first.PixelSizeX(),
                   first.PixelSizeY(), first.RadialDistortionK5(), first.RdDim(), RD_Factor_Poly3);
  second.SetFocalLength(first.FocalLength());
  second.SetCenterPointX(first.CenterPointX());
  second.SetCenterPointY(first.CenterPointY());

  if (m_vecCorr.empty()) {
    logging::Message(logging::Warning, "FMatrix::RectifyCAHVtoEMatrix: no correspondences set");
    return false;
  }
  // Cheirality: with l1 u2 = ... the depths l1, l2 along both rays, the first value is
  // l1 l2 |u2 x R u1|^2 and the second l1 |u2 x R u1|^2.
  int behind_one = 0, behind_first = 0;
  for (const CorrElement& e : m_vecCorr) {
    const vm::Vector3 u1(e.x1 / f, e.y1 / f, 1.0);
    const vm::Vector3 u2(e.x2 / f, e.y2 / f, 1.0);
    const vm::Vector3 g = cross(t, u2);
    vm::Vector3 Eu1, Ru1;
    Eu1.Mul(E, u1);
    Ru1.Mul(R, u1);
    if (g * Eu1 < 0.0) ++behind_one;
    if (g * cross(u2, Ru1) < 0.0) ++behind_first;
  }
  logging::Message(logging::Debug, "CamPosCheck %d firstcheck: %d secondcheck: %d", possibility,
                   behind_one, behind_first);
  const int n = static_cast<int>(m_vecCorr.size());
  if (2 * behind_one > n || 2 * behind_first > n) return false;
  CameraOperations::PrintPTRZF(second, &first, nullptr);
  CameraOperations::PrintC(second, &first, nullptr);
  return true;
}

bool FMatrix::RectifyCAHVtoFMatrixKnownK(int frame_distance, PerspectiveCamera& first,
                                         PerspectiveCamera& second) const {
  int successes = 0;
  for (int p = 1; p <= 4; ++p) {
    PerspectiveCamera work_first, work_second;
    work_first.SetCamera(first, false);
    work_second.SetCamera(second, false);
    if (!RectifyCAHVtoFMatrixKnownK(work_first, work_second, p)) continue;
    ++successes;
    scale_baseline(work_first, work_second, frame_distance);
    first.SetCamera(work_first, false);
    second.SetCamera(work_second, false);
  }
  if (successes != 1)
    logging::Message(
        logging::Info,
        " FMatrix::RectifyCAHVtoFMatrixKnownK No unique initial guess from F-Matrix found");
  return successes == 1;
}

int FMatrix::SortSVDSolution(vm::Matrix3& U, vm::Vector3& w, vm::Matrix3& V) const {
  const int hi = w[1] > w[0] ? 1 : 0;
  const int lo = 1 - hi;
  int order[3];
  if (w[lo] <= w[2] && w[2] <= w[hi]) {
    order[0] = hi, order[1] = 2, order[2] = lo;
  } else if (w[2] > w[hi]) {
    order[0] = 2, order[1] = hi, order[2] = lo;
  } else {
    order[0] = hi, order[1] = lo, order[2] = 2;
  }
  const vm::Matrix3 U0 = U, V0 = V;
  const vm::Vector3 w0 = w;
  int zeros = 0;
  for (int k = 0; k < 3; ++k) {
    w[k] = w0[order[k]];
    U.SetColumn(k, U0.GetColumn(order[k]));
    V.SetColumn(k, V0.GetColumn(order[k]));
    if (std::fabs(w[k]) < 1e-16) ++zeros;
  }
  return zeros;
}

void FMatrix::DetermineRotofEMatrix(vm::Matrix3& R, const vm::Matrix3& E,
                                    const vm::Vector3& t) const {
  // For E = [t]x R with |t| = 1, e_i x t + e_j x e_k is exactly column i of R.
  vm::Vector3 e[3];
  for (int i = 0; i < 3; ++i) e[i] = E.GetColumn(i);
  vm::Matrix3 R0;
  for (int i = 0; i < 3; ++i) {
    vm::Vector3 col = cross(e[i], t);
    col += cross(e[(i + 1) % 3], e[(i + 2) % 3]);
    R0.SetColumn(i, col);
  }

  // Nearest rotation: the unit quaternion q that best takes each axis onto the column of R0,
  // B_i q = 0, as the eigenvector of sum B_i^T B_i with the smallest eigenvalue.
  vm::Matrix4 A;
  A.Clear();
  for (int i = 0; i < 3; ++i) {
    vm::Vector3 a(0, 0, 0);
    a[i] = 1.0;
    const vm::Vector3 b = R0.GetColumn(i);
    vm::Vector3 d, s;
    d.Sub(b, a);
    s.Add(b, a);
    vm::Matrix3 S;
    S.CrossProductAsMatrix(s);
    vm::Matrix4 B;
    B(0, 0) = 0.0;
    for (int k = 0; k < 3; ++k) {
      B(0, k + 1) = -d[k];
      B(k + 1, 0) = d[k];
      for (int l = 0; l < 3; ++l) B(k + 1, l + 1) = S(k, l);
    }
    vm::Matrix4 BtB;
    BtB.MulATB(B, B);
    A += BtB;
  }
  vm::Matrix4 Q;
  vm::Vector4 ev;
  Q.EigensystemSymmetric(ev, A);
  int k = 0;
  for (int j = 1; j < 4; ++j)
    if (std::fabs(ev[j]) < std::fabs(ev[k])) k = j;
  vm::Vector4 q = Q.GetColumn(k);
  polish_eigenvector(A, q);
  const double q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
  R = vm::Matrix3(
      q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3, 2 * (q1 * q2 - q0 * q3), 2 * (q1 * q3 + q0 * q2),
      2 * (q1 * q2 + q0 * q3), q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3, 2 * (q2 * q3 - q0 * q1),
      2 * (q1 * q3 - q0 * q2), 2 * (q2 * q3 + q0 * q1), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3);
}
