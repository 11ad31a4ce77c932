#pragma once

#include <cmath>
#include <ostream>

#include "core/FixedVector.h"

namespace vm {

// Row-major R x S matrix of doubles: R rows, each a FixedVector<S>, with nothing between them.
// Every operation is inline, never allocates and never tests an index. Results are stored in the
// object called on; products go through a temporary, so the object may also be an operand. The
// default constructor leaves the elements unset.
template <unsigned R, unsigned S>
class FixedMatrix {
 public:
  FixedMatrix() = default;

  FixedVector<S>& operator[](unsigned i) { return m_rows[i]; }
  const FixedVector<S>& operator[](unsigned i) const { return m_rows[i]; }
  const FixedVector<S>& GetRow(unsigned i) const { return m_rows[i]; }
  double& operator()(unsigned i, unsigned j) { return m_rows[i][j]; }
  const double& operator()(unsigned i, unsigned j) const { return m_rows[i][j]; }
  FixedVector<R> GetColumn(unsigned j) const {
    FixedVector<R> c;
    for (unsigned i = 0; i < R; ++i) c[i] = m_rows[i][j];
    return c;
  }
  void SetColumn(unsigned j, const FixedVector<R>& v) {
    for (unsigned i = 0; i < R; ++i) m_rows[i][j] = v[i];
  }
  unsigned Dim1() const { return R; }
  unsigned Dim2() const { return S; }
  double* Data() { return m_rows[0].Data(); }
  const double* Data() const { return m_rows[0].Data(); }

  void Clear() {
    for (unsigned i = 0; i < R; ++i) m_rows[i].Clear();
  }
  void Identity() {
    Clear();
    for (unsigned i = 0; i < R && i < S; ++i) m_rows[i][i] = 1.0;
  }
  // The first min(R, S) arguments go to the diagonal; nothing else changes.
  void SetDiagonalElements(double a, double b, double c = 0.0, double d = 0.0) {
    const double v[4] = {a, b, c, d};
    for (unsigned i = 0; i < R && i < S && i < 4; ++i) m_rows[i][i] = v[i];
  }

  void Add(const FixedMatrix& A, const FixedMatrix& B) {
    for (unsigned i = 0; i < R; ++i) m_rows[i].Add(A.m_rows[i], B.m_rows[i]);
  }
  FixedMatrix& operator+=(const FixedMatrix& A) {
    Add(*this, A);
    return *this;
  }
  void Scale(const FixedMatrix& A, double s) {
    for (unsigned i = 0; i < R; ++i) m_rows[i].Scale(A.m_rows[i], s);
  }
  FixedMatrix operator*(double s) const {
    FixedMatrix r;
    r.Scale(*this, s);
    return r;
  }
  FixedMatrix operator-() const {
    FixedMatrix r;
    for (unsigned i = 0; i < R; ++i) r.m_rows[i].Negate(m_rows[i]);
    return r;
  }

  // transpose(A).
  void Transpose(const FixedMatrix<S, R>& A) {
    FixedMatrix r;
    for (unsigned i = 0; i < R; ++i)
      for (unsigned j = 0; j < S; ++j) r.m_rows[i][j] = A(j, i);
    *this = r;
  }

  // Sum of the squares of all elements.
  double Energy() const {
    double s = 0.0;
    for (unsigned i = 0; i < R; ++i)
      for (unsigned j = 0; j < S; ++j) s += m_rows[i][j] * m_rows[i][j];
    return s;
  }
  double Frobenius() const { return std::sqrt(Energy()); }

