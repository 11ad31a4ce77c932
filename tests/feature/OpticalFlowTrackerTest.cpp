#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "feature/OpticalFlowWarpFixture.h"

namespace {

using OpticalFlow = FeatureCorrelatorOpticalFlow;

// A correlator with the pyramids of frames 0 and 1 of a pure shift and the given settings.
struct TrackerFixture : WarpTracking {
  explicit TrackerFixture(OpticalFlow::Settings s = OpticalFlow::Settings())
      : WarpTracking(s, warp(), 2) {}
  static WarpSequence warp() {
    WarpSequence w;
    w.angle = w.scale = 0.0;
    return w;
  }
  // Tracks the points and returns the features.
  std::vector<OpticalFlow::Feature> Track(std::vector<std::pair<float, float>> points) {
    tracker.ClearFeatureList();
    for (const auto& p : points) tracker.GetFeatureList().emplace_back(p.first, p.second, 1.0f);
    tracker.TrackFeatureList();
    return tracker.GetFeatureList();
  }
};

}  // namespace

TEST(OpticalFlowTracker, TracksAShiftOnEveryPyramidDepth) {
  for (unsigned range : {3u, 15u, 30u}) {  // one level, two levels of 4, two levels of 8
    OpticalFlow::Settings s;
    s.m_search_range = range;
    TrackerFixture t(s);
    const auto f = t.Track({{100.0f, 80.0f}, {200.5f, 150.25f}});
    EXPECT_EQ(t.tracker.GetCountTracked(), 2u) << range;
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(f[i].m_status, 0.0f);
      const float x0 = i == 0 ? 100.0f : 200.5f, y0 = i == 0 ? 80.0f : 150.25f;
      EXPECT_NEAR(f[i].m_x, x0 + 0.37f, 0.05f) << range;
      EXPECT_NEAR(f[i].m_y, y0 - 0.23f, 0.05f) << range;
    }
  }
}

// Shifts of several pixels are found on the coarse level (a quarter of the picture with the
// default settings) and refined on the full picture, up to the default search range of 15 pixels.
TEST(OpticalFlowTracker, CoarseLevelCapturesShiftsWithinTheSearchRange) {
  for (double shift : {4.6, 9.2, 13.8}) {
    WarpSequence w;
    w.angle = w.scale = 0.0;
    w.tx = shift;
    w.ty = -0.4 * shift;
    WarpTracking t(OpticalFlow::Settings(), w, 2);
    for (float y = 50.0f; y < 190.0f; y += 13.0f)
      for (float x = 50.0f; x < 270.0f; x += 17.0f)
        t.tracker.GetFeatureList().emplace_back(x, y, 1.0f);
    const std::vector<OpticalFlow::Feature> start = t.tracker.GetFeatureList();
    t.tracker.TrackFeatureList();
    EXPECT_EQ(t.tracker.GetCountTracked(), start.size()) << shift;
    double sum = 0.0, worst = 0.0;
    for (size_t i = 0; i < start.size(); ++i) {
      const OpticalFlow::Feature& f = t.tracker.GetFeatureList()[i];
      const double e = std::hypot(f.m_x - start[i].m_x - w.tx, f.m_y - start[i].m_y - w.ty);
      sum += e;
      worst = std::max(worst, e);
    }
    EXPECT_LT(sum / static_cast<double>(start.size()), 0.05) << shift;
    EXPECT_LT(worst, 0.25) << shift;
  }
}

