/*
 * Checks eigensystems, null spaces, singular value decompositions, rotations and inverses of 2x2
 * to 4x4 matrices. Hand-computed cases fix signs and degenerate results exactly, while random
 * cases are built backwards from a known answer: random_rotation supplies the eigenvectors,
 * with_eigenvalues combines them with a chosen spectrum, and check_eigensystem compares what the
 * solver recovers. Each random test seeds its own generator with a constant, so a failing trial
 * number can be reproduced. Tolerances differ by test because the attainable precision depends on
 * repeated eigenvalues, on the spread of singular values and on angles close to pi.
 */
#include "core/SmallEigensystems.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

using vm::Matrix2;
using vm::Matrix3;
using vm::Matrix34;
using vm::Matrix4;
using vm::Vector2;
using vm::Vector3;
using vm::Vector4;

namespace {

constexpr double kPi = 3.141592653589793;

// Compares element by element and reports each mismatch instead of stopping at the first. A
// tolerance of 0 demands equal values, though 0 and -0 still count as equal.
template <unsigned R, unsigned S>
void expect_matrix_near(const vm::FixedMatrix<R, S>& a, const vm::FixedMatrix<R, S>& b, double tol,
                        const std::string& what) {
  for (unsigned i = 0; i < R; ++i)
    for (unsigned j = 0; j < S; ++j)
      EXPECT_NEAR(a(i, j), b(i, j), tol) << what << " (" << i << "," << j << ")";
}

template <unsigned N>
void expect_vector_near(const vm::FixedVector<N>& a, const vm::FixedVector<N>& b, double tol,
                        const std::string& what) {
  for (unsigned i = 0; i < N; ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " [" << i << "]";
}

// A random rotation of dimension N: Gram-Schmidt of random vectors, made right-handed.
template <unsigned N, typename MatrixN>
MatrixN random_rotation(std::mt19937_64& rng) {
  std::normal_distribution<double> normal;
  MatrixN Q;
  for (unsigned i = 0; i < N; ++i) {
    vm::FixedVector<N> v;
    for (unsigned k = 0; k < N; ++k) v[k] = normal(rng);
    // Subtracts the projection on each earlier row. The dot product uses the already reduced v,
    // which keeps the rows closer to orthogonal than projecting the original vector would.
    for (unsigned r = 0; r < i; ++r) v.Triad(v, Q[r], -(v * Q[r]));
    v.Normalize();
    Q[i] = v;
  }
  // Gram-Schmidt leaves the sign of the determinant to chance. Replacing the last row by the cross
  // product of the others fixes it at +1; the replaced row differed from it at most in sign and
  // rounding.
  if constexpr (N == 3)
    Q[2].CrossProduct(Q[0], Q[1]);
  else
    Q[3].CrossProduct(Q[0], Q[1], Q[2]);
  return Q;
}

// Q diag(values) Q^T.
template <unsigned N, typename MatrixN>
MatrixN with_eigenvalues(const MatrixN& Q, const double* values) {
  MatrixN D;
  D.Clear();
  for (unsigned i = 0; i < N; ++i) D(i, i) = values[i];
  MatrixN QD;
  QD.Mul(Q, D);
  MatrixN M;
  M.MulABT(QD, Q);
  return M;
}

template <unsigned N, typename MatrixN>
double determinant(const MatrixN& E) {
  if constexpr (N == 3) {
    return Matrix3(E).Determinant();
  } else {
    // The product of three 4-vectors is orthogonal to all of them, and its dot product with the
    // fourth column expands the determinant along that column.
    vm::FixedVector<4u> c;
    c.CrossProduct(E.GetColumn(0), E.GetColumn(1), E.GetColumn(2));
    return c * E.GetColumn(3);
  }
}

// The eigensystem contract: M v_k = ev_k v_k, the vectors a right-handed orthonormal basis, the
// values by decreasing magnitude and equal to the expected ones in that order. `tol` bounds the
// values and residuals relative to the largest magnitude: roots of the characteristic polynomial
// lose precision with multiplicity (about eps^(1/2) for double, eps^(1/3) for triple roots).
template <unsigned N, typename MatrixN, typename VectorN>
void check_eigensystem(const MatrixN& M, const double* expected_sorted, double tol,
                       const std::string& what) {
  MatrixN E;
  VectorN ev;
  E.EigensystemSymmetric(ev, M);
  double scale = 0;
  for (unsigned i = 0; i < N; ++i) scale = std::max(scale, std::fabs(expected_sorted[i]));
  // The floor of 1 turns the relative bound into an absolute one for small spectra, so that values
  // near zero do not demand impossible precision.
  scale = std::max(scale, 1.0);
  for (unsigned k = 0; k < N; ++k) {
    EXPECT_NEAR(ev[k], expected_sorted[k], tol * scale) << what << " value " << k;
    if (k > 0) {
      EXPECT_GE(std::fabs(ev[k - 1]), std::fabs(ev[k])) << what;
    }
    // Eigenvectors are the columns of E, not its rows.
    const vm::FixedVector<N> v = E.GetColumn(k);
    vm::FixedVector<N> Mv;
    Mv.Mul(M, v);
    vm::FixedVector<N> lv;
    lv.Scale(v, ev[k]);
    expect_vector_near(Mv, lv, tol * scale, what + " residual " + std::to_string(k));
    // Orthonormality is held to 1e-12 whatever tol is: repeated eigenvalues may be imprecise, but
    // the basis may not be.
    for (unsigned j = 0; j < N; ++j)
      EXPECT_NEAR(v * vm::FixedVector<N>(E.GetColumn(j)), j == k ? 1.0 : 0.0, 1e-12) << what;
  }
  // A reflection would pass the dot products above; only the determinant tells it from a rotation.
  EXPECT_NEAR((determinant<N, MatrixN>(E)), 1.0, 1e-12) << what;
}

TEST(SmallEigensystems, Matrix2KnownCases) {
  struct Case {
    Matrix2 M;
    Vector2 ev;
    Matrix2 E;
  };
  const double h = std::sqrt(0.5);
  // Signs are part of the expectation, so a negated eigenvector fails although it is
  // mathematically valid. In the second case column 0 is (h, -h), which the matrix maps to (-h,
  // h), that is -1 times itself.
  const Case cases[] = {
      {Matrix2(2, 0, 0, 1), Vector2(2, 1), Matrix2(-1, 0, 0, -1)},
      // m = 0 takes the second branch: -1 first.
      {Matrix2(0, 1, 1, 0), Vector2(-1, 1), Matrix2(h, h, -h, h)},
      {Matrix2(0, 0, 0, 0), Vector2(0, 0), Matrix2(1, 0, 0, 1)},
  };
  for (const Case& c : cases) {
    Matrix2 E;
    Vector2 ev;
    E.EigensystemSymmetric(ev, c.M);
    expect_vector_near(ev, c.ev, 1e-15, "values");
    expect_matrix_near(E, c.E, 1e-15, "vectors");
  }
}

TEST(SmallEigensystems, Matrix2RandomIsARotationOfEigenvectors) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> u(-5, 5);
  for (int t = 0; t < 200; ++t) {
    const double b = u(rng);
    const Matrix2 M(u(rng), b, b, u(rng));
    // E is both input and output below, so the solver must read the elements it needs before it
    // overwrites them. M keeps the original for the residual check.
    Matrix2 E = M;
    Vector2 ev;
    E.EigensystemSymmetric(ev, E);  // in place
    EXPECT_GE(std::fabs(ev[0]), std::fabs(ev[1]));
    EXPECT_NEAR(E(0, 0) * E(1, 1) - E(0, 1) * E(1, 0), 1.0, 1e-14);
    for (unsigned k = 0; k < 2; ++k) {
      const vm::FixedVector<2u> v = E.GetColumn(k);
      vm::FixedVector<2u> Mv;
      Mv.Mul(M, v);
      EXPECT_NEAR(Mv[0], ev[k] * v[0], 1e-13);
      EXPECT_NEAR(Mv[1], ev[k] * v[1], 1e-13);
    }
  }
}

TEST(SmallEigensystems, Matrix3DiagonalCases) {
  struct Case {
    Matrix3 M;
    Vector3 ev;
    Matrix3 E;
  };
  // The second case shows the reordering: for diag(1, 2, 3) the value 3 comes first, so column 0
  // is (0, 0, -1), and column 2 is (1, 0, 0) for the value 1.
  const Case cases[] = {
      {Matrix3(3, 0, 0, 0, 2, 0, 0, 0, 1), Vector3(3, 2, 1), Matrix3(-1, 0, 0, 0, 1, 0, 0, 0, -1)},
      {Matrix3(1, 0, 0, 0, 2, 0, 0, 0, 3), Vector3(3, 2, 1), Matrix3(0, 0, 1, 0, 1, 0, -1, 0, 0)},
      // The zero matrix as null-space input gives the identity rows: the coordinate axes.
      {Matrix3(1, 0, 0, 0, 1, 0, 0, 0, 1), Vector3(1, 1, 1), Matrix3(1, 0, 0, 0, 1, 0, 0, 0, 1)},
  };
  for (const Case& c : cases) {
    Matrix3 E;
    Vector3 ev;
    E.EigensystemSymmetric(ev, c.M);
    expect_vector_near(ev, c.ev, 1e-15, "values");
    expect_matrix_near(E, c.E, 1e-15, "vectors");
  }
}

// Random spectra, including repeated and zero eigenvalues. A repeated eigenvalue must still give
// an orthonormal basis of its eigenspace (its roots may come out unequal or as one double root).
TEST(SmallEigensystems, RandomSymmetricEigensystems) {
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> u(-10, 10);
  const double tolerance[] = {1e-9, 1e-5, 1e-3};  // by largest multiplicity
  for (int t = 0; t < 300; ++t) {
    double v3[3] = {u(rng), u(rng), u(rng)};
    double v4[4] = {u(rng), u(rng), u(rng), u(rng)};
    int m3 = 1, m4 = 1;
    // By t % 4: 0 keeps the values distinct, 1 makes a pair equal, 2 adds a zero eigenvalue and a
    // pair in the 4x4 case, 3 makes three equal. m3 and m4 record the largest multiplicity and
    // pick the tolerance, so a double value is checked to 1e-5. The comma operators keep the whole
    // list under its if.
    if (t % 4 == 1) v3[1] = v3[0], v4[2] = v4[1], m3 = m4 = 2;
    if (t % 4 == 2) v3[2] = 0, v4[3] = 0, v4[0] = v4[1], m4 = 2;
    if (t % 4 == 3) v3[2] = v3[1] = v3[0], v4[3] = v4[2] = v4[1], m3 = m4 = 3;
    const Matrix3 M3 = with_eigenvalues<3>(random_rotation<3, Matrix3>(rng), v3);
    const Matrix4 M4 = with_eigenvalues<4>(random_rotation<4, Matrix4>(rng), v4);
    // Sorting waits until the matrices are built and only prepares the expected order; the matrix
    // itself does not depend on how its eigenvalues are listed.
    sort_abs(v3, 3);
    sort_abs(v4, 4);
    check_eigensystem<3, Matrix3, Vector3>(M3, v3, tolerance[m3 - 1],
                                           "3x3 trial " + std::to_string(t));
    check_eigensystem<4, Matrix4, Vector4>(M4, v4, tolerance[m4 - 1],
                                           "4x4 trial " + std::to_string(t));
  }
}

TEST(SmallEigensystems, SortAbsOrdersByMagnitudeStably) {
  double v[] = {1, -3, 2, 3, -0.5};
  // -3 and 3 tie in magnitude and keep their input order, hence -3 first.
  sort_abs(v, 5);
  const double expected[] = {-3, 3, 2, 1, -0.5};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], expected[i]) << i;
}

