#include "core/SmallEigensystems.h"

#include <cmath>

#include "core/PolynomialRoots.h"

using vm::FixedMatrix;
using vm::FixedVector;

namespace {

// Threshold below which a matrix handed to the null-space search counts as zero.
constexpr double kNullSpaceThreshold = 1e-40;
// Each level of the null-space search treats what is this small against the removed row as zero.
constexpr double kLevelRatio = 1e-20;

// The row of largest squared length (the first on ties, a zero row never); -1 when all are zero.
template <unsigned N>
int longest_row(const FixedMatrix<N, N>& M, double& squared_length) {
  int k = -1;
  squared_length = 0;
  for (unsigned i = 0; i < N; ++i) {
    const double q = M[i].SquaredLength();
    if (q > squared_length) {
      squared_length = q;
      k = int(i);
    }
  }
  return k;
}

// The six 2 x 2 minors of two rows r and s: mij = r[i] s[j] - r[j] s[i].
struct Minors {
  double m01, m02, m03, m12, m13, m23;
};

Minors minors_of(const double r[4], const double s[4]) {
  return {r[0] * s[1] - r[1] * s[0], r[0] * s[2] - r[2] * s[0], r[0] * s[3] - r[3] * s[0],
          r[1] * s[2] - r[2] * s[1], r[1] * s[3] - r[3] * s[1], r[2] * s[3] - r[3] * s[2]};
}

// Cofactors of one row of a 4 x 4 matrix from another row v of the same pair and the minors m of
// the remaining two rows; sign is +1 for the first row of its pair and -1 for the second.
void cofactors(const double v[4], const Minors& m, double sign, double out[4]) {
  out[0] = sign * (v[1] * m.m23 - v[2] * m.m13 + v[3] * m.m12);
  out[1] = -sign * (v[0] * m.m23 - v[2] * m.m03 + v[3] * m.m02);
  out[2] = sign * (v[0] * m.m13 - v[1] * m.m03 + v[3] * m.m01);
  out[3] = -sign * (v[0] * m.m12 - v[1] * m.m02 + v[2] * m.m01);
}

// Determinant expanded along row 0, with cofactors from the minors of rows 2 and 3.
double determinant4(const double a[4][4], const double C0[4]) {
  return a[0][0] * C0[0] + a[0][1] * C0[1] + a[0][2] * C0[2] + a[0][3] * C0[3];
}

double determinant4(const double a[4][4]) {
  double C0[4];
  cofactors(a[1], minors_of(a[2], a[3]), 1.0, C0);
  return determinant4(a, C0);
}

// out = adjugate(a) / det(a); false and the identity for a zero determinant.
bool invert4(vm::Matrix4& out, const double a[4][4]) {
  const Minors lower = minors_of(a[2], a[3]);
  const Minors upper = minors_of(a[0], a[1]);
  double C[4][4];
  cofactors(a[1], lower, 1.0, C[0]);
  cofactors(a[0], lower, -1.0, C[1]);
  cofactors(a[3], upper, 1.0, C[2]);
  cofactors(a[2], upper, -1.0, C[3]);
  const double det = determinant4(a, C[0]);
  if (det == 0.0) {
    out.Identity();
    return false;
  }
  const double s = 1.0 / det;
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) out(i, j) = C[j][i] * s;
  return true;
}

// The elements of M with the upper triangle mirrored into the lower one.
void upper_mirrored(const FixedMatrix<4u, 4u>& M, double a[4][4]) {
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) a[i][j] = i <= j ? M(i, j) : M(j, i);
}

// v minus its projections onto the (unit or zero) rows 0 .. count-1 of E, one after the other.
template <unsigned N, typename MatrixN>
FixedVector<N> orthogonalised(FixedVector<N> v, const MatrixN& E, unsigned count) {
  for (unsigned r = 0; r < count; ++r) v.Triad(v, E[r], -(v * E[r]));
  return v;
}

// A null-space vector that Gram-Schmidt shrinks below this fraction of its length (squared) lies in
// the span of the eigenvectors already found.
constexpr double kCollapsed = 1e-4;

