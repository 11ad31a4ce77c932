// The dense decompositions against LAPACK on random matrices of known condition number: singular
// values and eigenvalues to working precision of the largest, solutions and inverses to working
// precision times the condition number.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lapacke.h>

#include "core/Decompositions.h"
#include "core/Matrix.h"
#include "core/Vector.h"

using vm::Matrix;
using vm::Vector;

namespace {

// Spacing of doubles at 1 (2^-52), the unit in which the tolerances below are built.
constexpr double kEps = 2.220446049250313e-16;

// Row-major copy with leading dimension = columns, for LAPACK.
std::vector<double> dense(const Matrix& A) {
  // The LAPACK calls overwrite their input, so they work on this copy and the Matrix stays
  // available for the checks.
  std::vector<double> d(std::size_t(A.Rows()) * A.Cols());
  for (unsigned i = 0; i < A.Rows(); ++i)
    for (unsigned j = 0; j < A.Cols(); ++j) d[std::size_t(i) * A.Cols() + j] = A(i, j);
  return d;
}

// n x n orthogonal factor of the QR decomposition of a Gaussian matrix (LAPACK's own).
std::vector<double> random_orthogonal(std::mt19937_64& rng, int n) {
  std::normal_distribution<double> normal;
  std::vector<double> q(std::size_t(n) * n);
  for (double& v : q) v = normal(rng);
  std::vector<double> tau(n);
  // The first call leaves reflectors in q and their factors in tau; the second turns both into the
  // explicit orthogonal matrix in the same buffer. The order is therefore fixed.
  EXPECT_EQ(LAPACKE_dgeqrf(LAPACK_ROW_MAJOR, n, n, q.data(), n, tau.data()), 0);
  EXPECT_EQ(LAPACKE_dorgqr(LAPACK_ROW_MAJOR, n, n, n, q.data(), n, tau.data()), 0);
  return q;
}

// L diag(s) R^T for orthogonal L (m x m) and R (n x n), s of min(m, n) values.
Matrix compose(const std::vector<double>& L, const std::vector<double>& s,
               const std::vector<double>& R, int m, int n) {
  Matrix A(m, n);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      double v = 0;
      // The sum runs over the min(m, n) values only, so surplus columns of the larger factor go
      // unused. Indexing R as row j, column k supplies the transpose.
      for (std::size_t k = 0; k < s.size(); ++k) v += L[i * m + k] * s[k] * R[j * n + k];
      A(i, j) = v;
    }
  return A;
}

// k values spread geometrically from 1 down to 1 / condition.
std::vector<double> spectrum(int k, double condition) {
  std::vector<double> s(k);
  // A single value is set to 1 because the exponent would otherwise divide by zero. For k = 3 and
  // condition 1e8 the values are 1, 1e-4 and 1e-8.
  for (int i = 0; i < k; ++i) s[i] = k == 1 ? 1.0 : std::pow(condition, -double(i) / (k - 1));
  return s;
}

// n x n with singular values spread from 1 down to 1 / condition.
Matrix random_square(std::mt19937_64& rng, int n, double condition) {
  return compose(random_orthogonal(rng, n), spectrum(n, condition), random_orthogonal(rng, n), n,
                 n);
}

std::string describe(int n, double condition) {
  return std::to_string(n) + " cond " + std::to_string(condition);
}