TEST(SmallEigensystems, OrthogonalVectorFromVector) {
  struct Case {
    Vector3 v, out;
  };
  // The expected vectors zero the component of smallest magnitude, swap the other two and negate
  // one: (1, 2, 3) gives (0, 3, -2), with dot product 6 - 6 = 0. Ties count too: (1, 0, 0) zeroes
  // z rather than y. The results are not normalized.
  const Case cases[] = {{Vector3(0, 0, 1), Vector3(0, 1, 0)},
                        {Vector3(1, 0, 0), Vector3(0, -1, 0)},
                        {Vector3(1, 2, 3), Vector3(0, 3, -2)},
                        {Vector3(2, 1, 3), Vector3(3, 0, -2)},
                        {Vector3(3, 2, 1), Vector3(2, -3, 0)}};
  for (const Case& c : cases) {
    vm::FixedVector<3u> out;
    GetOrthogonalVectorFromVector(out, c.v);
    expect_vector_near(out, c.out, 0, "orthogonal");
  }
}

TEST(SmallEigensystems, OrthogonalVectorFromTwoVectors) {
  std::mt19937_64 rng(3);
  std::normal_distribution<double> n;
  for (int t = 0; t < 100; ++t) {
    Vector4 a(n(rng), n(rng), n(rng), n(rng));
    Vector4 b(n(rng), n(rng), n(rng), n(rng));
    if (t % 3 == 0) a[0] = b[0] = 0;  // one of the partial products vanishes
    vm::FixedVector<4u> out;
    GetOrthogonalVectorFromTwoVectors(out, a, b);
    // The zero vector would pass both dot products below, so the length is checked first.
    EXPECT_GT(out.SquaredLength(), 1e-6);
    EXPECT_NEAR(out * a, 0, 1e-12);
    EXPECT_NEAR(out * b, 0, 1e-12);
  }
}