// Eigenvectors of the symmetric N x N matrix M for the eigenvalues ev (sorted): each eigenvalue's
// null space gives rows of E, orthogonalised against the rows found before; the last row is the
// cross product of the others, so E is a right-handed basis. Returns E transposed.
template <unsigned N, typename MatrixN, typename VectorN>
MatrixN eigenvectors(const MatrixN& M, const VectorN& ev) {
  MatrixN E;
  unsigned i = 0;
  while (i < N - 1) {
    MatrixN B = M;
    for (unsigned j = 0; j < N; ++j) B(j, j) = M(j, j) - ev[i];
    MatrixN null;
    const int count = GetOrthogonalVectorsFromMatrix(null, B, kNullSpaceThreshold);
    const unsigned first = i;
    for (int c = 0; c < count && i < N - 1; ++c) {
      FixedVector<N> v = orthogonalised(FixedVector<N>(null[c]), E, i);
      if (i > 0 && v.SquaredLength() < kCollapsed * null[c].SquaredLength()) continue;
      v.Normalize();
      E[i] = v;
      ++i;
    }
    if (i != first) continue;
    // A repeated eigenvalue whose roots came out too far apart for one search to see the whole
    // eigenspace: the search found a vector already taken. Lifting the directions found so far
    // out of the null space of B leaves the rest of the eigenspace.
    const double lift = 4 * std::fabs(ev[0]);
    for (unsigned r = 0; r < i; ++r)
      for (unsigned j = 0; j < N; ++j)
        for (unsigned k = 0; k < N; ++k) B(j, k) += lift * E[r][j] * E[r][k];
    GetOrthogonalVectorsFromMatrix(null, B, kNullSpaceThreshold);
    FixedVector<N> v = orthogonalised(FixedVector<N>(null[0]), E, i);
    v.Normalize();
    E[i] = v;
    ++i;
  }
  if constexpr (N == 3)
    E[2].CrossProduct(E[0], E[1]);
  else
    E[3].CrossProduct(E[0], E[1], E[2]);
  MatrixN result;
  result.Transpose(E);
  return result;
}

// U = A V with the columns of the kept singular values scaled to unit length, then completed to an
// orthonormal basis; w holds the eigenvalues of A^T A on entry and the singular values on exit.
template <unsigned N, typename MatrixN, typename VectorN>
void svd_from_eigensystem(MatrixN& U, VectorN& w, const MatrixN& V, const MatrixN& A,
                          void (*complete)(MatrixN& U, VectorN& w, unsigned kept)) {
  U.Mul(A, V);
  const double threshold = w[0] > 0 ? 1e-13 * w[0] : 0.0;
  unsigned i = 0;
  for (; i < N; ++i) {
    if (w[i] <= threshold) break;
    // A multiple zero eigenvalue of A^T A comes out of the characteristic polynomial far above
    // the threshold (its roots are only good to eps^(1/2) or eps^(1/3)); A v then shows it.
    if (U.GetColumn(i).SquaredLength() <= threshold) break;
    w[i] = std::sqrt(w[i]);
    for (unsigned r = 0; r < N; ++r) U(r, i) /= w[i];
  }
  complete(U, w, i);
}

void complete3(vm::Matrix3& U, vm::Vector3& w, unsigned kept) {
  if (kept == 0) {
    U.SetColumn(0, vm::Vector3(1, 0, 0));
    w[0] = 0;
  }
  if (kept <= 1) {
    FixedVector<3u> c;
    GetOrthogonalVectorFromVector(c, U.GetColumn(0));
    c.Normalize();
    U.SetColumn(1, c);
    w[1] = 0;
  }
  if (kept <= 2) {
    FixedVector<3u> c;
    c.CrossProduct(U.GetColumn(0), U.GetColumn(1));
    U.SetColumn(2, c);
    w[2] = 0;
  }
}

