#include "core/PolynomialRoots.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Coefficients (highest power first, leading 1) of the product of (x - r) over the roots.
std::vector<long double> from_roots(const std::vector<long double>& roots) {
  std::vector<long double> c{1};
  for (long double r : roots) {
    c.push_back(0);
    for (size_t k = c.size() - 1; k >= 1; --k) c[k] -= r * c[k - 1];
  }
  return c;
}

// A real of random sign whose magnitude is spread log-uniformly over 1e-3..1e3.
long double spread_value(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> exponent(-3, 3);
  return (rng() & 1 ? -1.0L : 1.0L) * std::pow(10.0L, (long double)exponent(rng));
}

// `n` sorted roots, neighbours at least 1% apart relative to the larger (closer roots are
// ill-conditioned and say nothing about the solver).
std::vector<long double> separated_roots(std::mt19937_64& rng, int n) {
  for (;;) {
    std::vector<long double> r;
    for (int i = 0; i < n; ++i) r.push_back(spread_value(rng));
    std::sort(r.begin(), r.end());
    bool separated = true;
    for (int i = 0; i + 1 < n; ++i)
      separated &= r[i + 1] - r[i] >= 0.01L * std::max(std::fabs(r[i]), std::fabs(r[i + 1]));
    if (separated) return r;
  }
}

int solve(const std::vector<long double>& c, double* roots, bool real_roots) {
  switch (c.size()) {
    case 3:
      return real_poly2_zeros(roots, c[0], c[1], c[2], real_roots);
    case 4:
      return real_poly3_zeros(roots, c[0], c[1], c[2], c[3], real_roots);
    default:
      return real_poly4_zeros(roots, c[0], c[1], c[2], c[3], c[4], real_roots);
  }
}

int solve_monic(const std::vector<long double>& c, double* roots, bool real_roots) {
  switch (c.size()) {
    case 3:
      return real_poly2_zeros_1(roots, c[1], c[2], real_roots);
    case 4:
      return real_poly3_zeros_1(roots, c[1], c[2], c[3], real_roots);
    default:
      return real_poly4_zeros_1(roots, c[1], c[2], c[3], c[4], real_roots);
  }
}

int solve_double(const std::vector<long double>& c, double* roots, bool real_roots) {
  switch (c.size()) {
    case 3:
      return RealPolynom2Zeros1(roots, c[1], c[2], real_roots);
    case 4:
      return RealPolynom3Zeros1(roots, c[1], c[2], c[3], real_roots);
    default:
      return RealPolynom4Zeros1(roots, c[1], c[2], c[3], c[4], real_roots);
  }
}

std::string show(const std::vector<long double>& c) {
  std::string s;
  for (long double v : c) {
    s += ' ';
    s += std::to_string((double)v);
  }
  return s;
}

struct RootCase {
  std::vector<long double> coef;  // highest power first
  bool real_roots;
  std::vector<double> expected;  // ascending
  enum Forms { kAll, kMonicOnly, kGeneralOnly } forms = kAll;
};

const RootCase kCases[] = {
    {{1, -3, 2}, false, {1, 2}},
    {{1, 0, 1}, false, {}},
    {{1, 0, 1}, true, {0, 0}},
    {{1, -2, 1}, false, {1, 1}},
    {{0, 2, -4}, false, {2, 2}},
    {{0, 0, 5}, false, {}},
    {{1, -6, 11, -6}, false, {1, 2, 3}},
    {{2, -12, 22, -12}, false, {1, 2, 3}},
    {{1, 0, -3, 2}, false, {-2, 1, 1}},
    {{1, 0, 1, 2}, false, {-1}},
    // Real-roots mode on a polynomial with complex roots: the inflection point three times; one
    // Newton step on the polynomial then moves each to -2.
    {{1, 0, 1, 2}, true, {0, 0, 0}, RootCase::kMonicOnly},
    {{1, 0, 1, 2}, true, {-2, -2, -2}, RootCase::kGeneralOnly},
    {{1, -3, 3, -1}, false, {1, 1, 1}},
    {{1, 0, -5, 0, 4}, false, {-2, -1, 1, 2}},
    {{1, 0, 0, 0, 1}, false, {}},
    {{1, 0, 0, 0, 1}, true, {0, 0, 0, 0}},
    {{0, 1, -6, 11, -6}, false, {1, 2, 3}},
    // Coinciding critical points: (x - m)^4 = 16 has the real roots m -+ 2.
    {{1, 0, 0, 0, -16}, false, {-2, 2}},
    {{1, -4, 6, -4, -15}, false, {-1, 3}},
    {{1, 0, 0, 0, -16}, true, {-2, 0, 0, 2}},
    // A saddle beside the minimum: x^4 - 4 x^3 + 1 crosses zero twice, right of the saddle at 0.
    {{1, -4, 0, 0, 1}, false, {0.66963154669525754, 3.9841882312115119}},
    {{1, 4, 0, 0, 1}, false, {-3.9841882312115119, -0.66963154669525754}},
    // The same saddle below zero: Newton must not start on it.
    {{1, -4, 0, 0, -1}, false, {-0.601231825852331, 4.015445388225426}},
};

