/*
 * Tests the dense decompositions on small matrices whose results are known by hand or can be
 * checked by multiplying back. Solving, inversion, SVD and symmetric eigensystems are called on
 * the object that receives the main result, so several cases pass that object as input too. Others
 * cover singular systems, ignored triangles, zero sizes and non-finite input. Null vectors and
 * rank selection are free functions, tested on fixed and on seeded random data.
 */
#include "core/Decompositions.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/Matrix.h"
#include "core/Vector.h"

using vm::Matrix;
using vm::Vector;

namespace {

// Builds a matrix from nested lists. The first row sets the column count, so there must be at
// least one row and none longer than the first.
Matrix make(std::initializer_list<std::initializer_list<double>> rows) {
  Matrix A(unsigned(rows.size()), unsigned(rows.begin()->size()));
  unsigned i = 0;
  for (const auto& row : rows) {
    unsigned j = 0;
    for (double v : row) A(i, j++) = v;
    ++i;
  }
  return A;
}

Vector make_vector(std::initializer_list<double> values) {
  Vector v(values.size());
  unsigned i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

void expect_matrix_near(const Matrix& A, const Matrix& B, double tol, const char* what) {
  // The sizes are asserted first because the loops index B with A's dimensions. A tolerance of 0
  // demands equal elements.
  ASSERT_EQ(A.Rows(), B.Rows()) << what;
  ASSERT_EQ(A.Cols(), B.Cols()) << what;
  for (unsigned i = 0; i < A.Rows(); ++i)
    for (unsigned j = 0; j < A.Cols(); ++j)
      EXPECT_NEAR(A(i, j), B(i, j), tol) << what << " (" << i << "," << j << ")";
}

// Largest |(A x)_i|.
double max_abs_product(const Matrix& A, const double* x) {
  double largest = 0;
  for (unsigned i = 0; i < A.Rows(); ++i) {
    double s = 0;
    for (unsigned j = 0; j < A.Cols(); ++j) s += A(i, j) * x[j];
    largest = std::max(largest, std::fabs(s));
  }
  return largest;
}

TEST(Decompositions, SolveOutcomes) {
  struct Case {
    const char* name;
    Matrix A;
    Vector x;  // the solution when regular (b = A x), empty when singular
  };
  // The length of x also encodes the expected outcome: n elements mean a solution must be found,
  // none mean Solve must return false.
  const Case cases[] = {
      {"zero 2x2", make({{0, 0}, {0, 0}}), Vector()},
      {"[0]", make({{0}}), Vector()},
      {"first column zero", make({{0, 1, 2}, {0, 3, 4}, {0, 5, 7}}), Vector()},
      {"last row repeats the first", make({{1, 2, 3}, {4, 5, 6}, {1, 2, 3}}), Vector()},
      {"regular", make({{2, 1, 1}, {1, 3, 2}, {1, 0, 0}}), make_vector({1, 2, 3})},
      {"needs a row exchange", make({{0, 1}, {1, 0}}), make_vector({5, -7})},
      // Regular, though the product of its pivots (1e-440) underflows.
      {"tiny diagonal",
       make({{1e-110, 0, 0, 0}, {0, 1e-110, 0, 0}, {0, 0, 1e-110, 0}, {0, 0, 0, 1e-110}}),
       make_vector({1, 2, 3, 4})},
  };
  for (const Case& c : cases) {
    const unsigned n = c.A.Cols();
    Vector b(n);
    if (c.x.Dim() == n) {
      b.Mul(c.A, c.x);
    } else {
      // A singular matrix has to be refused whatever the right-hand side, so ones will do.
      for (unsigned i = 0; i < n; ++i) b[i] = 1;
    }
    Vector x;
    const bool ok = x.Solve(c.A, b);
    EXPECT_EQ(ok, c.x.Dim() == n) << c.name;
    if (!ok) continue;
    ASSERT_EQ(x.Dim(), n) << c.name;
    // The tolerance is relative to each element: the -7 may be off by 7e-14.
    for (unsigned i = 0; i < n; ++i) EXPECT_NEAR(x[i], c.x[i], 1e-14 * std::fabs(c.x[i])) << c.name;
  }
}

TEST(Decompositions, SolveKeepsWhatItDoesNotWrite) {
  // n = 0: true, the vector untouched.
  Vector x = make_vector({7, 8});
  EXPECT_TRUE(x.Solve(Matrix(), Vector()));
  EXPECT_EQ(x.Dim(), 2u);
  EXPECT_EQ(x[1], 8);
  // A longer vector keeps its dimension; only the first n elements are written.
  Vector y = make_vector({0, 0, 9});
  // 2 / 2 = 1 and 2 / 4 = 0.5, while the third element keeps its 9.
  ASSERT_TRUE(y.Solve(make({{2, 0}, {0, 4}}), make_vector({2, 2})));
  EXPECT_EQ(y.Dim(), 3u);
  EXPECT_EQ(y[0], 1);
  EXPECT_EQ(y[1], 0.5);
  EXPECT_EQ(y[2], 9);
  // b may be the solution vector itself.
  Vector z = make_vector({3, 8});
  // The first row gives 3, the second (8 - 3) / 2 = 2.5.
  ASSERT_TRUE(z.Solve(make({{1, 0}, {1, 2}}), z));
  EXPECT_EQ(z[0], 3);
  EXPECT_EQ(z[1], 2.5);
}

TEST(Decompositions, InverseCases) {
  Matrix X;
  ASSERT_TRUE(X.Invert(make({{0, 1}, {1, 0}})));
  expect_matrix_near(X, make({{0, 1}, {1, 0}}), 0, "swap");
  ASSERT_TRUE(X.Invert(make({{2, 0}, {0, 4}})));
  expect_matrix_near(X, make({{0.5, 0}, {0, 0.25}}), 0, "diagonal");
  // The second row is twice the first, so no inverse exists.
  EXPECT_FALSE(X.Invert(make({{1, 2}, {2, 4}})));

  Matrix A = make({{4, 7, 2}, {3, 6, 1}, {2, 5, 3}});
  // The separate result is computed first, because the in-place call replaces A.
  ASSERT_TRUE(X.Invert(A));
  ASSERT_TRUE(A.Invert());  // in place
  expect_matrix_near(A, X, 1e-15, "in place");

  // The upper triangle stands for {{4, 1}, {1, 2}} with determinant 7, so the inverse is {{2, -1},
  // {-1, 4}} / 7. The 99 must have no effect.
  ASSERT_TRUE(X.InvertSymmetric(make({{4, 1}, {99, 2}})));  // the lower triangle is not read
  expect_matrix_near(X, make({{2.0 / 7, -1.0 / 7}, {-1.0 / 7, 4.0 / 7}}), 1e-16, "symmetric");
  // A zero diagonal is never a pivot, although this one is invertible.
  EXPECT_FALSE(X.InvertSymmetric(make({{0, 1}, {1, 0}})));
}

// A = U diag(w) V^T, w >= 0, V orthonormal, U orthonormal in the columns of non-zero w.
void check_svd(const Matrix& A, const char* what) {
  Matrix U;
  Matrix V;
  Vector w;
  U.SVDcmp(w, V, A);
  const unsigned m = A.Rows(), n = A.Cols();
  ASSERT_EQ(w.Dim(), n);
  ASSERT_EQ(V.Rows(), n);
  for (unsigned k = 0; k < n; ++k) EXPECT_GE(w[k], 0) << what;
  for (unsigned i = 0; i < m; ++i)
    for (unsigned j = 0; j < n; ++j) {
      double s = 0;
      // V is indexed (j, k) because the product uses its transpose.
      for (unsigned k = 0; k < n; ++k) s += U(i, k) * w[k] * V(j, k);
      EXPECT_NEAR(s, A(i, j), 1e-14) << what;
    }
  for (unsigned a = 0; a < n; ++a)
    for (unsigned b = 0; b < n; ++b) {
      double v = 0, u = 0;
      for (unsigned k = 0; k < n; ++k) v += V(k, a) * V(k, b);
      for (unsigned k = 0; k < m; ++k) u += U(k, a) * U(k, b);
      EXPECT_NEAR(v, a == b, 1e-15) << what;
      // Zero singular values leave their columns of U unconstrained; in the zero matrix that holds
      // for every column.
      if (w[a] > 0 && w[b] > 0) {
        EXPECT_NEAR(u, a == b, 1e-15) << what;
      }
    }
}

TEST(Decompositions, SvdOfSmallShapes) {
  check_svd(make({{1, 2}, {3, 4}, {5, 6}}), "3x2");
  check_svd(make({{1, 2, 3}, {4, 5, 6}}), "2x3");
  check_svd(make({{0, 0}, {0, 0}}), "zero");
  check_svd(make({{3}}), "1x1");
  // Not sorted: the values come in the order the diagonalisation leaves them.
  Matrix U, V;
  Vector w;
  // Sorted output would put 3 first, so this order shows that the values stay where they arose.
  U.SVDcmp(w, V, make({{1, 0}, {0, 3}}));
  EXPECT_EQ(w[0], 1);
  EXPECT_EQ(w[1], 3);
}

TEST(Decompositions, EigensystemIsNotSorted) {
  Matrix E;
  Vector d;
  E.EigensystemSymmetric(d, make({{1, 0, 0}, {0, 3, 0}, {0, 0, 2}}));
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[1], 3);
  EXPECT_EQ(d[2], 2);
  expect_matrix_near(E, make({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}), 0, "vectors");

  Matrix one = make({{-2}});
  // The matrix is both input and result: its value -2 moves to d and the unit eigenvector takes
  // its place.
  one.EigensystemSymmetric(d, one);  // in place
  EXPECT_EQ(d[0], -2);
  EXPECT_EQ(one(0, 0), 1);
}

// Non-finite input must end (QL would iterate forever) and must not index outside the arrays.
TEST(Decompositions, NonFiniteInputEnds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {nan, inf}) {
    // The bad value sits on the diagonal, which keeps the rest of the matrix symmetric for the
    // eigensystem call.
    Matrix A = make({{1, 2, 3}, {2, bad, 5}, {3, 5, 6}});
    Matrix E;
    Vector d;
    // Failure to converge is reported on stderr and the call returns normally, so the text is
    // captured and searched.
    testing::internal::CaptureStderr();
    E.EigensystemSymmetric(d, A);
    const std::string eigen_err = testing::internal::GetCapturedStderr();
    EXPECT_NE(eigen_err.find("Too many iterations in nr_tqli\n"), std::string::npos) << bad;

    Matrix U, V;
    Vector w;
    testing::internal::CaptureStderr();
    U.SVDcmp(w, V, A);
    const std::string svd_err = testing::internal::GetCapturedStderr();
    EXPECT_NE(svd_err.find("no convergence in 30 nr_svdcmp iterations\n"), std::string::npos)
        << bad;
  }
}