void complete4(vm::Matrix4& U, vm::Vector4& w, unsigned kept) {
  if (kept == 0) {
    U.SetColumn(0, vm::Vector4(1, 0, 0, 0));
    w[0] = 0;
  }
  if (kept <= 1) {
    U.SetColumn(1, vm::Vector4(-U(1, 0), U(0, 0), -U(3, 0), U(2, 0)));
    w[1] = 0;
  }
  if (kept <= 2) {
    FixedVector<4u> c;
    GetOrthogonalVectorFromTwoVectors(c, U.GetColumn(0), U.GetColumn(1));
    c.Normalize();
    U.SetColumn(2, c);
    w[2] = 0;
  }
  if (kept <= 3) {
    FixedVector<4u> c;
    c.CrossProduct(U.GetColumn(0), U.GetColumn(1), U.GetColumn(2));
    U.SetColumn(3, c);
    w[3] = 0;
  }
}

}  // namespace

void sort_abs(double* v, int n) {
  for (int i = 0; i + 1 < n; ++i) {
    int best = i;
    for (int j = i + 1; j < n; ++j)
      if (std::fabs(v[j]) > std::fabs(v[best])) best = j;
    const double t = v[i];
    v[i] = v[best];
    v[best] = t;
  }
}

int GetOrthogonalVectorsFromMatrix(FixedMatrix<2u, 2u>& out, const FixedMatrix<2u, 2u>& M,
                                   double threshold) {
  if (M.Energy() < threshold) {
    out.Identity();
    return 2;
  }
  // Each row turned by -90 degrees is its normal; for rank one both agree up to sign and length.
  FixedVector<2u> r0;
  FixedVector<2u> r1;
  r0.Set(M(0, 1), -M(0, 0));
  r1.Set(M(1, 1), -M(1, 0));
  if (r0 * r1 > 0)
    out[0].Add(r0, r1);
  else
    out[0].Sub(r0, r1);
  return 1;
}

int GetOrthogonalVectorsFromMatrix(FixedMatrix<3u, 3u>& out, const FixedMatrix<3u, 3u>& M,
                                   double threshold) {
  double L;
  const int k = longest_row(M, L);
  if (k < 0 || L < threshold) {
    out.Identity();
    return 3;
  }
  // Express the other two rows in a basis (c0, c1) of the plane orthogonal to row k.
  FixedVector<3u> n;
  const double length = std::sqrt(L);
  for (unsigned i = 0; i < 3; ++i) n[i] = M[k][i] / length;
  const double x = n[0], y = n[1], z = n[2];
  FixedVector<3u> c0;
  FixedVector<3u> c1;
  if ((std::fabs(x) < std::fabs(y) && std::fabs(x) < std::fabs(z)) || (x == 0 && y == 0)) {
    c0.Set(0, z, -y);
    c1.Set(-y * y - z * z, x * y, x * z);
  } else if (std::fabs(y) < std::fabs(x) && std::fabs(y) < std::fabs(z)) {
    c0.Set(z, 0, -x);
    c1.Set(-x * y, x * x + z * z, -y * z);
  } else {
    c0.Set(y, -x, 0);
    c1.Set(x * z, y * z, -x * x - y * y);
  }
  FixedMatrix<2u, 2u> F;
  unsigned r = 0;
  for (unsigned i = 0; i < 3; ++i) {
    if (int(i) == k) continue;
    F(r, 0) = M[i] * c0;
    F(r, 1) = M[i] * c1;
    ++r;
  }
  FixedMatrix<2u, 2u> g;
  const int h = GetOrthogonalVectorsFromMatrix(g, F, L * kLevelRatio);
  for (int j = 0; j < h; ++j) out[j].Weight(c0, g(j, 0), c1, g(j, 1));
  return h;
}