// Every entry point that can take a case: the general form, and for monic polynomials the monic
// forms of both families.
TEST(PolynomialRoots, ExactCases) {
  for (const RootCase& c : kCases) {
    struct Solver {
      const char* name;
      int (*solve)(const std::vector<long double>&, double*, bool);
      double tolerance;
      bool used;
    };
    const bool monic = c.coef[0] == 1 && c.forms != RootCase::kGeneralOnly;
    const Solver solvers[] = {{"general", solve, 1e-15, c.forms != RootCase::kMonicOnly},
                              {"monic", solve_monic, 1e-15, monic},
                              {"double", solve_double, 1e-12, monic}};
    for (const Solver& s : solvers) {
      if (!s.used) continue;
      double roots[4];
      const int n = s.solve(c.coef, roots, c.real_roots);
      ASSERT_EQ(n, (int)c.expected.size()) << s.name << show(c.coef) << " mode " << c.real_roots;
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(roots[i], c.expected[i], s.tolerance * std::max(1.0, std::fabs(c.expected[i])))
            << s.name << show(c.coef) << " root " << i;
    }
  }
}

TEST(PolynomialRoots, NewtonReturnsAStartWithZeroSlope) {
  // x^3 - 3 x + 5 has p'(1) = 0; x^4 - 2 x^2 + 3 has p'(1) = 0.
  EXPECT_EQ(newton3(0.0L, -3.0L, 5.0L, 1.0L, false), 1.0L);
  EXPECT_EQ(newton3(0.0, -3.0, 5.0, 1.0, false), 1.0);
  EXPECT_EQ(newton4(0.0L, -2.0L, 0.0L, 3.0L, 1.0L, false), 1.0L);
  EXPECT_EQ(newton4(0.0, -2.0, 0.0, 3.0, 1.0, false), 1.0);
}

TEST(PolynomialRoots, RecoversRandomRealRoots) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> lead(0.25, 4);
  for (int degree = 2; degree <= 4; ++degree) {
    for (int trial = 0; trial < 1500; ++trial) {
      const std::vector<long double> r = separated_roots(rng, degree);
      std::vector<long double> c = from_roots(r);
      const long double a = (trial & 1 ? -1 : 1) * lead(rng);
      for (long double& v : c) v *= a;
      double roots[4];
      ASSERT_EQ(solve(c, roots, false), degree) << show(c);
      for (int i = 0; i < degree; ++i)
        ASSERT_NEAR(roots[i], (double)r[i], 1e-9 * std::fabs((double)r[i])) << show(c);
    }
  }
}

// Cubics with one real root (the seven-point sample) and quartics with two (the metric upgrade):
// Newton must not start across a critical point, and a quartic's outer root must be sought on the
// side of its negative minimum.
TEST(PolynomialRoots, RecoversRealRootsBesideComplexPairs) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int real_count = 1; real_count <= 2; ++real_count) {
    for (int trial = 0; trial < 3000; ++trial) {
      const std::vector<long double> r = separated_roots(rng, real_count);
      const long double re = unit(rng) * std::fabs(spread_value(rng));
      const long double im = std::fabs(spread_value(rng));
      std::vector<long double> c = from_roots(r);
      // Multiply by x^2 - 2 re x + re^2 + im^2.
      const long double q[] = {1, -2 * re, re * re + im * im};
      std::vector<long double> p(c.size() + 2, 0);
      for (size_t i = 0; i < c.size(); ++i)
        for (int j = 0; j < 3; ++j) p[i + j] += c[i] * q[j];
      double roots[4];
      ASSERT_EQ(solve(p, roots, false), real_count) << show(p);
      for (int i = 0; i < real_count; ++i)
        ASSERT_NEAR(roots[i], (double)r[i], 1e-9 * std::fabs((double)r[i])) << show(p);
    }
  }
}

// Characteristic polynomials (real-roots mode, double family) always give as many roots as the
// degree, multiple roots included; rounding in the coefficients moves a root of multiplicity m by
// about eps^(1/m), and a saddle of the quartic beside a triple root must not become a start.
TEST(PolynomialRoots, RealRootsModeReportsEveryRoot) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> unit(-10, 10);
  std::uniform_real_distribution<double> wobble(-2e-16, 2e-16);
  struct Pattern {
    const char* roots;  // equal letters are equal roots
    double tolerance;   // relative to the largest root
  };
  const Pattern patterns[] = {{"ab", 1e-7},   {"abc", 1e-9},  {"aab", 1e-4},
                              {"aaa", 1e-3},  {"abcd", 1e-6}, {"aabc", 1e-3},
                              {"aabb", 1e-3}, {"aaab", 1e-3}, {"aaaa", 1e-2}};
  for (const Pattern& pattern : patterns) {
    const int degree = int(std::strlen(pattern.roots));
    for (int trial = 0; trial < 2000; ++trial) {
      double values[4] = {unit(rng), unit(rng), unit(rng), unit(rng)};
      std::vector<long double> r;
      for (int i = 0; i < degree; ++i) r.push_back(values[pattern.roots[i] - 'a']);
      std::sort(r.begin(), r.end());
      std::vector<long double> c = from_roots(r);
      for (size_t k = 1; k < c.size(); ++k) c[k] = (double)c[k] * (1 + wobble(rng));
      double largest = 1;
      for (long double v : r) largest = std::max(largest, std::fabs((double)v));
      double roots[4];
      ASSERT_EQ(solve_double(c, roots, true), degree) << pattern.roots << show(c);
      for (int i = 0; i < degree; ++i)
        ASSERT_NEAR(roots[i], (double)r[i], pattern.tolerance * largest)
            << pattern.roots << show(c) << " root " << i;
    }
  }
}

}  // namespace