  // A B for an R x K A and a K x S B.
  template <unsigned K>
  void Mul(const FixedMatrix<R, K>& A, const FixedMatrix<K, S>& B) {
    FixedMatrix r;
    for (unsigned i = 0; i < R; ++i) {
      for (unsigned j = 0; j < S; ++j) {
        double s = A(i, 0) * B(0, j);
        for (unsigned k = 1; k < K; ++k) s += A(i, k) * B(k, j);
        r.m_rows[i][j] = s;
      }
    }
    *this = r;
  }
  // transpose(A) B for a K x R A and a K x S B.
  template <unsigned K>
  void MulATB(const FixedMatrix<K, R>& A, const FixedMatrix<K, S>& B) {
    FixedMatrix r;
    for (unsigned i = 0; i < R; ++i) {
      for (unsigned j = 0; j < S; ++j) {
        double s = A(0, i) * B(0, j);
        for (unsigned k = 1; k < K; ++k) s += A(k, i) * B(k, j);
        r.m_rows[i][j] = s;
      }
    }
    *this = r;
  }
  // A transpose(B) for an R x K A and an S x K B.
  template <unsigned K>
  void MulABT(const FixedMatrix<R, K>& A, const FixedMatrix<S, K>& B) {
    FixedMatrix r;
    for (unsigned i = 0; i < R; ++i)
      for (unsigned j = 0; j < S; ++j) r.m_rows[i][j] = A[i] * B[j];
    *this = r;
  }
  // transpose(A) A.
  template <unsigned K>
  void MulATA(const FixedMatrix<K, R>& A) requires(R == S) {
    MulATB(A, A);
  }
  // A B for two affine 3 x 4 transforms, each read as 4 x 4 with the last row (0, 0, 0, 1).
  void MulEx(const FixedMatrix<3u, 4u>& A,
             const FixedMatrix<3u, 4u>& B) requires(R == 3 && S == 4) {
    FixedMatrix r;
    for (unsigned i = 0; i < 3; ++i) {
      for (unsigned j = 0; j < 4; ++j) {
        const double s = A(i, 0) * B(0, j) + A(i, 1) * B(1, j) + A(i, 2) * B(2, j);
        r.m_rows[i][j] = j == 3 ? s + A(i, 3) : s;
      }
    }
    *this = r;
  }

  template <unsigned K>
  FixedMatrix<R, K> operator*(const FixedMatrix<S, K>& B) const {
    FixedMatrix<R, K> r;
    r.Mul(*this, B);
    return r;
  }
  FixedVector<R> operator*(const FixedVector<S>& v) const {
    FixedVector<R> r;
    r.Mul(*this, v);
    return r;
  }

  // Copies the top-left min(R, R2) x min(S, S2) block of B; the other elements keep their values.
  template <unsigned R2, unsigned S2>
  void CopyTopLeft(const FixedMatrix<R2, S2>& B) {
    for (unsigned i = 0; i < R && i < R2; ++i)
      for (unsigned j = 0; j < S && j < S2; ++j) m_rows[i][j] = B(i, j);
  }

 protected:
  FixedVector<S> m_rows[R];
};

// Each row as its elements, each preceded by one space, then a line end.
template <unsigned R, unsigned S>
std::ostream& operator<<(std::ostream& out, const FixedMatrix<R, S>& M) {
  for (unsigned i = 0; i < R; ++i) {
    for (unsigned j = 0; j < S; ++j) out << ' ' << M(i, j);
    out << std::endl;
  }
  return out;
}

class Matrix2 : public FixedMatrix<2u, 2u> {
 public:
  Matrix2() = default;
  // Rows (a, b), (c, d).
  Matrix2(double a, double b, double c, double d) {
    m_rows[0].Set(a, b);
    m_rows[1].Set(c, d);
  }
  Matrix2(const FixedMatrix<2u, 2u>& m) : FixedMatrix<2u, 2u>(m) {}

  // this = inverse of m and true; a determinant of exactly 0 gives the identity and false.
  bool Invert(const FixedMatrix<2u, 2u>& m) {
    const double a = m(0, 0), b = m(0, 1), c = m(1, 0), d = m(1, 1);
    const double det = a * d - b * c;
    if (det == 0.0) {
      Identity();
      return false;
    }
    const double s = 1.0 / det;
    m_rows[0].Set(s * d, s * -b);
    m_rows[1].Set(s * -c, s * a);
    return true;
  }
  // The same for a symmetric m: m(1, 0) is not read.
  bool InvertSymmetric(const FixedMatrix<2u, 2u>& m) {
    const double a = m(0, 0), b = m(0, 1), c = m(1, 1);
    const double det = a * c - b * b;
    if (det == 0.0) {
      Identity();
      return false;
    }
    const double s = 1.0 / det;
    m_rows[0].Set(s * c, s * -b);
    m_rows[1].Set(s * -b, s * a);
    return true;
  }

