#include "model/DelaunayTriangulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

void PrintTo(const Triangle& t, std::ostream* os) {
  *os << "(" << t[0] << ", " << t[1] << ", " << t[2] << ")";
}

namespace {

using Points = std::vector<vm::Vector2>;
using Triples = std::set<std::array<unsigned, 3>>;

std::array<unsigned, 3> sorted_triple(unsigned a, unsigned b, unsigned c) {
  std::array<unsigned, 3> t = {a, b, c};
  std::sort(t.begin(), t.end());
  return t;
}

Triples triples_of(const std::vector<Triangle>& triangles) {
  Triples s;
  for (const Triangle& t : triangles) s.insert(sorted_triple(t[0], t[1], t[2]));
  return s;
}

long double cross(const vm::Vector2& a, const vm::Vector2& b, const vm::Vector2& c) {
  const long double dx = (long double)b.GetX() - a.GetX(), dy = (long double)b.GetY() - a.GetY();
  const long double ex = (long double)c.GetX() - b.GetX(), ey = (long double)c.GetY() - b.GetY();
  return dx * ey - dy * ex;
}

struct Circle {
  long double x, y, r2;
};

// Circumcircle of a non-degenerate triangle, computed relative to a.
Circle circumcircle(const vm::Vector2& a, const vm::Vector2& b, const vm::Vector2& c) {
  const long double bx = (long double)b.GetX() - a.GetX(), by = (long double)b.GetY() - a.GetY();
  const long double cx = (long double)c.GetX() - a.GetX(), cy = (long double)c.GetY() - a.GetY();
  const long double d = 2 * (bx * cy - by * cx);
  const long double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
  const long double ux = (cy * b2 - by * c2) / d, uy = (bx * c2 - cx * b2) / d;
  return {a.GetX() + ux, a.GetY() + uy, ux * ux + uy * uy};
}

long double squared_distance(const Circle& o, const vm::Vector2& p) {
  const long double dx = p.GetX() - o.x, dy = p.GetY() - o.y;
  return dx * dx + dy * dy;
}

// The clipping triangle the triangulation starts every cell from, as the test states it.
std::array<vm::Vector2, 3> initial_triangle(const Points& p) {
  vm::Vector2 c(0, 0);
  for (const auto& q : p) c += q;
  c *= 1.0 / p.size();
  double rho_q = 0;
  for (const auto& q : p) rho_q = std::max(rho_q, (q - c).SquaredLength());
  const double R = 100 * std::sqrt(rho_q);
  return {vm::Vector2(c.GetX(), c.GetY() - 2 * R),
          vm::Vector2(c.GetX() - 1.732051 * R, c.GetY() + R),
          vm::Vector2(c.GetX() + 1.732051 * R, c.GetY() + R)};
}

bool inside(const std::array<vm::Vector2, 3>& t, long double x, long double y) {
  const vm::Vector2 p{static_cast<double>(x), static_cast<double>(y)};
  const long double s0 = cross(t[0], t[1], p), s1 = cross(t[1], t[2], p), s2 = cross(t[2], t[0], p);
  return (s0 > 0 && s1 > 0 && s2 > 0) || (s0 < 0 && s1 < 0 && s2 < 0);
}

bool same(const vm::Vector2& a, const vm::Vector2& b) {
  return a.GetX() == b.GetX() && a.GetY() == b.GetY();
}

// Every triple whose circumcircle holds no other point (copies of its corners lie on it) and
// whose circumcentre lies inside the clipping triangle: what the triangulation must give for
// points in general position.
Triples brute_force(const Points& p) {
  const auto clip = initial_triangle(p);
  Triples s;
  const unsigned n = unsigned(p.size());
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = i + 1; j < n; ++j)
      for (unsigned k = j + 1; k < n; ++k) {
        if (cross(p[i], p[j], p[k]) == 0) continue;
        const Circle o = circumcircle(p[i], p[j], p[k]);
        if (!inside(clip, o.x, o.y)) continue;
        bool empty = true;
        for (unsigned m = 0; m < n && empty; ++m)
          if (!same(p[m], p[i]) && !same(p[m], p[j]) && !same(p[m], p[k]) &&
              squared_distance(o, p[m]) < o.r2)
            empty = false;
        if (empty) s.insert({i, j, k});
      }
  return s;
}