int GetOrthogonalVectorsFromMatrix(FixedMatrix<4u, 4u>& out, const FixedMatrix<4u, 4u>& M,
                                   double threshold) {
  double L;
  const int k = longest_row(M, L);
  if (k < 0 || L < threshold) {
    out.Identity();
    return 4;
  }
  // Three orthonormal vectors orthogonal to the unit row k span the rest of the space.
  const double length = std::sqrt(L);
  const double x0 = M[k][0] / length, x1 = M[k][1] / length;
  const double x2 = M[k][2] / length, x3 = M[k][3] / length;
  FixedVector<4u> c[3];
  c[0].Set(x1, -x0, x3, -x2);
  c[1].Set(x2, -x3, -x0, x1);
  c[2].Set(x3, x2, -x1, -x0);
  FixedMatrix<3u, 3u> F;
  unsigned r = 0;
  for (unsigned i = 0; i < 4; ++i) {
    if (int(i) == k) continue;
    for (unsigned s = 0; s < 3; ++s) F(r, s) = M[i] * c[s];
    ++r;
  }
  FixedMatrix<3u, 3u> g;
  const int h = GetOrthogonalVectorsFromMatrix(g, F, L * kLevelRatio);
  for (int j = 0; j < h; ++j)
    for (unsigned e = 0; e < 4; ++e)
      out(j, e) = g(j, 0) * c[0][e] + g(j, 1) * c[1][e] + g(j, 2) * c[2][e];
  return h;
}

void GetOrthogonalVectorFromVector(FixedVector<3u>& out, const FixedVector<3u>& v) {
  const double x = v[0], y = v[1], z = v[2];
  if ((std::fabs(x) < std::fabs(y) && std::fabs(x) < std::fabs(z)) || (x == 0 && y == 0))
    out.Set(0, z, -y);
  else if (std::fabs(y) < std::fabs(x) && std::fabs(y) < std::fabs(z))
    out.Set(z, 0, -x);
  else
    out.Set(y, -x, 0);
}

void GetOrthogonalVectorFromTwoVectors(FixedVector<4u>& out, const FixedVector<4u>& a,
                                       const FixedVector<4u>& b) {
  const double a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
  const double b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
  // Each mi is orthogonal to a and b; summing them with aligned signs avoids a zero result when
  // one of them vanishes.
  FixedVector<4u> m[4];
  m[0].Set(0, a2 * b3 - a3 * b2, a3 * b1 - a1 * b3, a1 * b2 - a2 * b1);
  m[1].Set(a2 * b3 - a3 * b2, 0, a3 * b0 - a0 * b3, a0 * b2 - a2 * b0);
  m[2].Set(a1 * b3 - a3 * b1, a3 * b0 - a0 * b3, 0, a0 * b1 - a1 * b0);
  m[3].Set(a1 * b2 - a2 * b1, a2 * b0 - a0 * b2, a0 * b1 - a1 * b0, 0);
  if (m[0] * m[1] > 0)
    out.Add(m[0], m[1]);
  else
    out.Sub(m[0], m[1]);
  for (unsigned i = 2; i < 4; ++i) {
    if (out * m[i] > 0)
      out += m[i];
    else
      out -= m[i];
  }
}

