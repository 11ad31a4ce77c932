#include <algorithm>
#include <cmath>

#include "core/Logging.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "feature/FeatureCorrelatorOpticalFlow.h"
#include "model/FeatureImage.h"

using OpticalFlow = FeatureCorrelatorOpticalFlow;

namespace {

// The next float above 1 by eight units in the last place: keeps the window tests off the last
// pixel, whose bilinear neighbour does not exist.
constexpr float ONE_PLUS_EPS = 1.0f + 1.0f / 1048576.0f;

// Bilinear sample with reads clamped to the picture: the template near the border and the final
// residue after the last warp may reach just past the last row or column.
float bilinear(const ArrayMap<const float>& m, float x, float y) {
  const long W = static_cast<long>(m.GetWidth()), H = static_cast<long>(m.GetHeight());
  if (W <= 0 || H <= 0) return 0.0f;
  const float fx0 = std::floor(x), fy0 = std::floor(y);
  const float fx = x - fx0, fy = y - fy0;
  const long x0 = static_cast<long>(fx0), y0 = static_cast<long>(fy0);
  const long xa = std::clamp(x0, 0L, W - 1), xb = std::clamp(x0 + 1, 0L, W - 1);
  const long ya = std::clamp(y0, 0L, H - 1), yb = std::clamp(y0 + 1, 0L, H - 1);
  const long s = m.GetStride();
  const float* a = m.GetData() + ya * s;
  const float* b = m.GetData() + yb * s;
  const float top = (1.0f - fx) * a[xa] + fx * a[xb];
  const float bottom = (1.0f - fx) * b[xa] + fx * b[xb];
  return (1.0f - fy) * top + fy * bottom;
}

float clamped(const ArrayMap<const float>& m, long x, long y) {
  x = std::clamp(x, 0L, static_cast<long>(m.GetWidth()) - 1);
  y = std::clamp(y, 0L, static_cast<long>(m.GetHeight()) - 1);
  return m.GetData()[y * m.GetStride() + x];
}

struct Corners {
  float c[4][2];
};

Corners map_corners(const vm::Matrix2& A, float hw, float hh, float x, float y) {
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

bool corners_inside(const Corners& c, double w1, double h1) {
  for (const auto& p : c.c)
    if (p[0] < 0.0f || p[0] > w1 || p[1] < 0.0f || p[1] > h1) return false;
  return true;
}

// Solves the symmetric system whose upper triangle was accumulated in G; false when singular.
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

// One Gauss-Newton step of an N-parameter warp of the template window T, placed by A at (x, y) in
// the image I with gradients Gx, Gy: accumulates the normal equations G p = e, with `weights`
// giving the image gradient times the model's Jacobian row at window offset (j, i), scales e by
// `step` and solves. False when the system is singular.
template <unsigned N, class Weights>
bool warp_step(const ArrayMap<const float>& I, const ArrayMap<const float>& Gx,
               const ArrayMap<const float>& Gy, const CPicture<float>& T, const vm::Matrix2& A,
               float x, float y, double step, Weights weights, double (&p)[N]) {
  const long hw = T.GetNx() / 2, hh = T.GetNy() / 2;
  double G[N][N] = {}, e[N] = {};
  for (long i = -hh; i <= hh; ++i)
    for (long j = -hw; j <= hw; ++j) {
      const float px = static_cast<float>(A(0, 0) * j + A(0, 1) * i) + x;
      const float py = static_cast<float>(A(1, 0) * j + A(1, 1) * i) + y;
      const float d = *T.GetElementPtr(hw + j, hh + i, 0) - bilinear(I, px, py);
      const float gx = bilinear(Gx, px, py), gy = bilinear(Gy, px, py);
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

}  // namespace

bool OpticalFlow::AddAffineFeatureAttribute(FeaturePoint2D* point) const {
  const FeatureImage* frame = point == nullptr ? nullptr : point->GetFeatureImage();
  if (frame == nullptr) {
    logging::Message(logging::Fatal,
                     "FeatureCorrelatorOpticalFlow::AddAffineFeatureAttribute: feature image of "
                     "feature point not set");
    return false;
  }
  const long k = frame->GetIndex();
  unsigned slot = 0;
  if (m_image_pyramid[0].IsNull() || m_image_pyramid[0]->GetIndex() != k) slot = 1;
  // A stale slot (a failed build, a restart) is a reason to track without a template, not to end
  // the process.
  if (m_image_pyramid[slot].IsNull() || m_image_pyramid[slot]->GetIndex() != k ||
      m_grad_x_pyramid[slot].IsNull() || m_grad_y_pyramid[slot].IsNull()) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorOpticalFlow::AddAffineFeatureAttribute: could not get "
                     "corresponding pyramid, index missmatch");
    return false;
  }
  const ArrayMap<const float> I = LevelMap(m_image_pyramid[slot], 0);
  const ArrayMap<const float> Gx = LevelMap(m_grad_x_pyramid[slot], 0);
  const ArrayMap<const float> Gy = LevelMap(m_grad_y_pyramid[slot], 0);
  if (I.GetData() == nullptr || Gx.GetData() == nullptr || Gy.GetData() == nullptr) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorOpticalFlow::AddAffineFeatureAttribute: could not get "
                     "corresponding pyramid, index missmatch");
    return false;
  }

  const unsigned tw = static_cast<unsigned>(std::max(1, m_settings.m_affine_window_size)) + 2;
  const unsigned th = tw;
  const long hw = tw / 2, hh = th / 2;
  SharedPtr<FeatureAttribute> a;
  a.AllocNew();
  if (!a->m_reference_window.Resize(tw, th, 3)) return false;
  const long ix = static_cast<long>((*point)[0]), iy = static_cast<long>((*point)[1]);
  a->m_mapping.m_center = vm::Vector2((tw + 2) / 2, (th + 2) / 2);
  a->m_mapping.m_affine = vm::Matrix2(1.0, 0.0, 0.0, 1.0);
  // Template pixels beyond the picture repeat its edge.
  for (long i = -hh; i <= hh; ++i)
    for (long j = -hw; j <= hw; ++j) {
      const unsigned u = static_cast<unsigned>(j + hw), v = static_cast<unsigned>(i + hh);
      *a->m_reference_window.GetElementPtr(u, v, 0) = clamped(I, ix + j, iy + i);
      *a->m_reference_window.GetElementPtr(u, v, 1) = clamped(Gx, ix + j, iy + i);
      *a->m_reference_window.GetElementPtr(u, v, 2) = clamped(Gy, ix + j, iy + i);
    }
  a->m_reference_frame = k;
  point->SetAttribute(a);
  return true;
}

