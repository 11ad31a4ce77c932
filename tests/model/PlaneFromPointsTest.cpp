/*
 * Fits planes to point lists whose true plane is known and compares the centre, the axes in the
 * columns of R (the third is the normal) and the half sides in e with values worked out by hand.
 * An argument of 0 after the point list asks for the plain fit, a positive one for the robust fit
 * over sampled triples. The triple sampling and the subset enumerator CombNofM are checked against
 * brute-force lists. The robust fit's generator keeps its state between calls, so the last test
 * needs a fresh process.
 */
#include "model/PlaneFromPoints.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/Random.h"
#include "model/CombNofM.h"
#include "model/FeaturePoint3D.h"

namespace {

// Owns the points and hands out the pointer list the fit takes.
struct Points {
  // Each point has its own heap allocation, so the addresses in list stay valid when owned
  // reallocates or the struct is moved out of plane_grid. Add is what keeps list[i] pointing at
  // owned[i].
  void Add(const vm::Vector3& p) {
    owned.push_back(std::make_unique<FeaturePoint3D>(p[0], p[1], p[2], FeaturePoint3D::eCartesian));
    list.push_back(owned.back().get());
  }
  std::vector<std::unique_ptr<FeaturePoint3D>> owned;
  std::vector<const FeaturePoint3D*> list;
};

double distance(const vm::Vector3& a, const vm::Vector3& b) { return (a - b).Length(); }

// n points on a grid in the plane through `origin` spanned by u and v.
Points plane_grid(const vm::Vector3& origin, const vm::Vector3& u, const vm::Vector3& v, int nu,
                  int nv) {
  Points p;
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) p.Add(origin + u * i + v * j);
  return p;
}

}  // namespace

// Brute force supplies the expected lists: of the 125 three-digit numbers base 5, the 10 with
// strictly ascending digits are the subsets of 3 of 5, and counting upwards yields them in
// lexicographic order.
TEST(CombNofM, EnumeratesSubsetsInLexicographicOrder) {
  struct Case {
    long m, n;
  };
  for (const Case c : {Case{3, 5}, Case{1, 4}, Case{2, 2}, Case{3, 7}}) {
    // The reference: every ascending index list, by counting through all m-digit numbers base n.
    std::vector<std::vector<long>> expected;
    std::vector<long> digits(static_cast<size_t>(c.m), 0);
    for (;;) {
      bool ascending = true;
      for (size_t i = 1; i < digits.size(); ++i) ascending = ascending && digits[i - 1] < digits[i];
      if (ascending) expected.push_back(digits);
      long k = c.m - 1;
      // Odometer step: a digit that reaches n is reset and the carry moves one place left. Once it
      // leaves the first digit, k is -1 and the count is complete.
      while (k >= 0 && ++digits[static_cast<size_t>(k)] == c.n)
        digits[static_cast<size_t>(k--)] = 0;
      if (k < 0) break;
    }
    std::vector<std::vector<long>> seen;
    CombNofM comb(c.m, c.n);
    // The first subset is already selected after construction, so it is read before the first
    // advance.
    do {
      std::vector<long> s;
      for (long i = 0; i < c.m; ++i) s.push_back(comb.GetSelected(i));
      seen.push_back(s);
    } while (comb.SetNextSelection());
    EXPECT_EQ(seen, expected) << c.m << " of " << c.n;
    EXPECT_FALSE(comb.SetNextSelection()) << "stays at the end";
  }
  CombNofM none(4, 3);
  EXPECT_FALSE(none.SetNextSelection());
}

TEST(PlaneFromPoints, FlatPlaneAlongXGivesWorldAxes) {
  // A 9 x 3 rectangle of points at z = 0, given in an order and with turns that do not favour x.
  Points p;
  for (int i = 0; i <= 6; ++i)
    for (int j = 0; j <= 2; ++j) p.Add(vm::Vector3(10.0 - 1.5 * i, -3.0 + 1.5 * j, 0.0));
  vm::Vector3 centre;
  vm::Matrix3 R;
  vm::Vector2 e;
  ASSERT_EQ(PlaneFromPoints(centre, R, e, p.list, 0), 0);
  EXPECT_LT(distance(R.GetColumn(0), vm::Vector3(1, 0, 0)), 1e-9);
  EXPECT_LT(distance(R.GetColumn(1), vm::Vector3(0, 1, 0)), 1e-9);
  EXPECT_LT(distance(R.GetColumn(2), vm::Vector3(0, 0, 1)), 1e-9);
  EXPECT_NEAR(e[0], 4.5, 1e-9);
  EXPECT_NEAR(e[1], 1.5, 1e-9);
  EXPECT_LT(distance(centre, vm::Vector3(5.5, -1.5, 0.0)), 1e-9);

  // Spread along y instead: the axes still follow the world's, e.y the larger.
  Points q;
  // Swapping x and y moves the long side to y. The columns are still expected in world order, so
  // e[0] becomes the smaller extent: this case fails if the extents are sorted by size.
  for (const FeaturePoint3D* a : p.list) q.Add(vm::Vector3((*a)[1], (*a)[0], 0.0));
  ASSERT_EQ(PlaneFromPoints(centre, R, e, q.list, 0), 0);
  EXPECT_LT(distance(R.GetColumn(0), vm::Vector3(1, 0, 0)), 1e-9);
  EXPECT_LT(distance(R.GetColumn(1), vm::Vector3(0, 1, 0)), 1e-9);
  EXPECT_NEAR(e[0], 1.5, 1e-9);
  EXPECT_NEAR(e[1], 4.5, 1e-9);
}