namespace vm {

void Matrix2::EigensystemSymmetric(Vector2& ev, const Matrix2& M) {
  const double a = M(0, 0), b = M(0, 1), c = M(1, 1);
  const double m = (a + c) / 2;
  const double D = m * m - a * c + b * b;
  const double r = D > 0 ? std::sqrt(D) : 0.0;
  // The eigenvalue of larger magnitude first.
  const long double mx = m;
  const double l0 = double(m > 0 ? mx + r : mx - r);
  const double l1 = double(m > 0 ? mx - r : mx + r);
  const double a1 = a - l0;
  const double c1 = c - l0;
  const double N0 = a1 * a1 + b * b;
  const double N1 = b * b + c1 * c1;
  double p = 1, q = 0;
  if (N0 > N1) {
    const double s = std::sqrt(N0);
    p = b / s;
    q = -a1 / s;
  } else if (N1 > 0) {
    const double s = std::sqrt(N1);
    p = c1 / s;
    q = -b / s;
  }
  ev.Set(l0, l1);
  (*this)(0, 0) = p;
  (*this)(0, 1) = -q;
  (*this)(1, 0) = q;
  (*this)(1, 1) = p;
}

void Vector3::GetEigenvaluesSymmetric(const Matrix3& M) {
  const double a = M(0, 0), b = M(0, 1), c = M(0, 2);
  const double d = M(1, 1), e = M(1, 2), f = M(2, 2);
  const double trace = a + d + f;
  const double minors2 = (a * d - b * b) + (a * f - c * c) + (d * f - e * e);
  const double det = a * (d * f - e * e) + b * (e * c - b * f) + c * (b * e - d * c);
  double roots[3];
  const int n = RealPolynom3Zeros1(roots, -trace, minors2, -det, true);
  sort_abs(roots, n);
  for (int i = n; i < 3; ++i) roots[i] = 0;
  Load(roots);
}

void Vector4::GetEigenvaluesSymmetric(const Matrix4& M) {
  double a[4][4];
  upper_mirrored(M, a);
  const double trace = a[0][0] + a[1][1] + a[2][2] + a[3][3];
  double minors2 = 0;
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = i + 1; j < 4; ++j) minors2 += a[i][i] * a[j][j] - a[i][j] * a[i][j];
  // Principal 3 x 3 minors: leave out one index each.
  double minors3 = 0;
  for (unsigned out = 4; out-- > 0;) {
    unsigned idx[3];
    unsigned n = 0;
    for (unsigned i = 0; i < 4; ++i)
      if (i != out) idx[n++] = i;
    const double p = a[idx[0]][idx[0]], q = a[idx[0]][idx[1]], r = a[idx[0]][idx[2]];
    const double s = a[idx[1]][idx[1]], t = a[idx[1]][idx[2]], u = a[idx[2]][idx[2]];
    minors3 += p * (s * u - t * t) + q * (t * r - q * u) + r * (q * t - s * r);
  }
  double roots[4];
  const int n = RealPolynom4Zeros1(roots, -trace, minors2, -minors3, determinant4(a), true);
  sort_abs(roots, n);
  for (int i = n; i < 4; ++i) roots[i] = 0;
  Set(roots[0], roots[1], roots[2], roots[3]);
}

void Vector4::GetEigenvectorZeroSymmetric(const Matrix4& M) {
  FixedMatrix<4u, 4u> null;
  GetOrthogonalVectorsFromMatrix(null, M, kNullSpaceThreshold);
  Normalize(null[0]);
}

void Matrix3::EigensystemSymmetric(Vector3& ev, const Matrix3& M) {
  const Matrix3 copy = M;
  Vector3 values;
  values.GetEigenvaluesSymmetric(copy);
  *this = eigenvectors<3u>(copy, values);
  ev = values;
}

void Matrix4::EigensystemSymmetric(Vector4& ev, const Matrix4& M) {
  const Matrix4 copy = M;
  Vector4 values;
  values.GetEigenvaluesSymmetric(copy);
  *this = eigenvectors<4u>(copy, values);
  ev = values;
}

void Matrix3::SVDcmp(Vector3& w, Matrix3& V, const Matrix3& A) {
  V.MulATA(A);
  V.EigensystemSymmetric(w, V);
  svd_from_eigensystem<3u>(*this, w, V, A, complete3);
}

void Matrix4::SVDcmp(Vector4& w, Matrix4& V, const Matrix4& A) {
  V.MulATA(A);
  V.EigensystemSymmetric(w, V);
  svd_from_eigensystem<4u>(*this, w, V, A, complete4);
}

void Matrix3::SetRotation(const Vector3& axis, double angle) {
  if (!(axis * axis > 1e-24)) return;
  Vector3 n;
  n.Normalize(axis);
  const double x = n[0], y = n[1], z = n[2];
  const double s = std::sin(angle), c = std::cos(angle), t = 1 - c;
  Matrix3& R = *this;
  R(0, 0) = t * x * x + c;
  R(1, 1) = t * y * y + c;
  R(2, 2) = t * z * z + c;
  R(0, 1) = t * x * y - s * z;
  R(1, 0) = t * x * y + s * z;
  R(0, 2) = t * x * z + s * y;
  R(2, 0) = t * x * z - s * y;
  R(1, 2) = t * y * z - s * x;
  R(2, 1) = t * y * z + s * x;
}

