/*
 * Checks the fixed-size vector and matrix templates against hand-worked numbers, and on random
 * matrices against a plain triple-loop product and a cofactor determinant. The comparison and
 * print operators sit in namespace vm, where argument-dependent lookup finds them from inside the
 * gtest macros. Random tests seed their generator with a constant, so a failure repeats on the
 * next run. Where two routes to a result are compared with EXPECT_EQ, the test also pins the order
 * of the floating-point operations: reordering a sum in the tested code can break it without being
 * mathematically wrong.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"

// Exact comparison and printing for the tables below.
namespace vm {
// Uses == on each element, so 0.0 equals -0.0, and a vector holding a NaN is unequal even to
// itself.
template <unsigned N>
bool operator==(const FixedVector<N>& a, const FixedVector<N>& b) {
  for (unsigned i = 0; i < N; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}
// Goes row by row through the vector operator above, so the same rules hold for NaN and signed
// zero.
template <unsigned R, unsigned S>
bool operator==(const FixedMatrix<R, S>& a, const FixedMatrix<R, S>& b) {
  for (unsigned i = 0; i < R; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}
// gtest picks this up for its failure messages. The blank comes before each element, so (1, 2)
// prints as " 1 2".
template <unsigned N>
std::ostream& operator<<(std::ostream& out, const FixedVector<N>& v) {
  for (unsigned i = 0; i < N; ++i) out << ' ' << v[i];
  return out;
}
}  // namespace vm

namespace {

using vm::FixedMatrix;
using vm::FixedVector;
using vm::Matrix2;
using vm::Matrix3;
using vm::Matrix34;
using vm::Matrix4;
using vm::Vector2;
using vm::Vector3;
using vm::Vector4;

// Draws row by row from the caller's generator, with entries in [-2, 2). Adding or moving a call
// changes every matrix drawn after it.
template <unsigned R, unsigned S>
FixedMatrix<R, S> random_matrix(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  FixedMatrix<R, S> m;
  for (unsigned i = 0; i < R; ++i)
    for (unsigned j = 0; j < S; ++j) m(i, j) = u(rng);
  return m;
}

// The tolerance is absolute. EXPECT rather than ASSERT lets one run report each entry that is off,
// with its indices.
template <unsigned R, unsigned S>
void expect_matrix_near(const FixedMatrix<R, S>& a, const FixedMatrix<R, S>& b, double tol) {
  for (unsigned i = 0; i < R; ++i)
    for (unsigned j = 0; j < S; ++j)
      EXPECT_NEAR(a(i, j), b(i, j), tol) << "(" << i << ", " << j << ")";
}

// Straightforward product for the cross-checks.
template <unsigned R, unsigned K, unsigned S>
FixedMatrix<R, S> reference_product(const FixedMatrix<R, K>& A, const FixedMatrix<K, S>& B) {
  FixedMatrix<R, S> r;
  for (unsigned i = 0; i < R; ++i) {
    for (unsigned j = 0; j < S; ++j) {
      double s = 0;
      // Adds the terms in rising k starting from zero; the tests that ask for exact equality with
      // this product depend on that order.
      for (unsigned k = 0; k < K; ++k) s += A(i, k) * B(k, j);
      r(i, j) = s;
    }
  }
  return r;
}

// Expands along row 0: each entry is multiplied by the determinant of what is left without its row
// and column, with alternating sign.
double det4(const FixedMatrix<4, 4>& m) {
  double det = 0;
  for (unsigned c = 0; c < 4; ++c) {
    Matrix3 minor;
    // jj advances only when column c is not being skipped, so for c = 1 the columns 0, 2, 3 land
    // in 0, 1, 2.
    for (unsigned i = 1; i < 4; ++i)
      for (unsigned j = 0, jj = 0; j < 4; ++j)
        if (j != c) minor(i - 1, jj++) = m(i, j);
    det += (c % 2 ? -1 : 1) * m(0, c) * minor.Determinant();
  }
  return det;
}

TEST(FixedVector, NormalizeTable) {
  struct Case {
    double x, y;
    bool ok;
    double nx, ny;
  };
  // The square of 1e-200 underflows to zero, so that nonzero vector counts as having no length:
  // Normalize fails and leaves (0, 0).
  const Case cases[] = {
      {0, 0, false, 0, 0}, {3, 4, true, 0.6, 0.8}, {0, -2, true, 0, -1}, {1e-200, 0, false, 0, 0}};
  for (const Case& c : cases) {
    Vector2 v(c.x, c.y);
    EXPECT_EQ(v.Normalize(), c.ok) << c.x << ", " << c.y;
    EXPECT_DOUBLE_EQ(v.GetX(), c.nx);
    EXPECT_DOUBLE_EQ(v.GetY(), c.ny);
  }
  // The overload with an argument writes the scaled copy into the target.
  Vector4 w;
  EXPECT_TRUE(w.Normalize(Vector4(0, 0, 0, 2)));
  EXPECT_EQ(w.GetW(), 1.0);
  Vector3 z(0, 0, 0);
  EXPECT_FALSE(z.Normalize());
  EXPECT_EQ(z.Length(), 0.0);
}

TEST(FixedVector, HomogenizeTable) {
  struct Case {
    Vector4 h;
    bool ok;
    Vector3 expected;
  };
  // The first three components are divided by the last: (1, -2, 3) / -0.5 = (-2, 4, -6). A zero
  // divisor fails and clears the target.
  const Case cases[] = {{{2, 4, 6, 2}, true, {1, 2, 3}},
                        {{1, 2, 3, 0}, false, {0, 0, 0}},
                        {{1, -2, 3, -0.5}, true, {-2, 4, -6}}};
  for (const Case& c : cases) {
    // Starts with nines so that a target left untouched on failure would show.
    Vector3 v(9, 9, 9);
    EXPECT_EQ(v.Homogenize(c.h), c.ok);
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(v[i], c.expected[i]) << i;
  }
}

TEST(FixedVector, ElementOperationsAliasSafely) {
  const Vector3 a(1, 2, 3), b(-1, 0.5, 4), c(2, 2, -2);
  Vector3 r;
  // a + 2b: (1 - 2, 2 + 1, 3 + 8).
  r.Triad(a, b, 2);
  EXPECT_EQ(r, Vector3(-1, 3, 11));
  // The sign falls on the first operand: 2b - a = (-2 - 1, 1 - 2, 8 - 3).
  r.NTriad(a, b, 2);
  EXPECT_EQ(r, Vector3(-3, -1, 5));
  r.DoubleTriad(a, b, 2, c, -1);
  EXPECT_EQ(r, Vector3(-3, 1, 13));
  // 2a + 3b: (2 - 3, 4 + 1.5, 6 + 12).
  r.Weight(a, 2, b, 3);
  EXPECT_EQ(r, Vector3(-1, 5.5, 18));
  r = a;
  r.Triad(r, r, 1);  // this is both operands
  EXPECT_EQ(r, Vector3(2, 4, 6));
  r.Negate();
  EXPECT_EQ(-r, Vector3(2, 4, 6));
  // r is (-2, -4, -6) after Negate; adding a gives (-1, -2, -3), subtracting b gives (0, -2.5,
  // -7), and doubling gives the expected value.
  r += a;
  r -= b;
  r *= 2;
  EXPECT_EQ(r, Vector3(0, -5, -14));
  EXPECT_EQ(a * b, 12.0);
  EXPECT_EQ(Vector2(3, 4).Length(), 5.0);
  EXPECT_EQ(a + b - a * 1.0, b);
  double out[3];
  a.Store(out);
  Vector3 loaded;
  loaded.Load(out);
  EXPECT_EQ(loaded, a);
  // A three-element vector ignores the fourth value.
  loaded.Set(7, 8, 9, 10);
  EXPECT_EQ(loaded.GetZ(), 9.0);
  EXPECT_DOUBLE_EQ(Vector3(1, 0, 0).Angle(Vector3(0, 3, 0)), M_PI / 2);
}

TEST(FixedVector, CrossProducts) {
  Vector3 c;
  c.CrossProduct(Vector3(1, 0, 0), Vector3(0, 1, 0));
  EXPECT_EQ(c, Vector3(0, 0, 1));
  // u x v = (6.5, -10, 4.5), which is exact in binary, so the dot product with u is exactly 6.5 -
  // 20 + 13.5 = 0.
  const Vector3 u(1, 2, 3), v(-2, 0.5, 4);
  c.CrossProduct(u, v);
  EXPECT_EQ(c * u, 0.0);
  Matrix3 ux;
  ux.CrossProductAsMatrix(u);
  Vector3 via_matrix;
  via_matrix.Mul(ux, v);
  EXPECT_EQ(via_matrix, c);
  c.CrossProduct(c, u);  // aliasing
  Vector3 expected;
  // Spells out u x v afresh, because c has already been overwritten by its own product.
  expected.CrossProduct(
      Vector3(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]), u);
  EXPECT_EQ(c, expected);

  Vector4 d;
  d.CrossProduct(Vector4(1, 0, 0, 0), Vector4(0, 1, 0, 0), Vector4(0, 0, 1, 0));
  EXPECT_EQ(d, Vector4(0, 0, 0, 1));
  std::mt19937 rng(2);
  const FixedMatrix<4, 4> m = random_matrix<4, 4>(rng);
  d.CrossProduct(m[0], m[1], m[2]);  // d . y = det[u; v; w; y]
  EXPECT_NEAR(d * m[3], det4(m), 1e-12);
  EXPECT_NEAR(d * m[0], 0.0, 1e-12);
  // A repeated operand makes the determinant zero for any y, so the result must vanish. The bound
  // is the square of 1e-12 because the length is squared.
  d.CrossProduct(m[0], m[1], m[0]);
  EXPECT_NEAR(d.SquaredLength(), 0.0, 1e-24);
}

TEST(FixedVector, ProductsWithMatrices) {
  std::mt19937 rng(4);
  const FixedMatrix<3, 4> P = random_matrix<3, 4>(rng);
  const FixedMatrix<4, 4> H = random_matrix<4, 4>(rng);
  const Vector3 x(0.5, -1, 2);
  Vector4 x1(0.5, -1, 2, 1);

  Vector3 px;
  px.MulEx(P, x);  // P (x, 1)
  for (unsigned i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(px[i], P[i] * x1);
  Vector4 hx;
  hx.MulEx(H, x);
  Vector4 full;
  full.Mul(H, x1);
  EXPECT_EQ(hx, full);
  // The flag says whether the missing fourth coordinate of x counts as 1 or 0: 5.25 + 1 against
  // 5.25.
  EXPECT_EQ(x1.MulEx(x, true), x * x + 1);
  EXPECT_EQ(x1.MulEx(x, false), x * x);

  // With a three-element target and a 4 x 4 matrix, MulEx also divides by the fourth coordinate,
  // so it can fail and returns a bool.
  Vector3 projected;
  EXPECT_TRUE(projected.MulEx(H, x));
  for (unsigned i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(projected[i], full[i] / full[3]);
  Matrix4 transform(H);
  Vector3 p = x;
  EXPECT_TRUE(transform.ApplyTransform(p));
  EXPECT_EQ(p, projected);

  Vector4 pt;
  pt.MulATB(P, x);
  for (unsigned j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(pt[j], P.GetColumn(j) * x);

  Vector3 y = x;
  const Matrix3 M = random_matrix<3, 3>(rng);
  // Writing y[0] before the other rows have read it would spoil them, so the product must work
  // from a copy of the operand.
  y.Mul(M, y);  // the target as operand
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(y[i], M[i] * x);
  EXPECT_EQ(M * x, y);
}

TEST(FixedMatrix, ProductsMatchReferenceAndAllowAliasing) {
  std::mt19937 rng(6);
  for (int round = 0; round < 20; ++round) {
    Matrix3 A = random_matrix<3, 3>(rng), B = random_matrix<3, 3>(rng);
    const Matrix3 expected = reference_product(A, B);
    Matrix3 C;
    C.Mul(A, B);
    expect_matrix_near(C, expected, 1e-14);
    Matrix3 A2 = A, B2 = B;
    A2.Mul(A2, B);  // target as first operand
    B2.Mul(A, B2);  // and as second
    EXPECT_EQ(A2, C);
    EXPECT_EQ(B2, C);
    EXPECT_EQ(A * B, C);

    Matrix3 At;
    At.Transpose(A);
    Matrix3 atb, via;
    atb.MulATB(A, B);
    via.Mul(At, B);
    EXPECT_EQ(atb, via);
    Matrix3 abt, Bt;
    Bt.Transpose(B);
    abt.MulABT(A, B);
    expect_matrix_near(abt, reference_product(A, Bt), 1e-14);
    Matrix3 ata;
    ata.MulATA(A);
    // The outer parentheses keep the commas between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ(ata, (reference_product<3, 3, 3>(At, A)));
    A.Transpose(A);
    EXPECT_EQ(A, At);

    const FixedMatrix<3, 4> P = random_matrix<3, 4>(rng);
    const FixedMatrix<4, 4> H = random_matrix<4, 4>(rng);
    EXPECT_EQ(P * H, (reference_product(P, H)));
    Matrix34 Q;
    Q.Mul(B, P);
    expect_matrix_near(Q, reference_product(FixedMatrix<3, 3>(B), P), 1e-14);
    Matrix34 atb34;
    atb34.MulATB(B, P);
    expect_matrix_near(atb34, reference_product(FixedMatrix<3, 3>(Bt), P), 1e-14);

    // Affine product: both 3 x 4 read as 4 x 4 with last row (0, 0, 0, 1).
    const Matrix34 E = random_matrix<3, 4>(rng), F = random_matrix<3, 4>(rng);
    Matrix4 E4, F4;
    // Identity must come before CopyTopLeft, which fills the upper 3 x 4 block and leaves the last
    // row as it was.
    E4.Identity();
    F4.Identity();
    E4.CopyTopLeft(E);
    F4.CopyTopLeft(F);
    const FixedMatrix<4, 4> EF = reference_product(FixedMatrix<4, 4>(E4), FixedMatrix<4, 4>(F4));
    Matrix34 ef = E;
    ef.MulEx(ef, F);
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 4; ++j) EXPECT_NEAR(ef(i, j), EF(i, j), 1e-14);
  }
}

TEST(FixedMatrix, ClosedFormInverses) {
  Matrix3 inv;
  EXPECT_FALSE(inv.Invert(Matrix3(1, 2, 3, 1, 2, 3, 0, 1, 5)));  // two equal rows
  Matrix3 identity;
  identity.Identity();
  // A failed inversion leaves the identity in the target, not the old content or a partial result.
  EXPECT_EQ(inv, identity);
  EXPECT_TRUE(inv.Invert(Matrix3(2, 0, 0, 0, 4, 0, 0, 0, 8)));
  EXPECT_EQ(inv, Matrix3(0.5, 0, 0, 0, 0.25, 0, 0, 0, 0.125));

  std::mt19937 rng(8);
  for (int round = 0; round < 20; ++round) {
    Matrix3 m = random_matrix<3, 3>(rng);
    Matrix3 product;
    ASSERT_TRUE(inv.Invert(m));
    product.Mul(m, inv);
    expect_matrix_near(product, identity, 1e-9);
    EXPECT_NEAR(m.Determinant() * inv.Determinant(), 1.0, 1e-9);

    Matrix3 sym;
    // m^T m is symmetric and has the square of m's condition number, hence the looser 1e-7 below.
    sym.MulATA(m);
    Matrix3 upper = sym;
    upper(1, 0) = upper(2, 0) = upper(2, 1) = 99.0;  // the lower triangle is never read
    Matrix3 sinv;
    ASSERT_TRUE(sinv.InvertSymmetric(upper));
    product.Mul(sym, sinv);
    expect_matrix_near(product, identity, 1e-7);
    EXPECT_EQ(sinv(1, 0), sinv(0, 1));
    m.Invert(m);  // in place
    EXPECT_EQ(m, inv);
  }
  // Target and operand are the same object here, and failure must still end in the identity.
  Matrix3 zero;
  zero.Clear();
  EXPECT_FALSE(zero.InvertSymmetric(zero));
  EXPECT_EQ(zero, identity);

  Matrix2 i2;
  EXPECT_TRUE(i2.Invert(Matrix2(1, 2, 3, 4)));
  EXPECT_EQ(i2, Matrix2(-2, 1, 1.5, -0.5));
  // The 99 below the diagonal is not read: the determinant is 4 * 2 - 1 * 1 = 7.
  EXPECT_TRUE(i2.InvertSymmetric(Matrix2(4, 1, 99, 2)));
  expect_matrix_near(i2, Matrix2(2.0 / 7, -1.0 / 7, -1.0 / 7, 4.0 / 7), 1e-15);
  EXPECT_FALSE(i2.Invert(Matrix2(1, 2, 2, 4)));
  EXPECT_EQ(i2, Matrix2(1, 0, 0, 1));
  // Read as symmetric this is (1, 2; 2, 4) with determinant 0, although the elements as stored
  // would give 4.
  EXPECT_FALSE(i2.InvertSymmetric(Matrix2(1, 2, 0, 4)));
}

TEST(Vector4, ColourConversions) {
  // Bytes run alpha, red, green, blue from the top. 1.2 is clamped to FF, 0.5 becomes 80 and -0.1
  // is clamped to 00.
  EXPECT_EQ(Vector4(1.2, 0.5, -0.1, 1).ToLongColorARGB(), 0xFFFF8000u);
  EXPECT_EQ(Vector4(NAN, 0, 0, 0).ToLongColorARGB(), 0u);
  for (unsigned b = 0; b < 256; ++b) {
    // Each of the four expressions takes all 256 byte values over the loop, so every channel is
    // tested in full.
    const unsigned word = b << 24 | (255 - b) << 16 | (b ^ 0x5A) << 8 | b;
    EXPECT_EQ(Vector4(word).ToLongColorARGB(), word) << b;
  }
  const Vector4 c(0x80FF0000u);
  EXPECT_EQ(c.GetX(), 255 * 0.00392156862745098);
  EXPECT_EQ(c.GetY(), 0.0);
  EXPECT_EQ(c.GetW(), 128 * 0.00392156862745098);
  // An explicit second argument replaces the alpha byte of the word.
  EXPECT_EQ(Vector4(0x80FF0000u, 0.25).GetW(), 0.25);
}

TEST(FixedMatrix, ElementAccessAndEdits) {
  Matrix4 m;
  m.Identity();
  m.SetTranslation(Vector3(5, 6, 7));
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j)
      EXPECT_EQ(m(i, j), j == 3 && i < 3 ? 5.0 + i : (i == j ? 1.0 : 0.0)) << i << "," << j;

  Matrix34 rt(Matrix3(1, 2, 3, 4, 5, 6, 7, 8, 9), Vector3(-1, -2, -3));
  EXPECT_EQ(rt.GetColumn(3), Vector3(-1, -2, -3));
  EXPECT_EQ(rt.GetRow(2), Vector4(7, 8, 9, -3));
  // Replaces the left 3 x 3 block and keeps the translation column.
  rt.SetRotMat(Matrix3(0, 0, 0, 0, 0, 0, 0, 0, 1));
  EXPECT_EQ(rt, Matrix34(0, 0, 0, -1, 0, 0, 0, -2, 0, 0, 1, -3));
  Matrix3 r;
  r.ExtractRot(rt);
  EXPECT_EQ(r(2, 2), 1.0);
  rt.SetScaleTrans(2, 3, 4, 5, 6, 7);
  EXPECT_EQ(rt, Matrix34(2, 0, 0, 5, 0, 3, 0, 6, 0, 0, 4, 7));

  Matrix3 d(1, 2, 3, 4, 5, 6, 7, 8, 9);
  // The fourth value has no place in a 3 x 3 matrix and is ignored.
  d.SetDiagonalElements(-1, -2, -3, -4);
  EXPECT_EQ(d, Matrix3(-1, 2, 3, 4, -2, 6, 7, 8, -3));
  d.SetColumn(0, Vector3(0, 0, 0));
  // Sum of the squared elements, with column 0 now zero; Frobenius is its square root.
  EXPECT_EQ(d.Energy(), 4 + 9 + 4 + 36 + 64 + 9.0);
  EXPECT_EQ(Matrix2(3, 0, 0, 4).Energy(), 25.0);
  EXPECT_EQ(Matrix3(3, 0, 0, 0, 4, 0, 0, 0, 0).Frobenius(), 5.0);
  EXPECT_EQ(-(d * 2.0), Matrix3(0, -4, -6, 0, 4, -12, 0, -16, 6));
  Matrix3 sum;
  sum.Add(d, d);
  sum += d;
  EXPECT_EQ(sum, Matrix3(0, 6, 9, 0, -6, 18, 0, 24, -9));

  Matrix4 big;
  big.Clear();
  big.CopyTopLeft(Matrix3(1, 2, 3, 4, 5, 6, 7, 8, 9));
  EXPECT_EQ(big(2, 2), 9.0);
  EXPECT_EQ(big(3, 3), 0.0);
  std::ostringstream text;
  text << Matrix3(1, 2, 3, 4, 5, 6, 7, 8, 9.5);
  EXPECT_EQ(text.str(), " 1 2 3\n 4 5 6\n 7 8 9.5\n");
  // The matrix holds nothing but its twelve doubles, so a virtual function or padding would fail
  // here.
  EXPECT_EQ(sizeof(Matrix34), 12 * sizeof(double));
  // Storage is row by row: element (1, 1) of a 4 x 4 matrix is at 1 * 4 + 1 = 5.
  EXPECT_EQ(big.Data() + 5, &big(1, 1));
}

}  // namespace