  // ev = eigenvalues of the symmetric M, larger magnitude first; this = unit eigenvectors in its
  // columns, a rotation.
  void EigensystemSymmetric(Vector2& ev, const Matrix2& M);
};

class Matrix3 : public FixedMatrix<3u, 3u> {
 public:
  Matrix3() = default;
  Matrix3(double a, double b, double c, double d, double e, double f, double g, double h,
          double i) {
    m_rows[0].Set(a, b, c);
    m_rows[1].Set(d, e, f);
    m_rows[2].Set(g, h, i);
  }
  Matrix3(const FixedMatrix<3u, 3u>& m) : FixedMatrix<3u, 3u>(m) {}

  double Determinant() const {
    const double a = m_rows[0][0], b = m_rows[0][1], c = m_rows[0][2];
    const double d = m_rows[1][0], e = m_rows[1][1], f = m_rows[1][2];
    const double g = m_rows[2][0], h = m_rows[2][1], i = m_rows[2][2];
    return a * (e * i - f * h) + b * (f * g - d * i) + c * (d * h - e * g);
  }

  // this = inverse of m and true; a determinant of exactly 0 gives the identity and false.
  bool Invert(const FixedMatrix<3u, 3u>& m) {
    const double a = m(0, 0), b = m(0, 1), c = m(0, 2);
    const double d = m(1, 0), e = m(1, 1), f = m(1, 2);
    const double g = m(2, 0), h = m(2, 1), i = m(2, 2);
    const double m0 = e * i - f * h, m1 = f * g - d * i, m2 = d * h - e * g;
    const double det = a * m0 + b * m1 + c * m2;
    if (det == 0.0) {
      Identity();
      return false;
    }
    const double s = 1.0 / det;
    m_rows[0].Set(s * m0, s * (c * h - b * i), s * (b * f - c * e));
    m_rows[1].Set(s * m1, s * (a * i - c * g), s * (c * d - a * f));
    m_rows[2].Set(s * m2, s * (b * g - a * h), s * (a * e - b * d));
    return true;
  }
  // The same for a symmetric m: only the upper triangle is read.
  bool InvertSymmetric(const FixedMatrix<3u, 3u>& m) {
    const double a = m(0, 0), b = m(0, 1), c = m(0, 2), d = m(1, 1), e = m(1, 2), f = m(2, 2);
    const double g = d * f - e * e, h = e * c - b * f, l = b * e - d * c;
    const double det = a * g + b * h + c * l;
    if (det == 0.0) {
      Identity();
      return false;
    }
    const double s = 1.0 / det;
    const double m11 = s * (a * f - c * c), m12 = s * (c * b - a * e), m22 = s * (a * d - b * b);
    m_rows[0].Set(s * g, s * h, s * l);
    m_rows[1].Set(s * h, m11, m12);
    m_rows[2].Set(s * l, m12, m22);
    return true;
  }

  // The matrix of v x . : rows (0, -v.z, v.y), (v.z, 0, -v.x), (-v.y, v.x, 0).
  void CrossProductAsMatrix(const Vector3& v) {
    const double x = v[0], y = v[1], z = v[2];
    m_rows[0].Set(0.0, -z, y);
    m_rows[1].Set(z, 0.0, -x);
    m_rows[2].Set(-y, x, 0.0);
  }
  // The top-left 3 x 3 block of a 3 x 4 transform.
  void ExtractRot(const FixedMatrix<3u, 4u>& m) { CopyTopLeft(m); }