void Matrix3::SetRotation(double alpha, double beta, double gamma) {
  const double sa = std::sin(alpha), ca = std::cos(alpha);
  const double sb = std::sin(beta), cb = std::cos(beta);
  const double sg = std::sin(gamma), cg = std::cos(gamma);
  m_rows[0].Set(cb * cg, sa * sb * cg - ca * sg, ca * sb * cg + sa * sg);
  m_rows[1].Set(cb * sg, sa * sb * sg + ca * cg, ca * sb * sg - sa * cg);
  m_rows[2].Set(-sb, sa * cb, ca * cb);
}

double Matrix3::GetRotation(Vector3& axis) const {
  // Orthonormalise first; the given third column is not used.
  Vector3 c0;
  c0.Normalize(GetColumn(0));
  Vector3 c1 = GetColumn(1);
  c1.Triad(c1, c0, -(c1 * c0));
  c1.Normalize();
  Vector3 c2;
  c2.CrossProduct(c0, c1);
  // R'(i, j) = cj[i].
  Vector3 w(c1[2] - c2[1], c2[0] - c0[2], c0[1] - c1[0]);
  if (w * w >= 1e-24) {
    axis.Normalize(w);
    double x = (c0[0] + c1[1] + c2[2] - 1) / 2;
    if (x > 1) x = 1;
    if (x < -1) x = -1;
    return std::acos(x);
  }
  double off = 0;
  const Vector3 cols[3] = {c0, c1, c2};
  for (unsigned j = 0; j < 3; ++j)
    for (unsigned i = 0; i < 3; ++i) {
      const double v = cols[j][i] - (i == j ? 1.0 : 0.0);
      off += v * v;
    }
  if (off < 1e-24) {
    axis.Set(1, 0, 0);
    return 0;
  }
  // A half turn: R' = 2 n n^T - I, so the axis comes from the diagonal and the symmetric part.
  const double h = 0.7071067811865476;
  const double xx = (c0[0] + 1) / 2, yy = (c1[1] + 1) / 2, zz = (c2[2] + 1) / 2;
  const double xy = (c1[0] + c0[1]) / 4, xz = (c2[0] + c0[2]) / 4, yz = (c2[1] + c1[2]) / 4;
  if (xx > yy && xx > zz) {
    if (xx < 1e-12) {
      axis.Set(0, h, h);
    } else {
      const double x = std::sqrt(xx);
      axis.Set(x, xy / x, xz / x);
    }
  } else if (yy > zz) {
    if (yy < 1e-12) {
      axis.Set(h, 0, h);
    } else {
      const double y = std::sqrt(yy);
      axis.Set(xy / y, y, yz / y);
    }
  } else {
    if (zz < 1e-12) {
      axis.Set(h, h, 0);
    } else {
      const double z = std::sqrt(zz);
      axis.Set(xz / z, yz / z, z);
    }
  }
  return 3.141592653589793;
}

void Matrix4::SetRotation(const Vector3& axis, double angle) {
  // Starting from the current block keeps it when the axis is too short to define a rotation.
  Matrix3 R;
  R.CopyTopLeft(*this);
  R.SetRotation(axis, angle);
  CopyTopLeft(R);
}

void Matrix4::SetRotation(double alpha, double beta, double gamma) {
  Matrix3 R;
  R.SetRotation(alpha, beta, gamma);
  CopyTopLeft(R);
}

double Matrix4::GetRotation(Vector3& axis) const {
  Matrix3 R;
  R.CopyTopLeft(*this);
  return R.GetRotation(axis);
}

bool Matrix4::Invert(const Matrix4& M) {
  double a[4][4];
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) a[i][j] = M(i, j);
  return invert4(*this, a);
}

bool Matrix4::InvertSymmetric(const Matrix4& M) {
  double a[4][4];
  upper_mirrored(M, a);
  return invert4(*this, a);
}

bool Matrix34::InvertEx(const Matrix34& M) {
  Matrix3 R;
  R.ExtractRot(M);
  Matrix3 inverse;
  const bool ok = inverse.Invert(R);
  SetRotMat(inverse);
  Vector3 t = M.GetColumn(3);
  Vector3 u;
  u.Mul(inverse, t);
  u.Negate();
  SetColumn(3, u);
  return ok;
}

}  // namespace vm