TEST(SmallEigensystems, NullSpaceCountFollowsRank) {
  vm::FixedMatrix<4u, 4u> M;
  vm::FixedMatrix<4u, 4u> out;
  M.Clear();
  EXPECT_EQ(GetOrthogonalVectorsFromMatrix(out, M, 1e-40), 4);
  expect_matrix_near(out, Matrix4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), 0, "identity");

  // Rows spanning k dimensions leave 4 - k orthogonal vectors.
  std::mt19937_64 rng(4);
  std::normal_distribution<double> n;
  for (int rank = 1; rank <= 3; ++rank) {
    vm::FixedVector<4u> basis[3];
    for (int i = 0; i < rank; ++i)
      for (unsigned k = 0; k < 4; ++k) basis[i][k] = n(rng);
    for (unsigned r = 0; r < 4; ++r) {
      M[r].Clear();
      // Each row is a random combination of the same basis vectors, so the four rows span just
      // `rank` dimensions.
      for (int i = 0; i < rank; ++i) M[r].Triad(M[r], basis[i], n(rng));
    }
    const int count = GetOrthogonalVectorsFromMatrix(out, M, 1e-40);
    EXPECT_EQ(count, 4 - rank);
    for (int j = 0; j < count; ++j) {
      vm::FixedVector<4u> v = out[j];
      // Scaling to unit length makes the 1e-12 bound independent of the length returned. Only the
      // first `count` rows of out are examined.
      ASSERT_TRUE(v.Normalize()) << "rank " << rank;
      for (unsigned r = 0; r < 4; ++r) EXPECT_NEAR(v * M[r], 0, 1e-12) << "rank " << rank;
    }
  }
}

