#pragma once

#include <cmath>

#include "core/VectorKernels.h"

namespace vm {

template <unsigned R, unsigned S>
class FixedMatrix;
class Matrix3;
class Matrix4;

// Vector of N doubles, contiguous, component 0 first (x, y, z, w). Every operation is inline,
// never allocates and never tests an index. A result is stored in the object called on; products
// go through a temporary and element-wise operations read each element before writing it, so the
// object may also be an operand. The default constructor leaves the components unset.
template <unsigned N>
class FixedVector {
 public:
  FixedVector() = default;

  // The first N arguments become the components; the rest are ignored.
  void Set(double a, double b, double c = 0.0, double d = 0.0) {
    const double v[4] = {a, b, c, d};
    for (unsigned i = 0; i < N && i < 4; ++i) m_v[i] = v[i];
  }
  double GetX() const { return m_v[0]; }
  double GetY() const { return m_v[1]; }
  void SetX(double x) { m_v[0] = x; }
  void SetY(double y) { m_v[1] = y; }
  double& operator[](unsigned i) { return m_v[i]; }
  const double& operator[](unsigned i) const { return m_v[i]; }
  unsigned Dim() const { return N; }
  double* Data() { return m_v; }
  const double* Data() const { return m_v; }

  void Clear() {
    for (unsigned i = 0; i < N; ++i) m_v[i] = 0.0;
  }
  void Load(const double* p) {
    for (unsigned i = 0; i < N; ++i) m_v[i] = p[i];
  }
  void Store(double* p) const {
    for (unsigned i = 0; i < N; ++i) p[i] = m_v[i];
  }

  void Add(const FixedVector& a, const FixedVector& b) {
    for (unsigned i = 0; i < N; ++i) m_v[i] = a.m_v[i] + b.m_v[i];
  }
  void Sub(const FixedVector& a, const FixedVector& b) {
    for (unsigned i = 0; i < N; ++i) m_v[i] = a.m_v[i] - b.m_v[i];
  }
  void Scale(const FixedVector& a, double s) {
    for (unsigned i = 0; i < N; ++i) m_v[i] = s * a.m_v[i];
  }
  void Negate() { Negate(*this); }
  void Negate(const FixedVector& a) {
    for (unsigned i = 0; i < N; ++i) m_v[i] = -a.m_v[i];
  }
  // a + s b.
  void Triad(const FixedVector& a, const FixedVector& b, double s) {
    for (unsigned i = 0; i < N; ++i) m_v[i] = a.m_v[i] + s * b.m_v[i];
  }
  // s b - a.
  void NTriad(const FixedVector& a, const FixedVector& b, double s) {
    for (unsigned i = 0; i < N; ++i) m_v[i] = s * b.m_v[i] - a.m_v[i];
  }
  // a + s b + t c.
  void DoubleTriad(const FixedVector& a, const FixedVector& b, double s, const FixedVector& c,
                   double t) {
    for (unsigned i = 0; i < N; ++i) m_v[i] = a.m_v[i] + s * b.m_v[i] + t * c.m_v[i];
  }
  // s a + t b.
  void Weight(const FixedVector& a, double s, const FixedVector& b, double t) {
    for (unsigned i = 0; i < N; ++i) m_v[i] = s * a.m_v[i] + t * b.m_v[i];
  }

  FixedVector& operator+=(const FixedVector& a) {
    Add(*this, a);
    return *this;
  }
  FixedVector& operator-=(const FixedVector& a) {
    Sub(*this, a);
    return *this;
  }
  FixedVector& operator*=(double s) {
    Scale(*this, s);
    return *this;
  }
  FixedVector operator+(const FixedVector& a) const {
    FixedVector r;
    r.Add(*this, a);
    return r;
  }
  FixedVector operator-(const FixedVector& a) const {
    FixedVector r;
    r.Sub(*this, a);
    return r;
  }
  FixedVector operator*(double s) const {
    FixedVector r;
    r.Scale(*this, s);
    return r;
  }
  FixedVector operator-() const {
    FixedVector r;
    r.Negate(*this);
    return r;
  }

