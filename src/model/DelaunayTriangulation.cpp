#include "model/DelaunayTriangulation.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "core/FixedMatrix.h"

namespace {

constexpr uint64_t kKeyMask = (uint64_t{1} << 21) - 1;

bool same_point(const vm::Vector2& a, const vm::Vector2& b) {
  return a.GetX() == b.GetX() && a.GetY() == b.GetY();
}

}  // namespace

int DelaunayTriangulation(std::vector<Triangle>& triangles, std::vector<vm::Vector2> points) {
  const long n = static_cast<long>(points.size());
  if (n < 3) return -1;
  if (static_cast<unsigned long>(n) > kDelaunayMaxPoints) return -2;

  vm::Vector2 c(0.0, 0.0);
  for (const vm::Vector2& p : points) c += p;
  c *= 1.0 / static_cast<double>(n);
  double rho_q = 0.0;
  for (const vm::Vector2& p : points) rho_q = std::max(rho_q, (p - c).SquaredLength());
  // Coincident points have no triangle, and non-finite ones none that means anything; either would
  // only make every cell visit every other point for nothing.
  if (!(rho_q > 0.0) || !std::isfinite(rho_q)) {
    triangles.clear();
    return 0;
  }

  const vm::Vector2 axis = major_axis(points, c);
  std::vector<unsigned int> order(points.size());
  std::iota(order.begin(), order.end(), 0u);
  sort_axis(order.data(), points, axis);

  const double R = 100.0 * std::sqrt(rho_q);
  const vm::Vector2 corner1(c.GetX(), c.GetY() - 2.0 * R);
  const vm::Vector2 corner2(c.GetX() - 1.732051 * R, c.GetY() + R);
  const vm::Vector2 corner3(c.GetX() + 1.732051 * R, c.GetY() + R);

  Polygon cell;
  std::vector<uint64_t> keys;
  for (long k = 0; k < n; ++k) {
    const long i = order[k];
    const vm::Vector2& pi = points[i];
    const double si = axis * pi;
    cell.Init123(corner1, corner2, corner3);
    cell.CalcBoundingCircle(pi);
    // Neighbours along the axis, nearest first on either side; a point whose projection is more
    // than the cell's diameter away cannot cut it, nor can any point beyond it.
    long lo = k - 1, hi = k + 1;
    while (lo >= 0 || hi < n) {
      if (lo >= 0) {
        const long j = order[lo];
        if (axis * points[j] < si - 2.0 * cell.GetMaxR()) {
          lo = -1;
        } else {
          poly_cut(cell, pi, points[j], j);
          --lo;
        }
      }
      if (hi < n) {
        const long j = order[hi];
        if (axis * points[j] > si + 2.0 * cell.GetMaxR()) {
          hi = n;
        } else {
          poly_cut(cell, pi, points[j], j);
          ++hi;
        }
      }
    }
    // Each cell corner between two bisector edges is the circumcentre of a triangle. Two copies
    // of one point share their bisector: the second cut may split its edge at an arbitrary place,
    // and the corner between the two copies' edges is no triangle.
    const long head = cell.GetHead();
    long before = head;
    long v = cell.GetNext(head);
    for (;;) {
      const long a = cell.GetSibling(before);
      const long b = cell.GetSibling(v);
      if (a >= 0 && b >= 0 && !same_point(points[a], points[b])) keys.push_back(make_key(i, a, b));
      if (v == head) break;
      before = v;
      v = cell.GetNext(v);
    }
  }

  // A triangle is found from each of its corners' cells.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  triangles.clear();
  triangles.reserve(keys.size());
  for (uint64_t key : keys) {
    const unsigned int a = static_cast<unsigned int>(key & kKeyMask);
    const unsigned int b = static_cast<unsigned int>((key >> 21) & kKeyMask);
    const unsigned int c3 = static_cast<unsigned int>((key >> 42) & kKeyMask);
    const vm::Vector2 d = points[b] - points[a];
    const vm::Vector2 e = points[c3] - points[b];
    if (d.GetX() * e.GetY() - d.GetY() * e.GetX() < 0.0) {
      triangles.emplace_back(a, b, c3);
    } else {
      triangles.emplace_back(a, c3, b);
    }
  }
  return 0;
}