TEST(SmallEigensystems, EigenvectorZeroOfSingularMatrix) {
  std::mt19937_64 rng(5);
  const Matrix4 Q = random_rotation<4, Matrix4>(rng);
  const double values[] = {3, -2, 1, 0};
  const Matrix4 M = with_eigenvalues<4>(Q, values);
  Vector4 v;
  v.GetEigenvectorZeroSymmetric(M);
  // Column 3 of Q belongs to the eigenvalue 0. The sign of an eigenvector is free, hence the
  // absolute value.
  EXPECT_NEAR(std::fabs(v * Q.GetColumn(3)), 1.0, 1e-12);
}

TEST(SmallEigensystems, Svd3KnownCases) {
  Matrix3 U;
  Matrix3 V;
  Vector3 w;
  Matrix3 zero;
  zero.Clear();
  U.SVDcmp(w, V, zero);
  expect_vector_near(w, Vector3(0, 0, 0), 0, "zero w");
  expect_matrix_near(U, Matrix3(1, 0, 0, 0, -1, 0, 0, 0, -1), 0, "zero U");

  // A fundamental matrix [e]x H has rank 2.
  Matrix3 ex;
  ex.CrossProductAsMatrix(Vector3(0.3, -0.2, 1));
  const Matrix3 F = ex * Matrix3(1, 0.2, 3, -0.1, 0.9, 2, 0.01, 0.02, 1);
  U.SVDcmp(w, V, F);
  // The smallest singular value must be exactly zero, not a rounding residue.
  EXPECT_EQ(w[2], 0.0);
  vm::FixedVector<3u> cross;
  // For a zero singular value A v is zero and gives no direction for the third column of U, so it
  // is expected to be the cross product of the first two.
  cross.CrossProduct(U.GetColumn(0), U.GetColumn(1));
  expect_vector_near(vm::FixedVector<3u>(U.GetColumn(2)), cross, 1e-15, "completed U");
}