TEST(Decompositions, ZeroEigenvectorsOfATA) {
  std::mt19937_64 rng(9);
  std::normal_distribution<double> normal;
  double p[12], q[12];
  // A single column is refused, whereas two null outputs are accepted in the next call.
  EXPECT_FALSE(vm::GetZeroEigenvectorsOfATA(p, q, make({{1}, {2}})));
  EXPECT_TRUE(vm::GetZeroEigenvectorsOfATA(nullptr, nullptr, make({{1, 2}})));

  // m x n systems of rank m < n (one or two null vectors), through every path: n = 2, 3, 4 in
  // closed form, n > 4 by elimination (whose back substitution keeps two null vectors apart but
  // not orthogonal).
  struct Shape {
    unsigned rows, cols;
  };
  for (const Shape s : {Shape{1, 2}, Shape{2, 3}, Shape{3, 4}, Shape{2, 4}, Shape{8, 9},
                        Shape{7, 9}, Shape{11, 12}, Shape{4, 6}}) {
    for (int trial = 0; trial < 10; ++trial) {
      Matrix A(s.rows, s.cols);
      for (unsigned i = 0; i < s.rows; ++i)
        for (unsigned j = 0; j < s.cols; ++j) A(i, j) = normal(rng);
      // At least two more columns than rows leave room for two independent null vectors, as in 2 x
      // 4 or 7 x 9; otherwise q is not requested.
      const bool two = s.cols - s.rows >= 2;
      ASSERT_TRUE(vm::GetZeroEigenvectorsOfATA(p, two ? q : nullptr, A)) << s.rows << "x" << s.cols;
      double pp = 0, qq = 0, pq = 0;
      for (unsigned j = 0; j < s.cols; ++j) pp += p[j] * p[j], qq += q[j] * q[j], pq += p[j] * q[j];
      // A null vector has no natural length, so the function is held to returning unit vectors.
      EXPECT_NEAR(pp, 1, 1e-12);
      EXPECT_LT(max_abs_product(A, p), 1e-10) << s.rows << "x" << s.cols;
      if (two) {
        EXPECT_NEAR(qq, 1, 1e-12);
        // A cosine near 1 in magnitude would mean that both outputs are the same direction.
        EXPECT_LT(std::fabs(pq), 0.999);  // independent, not necessarily orthogonal
        EXPECT_LT(max_abs_product(A, q), 1e-10) << s.rows << "x" << s.cols;
      }
    }
  }

  // With p null, q takes its place and receives the smallest.
  const Matrix A = make({{1, 0, 0}, {0, 2, 0}});
  // The fives have to be replaced. Column 3 of A is zero, so the null vector is (0, 0, 1) up to
  // sign, hence the absolute value below.
  for (double& v : q) v = 5;
  ASSERT_TRUE(vm::GetZeroEigenvectorsOfATA(nullptr, q, A));
  EXPECT_NEAR(std::fabs(q[2]), 1, 1e-15);
}