vm::Vector2 major_axis(std::vector<vm::Vector2> points, const vm::Vector2& centre) {
  if (points.size() < 2) return vm::Vector2(1.0, 0.0);
  double sxx = 0.0, sxy = 0.0, syy = 0.0;
  for (const vm::Vector2& p : points) {
    const double dx = p.GetX() - centre.GetX();
    const double dy = p.GetY() - centre.GetY();
    sxx += dx * dx;
    sxy += dx * dy;
    syy += dy * dy;
  }
  vm::Matrix2 scatter(sxx, sxy, sxy, syy);
  vm::Vector2 ev;
  vm::Matrix2 vectors;
  vectors.EigensystemSymmetric(ev, scatter);
  return vectors.GetColumn(0);
}

void sort_axis(unsigned int* order, const std::vector<vm::Vector2>& points,
               const vm::Vector2& axis) {
  const size_t n = points.size();
  auto key = [&](size_t k) { return axis * points[order[k]]; };
  // Moves order[root] down the max-heap order[0 .. end - 1].
  auto sift_down = [&](size_t root, size_t end) {
    for (;;) {
      size_t child = 2 * root + 1;
      if (child >= end) return;
      if (child + 1 < end && key(child + 1) > key(child)) ++child;
      if (!(key(child) > key(root))) return;
      std::swap(order[root], order[child]);
      root = child;
    }
  };
  for (size_t k = n / 2; k-- > 0;) sift_down(k, n);
  for (size_t end = n; end > 1; --end) {
    std::swap(order[0], order[end - 1]);
    sift_down(0, end - 1);
  }
}

void poly_cut(Polygon& cell, const vm::Vector2& p, const vm::Vector2& q, long id) {
  const vm::Vector2 d = q - p;
  if (cell.GetMaxRQ() < 0.25 * d.SquaredLength()) return;
  const double h = 0.5 * (d * p + d * q);

  // Points x with d . x < h are on p's side. The cell is convex, so the ring leaves that side
  // once and comes back once; the first crossing of each kind counts.
  long exit = -1, entry = -1;
  const long head = cell.GetHead();
  long u = head;
  bool u_inside = d * cell.GetVertex(u) < h;
  do {
    const long w = cell.GetNext(u);
    const bool w_inside = d * cell.GetVertex(w) < h;
    if (u_inside && !w_inside) {
      if (exit < 0) exit = u;
    } else if (!u_inside && w_inside) {
      if (entry < 0) entry = u;
    }
    u = w;
    u_inside = w_inside;
  } while (u != head);
  if (exit < 0 || entry < 0) return;

  const long a = cell.GetNext(exit);
  const long b = cell.GetNext(entry);
  const vm::Vector2 x1 = intersection(cell.GetVertex(exit), cell.GetVertex(a), d, h);
  cell.InsertVertexAfter(exit, x1, id);
  const vm::Vector2 x2 = intersection(cell.GetVertex(entry), cell.GetVertex(b), d, h);
  const long x2_index = cell.InsertVertexAfter(entry, x2, cell.GetSibling(entry));
  for (long v = a; v != x2_index;) {
    const long next = cell.GetNext(v);
    cell.RemoveVertex(v);
    v = next;
  }
  cell.CalcBoundingCircle(p);
}

vm::Vector2 intersection(const vm::Vector2& a, const vm::Vector2& b, const vm::Vector2& d,
                         double h) {
  const double da = d * a;
  const double t = (h - da) / (d * b - da);
  vm::Vector2 x;
  x.Triad(a, b - a, t);
  return x;
}

uint64_t make_key(long x, long y, long z) {
  if (x > y) std::swap(x, y);
  if (y > z) std::swap(y, z);
  if (x > y) std::swap(x, y);
  return static_cast<uint64_t>(x) | static_cast<uint64_t>(y) << 21 | static_cast<uint64_t>(z) << 42;
}