TEST(OpticalFlowTracker, FailuresReportTheirStatusAtMinusOne) {
  TrackerFixture t;
  // Near the border the coarsest window leaves the picture: out of bounds, no finer level.
  auto f = t.Track({{2.0f, 100.0f}, {100.0f, 100.0f}});
  EXPECT_EQ(f[0].m_status, -4.0f);
  EXPECT_EQ(f[0].m_x, -1.0f);
  EXPECT_EQ(f[0].m_y, -1.0f);
  EXPECT_EQ(f[1].m_status, 0.0f);
  EXPECT_EQ(t.tracker.GetCountTracked(), 1u);

  OpticalFlow::Settings s;
  s.m_max_iterations = 0;
  TrackerFixture none(s);
  f = none.Track({{2.0f, 100.0f}, {100.0f, 100.0f}});
  EXPECT_EQ(f[0].m_status, -3.0f);  // even outside: no iteration was allowed
  EXPECT_EQ(f[1].m_status, -3.0f);

  s = OpticalFlow::Settings();
  s.m_max_residue = 0.0f;
  TrackerFixture strict(s);
  f = strict.Track({{100.0f, 100.0f}});
  EXPECT_EQ(f[0].m_status, -5.0f);
  s = OpticalFlow::Settings();
  s.m_min_determinant = 1e30f;
  TrackerFixture singular(s);
  f = singular.Track({{100.0f, 100.0f}});
  EXPECT_EQ(f[0].m_status, -2.0f);
}

TEST(OpticalFlowTracker, StatusTexts) {
  const std::pair<int, const char*> table[] = {
      {1, "trackable"},
      {0, "tracked"},
      {-1, "not found"},
      {-2, "small determinate"},
      {-3, "exceed max iterations"},
      {-4, "out of bounds"},
      {-5, "large residue"},
      {-6, "not defined"},
      {-7, "large difference"},
      {3, "unknown"},
  };
  for (const auto& [code, text] : table) EXPECT_STREQ(GetTrackingStatusAsString(code), text);
}

TEST(OpticalFlowTracker, BilinearBlocksAreZeroWhereTheNeighbourhoodLeavesThePicture) {
  // 6 x 4 picture with value 10 x + y.
  std::vector<float> pixels(24);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) pixels[y * 6 + x] = 10.0f * x + y;
  const ArrayMap<const float> src(pixels.data(), 6, 6, 4);
  float dst[4 * 4];
  // A 3 x 3 block whose last row is the picture's last row: that row is zero, so are the
  // stride's extra column and nothing else.
  interpolate_bilin(dst, 4, src, 1.5f, 1.0f, 3, 3);
  EXPECT_FLOAT_EQ(dst[0], 16.0f);
  EXPECT_FLOAT_EQ(dst[4 + 2], 37.0f);
  EXPECT_EQ(dst[3], 0.0f);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(dst[8 + c], 0.0f);
  // Left of the picture: the columns without both neighbours are zero.
  interpolate_bilin(dst, 4, src, -1.25f, 0.5f, 3, 2);
  EXPECT_EQ(dst[0], 0.0f);
  EXPECT_EQ(dst[1], 0.0f);
  EXPECT_FLOAT_EQ(dst[2], 10.0f * 0.75f + 0.5f);
  // Wholly to the right: all zero.
  interpolate_bilin(dst, 4, src, 5.0f, 0.0f, 3, 2);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dst[i], 0.0f);
}

TEST(OpticalFlowTracker, BilinearBlocksInsideEqualTheBorderSafeSamples) {
  // A 9-wide block (two groups of four and one more column) wholly inside, and the same block
  // from a view one column narrower, where the last column leaves the picture and the per-pixel
  // path runs: every other sample has the same bits.
  std::vector<float> pixels(16 * 8);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::sin(0.37f * i) * 100.0f + 0.1f * i;
  const float x = 3.3f, y = 2.85f;
  const long w = 9, h = 4;
  float inside[12 * 4], border[12 * 4];
  interpolate_bilin(inside, 12, ArrayMap<const float>(pixels.data(), 16, 13, 8), x, y, w, h);
  interpolate_bilin(border, 12, ArrayMap<const float>(pixels.data(), 16, 12, 8), x, y, w, h);
  for (long r = 0; r < h; ++r) {
    for (long c = 0; c + 1 < w; ++c) {
      EXPECT_EQ(inside[r * 12 + c], border[r * 12 + c]) << r << "," << c;
    }
    EXPECT_NE(inside[r * 12 + w - 1], 0.0f);
    EXPECT_EQ(border[r * 12 + w - 1], 0.0f);
    for (long c = w; c < 12; ++c) {
      EXPECT_EQ(inside[r * 12 + c], 0.0f);
    }
  }
}