double uniform(std::mt19937_64& rng) { return double(rng() >> 11) * 0x1.0p-53; }

Points uniform_points(unsigned n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Points p(n);
  for (auto& q : p) q.Set(1000 * uniform(rng), 1000 * uniform(rng));
  return p;
}

// Tight Gaussian clusters (sigma 2) around a few centres spread over 1000 x 1000.
Points clustered_points(unsigned n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Points centres(8);
  for (auto& q : centres) q.Set(1000 * uniform(rng), 1000 * uniform(rng));
  Points p(n);
  for (unsigned i = 0; i < n; ++i) {
    const double r = 2 * std::sqrt(-2 * std::log(1 - uniform(rng)));
    const double a = 2 * M_PI * uniform(rng);
    const vm::Vector2& c = centres[rng() % centres.size()];
    p[i].Set(c.GetX() + r * std::cos(a), c.GetY() + r * std::sin(a));
  }
  return p;
}

// Lowest index first, distinct indices in range, negative cross product.
void expect_well_formed(const std::vector<Triangle>& triangles, const Points& p,
                        const std::string& what) {
  for (const Triangle& t : triangles) {
    ASSERT_TRUE(t[0] < p.size() && t[1] < p.size() && t[2] < p.size()) << what;
    EXPECT_TRUE(t[0] < t[1] && t[0] < t[2] && t[1] != t[2])
        << what << ": " << t[0] << " " << t[1] << " " << t[2];
    EXPECT_LT(cross(p[t[0]], p[t[1]], p[t[2]]), 0)
        << what << ": " << t[0] << " " << t[1] << " " << t[2];
  }
}

struct SmallCase {
  const char* what;
  Points points;
  std::vector<Triangle> expected;
};