  // ev = eigenvalues of the symmetric M by decreasing magnitude; this = unit eigenvectors in its
  // columns, a right-handed orthonormal basis. M may be this matrix.
  void EigensystemSymmetric(Vector3& ev, const Matrix3& M);
  // this = U, w = singular values by decreasing size, V, with A = U diag(w) transpose(V). V must
  // not be A; this may be.
  void SVDcmp(Vector3& w, Matrix3& V, const Matrix3& A);
  // Rotation by angle (radians) about axis; an axis of (near) zero length leaves this unchanged.
  void SetRotation(const Vector3& axis, double angle);
  // Rz(gamma) Ry(beta) Rx(alpha).
  void SetRotation(double alpha, double beta, double gamma);
  // The angle in [0, pi] of the (orthonormalised) rotation; axis = its unit axis.
  double GetRotation(Vector3& axis) const;
};

class Matrix4 : public FixedMatrix<4u, 4u> {
 public:
  Matrix4() = default;
  Matrix4(double a, double b, double c, double d, double e, double f, double g, double h, double i,
          double j, double k, double l, double m, double n, double o, double p) {
    m_rows[0].Set(a, b, c, d);
    m_rows[1].Set(e, f, g, h);
    m_rows[2].Set(i, j, k, l);
    m_rows[3].Set(m, n, o, p);
  }
  Matrix4(const FixedMatrix<4u, 4u>& m) : FixedMatrix<4u, 4u>(m) {}

  // Column 3 of rows 0 to 2 becomes t; nothing else changes.
  void SetTranslation(const Vector3& t) {
    m_rows[0][3] = t[0];
    m_rows[1][3] = t[1];
    m_rows[2][3] = t[2];
  }
  // p = the homogenised M (p, 1); false (p zero) when its w is 0.
  bool ApplyTransform(Vector3& p) const { return p.MulEx(*this, p); }

  // ev = eigenvalues of the symmetric M by decreasing magnitude; this = unit eigenvectors in its
  // columns, a right-handed orthonormal basis. M may be this matrix.
  void EigensystemSymmetric(Vector4& ev, const Matrix4& M);
  // this = U, w = singular values by decreasing size, V, with A = U diag(w) transpose(V). V must
  // not be A; this may be.
  void SVDcmp(Vector4& w, Matrix4& V, const Matrix4& A);
  // Sets the top-left 3 x 3 block as the Matrix3 forms do; the other elements keep their values.
  void SetRotation(const Vector3& axis, double angle);
  void SetRotation(double alpha, double beta, double gamma);
  // Matrix3::GetRotation of the top-left 3 x 3 block.
  double GetRotation(Vector3& axis) const;
  // this = inverse of M and true; a determinant of exactly 0 gives the identity and false. M may be
  // this matrix.
  bool Invert(const Matrix4& M);
  // The same for a symmetric M (upper triangle read).
  bool InvertSymmetric(const Matrix4& M);
};

class Matrix34 : public FixedMatrix<3u, 4u> {
 public:
  Matrix34() = default;
  Matrix34(double a, double b, double c, double d, double e, double f, double g, double h, double i,
           double j, double k, double l) {
    m_rows[0].Set(a, b, c, d);
    m_rows[1].Set(e, f, g, h);
    m_rows[2].Set(i, j, k, l);
  }
  Matrix34(const FixedMatrix<3u, 4u>& m) : FixedMatrix<3u, 4u>(m) {}
  // [r | t].
  Matrix34(const Matrix3& r, const Vector3& t) {
    SetRotMat(r);
    SetColumn(3, t);
  }

  // The top-left 3 x 3 block becomes r; column 3 is kept.
  void SetRotMat(const Matrix3& r) { CopyTopLeft(r); }
  // Rows (sx, 0, 0, tx), (0, sy, 0, ty), (0, 0, sz, tz).
  void SetScaleTrans(double sx, double sy, double sz, double tx, double ty, double tz) {
    m_rows[0].Set(sx, 0.0, 0.0, tx);
    m_rows[1].Set(0.0, sy, 0.0, ty);
    m_rows[2].Set(0.0, 0.0, sz, tz);
  }

  // this = [R^-1 | -R^-1 t] for M = [R | t]; the success of the 3 x 3 inverse (a singular R gives
  // [I | -t] and false). M may be this matrix.
  bool InvertEx(const Matrix34& M);
};

}  // namespace vm