int OpticalFlow::Tracker::ComputeAffine2(const FeatureAttribute& attribute, float x, float y,
                                         float& dx, float& dy) const {
  const ArrayMap<const float> I = LevelMap(m_image_pyramid[1], 0);
  const ArrayMap<const float> Gx = LevelMap(m_grad_x_pyramid[1], 0);
  const ArrayMap<const float> Gy = LevelMap(m_grad_y_pyramid[1], 0);
  const CPicture<float>& T = attribute.m_reference_window;
  const long hw = T.GetNx() / 2, hh = T.GetNy() / 2;
  double ex = 0, ey = 0, sxx = 0, sxy = 0, syy = 0;
  for (long i = -hh; i <= hh; ++i)
    for (long j = -hw; j <= hw; ++j) {
      const float px = x + static_cast<float>(j), py = y + static_cast<float>(i);
      const float d = *T.GetElementPtr(hw + j, hh + i, 0) - bilinear(I, px, py);
      const float gx = bilinear(Gx, px, py), gy = bilinear(Gy, px, py);
      ex += d * gx;
      ey += d * gy;
      sxx += gx * gx;
      sxy += gx * gy;
      syy += gy * gy;
    }
  const float det = static_cast<float>(sxx * syy - sxy * sxy);
  if (det == 0.0f) return eSmallDeterminant;
  dx = static_cast<float>((syy * ex - sxy * ey) / det);
  dy = static_cast<float>((sxx * ey - sxy * ex) / det);
  return eTracked;
}