// Largest magnitude in v, or 0 when it is empty; it serves as the scale for tolerances.
double max_abs(const std::vector<double>& v) {
  double m = 0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

struct Shape {
  int m, n;
};
const Shape kSquare[] = {{1, 1}, {2, 2}, {3, 3},   {4, 4},  {5, 5},
                         {8, 8}, {9, 9}, {13, 13}, {30, 30}};
const double kConditions[] = {10, 1e8};

TEST(DecompositionsLapack, SvdMatchesDgesvd) {
  std::mt19937_64 rng(21);
  // Square, tall and wide shapes: with m < n the decomposition must still give n values, some of
  // them zero.
  const Shape shapes[] = {{1, 1}, {3, 3}, {7, 9}, {8, 9}, {9, 7}, {12, 5}, {17, 17}, {30, 30}};
  for (const Shape s : shapes) {
    for (double condition : kConditions) {
      const int k = std::min(s.m, s.n);
      const Matrix A = compose(random_orthogonal(rng, s.m), spectrum(k, condition),
                               random_orthogonal(rng, s.n), s.m, s.n);
      const std::string what =
          std::to_string(s.m) + "x" + std::to_string(s.n) + " cond " + std::to_string(condition);
      std::vector<double> a = dense(A), sv(k), superb(k);
      // 'N', 'N' requests singular values only, which is why the vector outputs may be null with
      // leading dimension 1.
      ASSERT_EQ(LAPACKE_dgesvd(LAPACK_ROW_MAJOR, 'N', 'N', s.m, s.n, a.data(), s.n, sv.data(),
                               nullptr, 1, nullptr, 1, superb.data()),
                0);
      Matrix U, V;
      Vector w;
      U.SVDcmp(w, V, A);
      // LAPACK returns the values in descending order, ours come unsorted. Only a copy is sorted,
      // because w[l] must stay paired with column l of U and V in the checks below.
      std::vector<double> ours(w.GetData(), w.GetData() + s.n);
      std::sort(ours.rbegin(), ours.rend());
      // sv[0] is the largest singular value, about 1 by construction, so n = 9 allows an error
      // near 4e-14.
      const double tol = 20 * s.n * kEps * sv[0];
      // Past the first k values a wide matrix has none left: for 7 x 9 the last two must vanish.
      for (int i = 0; i < s.n; ++i) EXPECT_NEAR(ours[i], i < k ? sv[i] : 0.0, tol) << what;
      for (int i = 0; i < s.m; ++i)
        for (int j = 0; j < s.n; ++j) {
          double r = 0;
          // Rebuilds element (i, j) of U diag(w) V^T, which must return A.
          for (int l = 0; l < s.n; ++l) r += U(i, l) * w[l] * V(j, l);
          EXPECT_NEAR(r, A(i, j), tol) << what;
        }
      for (int a1 = 0; a1 < s.n; ++a1)
        for (int b1 = 0; b1 < s.n; ++b1) {
          double v = 0, u = 0;
          for (int l = 0; l < s.n; ++l) v += V(l, a1) * V(l, b1);
          for (int l = 0; l < s.m; ++l) u += U(l, a1) * U(l, b1);
          EXPECT_NEAR(v, a1 == b1, 20 * s.n * kEps) << what;
          // Columns that belong to a negligible singular value are left out of the check on U,
          // while V must be orthonormal throughout.
          if (w[a1] > tol && w[b1] > tol) {  // U has no room for more than m columns
            EXPECT_NEAR(u, a1 == b1, 20 * s.n * kEps) << what;
          }
        }
    }
  }
}

TEST(DecompositionsLapack, EigensystemMatchesDsyev) {
  std::mt19937_64 rng(22);
  for (const Shape s : kSquare) {
    for (double condition : kConditions) {
      const int n = s.n;
      std::vector<double> values = spectrum(n, condition);
      // The random sign keeps the magnitudes, so the condition number stays as requested while the
      // scale becomes 3.
      for (double& v : values) v *= (rng() & 1) ? -3 : 3;  // indefinite
      const std::vector<double> Q = random_orthogonal(rng, n);
      // The same Q on both sides makes A symmetric, with these values as its eigenvalues.
      const Matrix A = compose(Q, values, Q, n, n);
      const std::string what = describe(n, condition);
      std::vector<double> a = dense(A), ev(n);
      ASSERT_EQ(LAPACKE_dsyev(LAPACK_ROW_MAJOR, 'N', 'L', n, a.data(), n, ev.data()), 0);
      Matrix E;
      Vector d;
      E.EigensystemSymmetric(d, A);
      std::vector<double> ours(d.GetData(), d.GetData() + n);
      // dsyev returns ascending values, so a copy is sorted to match; d itself still belongs
      // column by column to E.
      std::sort(ours.begin(), ours.end());
      const double norm = max_abs(ev);
      const double tol = 20 * n * kEps * norm;
      for (int i = 0; i < n; ++i) EXPECT_NEAR(ours[i], ev[i], tol) << what;
      for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i) {
          double r = 0, o = 0;
          // r is element (i, k) of A E and o that of E^T E. The first must equal the eigenvector
          // times its value, the second the identity.
          for (int j = 0; j < n; ++j) r += A(i, j) * E(j, k), o += E(j, i) * E(j, k);
          EXPECT_NEAR(r, d[k] * E(i, k), tol) << what;
          EXPECT_NEAR(o, i == k, 20 * n * kEps) << what;
        }
    }
  }
}