TEST(Decompositions, QuickRankSelects) {
  double v[] = {5, 1, 4, 2, 3};
  // Sorted, the values are 1 to 5, so index 2 must hold 3. Smaller values end up before it and
  // larger ones after it, in no promised order.
  vm::QuickRank(v, 5, 2);
  EXPECT_EQ(v[2], 3);
  for (int i = 0; i < 2; ++i) EXPECT_LT(v[i], 3);
  for (int i = 3; i < 5; ++i) EXPECT_GT(v[i], 3);

  std::mt19937_64 rng(10);
  std::uniform_int_distribution<int> value(0, 20);  // many duplicates
  for (int trial = 0; trial < 200; ++trial) {
    // Lengths run from 1 to 37, so the single-element case is included.
    const long n = 1 + trial % 37;
    std::vector<double> a(n);
    for (double& x : a) x = value(rng);
    // A fully sorted copy is the reference, taken before QuickRank reorders a in place.
    std::vector<double> sorted = a;
    std::sort(sorted.begin(), sorted.end());
    const long k = long(rng() % n);
    vm::QuickRank(a.data(), n, k);
    ASSERT_EQ(a[k], sorted[k]) << n << " " << k;
    // Equal values may fall on either side of k, which is why both comparisons admit equality.
    for (long i = 0; i < n; ++i) ASSERT_TRUE(i < k ? a[i] <= a[k] : a[i] >= a[k]) << i;
  }
}

}  // namespace