// U diag(w) V^T = A, w non-negative and decreasing, U and V orthonormal; ranks 0 to N.
template <unsigned N, typename MatrixN, typename VectorN>
void check_svd(std::mt19937_64& rng, int rank) {
  std::normal_distribution<double> n;
  MatrixN A;
  A.Clear();
  // Each pass adds one outer product x y^T and so raises the rank by one; rank 0 leaves A zero.
  for (int k = 0; k < rank; ++k) {
    MatrixN outer;
    vm::FixedVector<N> x, y;
    for (unsigned i = 0; i < N; ++i) x[i] = n(rng), y[i] = n(rng);
    for (unsigned i = 0; i < N; ++i)
      for (unsigned j = 0; j < N; ++j) outer(i, j) = x[i] * y[j];
    A.Add(A, outer);
  }
  MatrixN U = A;
  MatrixN V;
  VectorN w;
  U.SVDcmp(w, V, U);  // U may be A
  const std::string what = "N " + std::to_string(N) + " rank " + std::to_string(rank);
  for (unsigned i = 0; i < N; ++i) {
    EXPECT_GE(w[i], 0) << what;
    if (i > 0) {
      EXPECT_GE(w[i - 1], w[i]) << what;
    }
    // Zeros must be exact and appear only past the rank: with N = 4 and rank 2, w[2] and w[3] are
    // 0 while w[0] and w[1] are not.
    EXPECT_EQ(w[i] == 0, int(i) >= rank) << what << " w" << i;
  }
  MatrixN Uw;
  for (unsigned i = 0; i < N; ++i)
    for (unsigned j = 0; j < N; ++j) Uw(i, j) = U(i, j) * w[j];
  MatrixN back;
  back.MulABT(Uw, V);
  // Going through A^T A, the kept values and their vectors lose precision with the spread
  // w[0] / w[i] (squared, and again in the characteristic polynomial).
  double spread = 1;
  for (unsigned i = 0; i < N; ++i)
    if (w[i] > 0) spread = w[0] / w[i];
  // The values decrease, so the loop ends with the ratio to the smallest positive one. A spread of
  // 100 allows about 1e-15 * 1e8 = 1e-7; rank 0 keeps the spread at 1.
  const double tolerance = 1e-12 + 1e-15 * std::pow(spread, 4);
  expect_matrix_near(back, A, tolerance * std::max(1.0, double(w[0])), what + " reconstruction");
  MatrixN UtU, VtV, I;
  UtU.MulATB(U, U);
  VtV.MulATB(V, V);
  I.Identity();
  expect_matrix_near(UtU, I, tolerance, what + " U");
  // V gets no allowance for the spread, unlike U and the reconstruction.
  expect_matrix_near(VtV, I, 1e-12, what + " V");
}

TEST(SmallEigensystems, SvdOfEveryRank) {
  std::mt19937_64 rng(6);
  for (int t = 0; t < 20; ++t) {
    for (int rank = 0; rank <= 3; ++rank) check_svd<3, Matrix3, Vector3>(rng, rank);
    for (int rank = 0; rank <= 4; ++rank) check_svd<4, Matrix4, Vector4>(rng, rank);
  }
}

