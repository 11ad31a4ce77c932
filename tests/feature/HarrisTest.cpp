#include "feature/Harris.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "feature/DetectorPictures.h"
#include "model/LogCapture.h"

namespace {

using namespace detector_pictures;

bool logged(const LogCapture& log, const std::string& text) {
  for (const auto& l : log.lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST(Harris, UniformPictureHalvesTheMinimumTenTimes) {
  CPicture<unsigned char> p;
  fill(p, 40, 30, 128);
  Harris h;
  EXPECT_TRUE(h.GetCornerList(p).empty());
  EXPECT_EQ(h.GetMaxCornerness(), 0.0f);
  float expected = H_REL_MINIMUM;
  for (int i = 0; i < 10; ++i) expected *= 0.5f;
  EXPECT_EQ(h.GetParameter().relative_minimum, expected);
}

TEST(Harris, SquareGivesFourCornersInScanOrder) {
  CPicture<unsigned char> p;
  square(p, 64, 48, 20, 14, 43, 33);
  Harris h(p);
  const ListFeaturePoint2D& c = h.GetCornerList();
  ASSERT_EQ(c.size(), 4u);
  const double cx[] = {19.5, 43.5, 19.5, 43.5}, cy[] = {13.5, 13.5, 33.5, 33.5};
  for (int i = 0; i < 4; ++i) {
    // The cornerness peak sits a little inside the square's corner.
    EXPECT_NEAR((*c[i])[0], cx[i], 1.5) << i;
    EXPECT_NEAR((*c[i])[1], cy[i], 1.5) << i;
    EXPECT_EQ(c[i]->GetFeatureImage(), nullptr);
  }
  EXPECT_LT((*c[0])[0], (*c[1])[0]);
  EXPECT_LT((*c[1])[1], (*c[2])[1]);
}

TEST(Harris, NoPictureWarnsAndFindsNothing) {
  Harris h;
  LogCapture log;
  EXPECT_EQ(h.Compute(), 0u);
  EXPECT_TRUE(log.Has("Warning: luminance image not set !"));
  EXPECT_TRUE(h.GetCornerList().empty());
}

// Many maxima: the histogram rule raises the threshold, and the learnt minimum carries over.
TEST(Harris, GlobalSelectionAdaptsTheMinimum) {
  CPicture<unsigned char> p;
  noise(p, 320, 240, 3);
  Harris h;
  Harris::Parameter par = h.GetParameter();
  par.local_max_window_size = 3;
  testing::internal::CaptureStdout();
  h.Set(par);
  testing::internal::GetCapturedStdout();
  const size_t n = h.GetCornerList(p).size();
  const float learnt = h.GetParameter().relative_minimum;
  EXPECT_GT(learnt, H_REL_MINIMUM);
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, static_cast<size_t>(par.corner_count_max));
  // The rule: the fourth roots of the maxima's cornerness go into 199 bins up to the peak's, and
  // the threshold is the upper edge of the highest bin from which down there are at least
  // corner_count_max maxima. So the learnt minimum is an edge (199 th^(1/4) an integer), fewer than
  // the limit lie at or above it, and at least the limit one bin lower. The maxima are still those
  // of the starting minimum, where the rule counted them.
  const double edge = 199.0 * std::pow(static_cast<double>(learnt), 0.25);
  const int e = static_cast<int>(std::lround(edge));
  EXPECT_NEAR(edge, e, 1e-3);
  ASSERT_GE(e, 2);
  const float root_max = static_cast<float>(std::pow(h.GetMaxCornerness(), 0.25));
  auto maxima_from_bin = [&](int bin) {
    unsigned count = 0;
    for (unsigned y = 2; y + 2 < p.GetNy(); ++y)
      for (unsigned x = 2; x + 2 < p.GetNx(); ++x) {
        if (!h.GetMaxima().GetElementQ(x, y)) continue;
        const float c = h.GetCornerness().GetElementQ(x, y);
        const float q = c > 0.0f ? static_cast<float>(std::pow(c, 0.25)) : 0.0f;
        count += std::min(199, static_cast<int>(199.0f * q / root_max)) >= bin;
      }
    return count;
  };
  EXPECT_LT(maxima_from_bin(e), par.corner_count_max);
  EXPECT_GE(maxima_from_bin(e - 1), par.corner_count_max);
  // The same picture again starts from the learnt minimum and needs no further change.
  h.GetCornerList(p);
  EXPECT_EQ(h.GetParameter().relative_minimum, learnt);
}

TEST(Harris, AdaptiveTilesShareTheBudget) {
  CPicture<unsigned char> p;
  noise(p, 320, 240, 5);
  Harris h;
  Harris::Parameter par;
  par.adaptive = true;
  par.local_max_window_size = 3;
  testing::internal::CaptureStdout();
  h.Set(par);
  testing::internal::GetCapturedStdout();
  const size_t n = h.GetCornerList(p).size();
  EXPECT_EQ(h.GetTileColumns(), 10u);
  EXPECT_EQ(h.GetTileRows(), 8u);
  EXPECT_EQ(h.GetCornersPerTile(), 11u);
  // A full tile keeps its 12 strongest maxima in each pass: at most twice 12 per tile.
  EXPECT_GT(n, 80u * 11u);
  EXPECT_LE(n, 2u * 80u * 12u);
}

// Texture in the corner of a flat 320 x 240 picture, every pixel above the minimum a candidate
// (window 1): the candidates lie where only the first tile of pass 0 (columns and rows 0 to 31)
// sees them, as pass 1 starts at 16. That tile keeps its quota of 11 and the one at the cut: its
// 12 strongest candidates, and nothing else is kept anywhere.
TEST(Harris, AdaptiveTileKeepsItsTwelveStrongest) {
  CPicture<unsigned char> texture, p;
  noise(texture, 12, 12, 5);
  fill(p, 320, 240, 128);
  for (unsigned y = 0; y < 12; ++y)
    for (unsigned x = 0; x < 12; ++x) p.SetElementQ(texture.GetElementQ(x, y), x, y);
  Harris h;
  Harris::Parameter par;
  par.adaptive = true;
  par.local_max_window_size = 1;
  testing::internal::CaptureStdout();
  h.Set(par);
  testing::internal::GetCapturedStdout();
  h.GetCornerList(p);
  EXPECT_EQ(h.GetCornersPerTile(), 11u);
  const float t = h.GetParameter().relative_minimum * h.GetMaxCornerness();
  std::vector<float> kept, dropped;
  for (unsigned y = 0; y < 240; ++y)
    for (unsigned x = 0; x < 320; ++x) {
      const float c = h.GetCornerness().GetElementQ(x, y);
      if (c > t) {
        ASSERT_TRUE(x < 16 && y < 16) << "candidate outside the corner " << x << "," << y;
      }
      if (h.GetMaxima().GetElementQ(x, y))
        kept.push_back(c);
      else if (c > t)
        dropped.push_back(c);
    }
  EXPECT_EQ(kept.size(), 12u);
  ASSERT_FALSE(kept.empty());
  EXPECT_FALSE(dropped.empty());  // the tile had more than it keeps
  for (float c : dropped) EXPECT_LT(c, *std::min_element(kept.begin(), kept.end()));
}

// Tiny pictures, windows 0 to 2, borders and adaptive mode: empty lists and no reads outside the
// maps (the sanitizer checks the latter).
TEST(Harris, PicturesSmallerThanTheMarginsGiveNothing) {
  for (unsigned size : {0u, 1u, 2u, 3u, 4u, 5u, 6u})
    for (unsigned window : {0u, 1u, 2u, 9u})
      for (bool adaptive : {false, true}) {
        CPicture<unsigned char> p;
        if (size > 0) noise(p, size, size + 1, size);
        Harris h;
        Harris::Parameter par;
        par.local_max_window_size = window;
        par.adaptive = adaptive;
        par.border = size % 3;
        testing::internal::CaptureStdout();
        h.Set(par);
        testing::internal::GetCapturedStdout();
        const ListFeaturePoint2D& c = h.GetCornerList(p);
        for (const auto& pt : c) {
          EXPECT_GE((*pt)[0], 0.0);
          EXPECT_LE((*pt)[0], size - 1.0);
        }
        if (size <= 4) {
          EXPECT_TRUE(c.empty()) << size << " " << window;
        }
      }
}

// Windows below 3 let maxima reach the picture's edge; the fit must stay inside.
TEST(Harris, SmallWindowsKeepTheFitInside) {
  CPicture<unsigned char> p;
  noise(p, 24, 20, 9);
  for (unsigned window : {0u, 1u, 2u}) {
    Harris h;
    Harris::Parameter par;
    par.local_max_window_size = window;
    testing::internal::CaptureStdout();
    h.Set(par);
    testing::internal::GetCapturedStdout();
    for (const auto& pt : h.GetCornerList(p)) {
      EXPECT_GE((*pt)[0], 0.0);
      EXPECT_LE((*pt)[0], 23.0);
      EXPECT_GE((*pt)[1], 0.0);
      EXPECT_LE((*pt)[1], 19.0);
    }
  }
}

// A detector that analysed another picture before (and one with a shorter smoothing kernel) gives
// the same corners as a fresh one: no margin keeps values of an earlier picture.
TEST(Harris, ResultDoesNotDependOnThePreviousPicture) {
  CPicture<unsigned char> a, b;
  noise(a, 64, 48, 1);
  square(b, 64, 48, 10, 10, 40, 30);
  for (float sigma : {0.7f, 0.3f, 1.5f}) {
    Harris::Parameter par;
    par.gauss_sigma = sigma;
    par.local_max_window_size = 5;
    Harris fresh, used;
    testing::internal::CaptureStdout();
    fresh.Set(par);
    used.Set(par);
    testing::internal::GetCapturedStdout();
    used.GetCornerList(a);
    const ListFeaturePoint2D& u = used.GetCornerList(b);
    const ListFeaturePoint2D& f = fresh.GetCornerList(b);
    ASSERT_EQ(u.size(), f.size()) << sigma;
    for (size_t i = 0; i < u.size(); ++i) {
      EXPECT_EQ((*u[i])[0], (*f[i])[0]);
      EXPECT_EQ((*u[i])[1], (*f[i])[1]);
    }
  }
  // A border raised after a picture: the band it adds holds no gradients of that picture.
  Harris::Parameter par;
  par.local_max_window_size = 5;
  Harris fresh, used;
  testing::internal::CaptureStdout();
  used.Set(par);
  used.GetCornerList(a);
  par.border = 6;
  used.Set(par);
  fresh.Set(par);
  testing::internal::GetCapturedStdout();
  const ListFeaturePoint2D& u = used.GetCornerList(a);
  const ListFeaturePoint2D& f = fresh.GetCornerList(a);
  ASSERT_EQ(u.size(), f.size());
  for (size_t i = 0; i < u.size(); ++i) {
    EXPECT_EQ((*u[i])[0], (*f[i])[0]);
    EXPECT_EQ((*u[i])[1], (*f[i])[1]);
  }
}

TEST(Harris, CovarianceIsTheInverseSmoothedTensor) {
  CPicture<unsigned char> p;
  square(p, 64, 48, 20, 14, 43, 33);
  Harris h;
  Harris::Parameter par;
  par.calculate_covariance = true;
  testing::internal::CaptureStdout();
  h.Set(par);
  testing::internal::GetCapturedStdout();
  const ListFeaturePoint2D& c = h.GetCornerList(p);
  ASSERT_EQ(c.size(), 4u);
  for (const auto& pt : c) {
    ASSERT_TRUE(pt->HasCoVariance());
    const unsigned x = static_cast<unsigned>((*pt)[0] + 0.5),
                   y = static_cast<unsigned>((*pt)[1] + 0.5);
    const double a = h.GetFxx().GetElementQ(x, y), b = h.GetFxy().GetElementQ(x, y),
                 e = h.GetFyy().GetElementQ(x, y);
    // C times the tensor is the identity.
    EXPECT_NEAR(pt->GetCxx() * a + pt->GetCxy() * b, 1.0, 1e-4);
    EXPECT_NEAR(pt->GetCxx() * b + pt->GetCxy() * e, 0.0, 1e-4);
    EXPECT_NEAR(pt->GetCxy() * b + pt->GetCyy() * e, 1.0, 1e-4);
  }
  float cxx, cxy, cyy;
  h.GetCoVarianceMatrix(2.0, 2.0, cxx, cxy, cyy);  // a flat corner of the picture: det 0
  EXPECT_EQ(cxx, 1.0f);
  EXPECT_EQ(cxy, 0.0f);
  EXPECT_EQ(cyy, 1.0f);
}

TEST(Harris, SetPrintsAndRecomputesOnlyOnChange) {
  CPicture<unsigned char> p;
  square(p, 64, 48, 20, 14, 43, 33);
  Harris h(p);
  h.GetCornerList();
  ASSERT_FALSE(h.NeedsRecompute());
  Harris::Parameter par = h.GetParameter();
  testing::internal::CaptureStdout();
  h.Set(par);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(h.NeedsRecompute());

  par.border = 3;
  LogCapture log;
  testing::internal::CaptureStdout();
  h.Set(par);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Harris::Parameter:\n\t corner count max: \t 900\n", 0), 0u) << out;
  EXPECT_NE(out.find("\t border: \t\t0\n"), std::string::npos) << out;  // the old record
  EXPECT_NE(out.find("\t calculate covariance: false\n"), std::string::npos) << out;
  EXPECT_TRUE(h.NeedsRecompute());
  EXPECT_FALSE(logged(log, "InitBuffers"));
  EXPECT_EQ(h.GetCornerList().size(), 4u);
}

// A turned square moved in steps of 0.1 px: the cornerness peak sits off the geometric corner by
// a constant offset per corner, and follows the shifts once that offset is removed.
TEST(Harris, FollowsSubPixelShifts) {
  for (double sigma : {0.0, 2.0}) {
    const double angle = 0.3, half = 14.0, c = std::cos(angle), s = std::sin(angle);
    const int steps = 11;
    std::vector<std::vector<double>> dx(4), dy(4);  // found minus true, per corner and shift
    for (int k = 0; k < steps; ++k) {
      const double cx = 40.0 + 0.1 * k, cy = 39.5 + 0.07 * k;
      auto inside = [&](double x, double y) {
        const double u = c * (x - cx) + s * (y - cy), v = -s * (x - cx) + c * (y - cy);
        return std::fabs(u) <= half && std::fabs(v) <= half;
      };
      CPicture<unsigned char> p;
      render(p, 80, 80, inside, sigma, 11 + k);
      Harris h;
      const ListFeaturePoint2D& found = h.GetCornerList(p);
      int corner = 0;
      for (double su : {-1.0, 1.0})
        for (double sv : {-1.0, 1.0}) {
          const double tx = cx + c * su * half - s * sv * half,
                       ty = cy + s * su * half + c * sv * half;
          double best = 1e9, bx = 0, by = 0;
          for (const auto& q : found) {
            const double d = std::hypot((*q)[0] - tx, (*q)[1] - ty);
            if (d < best) best = d, bx = (*q)[0] - tx, by = (*q)[1] - ty;
          }
          EXPECT_LT(best, 3.0) << k << " " << corner;
          dx[corner].push_back(bx);
          dy[corner].push_back(by);
          ++corner;
        }
      // Nothing lies on the edges away from the corners. (On the noisy picture the global
      // selection lowers its threshold towards 900 corners and so also finds noise maxima in the
      // flat regions.)
      int on_edge = 0;
      for (const auto& q : found) {
        const double u = c * ((*q)[0] - cx) + s * ((*q)[1] - cy);
        const double v = -s * ((*q)[0] - cx) + c * ((*q)[1] - cy);
        const bool near_corner =
            std::fabs(std::fabs(u) - half) < 4.0 && std::fabs(std::fabs(v) - half) < 4.0;
        on_edge += !near_corner && std::fabs(std::max(std::fabs(u), std::fabs(v)) - half) < 2.0;
      }
      EXPECT_EQ(on_edge, 0) << k;
      if (sigma == 0.0) {
        EXPECT_EQ(found.size(), 4u) << k;
      }
    }
    double sum = 0.0;
    int n = 0;
    for (int corner = 0; corner < 4; ++corner) {
      double mx = 0.0, my = 0.0;
      for (int k = 0; k < steps; ++k) mx += dx[corner][k] / steps, my += dy[corner][k] / steps;
      std::printf("Harris noise %.0f corner %d: constant offset (%.3f, %.3f) px\n", sigma, corner,
                  mx, my);
      for (int k = 0; k < steps; ++k) {
        const double ex = dx[corner][k] - mx, ey = dy[corner][k] - my;
        sum += ex * ex + ey * ey;
        ++n;
      }
    }
    const double rms = std::sqrt(sum / n);
    std::printf("Harris noise %.0f: shift-following RMS %.4f px\n", sigma, rms);
    EXPECT_LT(rms, 0.15) << sigma;
  }
}

}  // namespace