TEST(DecompositionsLapack, SolveMatchesDgesv) {
  std::mt19937_64 rng(23);
  std::normal_distribution<double> normal;
  for (const Shape s : kSquare) {
    for (double condition : kConditions) {
      const int n = s.n;
      const Matrix A = random_square(rng, n, condition);
      const std::string what = describe(n, condition);
      Vector b(n);
      for (int i = 0; i < n; ++i) b[i] = normal(rng);
      // dgesv replaces the right-hand side with the solution, so x starts as a copy of b.
      std::vector<double> a = dense(A), x(b.GetData(), b.GetData() + n);
      std::vector<lapack_int> pivots(n);
      ASSERT_EQ(LAPACKE_dgesv(LAPACK_ROW_MAJOR, n, 1, a.data(), n, pivots.data(), x.data(), 1), 0);
      Vector ours;
      ASSERT_TRUE(ours.Solve(A, b)) << what;
      const double scale = max_abs(x);
      // The allowed error grows with the condition: for n = 30 and 1e8 it is about 1.3e-5 of the
      // largest solution element.
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(ours[i], x[i], 20 * n * kEps * condition * scale) << what;
      // Backward stable: the residual is small whatever the condition.
      Vector r;
      r.Mul(A, ours);
      // The condition is absent here on purpose. No norm of A is needed either, since its largest
      // singular value is 1.
      for (int i = 0; i < n; ++i) EXPECT_NEAR(r[i], b[i], 20 * n * kEps * scale) << what;
    }
  }
}

// Largest element difference of our inverse from LAPACK's, relative to LAPACK's largest element.
double relative_difference(const Matrix& ours, const std::vector<double>& theirs) {
  const int n = ours.Cols();
  double d = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) d = std::max(d, std::fabs(ours(i, j) - theirs[i * n + j]));
  return d / max_abs(theirs);
}

TEST(DecompositionsLapack, InverseMatchesDgetri) {
  std::mt19937_64 rng(24);
  for (const Shape s : kSquare) {
    for (double condition : kConditions) {
      const int n = s.n;
      const Matrix A = random_square(rng, n, condition);
      const std::string what = describe(n, condition);
      std::vector<double> a = dense(A);
      std::vector<lapack_int> pivots(n);
      ASSERT_EQ(LAPACKE_dgetrf(LAPACK_ROW_MAJOR, n, n, a.data(), n, pivots.data()), 0);
      // dgetri works from the factors and pivots that dgetrf left in a and pivots.
      ASSERT_EQ(LAPACKE_dgetri(LAPACK_ROW_MAJOR, n, a.data(), n, pivots.data()), 0);
      Matrix X;
      ASSERT_TRUE(X.Invert(A)) << what;
      EXPECT_LT(relative_difference(X, a), 20 * n * kEps * condition) << what;
    }
  }
}

TEST(DecompositionsLapack, SymmetricInverseMatchesDpotri) {
  std::mt19937_64 rng(25);
  for (const Shape s : kSquare) {
    for (double condition : kConditions) {
      const int n = s.n;
      const std::vector<double> Q = random_orthogonal(rng, n);
      // Every value of the spectrum is positive, as the Cholesky factorisation in dpotrf requires.
      Matrix A = compose(Q, spectrum(n, condition), Q, n, n);  // positive definite
      const std::string what = describe(n, condition);
      std::vector<double> a = dense(A);
      ASSERT_EQ(LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'U', n, a.data(), n), 0);
      ASSERT_EQ(LAPACKE_dpotri(LAPACK_ROW_MAJOR, 'U', n, a.data(), n), 0);
      // dpotri fills only the upper triangle; mirroring it lets the comparison run over the whole
      // matrix.
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) a[i * n + j] = a[j * n + i];
      // Done after dense(A) took its copy, so LAPACK sees the true matrix. Reading one of these
      // huge values would ruin our result visibly.
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) A(i, j) = 1e300;  // the lower triangle is not read
      Matrix X;
      ASSERT_TRUE(X.InvertSymmetric(A)) << what;
      EXPECT_LT(relative_difference(X, a), 20 * n * kEps * condition) << what;
    }
  }
}

}  // namespace