TEST(PlaneFromPoints, TiltedPlaneIsFoundExactly) {
  vm::Matrix3 turn;
  turn.SetRotation(vm::Vector3(1.0, 2.0, 0.5), 0.7);
  const vm::Vector3 u = turn.GetColumn(0), v = turn.GetColumn(1), normal = turn.GetColumn(2);
  const vm::Vector3 origin(3.0, -2.0, 7.0);
  // A 6 x 2 rectangle: its middle is the fit's centre, its half sides the extents.
  const Points p = plane_grid(origin, u * 1.5, v * 1.0, 5, 3);
  const vm::Vector3 middle = origin + u * 3.0 + v * 1.0;
  vm::Vector3 centre;
  vm::Matrix3 R;
  vm::Vector2 e;
  ASSERT_EQ(PlaneFromPoints(centre, R, e, p.list, 0), 0);
  EXPECT_NEAR(std::fabs(R.GetColumn(2) * normal), 1.0, 1e-9);
  EXPECT_LT(distance(centre, middle), 1e-9);
  // The half sides are 3 and 1, but the test leaves open which comes first. A sum of 4 and an
  // absolute difference of 2 admit just that pair, in either order.
  EXPECT_NEAR(e[0] + e[1], 4.0, 1e-9);
  EXPECT_NEAR(std::fabs(e[0] - e[1]), 2.0, 1e-9);
  // An identity here makes the columns orthonormal; the determinant of +1 below then rules out a
  // mirrored frame.
  vm::Matrix3 RtR;
  RtR.MulATA(R);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) EXPECT_NEAR(RtR(i, j), i == j ? 1.0 : 0.0, 1e-12);
  EXPECT_NEAR(R.Determinant(), 1.0, 1e-12);
}

TEST(PlaneFromPoints, RobustModeIgnoresOutliers) {
  // 30 points within 0.001 of the plane z = 2 + x / 2, and two far off it.
  Random noise(3);
  Points p;
  for (int i = 0; i < 30; ++i) {
    const double x = i % 5, y = i / 5;
    p.Add(vm::Vector3(x, y, 2.0 + 0.5 * x + noise.rand(0.002) - 0.001));
  }
  p.Add(vm::Vector3(2.0, 2.0, 40.0));
  p.Add(vm::Vector3(1.0, 4.0, -30.0));
  vm::Vector3 normal(-0.5, 0.0, 1.0);
  normal.Normalize();
  vm::Vector3 centre;
  vm::Matrix3 R;
  vm::Vector2 e;
  // The plain fit shows that the two outliers matter. Without it, the robust check below could
  // pass on data that needs no robustness.
  ASSERT_EQ(PlaneFromPoints(centre, R, e, p.list, 0), 0);
  EXPECT_LT(std::fabs(R.GetColumn(2) * normal), 0.99) << "the plain fit is pulled off";
  ASSERT_EQ(PlaneFromPoints(centre, R, e, p.list, 20), 0);
  EXPECT_NEAR(std::fabs(R.GetColumn(2) * normal), 1.0, 1e-5);
}

TEST(PlaneFromPoints, FailuresReturnTheirStatus) {
  Points two, collinear, doubled, line5, flat5;
  two.Add(vm::Vector3(0, 0, 0));
  two.Add(vm::Vector3(1, 0, 0));
  for (int i = 0; i < 3; ++i) collinear.Add(vm::Vector3(i, 2.0 * i, 1.0));
  doubled.Add(vm::Vector3(1, 1, 1));
  doubled.Add(vm::Vector3(1, 1, 1));
  doubled.Add(vm::Vector3(0, 1, 1));
  for (int i = 0; i < 5; ++i) line5.Add(vm::Vector3(i, 0, 0));
  // Four points exactly in z = 0: the best sample leaves no point strictly nearer than the
  // fourth-smallest distance, 0.
  for (int i = 0; i < 4; ++i) flat5.Add(vm::Vector3(i % 2, i / 2, 0));
  flat5.Add(vm::Vector3(0.5, 0.5, 3.0));
  struct Case {
    const char* what;
    const Points& points;
    long k;
    int status;
  };
  // Brace initialisation of an aggregate extends the life of the temporary Points() bound to the
  // reference member to that of the array, so the loop can still read it. Points on one line get a
  // status that depends on the mode: -2 when no sampled triple spans a plane, -4 from the plain
  // fit.
  const Case cases[] = {
      {"no points", Points(), 0, -1},         {"two points", two, 0, -1},
      {"two points, robust", two, 3, -1},     {"every sample on one line", line5, 3, -2},
      {"fewer than 3 inliers", flat5, 3, -3}, {"three on one line", collinear, 0, -4},
      {"two equal of three", doubled, 0, -4},
  };
  for (const Case& c : cases) {
    vm::Vector3 centre(7, 7, 7);
    vm::Matrix3 R;
    vm::Vector2 e;
    EXPECT_EQ(PlaneFromPoints(centre, R, e, c.points.list, c.k), c.status) << c.what;
    EXPECT_EQ(centre[0], 7.0) << c.what << ": outputs untouched";
  }
}