int OpticalFlow::Tracker::ComputeAffine4(const FeatureAttribute& attribute, float x, float y,
                                         float& dx, float& dy, vm::Matrix2& dA) const {
  // Similarity: p = (a, b, tx, ty) with dA = [[a, -b], [b, a]]; the step is halved.
  double p[4];
  const auto weights = [](float fj, float fi, float gx, float gy, float* w) {
    w[0] = fj * gx + fi * gy;
    w[1] = fj * gy - fi * gx;
    w[2] = gx;
    w[3] = gy;
  };
  if (!warp_step<4>(LevelMap(m_image_pyramid[1], 0), LevelMap(m_grad_x_pyramid[1], 0),
                    LevelMap(m_grad_y_pyramid[1], 0), attribute.m_reference_window,
                    attribute.m_mapping.m_affine, x, y, 0.5, weights, p)) {
    dA = vm::Matrix2(0.0, 0.0, 0.0, 0.0);
    dx = dy = 0.0f;
    return eSmallDeterminant;
  }
  dA = vm::Matrix2(p[0], -p[1], p[1], p[0]);
  dx = static_cast<float>(p[2]);
  dy = static_cast<float>(p[3]);
  return eTracked;
}

int OpticalFlow::Tracker::ComputeAffine6(const FeatureAttribute& attribute, float x, float y,
                                         float& dx, float& dy, vm::Matrix2& dA) const {
  // Full affine: p = (a00, a10, a01, a11, tx, ty).
  double p[6];
  const auto weights = [](float fj, float fi, float gx, float gy, float* w) {
    w[0] = fj * gx;
    w[1] = fj * gy;
    w[2] = fi * gx;
    w[3] = fi * gy;
    w[4] = gx;
    w[5] = gy;
  };
  if (!warp_step<6>(LevelMap(m_image_pyramid[1], 0), LevelMap(m_grad_x_pyramid[1], 0),
                    LevelMap(m_grad_y_pyramid[1], 0), attribute.m_reference_window,
                    attribute.m_mapping.m_affine, x, y, 1.0, weights, p)) {
    dA = vm::Matrix2(0.0, 0.0, 0.0, 0.0);
    dx = dy = 0.0f;
    return eSmallDeterminant;
  }
  dA = vm::Matrix2(p[0], p[2], p[1], p[3]);
  dx = static_cast<float>(p[4]);
  dy = static_cast<float>(p[5]);
  return eTracked;
}

float OpticalFlow::Tracker::ComputeMeanAbsDiffAffine(FeatureAttribute& attribute, float x,
                                                     float y) {
  const ArrayMap<const float> I = LevelMap(m_image_pyramid[1], 0);
  const CPicture<float>& T = attribute.m_reference_window;
  const vm::Matrix2& A = attribute.m_mapping.m_affine;
  const long tw = T.GetNx(), th = T.GetNy();
  const long hw = tw / 2, hh = th / 2;
  float sum = 0.0f;
  for (long i = -hh; i <= hh; ++i)
    for (long j = -hw; j <= hw; ++j) {
      const float px = static_cast<float>(A(0, 0) * j + A(0, 1) * i) + x;
      const float py = static_cast<float>(A(1, 0) * j + A(1, 1) * i) + y;
      sum += std::fabs(bilinear(I, px, py) - *T.GetElementPtr(hw + j, hh + i, 0));
    }
  return sum / static_cast<float>(tw * th);
}