TEST(SmallEigensystems, RotationFromAxisAndAngles) {
  Matrix3 R;
  // The axis has length 2 on purpose of the check: the result must still be a pure rotation,
  // taking x to y for a quarter turn about z.
  R.SetRotation(Vector3(0, 0, 2), kPi / 2);
  Vector3 x;
  x.Mul(R, Vector3(1, 0, 0));
  expect_vector_near(x, Vector3(0, 1, 0), 1e-15, "x to y");

  Matrix3 Rx;
  Rx.SetRotation(Vector3(1, 0, 0), 0.7);
  Matrix3 E;
  E.SetRotation(0.7, 0, 0);
  expect_matrix_near(E, Rx, 1e-15, "alpha only");

  // Three angles: x first, then y, then z.
  Matrix3 Ry, Rz;
  Rx.SetRotation(Vector3(1, 0, 0), 0.3);
  Ry.SetRotation(Vector3(0, 1, 0), -1.1);
  Rz.SetRotation(Vector3(0, 0, 1), 2.5);
  E.SetRotation(0.3, -1.1, 2.5);
  // The matrices act on column vectors, so the rightmost factor applies first. The angles differ
  // in all three axes, which makes a wrong order show up.
  expect_matrix_near(E, Rz * (Ry * Rx), 1e-15, "Rz Ry Rx");

  // A (near) zero axis leaves the matrix alone.
  const Matrix3 before(1, 2, 3, 4, 5, 6, 7, 8, 9);
  R = before;
  R.SetRotation(Vector3(1e-13, 0, 0), 1.0);
  expect_matrix_near(R, before, 0, "short axis");
}

TEST(SmallEigensystems, Matrix4RotationTouchesOnlyTheBlock) {
  const Matrix4 before(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  Matrix4 M = before;
  M.SetRotation(Vector3(0, 0, 0), 1.0);
  expect_matrix_near(M, before, 0, "zero axis keeps the block");

  M.SetRotation(Vector3(0, 0, 1), kPi / 2);
  Matrix3 R;
  R.SetRotation(Vector3(0, 0, 1), kPi / 2);
  // Elements outside the upper left 3x3 block must keep their old values exactly, such as 4 at (0,
  // 3) and 13 at (3, 0).
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j)
      EXPECT_EQ(M(i, j), i < 3 && j < 3 ? R(i, j) : before(i, j)) << i << "," << j;
  Vector3 axis;
  EXPECT_NEAR(M.GetRotation(axis), kPi / 2, 1e-15);
  expect_vector_near(axis, Vector3(0, 0, 1), 1e-15, "axis");

  M.SetRotation(0.1, 0.2, 0.3);
  R.SetRotation(0.1, 0.2, 0.3);
  EXPECT_EQ(M(0, 3), before(0, 3));
  EXPECT_EQ(M(3, 3), before(3, 3));
  EXPECT_EQ(M(1, 2), R(1, 2));
}

TEST(SmallEigensystems, AxisAndAngleOfARotation) {
  struct Case {
    Matrix3 R;
    double angle;
    Vector3 axis;
  };
  // The identity has no unique axis, and (1, 0, 0) is the expected choice. In the half turns R is
  // symmetric, so the axis cannot be taken from R - R^T and must come from the diagonal.
  const Case cases[] = {{Matrix3(1, 0, 0, 0, 1, 0, 0, 0, 1), 0, Vector3(1, 0, 0)},
                        {Matrix3(1, 0, 0, 0, -1, 0, 0, 0, -1), kPi, Vector3(1, 0, 0)},
                        {Matrix3(-1, 0, 0, 0, 1, 0, 0, 0, -1), kPi, Vector3(0, 1, 0)},
                        {Matrix3(-1, 0, 0, 0, -1, 0, 0, 0, 1), kPi, Vector3(0, 0, 1)}};
  for (const Case& c : cases) {
    Vector3 axis;
    EXPECT_EQ(c.R.GetRotation(axis), c.angle);
    expect_vector_near(axis, c.axis, 0, "axis");
  }

  std::mt19937_64 rng(7);
  std::normal_distribution<double> n;
  // The range stays clear of both ends, because the axis is poorly determined near 0 and its sign
  // near pi.
  std::uniform_real_distribution<double> angle(1e-3, kPi - 1e-3);
  for (int t = 0; t < 200; ++t) {
    Vector3 axis(n(rng), n(rng), n(rng));
    axis.Normalize();
    // Round trip in (0, pi); half turns and angles within 1e-9 of pi give the axis up to sign.
    const double a = t % 3 == 0 ? kPi : t % 3 == 1 ? kPi - 1e-9 : angle(rng);
    Matrix3 R;
    R.SetRotation(axis, a);
    Vector3 back;
    const double got = R.GetRotation(back);
    // arccos resolves angles near pi only to sqrt(2 eps).
    EXPECT_NEAR(got, a, 2.2e-8) << t;
    // Half turns about an axis and its negative are the same matrix, so only angles from the
    // random range are held to the sign of the axis and to the tighter bound.
    const double tol = t % 3 == 2 ? 1e-9 : 1e-6;
    EXPECT_NEAR(t % 3 == 2 ? back * axis : std::fabs(back * axis), 1.0, tol) << t;
  }
}