TEST(DelaunayTriangulation, SmallSetsGiveTheDelaunayTrianglesInKeyOrder) {
  const SmallCase cases[] = {
      // Counter-clockwise input is turned round, clockwise input kept.
      {"three points, counter-clockwise", {{0, 0}, {1, 0}, {0, 1}}, {{0, 2, 1}}},
      {"three points, clockwise", {{0, 0}, {0, 1}, {1, 0}}, {{0, 1, 2}}},
      {"three points, highest first", {{5, 5}, {0, 0}, {5, 0}}, {{0, 2, 1}}},
      {"three on a line", {{0, 0}, {1, 1}, {2, 2}}, {}},
      {"six on a line, unordered", {{3, 1.5}, {0, 0}, {10, 5}, {1, 0.5}, {-4, -2}, {7, 3.5}}, {}},
      // Angles at 1 and 3 sum to 194 degrees: the diagonal is 1-3.
      {"kite, diagonal 1-3", {{0, 0}, {2, -1}, {4, 0}, {2, 3}}, {{0, 3, 1}, {1, 3, 2}}},
      // Angles at 1 and 3 sum to 90 degrees: the diagonal is 0-2.
      {"kite, diagonal 0-2", {{0, 0}, {1, -3}, {2, 0}, {1, 2}}, {{0, 2, 1}, {0, 3, 2}}},
      // Point 1 repeats point 0: each forms the triangle with 2 and 3, never one with the other.
      {"duplicate corner", {{0, 0}, {0, 0}, {4, 0}, {0, 4}}, {{0, 3, 2}, {1, 3, 2}}},
      {"duplicate corner, odd coordinates",
       {{0.1, 0.7}, {4.3, 0.2}, {0.1, 0.7}, {0.3, 3.9}},
       {{0, 3, 1}, {1, 2, 3}}},
  };
  for (const SmallCase& c : cases) {
    std::vector<Triangle> out = {{7, 8, 9}};
    EXPECT_EQ(DelaunayTriangulation(out, c.points), 0) << c.what;
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

// Too few or too many points fail and leave the list as it was; sets without any triangle succeed
// with an empty list.
TEST(DelaunayTriangulation, PointCountsOutsideTheLimitsFail) {
  const std::vector<Triangle> before = {{1, 2, 3}, {4, 5, 6}};
  struct CountCase {
    size_t n;
    int result;
  };
  const CountCase cases[] = {{0, -1}, {2, -1}, {kDelaunayMaxPoints + 1, -2}};
  for (const CountCase& c : cases) {
    Points points(c.n);
    for (size_t i = 0; i < c.n; ++i) points[i].Set(double(i % 1024), double(i / 1024));
    std::vector<Triangle> out = before;
    EXPECT_EQ(DelaunayTriangulation(out, points), c.result) << c.n << " points";
    EXPECT_EQ(out, before) << c.n << " points";
  }
}

TEST(DelaunayTriangulation, CoincidentOrNonFinitePointsGiveNoTriangles) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Points same(20000, vm::Vector2(3.5, -1.25));  // every cell would visit every point
  const SmallCase cases[] = {
      {"one point 20000 times", same, {}},
      {"a NaN", {{0, 0}, {1, 0}, {nan, 1}, {0, 1}}, {}},
      {"an infinity", {{0, 0}, {1, 0}, {0, inf}, {0, 1}}, {}},
  };
  for (const SmallCase& c : cases) {
    std::vector<Triangle> out = {{1, 2, 3}};
    EXPECT_EQ(DelaunayTriangulation(out, c.points), 0) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
}

struct RandomSet {
  const char* kind;
  Points (*make)(unsigned, uint64_t);
};
const RandomSet kRandomSets[] = {{"uniform", uniform_points}, {"clustered", clustered_points}};

// Up to 100 points: exactly the empty-circumcircle triples whose circumcentre lies inside the
// clipping triangle (slivers along the hull beyond it are missing by design).
TEST(DelaunayTriangulation, SmallRandomSetsMatchBruteForce) {
  for (const RandomSet& set : kRandomSets) {
    for (unsigned n : {3u, 4u, 5u, 8u, 13u, 30u, 60u, 100u}) {
      for (uint64_t seed = 1; seed <= 3; ++seed) {
        const Points p = set.make(n, seed);
        const std::string what =
            std::string(set.kind) + " n " + std::to_string(n) + " seed " + std::to_string(seed);
        std::vector<Triangle> out;
        ASSERT_EQ(DelaunayTriangulation(out, p), 0) << what;
        expect_well_formed(out, p, what);
        EXPECT_EQ(triples_of(out), brute_force(p)) << what;
        EXPECT_EQ(triples_of(out).size(), out.size()) << what << ": a triangle twice";
      }
    }
  }
}

// Up to 5000 points: no point lies strictly inside any triangle's circumcircle, the triangles
// cover the set, and a shuffled copy gives the same triangles as point triples.
TEST(DelaunayTriangulation, LargeRandomSetsAreDelaunayAndIndependentOfOrder) {
  for (const RandomSet& set : kRandomSets) {
    for (unsigned n : {500u, 5000u}) {
      const Points p = set.make(n, 7 + n);
      const std::string what = std::string(set.kind) + " n " + std::to_string(n);
      std::vector<Triangle> out;
      ASSERT_EQ(DelaunayTriangulation(out, p), 0) << what;
      expect_well_formed(out, p, what);
      // Euler: at most 2n - 5 triangles; only slivers along the hull may be missing.
      EXPECT_LE(out.size(), 2 * n - 5) << what;
      EXPECT_GT(out.size(), 2 * n - 100) << what;

      // Points sorted by x, so each circle only looks at its own strip.
      std::vector<unsigned> by_x(n);
      for (unsigned i = 0; i < n; ++i) by_x[i] = i;
      std::sort(by_x.begin(), by_x.end(),
                [&](unsigned a, unsigned b) { return p[a].GetX() < p[b].GetX(); });
      long violations = 0;
      for (const Triangle& t : out) {
        const Circle o = circumcircle(p[t[0]], p[t[1]], p[t[2]]);
        const double r = double(std::sqrt(o.r2));
        auto it = std::lower_bound(by_x.begin(), by_x.end(), double(o.x) - r,
                                   [&](unsigned a, double x) { return p[a].GetX() < x; });
        for (; it != by_x.end() && p[*it].GetX() <= double(o.x) + r; ++it) {
          const unsigned m = *it;
          if (m == t[0] || m == t[1] || m == t[2]) continue;
          if (squared_distance(o, p[m]) < o.r2 * (1 - 1e-9)) ++violations;
        }
      }
      EXPECT_EQ(violations, 0) << what;

      std::mt19937_64 rng(n);
      std::vector<unsigned> perm(n);  // shuffled position k holds point perm[k]
      for (unsigned i = 0; i < n; ++i) perm[i] = i;
      std::shuffle(perm.begin(), perm.end(), rng);
      Points shuffled(n);
      for (unsigned k = 0; k < n; ++k) shuffled[k] = p[perm[k]];
      std::vector<Triangle> out2;
      ASSERT_EQ(DelaunayTriangulation(out2, shuffled), 0) << what;
      Triples mapped;
      for (const Triangle& t : out2)
        mapped.insert(sorted_triple(perm[t[0]], perm[t[1]], perm[t[2]]));
      EXPECT_EQ(mapped, triples_of(out)) << what << " shuffled";
    }
  }
}

// Copies of one point in a random set: no triangle joins two copies, and each copy forms the
// point's triangles with its neighbours.
TEST(DelaunayTriangulation, CopiesOfAPointEachFormItsTriangles) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    Points p = uniform_points(40, seed);
    const unsigned original = unsigned(seed * 5);
    for (unsigned k = 0; k < 1 + seed % 3; ++k) p.push_back(p[original]);
    const std::string what = "seed " + std::to_string(seed);
    std::vector<Triangle> out;
    ASSERT_EQ(DelaunayTriangulation(out, p), 0) << what;
    expect_well_formed(out, p, what);
    for (const Triangle& t : out)
      EXPECT_TRUE(!same(p[t[0]], p[t[1]]) && !same(p[t[1]], p[t[2]]) && !same(p[t[0]], p[t[2]]))
          << what << ": " << t[0] << " " << t[1] << " " << t[2];
    const Triples expected = brute_force(p);
    EXPECT_EQ(triples_of(out), expected) << what;
    const auto with = [&](unsigned i) {
      return std::count_if(expected.begin(), expected.end(), [&](const std::array<unsigned, 3>& t) {
        return t[0] == i || t[1] == i || t[2] == i;
      });
    };
    EXPECT_GT(with(original), 0) << what;
    for (unsigned copy = 40; copy < p.size(); ++copy) EXPECT_EQ(with(copy), with(original)) << what;
  }
}

