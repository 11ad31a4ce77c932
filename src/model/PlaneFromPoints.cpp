/*
 * Fits an oriented rectangle to 3D points in stages that feed one another: a mean m, an optional
 * robust search over sampled triples, two in-plane axes u and v, a search over turns of those
 * axes, and a final choice of axis order and signs. The robust stage replaces m by the mean of its
 * inliers and leaves o, d0 and tau behind, with which the scatter matrix picks the same inliers
 * again. The rectangle itself spans all points, outliers included.
 */
#include "model/PlaneFromPoints.h"

#include <algorithm>
#include <cmath>

#include "core/Decompositions.h"
#include "core/Random.h"
#include "model/CombNofM.h"
#include "model/FeaturePoint3D.h"

namespace {

constexpr long kAllTriplesBelow = 30;
constexpr int kRandomSamples = 100;
constexpr int kRectangleTurns = 16;
constexpr double kRectangleStep = 0.09817477042468103;  // pi / 32

// The shared generator: seeded once, so the first fit of every process draws the same samples.
Random& shared_random() {
  static Random random(1);
  return random;
}

// Shifting later draws past earlier ones gives distinct indices without redrawing, provided
// randInt(m) yields 0 to m - 1. With a = 4, b = 4 and c = 4, b becomes 5, then c passes 4 and 5
// and ends as 6. lo is tested before hi because the first shift can carry c onto hi.
PlaneSample random_triple(long n, Random& random) {
  const long a = random.randInt(static_cast<unsigned>(n));
  long b = random.randInt(static_cast<unsigned>(n - 1));
  long c = random.randInt(static_cast<unsigned>(n - 2));
  if (b >= a) ++b;
  const long lo = std::min(a, b), hi = std::max(a, b);
  if (c >= lo) ++c;
  if (c >= hi) ++c;
  return {a, b, c};
}

}  // namespace

std::vector<PlaneSample> plane_fit_samples(long n, Random& random) {
  std::vector<PlaneSample> samples;
  if (n < 3) return samples;
  // At most 29 points come here, which makes 3654 triples; the generator is not advanced.
  if (n < kAllTriplesBelow) {
    CombNofM comb(3, n);
    do {
      samples.push_back({comb.GetSelected(0), comb.GetSelected(1), comb.GetSelected(2)});
    } while (comb.SetNextSelection());
  } else {
    for (int i = 0; i < kRandomSamples; ++i) samples.push_back(random_triple(n, random));
  }
  return samples;
}

int PlaneFromPoints(vm::Vector3& centre, vm::Matrix3& R, vm::Vector2& e,
                    const std::vector<const FeaturePoint3D*>& points, long k) {
  return PlaneFromPoints(centre, R, e, points, k, nullptr);
}