TEST(SmallEigensystems, Matrix4Inverses) {
  Matrix4 M(1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 5, 0, 0, 1);  // row 1 = 2 row 0
  Matrix4 I;
  I.Identity();
  Matrix4 out;
  // A singular input is reported by the return value and also leaves the identity in the output.
  EXPECT_FALSE(out.Invert(M));
  expect_matrix_near(out, I, 0, "singular");
  EXPECT_TRUE(out.Invert(I));
  expect_matrix_near(out, I, 0, "identity");

  // Condition numbers below 8 (singular values, or eigenvalue magnitudes, in [0.5, 4]).
  std::mt19937_64 rng(8);
  std::uniform_real_distribution<double> size(0.5, 4);
  for (int t = 0; t < 50; ++t) {
    // One value is always negative and the last changes sign with t, so the matrices are
    // indefinite and the determinant takes both signs: positive for odd t, negative for even t.
    const double values[] = {size(rng), -size(rng), size(rng), (t & 1 ? -1 : 1) * size(rng)};
    const Matrix4 P = random_rotation<4, Matrix4>(rng);
    const Matrix4 S = with_eigenvalues<4>(P, values);
    // Multiplying by a second rotation destroys the symmetry but keeps the singular values, so the
    // condition number stays that of S.
    M = S * random_rotation<4, Matrix4>(rng);
    Matrix4 inv = M;
    ASSERT_TRUE(inv.Invert(inv));  // in place
    expect_matrix_near(M * inv, I, 1e-13, "M M^-1");

    // Symmetric: only the upper triangle is read.
    Matrix4 upper = S;
    for (unsigned i = 1; i < 4; ++i)
      for (unsigned j = 0; j < i; ++j) upper(i, j) = 99;
    ASSERT_TRUE(inv.InvertSymmetric(upper));
    expect_matrix_near(S * inv, I, 1e-13, "S S^-1");
  }
}

TEST(SmallEigensystems, AffineInverse) {
  Matrix3 R;
  R.SetRotation(Vector3(1, 2, -1), 0.8);
  const Vector3 t(3, -1, 2);
  Matrix34 M(R, t);
  Matrix34 inv;
  ASSERT_TRUE(inv.InvertEx(M));
  Matrix3 Rt;
  Rt.Transpose(R);
  Vector3 minus;
  // Solving y = R x + t gives x = R^T y - R^T t, which supplies the expected translation.
  minus.Mul(Rt, t);
  minus.Negate();
  expect_matrix_near(inv, Matrix34(Rt, minus), 1e-15, "[R^T | -R^T t]");
  ASSERT_TRUE(M.InvertEx(M));  // in place
  expect_matrix_near(M, inv, 0, "in place");

  // Row 1 of the 3x3 part is twice row 0. The call returns false yet still overwrites inv, here
  // with the identity and the negated translation (-3, 1, -2), so a caller has to look at the
  // return value.
  Matrix34 singular(Matrix3(1, 2, 3, 2, 4, 6, 0, 0, 1), t);
  EXPECT_FALSE(inv.InvertEx(singular));
  expect_matrix_near(inv, Matrix34(1, 0, 0, -3, 0, 1, 0, 1, 0, 0, 1, -2), 0, "[I | -t]");
}

}  // namespace