  // Dot product, summed from component 0 upwards.
  double operator*(const FixedVector& a) const {
    double s = m_v[0] * a.m_v[0];
    for (unsigned i = 1; i < N; ++i) s += m_v[i] * a.m_v[i];
    return s;
  }
  double SquaredLength() const { return *this * *this; }
  double Length() const { return std::sqrt(SquaredLength()); }

  // this = a / |a| and true; a zero (or NaN) length gives a times its squared length (a zero
  // vector stays zero) and false.
  bool Normalize(const FixedVector& a) {
    const double q = a.SquaredLength();
    if (q > 0.0) {
      const double length = std::sqrt(q);
      for (unsigned i = 0; i < N; ++i) m_v[i] = a.m_v[i] / length;
      return true;
    }
    Scale(a, q);
    return false;
  }
  bool Normalize() { return Normalize(*this); }

  // Angle in radians (0 to pi) between this and b; 0 with a warning for a zero vector.
  double Angle(const FixedVector& b) const { return VectorAngle(m_v, b.m_v, N); }

  // a x b.
  void CrossProduct(const FixedVector& a, const FixedVector& b) requires(N == 3) {
    const double x = a.m_v[1] * b.m_v[2] - a.m_v[2] * b.m_v[1];
    const double y = a.m_v[2] * b.m_v[0] - a.m_v[0] * b.m_v[2];
    const double z = a.m_v[0] * b.m_v[1] - a.m_v[1] * b.m_v[0];
    m_v[0] = x;
    m_v[1] = y;
    m_v[2] = z;
  }

  // 4-D cross product: c . y = det[u; v; w; y] for every y, so c is orthogonal to u, v and w and
  // zero when they are linearly dependent.
  void CrossProduct(const FixedVector& u, const FixedVector& v,
                    const FixedVector& w) requires(N == 4) {
    // Determinant of the columns i, j, k of the rows u, v, w.
    auto minor = [&](unsigned i, unsigned j, unsigned k) {
      return u.m_v[i] * (v.m_v[j] * w.m_v[k] - v.m_v[k] * w.m_v[j]) +
             u.m_v[j] * (v.m_v[k] * w.m_v[i] - v.m_v[i] * w.m_v[k]) +
             u.m_v[k] * (v.m_v[i] * w.m_v[j] - v.m_v[j] * w.m_v[i]);
    };
    const double c0 = -minor(1, 2, 3);
    const double c1 = minor(0, 2, 3);
    const double c2 = -minor(0, 1, 3);
    const double c3 = minor(0, 1, 2);
    m_v[0] = c0;
    m_v[1] = c1;
    m_v[2] = c2;
    m_v[3] = c3;
  }

  // (h.x, h.y, h.z) / h.w and true; h.w exactly 0 gives the zero vector and false.
  bool Homogenize(const FixedVector<4u>& h) requires(N == 3) {
    if (h[3] == 0.0) {
      Clear();
      return false;
    }
    const double s = 1.0 / h[3];
    m_v[0] = h[0] * s;
    m_v[1] = h[1] * s;
    m_v[2] = h[2] * s;
    return true;
  }

  // Dot product of the first N - 1 components with x, plus the last component when add_last.
  double MulEx(const FixedVector<N - 1>& x, bool add_last) const requires(N >= 2) {
    double s = m_v[0] * x[0];
    for (unsigned i = 1; i < N - 1; ++i) s += m_v[i] * x[i];
    return add_last ? s + m_v[N - 1] : s;
  }

  // M x for an N x S matrix M.
  template <unsigned S>
  void Mul(const FixedMatrix<N, S>& M, const FixedVector<S>& x) {
    FixedVector r;
    for (unsigned i = 0; i < N; ++i) r.m_v[i] = M[i] * x;
    *this = r;
  }