int PlaneFromPoints(vm::Vector3& centre, vm::Matrix3& R, vm::Vector2& e,
                    const std::vector<const FeaturePoint3D*>& points, long k,
                    std::vector<PlaneSample>* examined) {
  const long n = static_cast<long>(points.size());
  if (n < 3) return -1;
  const auto P = [&](long i) -> const vm::Vector3& { return *points[static_cast<size_t>(i)]; };

  vm::Vector3 m(0.0, 0.0, 0.0);
  for (long i = 0; i < n; ++i) m += P(i);
  m *= 1.0 / static_cast<double>(n);
  vm::Vector3 o(0.0, 0.0, 0.0);
  double d0 = 0.0;
  double tau = -1.0;  // no inlier threshold

  if (k > 2 && k < n) {
    double best_cost = 1e30;
    PlaneSample best = {0, 1, 2};
    std::vector<double> r(static_cast<size_t>(n));
    const std::vector<PlaneSample> samples = plane_fit_samples(n, shared_random());
    for (const PlaneSample& s : samples) {
      if (examined != nullptr) examined->push_back(s);
      vm::Vector3 normal;
      normal.CrossProduct(P(s[0]) - P(s[1]), P(s[2]) - P(s[1]));
      // Equal points or three on one line span no plane; the sample is skipped but is already
      // listed in examined.
      if (normal.SquaredLength() == 0.0) continue;
      normal.Normalize();
      const double d = P(s[0]) * normal;
      for (long i = 0; i < n; ++i) {
        const double dist = P(i) * normal - d;
        r[static_cast<size_t>(i)] = dist * dist;
      }
      // Relies on the k smallest squares ending up before r[k], with r[k] the next one. The
      // reordering cuts the link between r and the point indices, so the inlier test below
      // computes the distances anew.
      vm::QuickRank(r.data(), n, k);
      double cost = 0.0;
      for (long i = 0; i < k; ++i) cost += r[static_cast<size_t>(i)];
      if (cost < best_cost) {
        best_cost = cost;
        best = s;
        tau = r[static_cast<size_t>(k)];
        d0 = d;
      }
    }
    o.CrossProduct(P(best[0]) - P(best[1]), P(best[2]) - P(best[1]));
    if (!o.Normalize()) return -2;
    long inliers = 0;
    m.Clear();
    for (long i = 0; i < n; ++i) {
      const double dist = P(i) * o - d0;
      if (dist * dist < tau) {
        m += P(i);
        ++inliers;
      }
    }
    if (inliers < 3) return -3;
    m *= 1.0 / static_cast<double>(inliers);
  }

  vm::Vector3 u, v;
  if (n == 3) {
    u = P(0) - P(1);
    v = P(2) - P(1);
    o.CrossProduct(u, v);
    if (!o.Normalize() || !u.Normalize()) return -4;
    v.CrossProduct(o, u);
  } else {
    vm::Matrix3 S;
    S.Clear();
    for (long i = 0; i < n; ++i) {
      // tau is still -1 when the robust stage did not run, and then every point counts. Otherwise
      // this test must match the one that built m, or the scatter would be taken about the wrong
      // mean.
      if (tau >= 0.0) {
        const double dist = P(i) * o - d0;
        if (!(dist * dist < tau)) continue;
      }
      const vm::Vector3 d = P(i) - m;
      for (unsigned a = 0; a < 3; ++a)
        for (unsigned b = 0; b < 3; ++b) S(a, b) += d[a] * d[b];
    }
    vm::Vector3 ev;
    vm::Matrix3 E;
    // The axes are picked by column, which relies on eigenvalues in descending order: column 2,
    // the direction of least spread, is the normal.
    E.EigensystemSymmetric(ev, S);
    u = E.GetColumn(0);
    v = E.GetColumn(1);
    o = E.GetColumn(2);
  }

  // The smallest bounding rectangle over the turns of the in-plane axes.
  double best_area = 0.0, best_theta = 0.0;
  double x_min = 0.0, x_max = 0.0, y_min = 0.0, y_max = 0.0;
  // A rectangle repeats after a quarter turn, so 16 steps of 5.625 degrees, from 0 to 84.375, are
  // enough.
  for (int j = 0; j < kRectangleTurns; ++j) {
    const double theta = j * kRectangleStep;
    const double c = std::cos(theta), s = std::sin(theta);
    double lx = 0.0, hx = 0.0, ly = 0.0, hy = 0.0;
    for (long i = 0; i < n; ++i) {
      const vm::Vector3 d = P(i) - m;
      const double x = u * d, y = v * d;
      const double xr = c * x + s * y, yr = c * y - s * x;
      if (i == 0 || xr < lx) lx = xr;
      if (i == 0 || xr > hx) hx = xr;
      if (i == 0 || yr < ly) ly = yr;
      if (i == 0 || yr > hy) hy = yr;
    }
    const double area = (hx - lx) * (hy - ly);
    if (j == 0 || area < best_area) {
      best_area = area;
      best_theta = theta;
      x_min = lx;
      x_max = hx;
      y_min = ly;
      y_max = hy;
    }
  }

  const double c = std::cos(best_theta), s = std::sin(best_theta);
  vm::Vector3 ur, vr;
  ur.Weight(u, c, v, s);
  vr.Weight(u, -s, v, c);
  // Extents are measured from m, which need not be the middle: x from -1 to 3 gives a half width
  // of 2 and shifts the centre by 1 along ur.
  vm::Vector2 half(0.5 * (x_max - x_min), 0.5 * (y_max - y_min));
  vm::Vector3 mid;
  mid.DoubleTriad(m, ur, 0.5 * (x_min + x_max), vr, 0.5 * (y_min + y_max));

  // The rectangle's x axis follows the world x axis as closely as possible.
  if (std::fabs(ur[0]) + std::fabs(vr[1]) < std::fabs(ur[1]) + std::fabs(vr[0])) {
    std::swap(ur, vr);
    std::swap(half[0], half[1]);
  }
  // Flipping an axis leaves half and mid valid; the normal is computed afterwards so that the
  // frame stays right-handed.
  if (ur[0] < 0.0) ur.Negate();
  if (vr[1] < 0.0) vr.Negate();
  vm::Vector3 normal;
  normal.CrossProduct(ur, vr);

  centre = mid;
  R.SetColumn(0, ur);
  R.SetColumn(1, vr);
  R.SetColumn(2, normal);
  e = half;
  return 0;
}