TEST(DelaunayTriangulation, MajorAxisFollowsTheLargestSpread) {
  const double c30 = std::sqrt(3.0) / 2;
  Points line;  // spread along 30 degrees, a little across
  for (int i = -5; i <= 5; ++i)
    line.emplace_back(10 + i * c30 - 0.1 * (i % 2) * 0.5, 20 + i * 0.5 + 0.1 * (i % 2) * c30);
  const vm::Vector2 a = major_axis(line, vm::Vector2(10, 20));
  EXPECT_NEAR(std::abs(a.GetX() * c30 + a.GetY() * 0.5), 1.0, 1e-3);
  EXPECT_NEAR(a.Length(), 1.0, 1e-12);

  const vm::Vector2 vertical = major_axis({{0, -3}, {0, 3}, {0.5, 0}}, vm::Vector2(0, 0));
  EXPECT_NEAR(std::abs(vertical.GetY()), 1.0, 1e-9);
  for (const Points& few : {Points{}, Points{{4, 4}}}) {
    const vm::Vector2 d = major_axis(few, vm::Vector2(4, 4));
    EXPECT_EQ(d.GetX(), 1.0);
    EXPECT_EQ(d.GetY(), 0.0);
  }
}

TEST(DelaunayTriangulation, SortAxisOrdersByProjection) {
  for (unsigned n : {1u, 2u, 7u, 64u, 1001u}) {
    const Points p = uniform_points(n, n);
    const vm::Vector2 axis(0.6, -0.8);
    std::vector<unsigned int> order(n);
    for (unsigned i = 0; i < n; ++i) order[i] = i;
    sort_axis(order.data(), p, axis);
    std::vector<unsigned int> seen = order;
    std::sort(seen.begin(), seen.end());
    for (unsigned i = 0; i < n; ++i) ASSERT_EQ(seen[i], i) << "n " << n << ": not a permutation";
    for (unsigned k = 1; k < n; ++k)
      EXPECT_LE(axis * p[order[k - 1]], axis * p[order[k]]) << "n " << n << " at " << k;
  }
}