TEST(OpticalFlowTracker, EveryVectorWidthGivesTheSameBits) {
  // The 8- and 16-wide iteration sums and window sampling against the four-lane path, which
  // samples every window with interpolate_bilin: window sizes from one vector to beyond the wide
  // forms (65), points all over the picture so that windows touch, end on or leave the border.
  auto bits = [](float v) { return std::bit_cast<uint32_t>(v); };
  const unsigned widest = OpticalFlow::Tracker::UseVectorWidth(16);
  const std::pair<uint32_t, uint32_t> windows[] = {{3, 3}, {9, 9}, {13, 7}, {17, 5}, {33, 9},
                                                   {65, 3}};
  for (const auto& [ww, wh] : windows) {
    OpticalFlow::Settings s;
    s.m_window_width = ww;
    s.m_window_height = wh;
    TrackerFixture t(s);
    std::vector<std::pair<float, float>> points;
    for (float y = 0.25f; y < 240.0f; y += 9.7f)
      for (float x = 0.6f; x < 320.0f; x += 11.3f) points.emplace_back(x, y);
    // Windows of the second frame partly outside on level 0 (the fallback) and just inside.
    const float edges[][4] = {{316.0f, 100.0f, 318.7f, 100.2f}, {100.0f, 235.0f, 100.3f, 238.5f},
                              {4.5f, 4.5f, 3.2f, 3.9f},       {300.0f, 200.0f, 314.9f, 234.9f}};
    std::vector<std::vector<OpticalFlow::Feature>> tracked;
    std::vector<std::vector<uint32_t>> steps;
    for (unsigned lanes : {4u, 8u, 16u}) {
      if (OpticalFlow::Tracker::UseVectorWidth(lanes) != lanes) continue;
      tracked.push_back(t.Track(points));
      std::vector<uint32_t> step;
      for (const auto& e : edges) {
        float dx = -9.0f, dy = -9.0f;
        step.push_back(static_cast<uint32_t>(t.tracker.ComputeDxDy(e[0], e[1], e[2], e[3], dx,
                                                                    dy, 0)));
        step.push_back(bits(dx));
        step.push_back(bits(dy));
        step.push_back(bits(t.tracker.ComputeMeanAbsDiff(e[2], e[3], 0)));
      }
      steps.push_back(step);
    }
    for (size_t k = 1; k < tracked.size(); ++k) {
      EXPECT_EQ(steps[k], steps[0]) << ww << "x" << wh << ", width " << (k == 1 ? 8 : 16);
      for (size_t i = 0; i < points.size(); ++i) {
        const OpticalFlow::Feature &a = tracked[0][i], &b = tracked[k][i];
        EXPECT_EQ(bits(b.m_x), bits(a.m_x)) << ww << "x" << wh << ", point " << i;
        EXPECT_EQ(bits(b.m_y), bits(a.m_y)) << ww << "x" << wh << ", point " << i;
        EXPECT_EQ(b.m_status, a.m_status) << ww << "x" << wh << ", point " << i;
      }
    }
  }
  OpticalFlow::Tracker::UseVectorWidth(widest);
}

TEST(OpticalFlowTracker, SetupTrackerKeepsGrowsOrRebuildsTheList) {
  OpticalFlow c;
  ASSERT_EQ(c.GetTrackerList().size(), 1u);
  const auto* first = c.GetTrackerList()[0];
  c.SetupTracker(3);
  ASSERT_EQ(c.GetTrackerList().size(), 3u);
  EXPECT_EQ(c.GetTrackerList()[0], first);
  c.SetupTracker(2);
  EXPECT_EQ(c.GetTrackerList().size(), 2u);
}