  // transpose(M) x for an R x N matrix M.
  template <unsigned R>
  void MulATB(const FixedMatrix<R, N>& M, const FixedVector<R>& x) {
    FixedVector r;
    for (unsigned j = 0; j < N; ++j) {
      double s = M(0, j) * x[0];
      for (unsigned k = 1; k < R; ++k) s += M(k, j) * x[k];
      r.m_v[j] = s;
    }
    *this = r;
  }

  // M (x, 1) for a K-vector x: each row's first K elements dotted with x, plus its last element.
  template <unsigned K>
  void MulEx(const FixedMatrix<N, K + 1>& M, const FixedVector<K>& x) {
    FixedVector r;
    for (unsigned i = 0; i < N; ++i) r.m_v[i] = M[i].MulEx(x, true);
    *this = r;
  }

  // The 4-vector M (x, 1), homogenised into this; false (and zeros) when its w is 0.
  bool MulEx(const FixedMatrix<4u, 4u>& M, const FixedVector<3u>& x) requires(N == 3) {
    FixedVector<4u> h;
    h.MulEx(M, x);
    return Homogenize(h);
  }

 protected:
  double m_v[N];
};

class Vector2 : public FixedVector<2u> {
 public:
  Vector2() = default;
  Vector2(double x, double y) { Set(x, y); }
  Vector2(const FixedVector<2u>& v) : FixedVector<2u>(v) {}
};

class Vector3 : public FixedVector<3u> {
 public:
  Vector3() = default;
  Vector3(double x, double y, double z) { Set(x, y, z); }
  Vector3(const FixedVector<3u>& v) : FixedVector<3u>(v) {}

  double GetZ() const { return m_v[2]; }
  void SetZ(double z) { m_v[2] = z; }

  // The real roots of det(lambda I - M) (upper triangle of M read), by decreasing magnitude,
  // missing ones 0.
  void GetEigenvaluesSymmetric(const Matrix3& M);
};

// Also an RGBA colour: x red, y green, z blue, w alpha, each nominally in [0, 1].
class Vector4 : public FixedVector<4u> {
 public:
  Vector4() = default;
  Vector4(double x, double y, double z, double w) { Set(x, y, z, w); }
  Vector4(const FixedVector<4u>& v) : FixedVector<4u>(v) {}
  // Colour of a 32-bit word alpha << 24 | red << 16 | green << 8 | blue, each byte / 255.
  explicit Vector4(unsigned int argb) : Vector4(argb, (argb >> 24) * kByteScale) {}
  // The same with alpha taken from the argument.
  Vector4(unsigned int argb, double alpha) {
    m_v[0] = ((argb >> 16) & 255u) * kByteScale;
    m_v[1] = ((argb >> 8) & 255u) * kByteScale;
    m_v[2] = (argb & 255u) * kByteScale;
    m_v[3] = alpha;
  }

  double GetZ() const { return m_v[2]; }
  double GetW() const { return m_v[3]; }

  // The 32-bit ARGB word: each component clamped to [0, 1], scaled by 255 and rounded.
  unsigned int ToLongColorARGB() const {
    return to_byte(m_v[3]) << 24 | to_byte(m_v[0]) << 16 | to_byte(m_v[1]) << 8 | to_byte(m_v[2]);
  }

  // The real roots of det(lambda I - M) (upper triangle of M read), by decreasing magnitude,
  // missing ones 0.
  void GetEigenvaluesSymmetric(const Matrix4& M);
  // Unit vector orthogonal to the rows of M (its null vector when M is singular).
  void GetEigenvectorZeroSymmetric(const Matrix4& M);

 private:
  static constexpr double kByteScale = 0.00392156862745098;  // the double nearest 1/255

  static unsigned int to_byte(double v) {
    if (!(v > 0.0)) return 0;  // NaN counts as 0 too
    if (v >= 1.0) return 255;
    return static_cast<unsigned int>(v * 255.0 + 0.5);
  }
};

}  // namespace vm