TEST(DelaunayTriangulation, KeysIgnoreTheOrderOfTheCorners) {
  const uint64_t key = 7 | uint64_t{2000000} << 21 | uint64_t{2097151} << 42;
  EXPECT_EQ(make_key(7, 2000000, 2097151), key);
  EXPECT_EQ(make_key(2097151, 7, 2000000), key);
  EXPECT_EQ(make_key(2000000, 2097151, 7), key);
  EXPECT_EQ(make_key(2, 1, 0), uint64_t{1} << 21 | uint64_t{2} << 42);
  EXPECT_LT(make_key(0, 1, 3), make_key(1, 2, 3));  // the highest index counts most
  EXPECT_LT(make_key(5, 6, 7), make_key(0, 1, 8));
}

}  // namespace

namespace {

struct RingVertex {
  long index;
  double x, y;
  long sibling;
};

// The ring from the head, checking that every link has its back link.
std::vector<RingVertex> ring_of(const Polygon& cell) {
  std::vector<RingVertex> ring;
  long v = cell.GetHead();
  do {
    ring.push_back({v, cell.GetVertex(v).GetX(), cell.GetVertex(v).GetY(), cell.GetSibling(v)});
    v = cell.GetNext(v);
  } while (v != cell.GetHead() && ring.size() < 10000);
  return ring;
}

// The pool doubles when records and recycled indices fill it, keeps every record and moves the
// stack of recycled indices to the new end, which hands them out again last in, first out.
TEST(Polygon, PoolGrowsAndRecyclesIndices) {
  Polygon cell;
  EXPECT_EQ(cell.GetCapacity(), 1024);
  cell.Init123({0, 0}, {100, 0}, {0, 100});
  // Records 4 to 30 after vertex 1: 31 records of 32 bytes.
  long after = 1;
  for (long k = 4; k <= 30; ++k) {
    EXPECT_EQ(cell.InsertVertexAfter(after, vm::Vector2(double(k), 0.5 * k), 100 + k), k);
    after = k;
  }
  EXPECT_EQ(cell.GetCapacity(), 1024);
  // Eight recycled indices fill the pool to the last byte; the ninth needs a larger one.
  const long removed[] = {5, 9, 13, 17, 21, 25, 29, 1, 30};
  for (long v : removed) {
    EXPECT_EQ(cell.GetCapacity(), 1024) << "before removing " << v;
    cell.RemoveVertex(v);
  }
  EXPECT_EQ(cell.GetCapacity(), 2048);
  EXPECT_EQ(cell.GetHead(), 4) << "the head moves on when removed";
  EXPECT_EQ(cell.GetNext(30), 2) << "a removed vertex keeps its successor";

  std::vector<RingVertex> ring = ring_of(cell);
  ASSERT_EQ(ring.size(), 30u - 9u);
  for (const RingVertex& r : ring) {
    if (r.index >= 4) {
      EXPECT_EQ(r.x, double(r.index));
      EXPECT_EQ(r.y, 0.5 * r.index);
      EXPECT_EQ(r.sibling, 100 + r.index);
    }
  }
  // Recycled indices come back last in first; then fresh ones from 31 on, growing the pool again.
  const long expected[] = {30, 1, 29, 25, 21, 17, 13, 9, 5, 31, 32};
  for (long e : expected) EXPECT_EQ(cell.InsertVertexAfter(2, vm::Vector2(-1, -1), -1), e);
  for (long k = 33; k < 64; ++k) cell.InsertVertexAfter(2, vm::Vector2(-1, -1), -1);
  EXPECT_EQ(cell.GetCapacity(), 2048);
  cell.InsertVertexAfter(2, vm::Vector2(-1, -1), -1);
  EXPECT_EQ(cell.GetCapacity(), 4096);
  EXPECT_EQ(ring_of(cell).size(), 21u + 11u + 32u);

  // A fresh ring reuses the pool from record 1.
  cell.Init123({0, 0}, {1, 0}, {0, 1});
  EXPECT_EQ(ring_of(cell).size(), 3u);
  EXPECT_EQ(cell.InsertVertexAfter(3, vm::Vector2(0.5, 0.5), 7), 4);
  EXPECT_EQ(cell.GetCapacity(), 4096);
}

TEST(Polygon, RoomBeyondThirtyTwoBitIndicesIsRefused) {
  Polygon cell;
  EXPECT_THROW(cell.MakeRoom(std::numeric_limits<long>::max()), std::length_error);
  EXPECT_EQ(cell.GetCapacity(), 1024);
  cell.MakeRoom(5000);  // several doublings at once
  EXPECT_EQ(cell.GetCapacity(), 8192);
}

struct CutCase {
  const char* what;
  vm::Vector2 q;
  std::vector<RingVertex> ring;  // from the head
  double max_r;
};

// Cell of p = (0, 0): the square (+-2, +-2), edges on no bisector.
TEST(Polygon, BisectorsCutTheCell) {
  const double r = std::sqrt(8.0);
  const CutCase cases[] = {
      {"bisector x = 1",
       {2, 0},
       {{1, -2, -2, -1}, {5, 1, -2, 9}, {6, 1, 2, -1}, {4, -2, 2, -1}},
       r},
      {"bisector x + y = 2 cuts a corner",
       {2, 2},
       {{1, -2, -2, -1}, {2, 2, -2, -1}, {5, 2, 0, 9}, {6, 0, 2, -1}, {4, -2, 2, -1}},
       r},
      {"the head's corner cut off",
       {-2, -2},
       {{6, 0, -2, -1}, {2, 2, -2, -1}, {3, 2, 2, -1}, {4, -2, 2, -1}, {5, -2, 0, 9}},
       r},
      {"bisector beyond the radius",
       {6, 0},
       {{1, -2, -2, -1}, {2, 2, -2, -1}, {3, 2, 2, -1}, {4, -2, 2, -1}},
       r},
      {"bisector outside, within the radius",
       {5, 0},
       {{1, -2, -2, -1}, {2, 2, -2, -1}, {3, 2, 2, -1}, {4, -2, 2, -1}},
       r},
      {"a copy of p", {0, 0}, {{1, -2, -2, -1}, {2, 2, -2, -1}, {3, 2, 2, -1}, {4, -2, 2, -1}}, r},
  };
  for (const CutCase& c : cases) {
    Polygon cell;
    cell.Init123({-2, -2}, {2, -2}, {2, 2});
    cell.InsertVertexAfter(3, vm::Vector2(-2, 2), -1);
    cell.CalcBoundingCircle(vm::Vector2(0, 0));
    poly_cut(cell, vm::Vector2(0, 0), c.q, 9);
    const std::vector<RingVertex> ring = ring_of(cell);
    ASSERT_EQ(ring.size(), c.ring.size()) << c.what;
    for (size_t k = 0; k < ring.size(); ++k) {
      EXPECT_EQ(ring[k].index, c.ring[k].index) << c.what << " vertex " << k;
      EXPECT_DOUBLE_EQ(ring[k].x, c.ring[k].x) << c.what << " vertex " << k;
      EXPECT_DOUBLE_EQ(ring[k].y, c.ring[k].y) << c.what << " vertex " << k;
      EXPECT_EQ(ring[k].sibling, c.ring[k].sibling) << c.what << " vertex " << k;
    }
    EXPECT_DOUBLE_EQ(cell.GetMaxR(), c.max_r) << c.what;
  }
}

}  // namespace
