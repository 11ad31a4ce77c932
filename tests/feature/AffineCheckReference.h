/*
 * Refines the position of a tracked feature, and for models 2 and 3 its affine matrix, by repeated
 * least-squares steps, then judges the result. Check drives the loop: Step2 solves a 2 x 2 system
 * directly, while Step4 and Step6 hand their weights to warp_step, which fills the normal
 * equations and passes them to solve_symmetric. Each step starts from the values the last one left
 * in *x, *y and a. Operand order and the places where double narrows to float decide the last
 * bits, so neither may be rearranged.
 */
#pragma once

#include <algorithm>
#include <cmath>

#include "core/ArrayMap.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "feature/FeatureCorrelatorOpticalFlow.h"
#include "model/FeatureAttribute.h"

// The consistency check written the plain way, as the tracker first had it: every sample through
// its own clamped bilinear read, positions from the full expression, the sums pixel by pixel and
// the system solved on fresh matrices. The tracker's fast form must give the same bits.
namespace affine_reference {

// What the check reads: level 0 of the first frame's intensity (for the window tests) and of the
// second frame's intensity and gradients.
struct Pictures {
  ArrayMap<const float> first, I, Gx, Gy;

  static ArrayMap<const float> Level0(const SharedPtr<ImagePyramid>& p) {
    const ArrayMap<float> m = static_cast<const ImagePyramid&>(*p).GetCPicture(0)->GetMap(0);
    return ArrayMap<const float>(m.GetData(), m.GetStride(), m.GetWidth(), m.GetHeight());
  }
  static Pictures Of(const FeatureCorrelatorOpticalFlow& c) {
    return {Level0(c.GetImagePyramid(0)), Level0(c.GetImagePyramid(1)),
            Level0(c.GetGradXPyramid(1)), Level0(c.GetGradYPyramid(1))};
  }
};

// Equals 1 + 2^-20. Check subtracts it from the picture size: a width of 640 gives a limit of
// about 638.999999, so a window edge exactly on the last pixel, 639, is already outside.
constexpr float ONE_PLUS_EPS = 1.0f + 1.0f / 1048576.0f;

inline float bilinear(const ArrayMap<const float>& m, float x, float y) {
  const long W = static_cast<long>(m.GetWidth()), H = static_cast<long>(m.GetHeight());
  if (W <= 0 || H <= 0) return 0.0f;
  // The fraction is taken before clamping: x = -0.5 gives x0 = -1 and fx = 0.5, both columns clamp
  // to 0, and the edge pixel comes out.
  const float fx0 = std::floor(x), fy0 = std::floor(y);
  const float fx = x - fx0, fy = y - fy0;
  const long x0 = static_cast<long>(fx0), y0 = static_cast<long>(fy0);
  const long xa = std::clamp(x0, 0L, W - 1), xb = std::clamp(x0 + 1, 0L, W - 1);
  const long ya = std::clamp(y0, 0L, H - 1), yb = std::clamp(y0 + 1, 0L, H - 1);
  const long s = static_cast<long>(m.GetStride());
  const float* a = m.GetData() + ya * s;
  const float* b = m.GetData() + yb * s;
  const float top = (1.0f - fx) * a[xa] + fx * a[xb];
  const float bottom = (1.0f - fx) * b[xa] + fx * b[xb];
  return (1.0f - fy) * top + fy * bottom;
}

struct Corners {
  float c[4][2];
};

// With the identity, hw = 3, hh = 2 and centre (10, 20), the corners are (7, 22), (7, 18), (13,
// 22) and (13, 18). The offset is formed in double, narrowed, and only then added to the centre in
// float, as for the samples in warp_step.
inline Corners map_corners(const vm::Matrix2& A, float hw, float hh, float x, float y) {
  static const float sx[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
  static const float sy[4] = {1.0f, -1.0f, 1.0f, -1.0f};
  Corners r;
  for (int k = 0; k < 4; ++k) {
    const double j = sx[k] * hw, i = sy[k] * hh;
    r.c[k][0] = static_cast<float>(A(0, 0) * j + A(0, 1) * i) + x;
    r.c[k][1] = static_cast<float>(A(1, 0) * j + A(1, 1) * i) + y;
  }
  return r;
}

inline bool corners_inside(const Corners& c, double w1, double h1) {
  for (const auto& p : c.c)
    if (p[0] < 0.0f || p[0] > w1 || p[1] < 0.0f || p[1] > h1) return false;
  return true;
}

// Reads only the upper triangle of G, since warp_step fills no more: M[2][0] comes from G[0][2].
// On failure p may be partly written, so callers must not use it.
template <unsigned N>
bool solve_symmetric(double (&G)[N][N], const double (&e)[N], double (&p)[N]) {
  vm::Matrix M(N, N);
  vm::Vector b(N), x(N);
  for (unsigned r = 0; r < N; ++r) {
    b[r] = e[r];
    for (unsigned c = 0; c < N; ++c) M[r][c] = c >= r ? G[r][c] : G[c][r];
  }
  if (!x.Solve(M, b)) return false;
  for (unsigned r = 0; r < N; ++r) {
    if (!std::isfinite(x[r])) return false;
    p[r] = x[r];
  }
  return true;
}

// Solves G p = e, with G the sum of w w^T and e the sum of d w over the window, d being template
// minus picture. Products are formed in float and summed in double. The window sides must be odd:
// width 7 gives hw = 3 and columns 0 to 6, while an even width would index one column too far.
template <unsigned N, class Weights>
bool warp_step(const Pictures& P, const CPicture<float>& T, const vm::Matrix2& A, float x, float y,
               double step, Weights weights, double (&p)[N]) {
  const long hw = T.GetNx() / 2, hh = T.GetNy() / 2;
  double G[N][N] = {}, e[N] = {};
  for (long i = -hh; i <= hh; ++i)
    for (long j = -hw; j <= hw; ++j) {
      const float px = static_cast<float>(A(0, 0) * j + A(0, 1) * i) + x;
      const float py = static_cast<float>(A(1, 0) * j + A(1, 1) * i) + y;
      const float d = *T.GetElementPtr(hw + j, hh + i, 0) - bilinear(P.I, px, py);
      const float gx = bilinear(P.Gx, px, py), gy = bilinear(P.Gy, px, py);
      float w[N];
      weights(static_cast<float>(j), static_cast<float>(i), gx, gy, w);
      for (unsigned r = 0; r < N; ++r) {
        e[r] += d * w[r];
        for (unsigned c = r; c < N; ++c) G[r][c] += w[r] * w[c];
      }
    }
  if (step != 1.0)
    for (double& v : e) v *= step;
  return solve_symmetric<N>(G, e, p);
}

// Translation only; the affine matrix plays no part. Cramer's rule solves the system: sxx = 4, sxy
// = 0, syy = 2, ex = 8, ey = 2 give det = 8, dx = 16 / 8 = 2 and dy = 8 / 8 = 1. If det is zero,
// dx and dy stay as the caller set them.
inline int Step2(const Pictures& P, const FeatureAttribute& a, float x, float y, float& dx,
                 float& dy) {
  const CPicture<float>& T = a.m_reference_window;
  const long hw = T.GetNx() / 2, hh = T.GetNy() / 2;
  double ex = 0, ey = 0, sxx = 0, sxy = 0, syy = 0;
  for (long i = -hh; i <= hh; ++i)
    for (long j = -hw; j <= hw; ++j) {
      const float px = x + static_cast<float>(j), py = y + static_cast<float>(i);
      const float d = *T.GetElementPtr(hw + j, hh + i, 0) - bilinear(P.I, px, py);
      const float gx = bilinear(P.Gx, px, py), gy = bilinear(P.Gy, px, py);
      ex += d * gx;
      ey += d * gy;
      sxx += gx * gx;
      sxy += gx * gy;
      syy += gy * gy;
    }
  const float det = static_cast<float>(sxx * syy - sxy * sxy);
  if (det == 0.0f) return FeatureCorrelatorOpticalFlow::eSmallDeterminant;
  dx = static_cast<float>((syy * ex - sxy * ey) / det);
  dy = static_cast<float>((sxx * ey - sxy * ex) / det);
  return FeatureCorrelatorOpticalFlow::eTracked;
}

// Models the step as rotation with uniform scale plus a shift: a window point (j, i) moves by (p0
// j - p1 i + p2, p1 j + p0 i + p3). Multiplying that by (gx, gy) and collecting each p gives the
// four weights.
inline int Step4(const Pictures& P, const FeatureAttribute& a, float x, float y, float& dx,
                 float& dy, vm::Matrix2& dA) {
  double p[4];
  const auto weights = [](float fj, float fi, float gx, float gy, float* w) {
    w[0] = fj * gx + fi * gy;
    w[1] = fj * gy - fi * gx;
    w[2] = gx;
    w[3] = gy;
  };
  if (!warp_step<4>(P, a.m_reference_window, a.m_mapping.m_affine, x, y, 0.5, weights, p)) {
    // The zeros matter, since Check adds dA, dx and dy without looking at the status first.
    dA = vm::Matrix2(0.0, 0.0, 0.0, 0.0);
    dx = dy = 0.0f;
    return FeatureCorrelatorOpticalFlow::eSmallDeterminant;
  }
  dA = vm::Matrix2(p[0], -p[1], p[1], p[0]);
  dx = static_cast<float>(p[2]);
  dy = static_cast<float>(p[3]);
  return FeatureCorrelatorOpticalFlow::eTracked;
}

// Full affine step: (j, i) moves by (p0 j + p2 i + p4, p1 j + p3 i + p5). The parameters run down
// the columns of dA, which is why p[2] comes before p[1] when dA is built.
inline int Step6(const Pictures& P, const FeatureAttribute& a, float x, float y, float& dx,
                 float& dy, vm::Matrix2& dA) {
  double p[6];
  const auto weights = [](float fj, float fi, float gx, float gy, float* w) {
    w[0] = fj * gx;
    w[1] = fj * gy;
    w[2] = fi * gx;
    w[3] = fi * gy;
    w[4] = gx;
    w[5] = gy;
  };
  if (!warp_step<6>(P, a.m_reference_window, a.m_mapping.m_affine, x, y, 1.0, weights, p)) {
    dA = vm::Matrix2(0.0, 0.0, 0.0, 0.0);
    dx = dy = 0.0f;
    return FeatureCorrelatorOpticalFlow::eSmallDeterminant;
  }
  dA = vm::Matrix2(p[0], p[2], p[1], p[3]);
  dx = static_cast<float>(p[4]);
  dy = static_cast<float>(p[5]);
  return FeatureCorrelatorOpticalFlow::eTracked;
}

inline float MeanAbsDiff(const Pictures& P, const FeatureAttribute& a, float x, float y) {
  const CPicture<float>& T = a.m_reference_window;
  const vm::Matrix2& A = a.m_mapping.m_affine;
  const long tw = T.GetNx(), th = T.GetNy();
  const long hw = tw / 2, hh = th / 2;
  float sum = 0.0f;
  for (long i = -hh; i <= hh; ++i)
    for (long j = -hw; j <= hw; ++j) {
      const float px = static_cast<float>(A(0, 0) * j + A(0, 1) * i) + x;
      const float py = static_cast<float>(A(1, 0) * j + A(1, 1) * i) + y;
      sum += std::fabs(bilinear(P.I, px, py) - *T.GetElementPtr(hw + j, hh + i, 0));
    }
  return sum / static_cast<float>(tw * th);
}

// The whole check with the settings' model, limits and thresholds (logging left out).
inline int Check(const FeatureCorrelatorOpticalFlow::Settings& s, const Pictures& P,
                 FeatureAttribute& a, float* x, float* y) {
  using OF = FeatureCorrelatorOpticalFlow;
  const float x0 = *x, y0 = *y;
  const CPicture<float>& T = a.m_reference_window;
  if (T.GetNx() == 0 || T.GetNy() == 0 || T.GetNoOfBands() == 0) return OF::eNotDefined;
  const float hw = static_cast<float>(T.GetNx() / 2), hh = static_cast<float>(T.GetNy() / 2);
  const double W1 = static_cast<double>(P.first.GetWidth()) - ONE_PLUS_EPS;
  const double H1 = static_cast<double>(P.first.GetHeight()) - ONE_PLUS_EPS;
  const auto inside = [&](double px, double py) {
    return px - hw >= 0.0 && py - hh >= 0.0 && px + hw <= W1 && py + hh <= H1;
  };
  const float rx = static_cast<float>(a.m_mapping.m_center[0]);
  const float ry = static_cast<float>(a.m_mapping.m_center[1]);
  vm::Matrix2& A = a.m_mapping.m_affine;
  const float limit = s.m_min_displacement;
  const float corner_limit = s.m_affine_min_corner_displacement;
  const int model = s.m_consistency_check;

  int status = OF::eNotFound;
  unsigned long i = 0;
  bool converged = false;
  do {
    float dx = 0.0f, dy = 0.0f;
    if (model == 1) {
      if (!inside(rx, ry) || !inside(*x, *y)) {
        status = OF::eOutOfBounds;
      } else {
        status = Step2(P, a, *x, *y, dx, dy);
        if (status != OF::eSmallDeterminant) {
          converged = std::fabs(dx) < limit && std::fabs(dy) < limit;
          *x += dx;
          *y += dy;
        }
      }
    } else if (model == 2 || model == 3) {
      const Corners before = map_corners(A, hw, hh, *x, *y);
      if (!inside(rx, ry) || !corners_inside(before, W1, H1)) {
        status = OF::eOutOfBounds;
      } else {
        vm::Matrix2 dA;
        status = model == 2 ? Step4(P, a, *x, *y, dx, dy, dA) : Step6(P, a, *x, *y, dx, dy, dA);
        A += dA;
        *x += dx;
        *y += dy;
        // Corners can move while the centre stands still: a dA with 0.02 on its diagonal and hw =
        // 10 shifts them by 0.2 in x. Convergence therefore needs both tests.
        const Corners after = map_corners(A, hw, hh, *x, *y);
        converged = std::fabs(dx) < limit && std::fabs(dy) < limit;
        for (int k = 0; k < 4 && converged; ++k)
          converged = std::fabs(after.c[k][0] - before.c[k][0]) < corner_limit &&
                      std::fabs(after.c[k][1] - before.c[k][1]) < corner_limit;
      }
    }
    // Leaves before the count goes up, so a failure in the last permitted iteration keeps its own
    // status.
    if (status == OF::eSmallDeterminant || status == OF::eOutOfBounds) break;
    ++i;
  } while (!converged && i < s.m_affine_max_iterations);

  // Reaching the limit ends the check even if that last step converged: with a limit of 10,
  // convergence must come by step 9.
  if (i >= s.m_affine_max_iterations) return OF::eMaxIterations;
  if (!inside(*x, *y)) status = OF::eOutOfBounds;
  // The later test wins: a large move replaces an out-of-bounds or small-determinant status.
  if (std::fabs(*x - x0) > s.m_affine_max_difference ||
      std::fabs(*y - y0) > s.m_affine_max_difference)
    status = OF::eLargeDifference;
  if (status == OF::eTracked) {
    const float r = MeanAbsDiff(P, a, *x, *y);
    a.m_mapping.m_residue = r;
    if (r > s.m_affine_max_residue) status = OF::eLargeResidue;
  }
  return status;
}

}  // namespace affine_reference
