#include "feature/Foerstner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "feature/DetectorPictures.h"
#include "model/LogCapture.h"

namespace {

using namespace detector_pictures;

TEST(Foerstner, DefaultFilters) {
  Foerstner f;
  f.InitDerivationFilter();
  f.InitIntegrationFilter();
  const std::vector<double> d = {0.0, 0.3104, 0.1636, 0.0260};
  const std::vector<double> g = {0.2016, 0.1786, 0.1241, 0.0676, 0.0289};
  ASSERT_EQ(f.GetDerivationFilter().size(), d.size());
  for (size_t i = 0; i < d.size(); ++i) EXPECT_NEAR(f.GetDerivationFilter()[i], d[i], 5e-5) << i;
  ASSERT_EQ(f.GetIntegrationFilter().size(), g.size());
  for (size_t i = 0; i < g.size(); ++i) EXPECT_NEAR(f.GetIntegrationFilter()[i], g[i], 5e-5) << i;
  EXPECT_DOUBLE_EQ(Foerstner::GetTotalFilterWeight(f.GetIntegrationFilter()), 1.0);
  EXPECT_EQ(f.GetWindowArea(), 64.0);
  EXPECT_EQ(f.GetWindowArea() / (F_SIGMA_IMG_NOISE * F_SIGMA_IMG_NOISE), 16.0);
  EXPECT_EQ(f.GetMinimumWeight(), 4.0);
}

TEST(Foerstner, BoxFilter) {
  Foerstner::Parameter p;
  p.filter_type = 1;
  Foerstner f;
  f.Set(p);
  ASSERT_EQ(f.GetIntegrationFilter().size(), 3u);
  for (double c : f.GetIntegrationFilter()) EXPECT_EQ(c, 1.0 / 5.0);
  EXPECT_EQ(f.GetWindowArea(), 25.0);
}

TEST(Foerstner, EmptyFilterWarnings) {
  LogCapture log;
  std::vector<double> empty;
  EXPECT_EQ(Foerstner::GetTotalFilterWeight(empty), 1.0);
  Foerstner::NormalizeFilter(empty, 0.02);
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(log.Has("Warning: filter size == 0"));
}

TEST(Foerstner, NoPictureWarns) {
  Foerstner f;
  LogCapture log;
  EXPECT_EQ(f.Compute(), 0u);
  EXPECT_TRUE(log.Has("Warning: luminance image not set !") ||
              log.Has("Warning:  Foerstner::Compute: luminance image not set !"))
      << (log.lines.empty() ? "" : log.lines.back());
  EXPECT_TRUE(f.NeedsRecompute());
}

TEST(Foerstner, UniformPictureAndStraightEdgeGiveNothing) {
  CPicture<unsigned char> p;
  fill(p, 40, 40, 100);
  Foerstner f;
  EXPECT_TRUE(f.GetCornerList(p).empty());
  render(p, 40, 40, [](double x, double) { return x > 19.3; });
  EXPECT_TRUE(f.GetCornerList(p).empty());
  render(p, 40, 40, [](double x, double y) { return y > 0.3 * x + 10.0; });
  EXPECT_TRUE(f.GetCornerList(p).empty());
}

TEST(Foerstner, PicturesSmallerThanTheReachGiveNothing) {
  for (unsigned size : {0u, 1u, 2u, 5u, 8u, 9u, 12u})
    for (bool harris : {false, true}) {
      CPicture<unsigned char> p;
      if (size > 0) noise(p, size, size + 2, size);
      Foerstner::Parameter par;
      par.harris_interest = harris;
      par.local_max_win_size = size % 2 ? 0 : 7;
      Foerstner f;
      f.Set(par);
      const ListFeaturePoint2D& c = f.GetCornerList(p);
      if (size < 9) {  // integration reach 4 on each side
        EXPECT_TRUE(c.empty()) << size;
      }
    }
}

// The corner of a square: one point at the meeting point of the two edges.
TEST(Foerstner, SquareCornerAtTheEdgeIntersection) {
  CPicture<unsigned char> p;
  const double x0 = 20.3, y0 = 15.7;
  render(p, 60, 50, [&](double x, double y) { return x >= x0 && y >= y0; });
  Foerstner f;
  const ListFeaturePoint2D& c = f.GetCornerList(p);
  ASSERT_EQ(c.size(), 1u);
  // The rendered edges lie at x0 and y0 (pixel centres at integers). On an L corner the smoothed
  // gradients turn diagonal, and their lines pull the meeting point about 0.3 to 0.4 px into the
  // bright corner along each axis: near, not on, the corner.
  EXPECT_NEAR((*c[0])[0], x0, 0.5);
  EXPECT_NEAR((*c[0])[1], y0, 0.5);
  EXPECT_GT((*c[0])[0], x0);
  EXPECT_GT((*c[0])[1], y0);
}

TEST(Foerstner, HarrisModeLocatesEveryHarrisCorner) {
  CPicture<unsigned char> p;
  square(p, 64, 48, 20, 14, 43, 33);
  Foerstner::Parameter par;
  par.harris_interest = true;
  par.min_roundness = 2.0f;  // no own maximum could pass: the tests do not apply in this mode
  Foerstner f;
  f.Set(par);
  const ListFeaturePoint2D& c = f.GetCornerList(p);
  ASSERT_EQ(c.size(), 4u);
  const double cx[] = {19.5, 43.5, 19.5, 43.5}, cy[] = {13.5, 13.5, 33.5, 33.5};
  for (int i = 0; i < 4; ++i) {  // the L-corner bias, into the square
    EXPECT_NEAR((*c[i])[0], cx[i], 0.5) << i;
    EXPECT_NEAR((*c[i])[1], cy[i], 0.5) << i;
  }
}

// Corners at known sub-pixel positions: squares turned by several angles and checkerboard
// X-junctions, rendered with 8 x 8 samples per pixel, without and with noise of 2 grey levels.
struct Truth {
  double x, y;
};

struct Score {
  double rms = 0.0;
  int matched = 0;
  std::vector<Truth> spurious;  // found farther than 2 px from every true corner
};

Score score(const ListFeaturePoint2D& found, const std::vector<Truth>& truth) {
  Score r;
  double sum = 0.0;
  for (const auto& p : found) {
    double best = 1e9;
    for (const Truth& t : truth) best = std::min(best, std::hypot((*p)[0] - t.x, (*p)[1] - t.y));
    if (best < 2.0) {
      sum += best * best;
      ++r.matched;
    } else {
      r.spurious.push_back({(*p)[0], (*p)[1]});
    }
  }
  r.rms = r.matched ? std::sqrt(sum / r.matched) : 1e9;
  return r;
}

// Noise of 2 grey levels is the operator's own noise assumption: flat regions then give points
// of weight about 16 (above the minimum 4) wherever the noise happens to look round, so only
// points on edges count as false there.
TEST(Foerstner, AccuracyOnRotatedSquaresAndXJunctions) {
  for (double sigma : {0.0, 2.0}) {
    double square_sum = 0.0;
    int square_cases = 0;
    for (double angle : {0.0, 0.2, 0.45, 0.7}) {
      const double cx = 40.37, cy = 39.81, half = 14.0;
      const double c = std::cos(angle), s = std::sin(angle);
      auto frame = [&](double x, double y, double& u, double& v) {
        u = c * (x - cx) + s * (y - cy);
        v = -s * (x - cx) + c * (y - cy);
      };
      auto inside = [&](double x, double y) {
        double u, v;
        frame(x, y, u, v);
        return std::fabs(u) <= half && std::fabs(v) <= half;
      };
      std::vector<Truth> truth;
      for (double su : {-1.0, 1.0})
        for (double sv : {-1.0, 1.0})
          truth.push_back({cx + c * su * half - s * sv * half, cy + s * su * half + c * sv * half});
      CPicture<unsigned char> p;
      render(p, 80, 80, inside, sigma, 3);
      Foerstner f;
      const Score r = score(f.GetCornerList(p), truth);
      int on_edge = 0;
      for (const Truth& t : r.spurious) {
        double u, v;
        frame(t.x, t.y, u, v);
        on_edge += std::fabs(std::max(std::fabs(u), std::fabs(v)) - half) < 2.0;
      }
      std::printf(
          "Foerstner square angle %.2f noise %.0f: %d found, %zu spurious (%d on edges), "
          "RMS %.4f px\n",
          angle, sigma, r.matched, r.spurious.size(), on_edge, r.rms);
      EXPECT_EQ(r.matched, 4);
      EXPECT_EQ(on_edge, 0);
      if (sigma == 0.0) {
        EXPECT_TRUE(r.spurious.empty());
      }
      // The L-corner bias (about 0.3 to 0.4 px into the square along each axis) dominates.
      EXPECT_LT(r.rms, 0.7);
      square_sum += r.rms * r.rms;
      ++square_cases;
    }
    std::printf("Foerstner squares noise %.0f: RMS %.4f px\n", sigma,
                std::sqrt(square_sum / square_cases));

    // Checkerboard X-junctions: no bias, all edges pass straight through the junction.
    const double ox = 10.42, oy = 9.77, cell = 12.0, angle = 0.15;
    const double c = std::cos(angle), s = std::sin(angle);
    auto board = [&](double x, double y) {
      const double u = c * (x - ox) + s * (y - oy), v = -s * (x - ox) + c * (y - oy);
      return (static_cast<int>(std::floor(u / cell)) + static_cast<int>(std::floor(v / cell))) %
                 2 ==
             0;
    };
    std::vector<Truth> truth;
    int expected = 0;
    for (int i = -2; i <= 8; ++i)
      for (int j = -2; j <= 8; ++j) {
        const Truth t{ox + c * i * cell - s * j * cell, oy + s * i * cell + c * j * cell};
        truth.push_back(t);
        expected += t.x > 14 && t.x < 66 && t.y > 14 && t.y < 66;
      }
    CPicture<unsigned char> p;
    render(p, 80, 80, board, sigma, 5);
    Foerstner f;
    // Points near the picture's rim (cut cells) are left out.
    ListFeaturePoint2D inner;
    for (const auto& q : f.GetCornerList(p))
      if ((*q)[0] > 12 && (*q)[0] < 68 && (*q)[1] > 12 && (*q)[1] < 68) inner.push_back(q);
    const Score r = score(inner, truth);
    std::printf(
        "Foerstner X-junctions noise %.0f: %d found (%d expected), %zu spurious, RMS "
        "%.4f px\n",
        sigma, r.matched, expected, r.spurious.size(), r.rms);
    EXPECT_GE(r.matched, expected);
    if (sigma == 0.0) {
      EXPECT_TRUE(r.spurious.empty());
    }
    EXPECT_LT(r.rms, 0.1) << sigma;
  }
}

}  // namespace