// Small inputs are examined exhaustively, each triple once with a < b < c in lexicographic order.
// 4 points give 4 triples, 29 give 29 * 28 * 27 / 6 = 3654.
TEST(PlaneFromPoints, RobustModeSamplesEveryTripleBelow30Points) {
  vm::Matrix3 turn;
  turn.SetRotation(vm::Vector3(0.3, 1.0, 0.2), 0.4);
  Random noise(7);
  for (long n : {4L, 29L}) {
    Points p;
    for (long i = 0; i < n; ++i)
      p.Add(turn * vm::Vector3(noise.rand(10.0), noise.rand(10.0), noise.rand(0.01)));
    std::vector<PlaneSample> examined;
    vm::Vector3 centre;
    vm::Matrix3 R;
    vm::Vector2 e;
    ASSERT_EQ(PlaneFromPoints(centre, R, e, p.list, 3, &examined), 0);
    std::vector<PlaneSample> expected;
    for (long a = 0; a < n; ++a)
      for (long b = a + 1; b < n; ++b)
        for (long c = b + 1; c < n; ++c) expected.push_back({a, b, c});
    EXPECT_EQ(examined, expected) << n << " points";
  }
  EXPECT_EQ(plane_fit_samples(29, *std::make_unique<Random>(1)).size(), 3654u);
}

TEST(PlaneFromPoints, RobustModeDrawsHundredDistinctTriplesFrom30Points) {
  for (long n : {30L, 31L, 500L}) {
    Random a(1), b(1);
    const std::vector<PlaneSample> samples = plane_fit_samples(n, a);
    ASSERT_EQ(samples.size(), 100u);
    EXPECT_EQ(plane_fit_samples(n, b), samples) << "the same seed, the same triples";
    std::vector<int> hits(static_cast<size_t>(n), 0);
    for (const PlaneSample& s : samples) {
      EXPECT_TRUE(s[0] != s[1] && s[1] != s[2] && s[0] != s[2]);
      for (long i : s) {
        // The index is used on hits right below, so a value out of range has to end the test here,
        // which an EXPECT would not do.
        ASSERT_GE(i, 0);
        ASSERT_LT(i, n);
        ++hits[static_cast<size_t>(i)];
      }
    }
    // 300 draws: every index of 30 shows up, and none dominates.
    if (n == 30) {
      for (int h : hits) EXPECT_TRUE(h > 0 && h < 30) << h;
    }
  }
}

// Two robust fits of 30 points draw the first and the second 100 triples of a generator seeded
// with 1.
bool robust_fits_draw_seeded_triples() {
  Points p;
  for (int i = 0; i < 30; ++i) p.Add(vm::Vector3(i % 6, i / 6, 0.01 * ((i * 7) % 5)));
  std::vector<PlaneSample> first, second;
  vm::Vector3 centre;
  vm::Matrix3 R;
  vm::Vector2 e;
  // Both fits draw from one generator, the second continuing where the first stopped. The
  // comparison therefore holds only if nothing in this process has drawn from it before.
  PlaneFromPoints(centre, R, e, p.list, 10, &first);
  PlaneFromPoints(centre, R, e, p.list, 10, &second);
  Random fresh(1);
  const std::vector<PlaneSample> seeded = plane_fit_samples(30, fresh);
  return first == seeded && second == plane_fit_samples(30, fresh);
}

TEST(PlaneFromPointsDeathTest, FirstRobustFitOfAProcessDrawsTheSeededTriples) {
  // The child runs afresh, so its fit is the first of its process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // RobustModeIgnoresOutliers fits 32 points and so advances the shared generator. A merely forked
  // child would inherit that state, whereas the threadsafe style starts the test binary again. The
  // result leaves the child as its exit code, 0 for a match.
  EXPECT_EXIT(std::exit(robust_fits_draw_seeded_triples() ? 0 : 1), testing::ExitedWithCode(0), "");
}