int OpticalFlow::Tracker::TrackFeatureAffine(FeatureAttribute& attribute, float* x, float* y,
                                             unsigned level) {
  const float x0 = *x, y0 = *y;
  const CPicture<float>& T = attribute.m_reference_window;
  if (T.GetNx() == 0 || T.GetNy() == 0 || T.GetNoOfBands() == 0) return eNotDefined;
  const float hw = static_cast<float>(T.GetNx() / 2), hh = static_cast<float>(T.GetNy() / 2);
  const ArrayMap<const float> m = LevelMap(m_image_pyramid[0], level);
  // In double: in float, 18 - ONE_PLUS_EPS rounds to 17 and an 18-pixel picture would pass.
  const double W1 = static_cast<double>(m.GetWidth()) - ONE_PLUS_EPS;
  const double H1 = static_cast<double>(m.GetHeight()) - ONE_PLUS_EPS;
  const auto inside = [&](double px, double py) {
    return px - hw >= 0.0 && py - hh >= 0.0 && px + hw <= W1 && py + hh <= H1;
  };
  const float rx = static_cast<float>(attribute.m_mapping.m_center[0]);
  const float ry = static_cast<float>(attribute.m_mapping.m_center[1]);
  vm::Matrix2& A = attribute.m_mapping.m_affine;
  const float limit = m_settings.m_min_displacement;
  const float corner_limit = m_settings.m_affine_min_corner_displacement;
  const int model = m_settings.m_consistency_check;

  int status = eNotFound;
  unsigned long i = 0;
  bool converged = false;
  do {
    float dx = 0.0f, dy = 0.0f;
    if (model == 1) {
      if (!inside(rx, ry) || !inside(*x, *y)) {
        status = eOutOfBounds;
      } else {
        status = ComputeAffine2(attribute, *x, *y, dx, dy);
        if (status != eSmallDeterminant) {
          converged = std::fabs(dx) < limit && std::fabs(dy) < limit;
          *x += dx;
          *y += dy;
        }
      }
    } else if (model == 2 || model == 3) {
      const Corners before = map_corners(A, hw, hh, *x, *y);
      if (!inside(rx, ry) || !corners_inside(before, W1, H1)) {
        status = eOutOfBounds;
      } else {
        vm::Matrix2 dA;
        status = model == 2 ? ComputeAffine4(attribute, *x, *y, dx, dy, dA)
                            : ComputeAffine6(attribute, *x, *y, dx, dy, dA);
        A += dA;
        *x += dx;
        *y += dy;
        const Corners after = map_corners(A, hw, hh, *x, *y);
        converged = std::fabs(dx) < limit && std::fabs(dy) < limit;
        for (int k = 0; k < 4 && converged; ++k)
          converged = std::fabs(after.c[k][0] - before.c[k][0]) < corner_limit &&
                      std::fabs(after.c[k][1] - before.c[k][1]) < corner_limit;
      }
    }
    if (status == eSmallDeterminant || status == eOutOfBounds) break;
    ++i;
  } while (!converged && i < m_settings.m_affine_max_iterations);

  if (i >= m_settings.m_affine_max_iterations) {
    logging::Message(logging::Debug,
                     "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureAffine: max. iterations "
                     "exceeded %ld\n",
                     static_cast<long>(m_settings.m_affine_max_iterations));
    return eMaxIterations;
  }
  if (!inside(*x, *y)) status = eOutOfBounds;
  if (std::fabs(*x - x0) > m_settings.m_affine_max_difference ||
      std::fabs(*y - y0) > m_settings.m_affine_max_difference) {
    logging::Message(logging::Debug,
                     "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureAffine: new (%g, %g), old "
                     "(%g, %g)",
                     static_cast<double>(*x), static_cast<double>(*y), static_cast<double>(x0),
                     static_cast<double>(y0));
    status = eLargeDifference;
  }
  if (status == eTracked) {
    const float r = ComputeMeanAbsDiffAffine(attribute, *x, *y);
    attribute.m_mapping.m_residue = r;
    logging::Message(logging::Debug,
                     "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureAffine: residue %.2f (max "
                     "%.2f)\n",
                     static_cast<double>(r), static_cast<double>(m_settings.m_affine_max_residue));
    if (r > m_settings.m_affine_max_residue) {
      logging::Message(logging::Debug,
                       "FeatureCorrelatorOpticalFlow::Tracker::TrackFeatureAffine: large residue "
                       "%.2f > %.2f",
                       static_cast<double>(r),
                       static_cast<double>(m_settings.m_affine_max_residue));
      status = eLargeResidue;
    }
  }
  return status;
}
