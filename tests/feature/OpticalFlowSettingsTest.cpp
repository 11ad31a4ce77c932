/*
 * Checks how a settings record is validated, activated and turned into the values the correlator
 * works with: corner threshold, window, pyramid depth, border and corner distances. Some tests
 * call the record's methods directly; others hand it over with SetSettings, and it takes effect at
 * Reset or at the first Compute. Compute runs here without frames, so it serves only to trigger
 * the initialisation. Captured log lines count as results too, because repairs and fallbacks are
 * reported there.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "feature/FeatureCorrelatorOpticalFlow.h"
#include "feature/OpticalFlowFixture.h"

using Settings = FeatureCorrelatorOpticalFlow::Settings;

// One bad value discards the whole record, not just that field: m_num_features falls from 77 back
// to 1000. The limit itself lies above 0.5 and no higher than 1.0, which is accepted below.
TEST(OpticalFlowSettings, CheckReplacesARecordWithTooSmallAnEigenvalue) {
  LogCapture log;
  Settings s;
  s.m_num_features = 77;
  s.m_min_eigenvalue = 0.5f;
  EXPECT_FALSE(s.Check());
  EXPECT_TRUE(has_line_ending(log, "Check:  bad min. eigenvalue: 0.500000"));
  EXPECT_TRUE(has_line_ending(log, "Check: failed -> set default parameter."));
  EXPECT_EQ(s.m_num_features, 1000u);
  EXPECT_EQ(s.m_min_eigenvalue, 100.0f);

  s.m_num_features = 77;
  s.m_min_eigenvalue = 1.0f;
  EXPECT_TRUE(s.Check());
  EXPECT_EQ(s.m_num_features, 77u);

  // SetSettings checks the pending record; the active one changes only at Reset.
  FeatureCorrelatorOpticalFlow c;
  s.m_min_eigenvalue = 0.5f;
  // The stored copy falls back to the defaults while the caller's record keeps its 77, which is
  // why 77 becomes active at the end.
  c.SetSettings(s);
  EXPECT_EQ(c.GetSettings().m_num_features, 1000u);
  s.m_min_eigenvalue = 37.0f;
  c.SetSettings(s);
  // The corner threshold starts from the minimum eigenvalue, but only Reset carries it over: it
  // stays at the default 100 here and turns 37 afterwards.
  EXPECT_EQ(c.GetActiveSettings().m_corner_threshold, 100.0f);
  c.Reset();
  EXPECT_EQ(c.GetActiveSettings().m_corner_threshold, 37.0f);
  EXPECT_EQ(c.GetActiveSettings().m_num_features, 77u);
}

// Higher sensitivity lowers the limit. The figures match 100 * exp(10 * (0.5 - s)) rounded to
// whole numbers: 36.8 becomes 37 and 271.8 becomes 272.
TEST(OpticalFlowSettings, SensitivityMapsToTheMinimumEigenvalue) {
  const struct {
    double s;
    float eigenvalue;
  } cases[] = {{0.5, 100.0f}, {0.6, 37.0f}, {0.4, 272.0f}};
  for (const auto& c : cases)
    EXPECT_EQ(Settings::MinEigenvalueFromSensitivity(c.s), c.eigenvalue) << c.s;
}

// The threshold is 0.3 times the weakest corner, but not below the minimum eigenvalue of 100: 400
// gives 120, while 200 would give 60 and is raised to 100.
TEST(OpticalFlowSettings, ThresholdFollowsTheWeakestAcceptedCorner) {
  const struct {
    float weakest, threshold;
  } cases[] = {{1000.0f, 300.0f}, {200.0f, 100.0f}, {0.0f, 100.0f}, {400.0f, 120.0f}};
  for (const auto& c : cases) {
    Settings s;
    // A start value that matches no expected result shows that the old threshold has no influence.
    s.m_corner_threshold = 555.0f;
    s.AdaptCornerThreshold(c.weakest);
    EXPECT_FLOAT_EQ(s.m_corner_threshold, c.threshold) << c.weakest;
  }
}

// Each side must be odd and at least 3. A height of 2 costs one warning, but 0 costs two, since
// making it odd gives 1, which is still too small; with the width of 8 that makes three.
TEST(OpticalFlowSettings, InitRepairsTheWindow) {
  const struct {
    unsigned w, h, want_w, want_h;
    size_t warnings;
  } cases[] = {{8, 0, 9, 3, 3}, {8, 2, 9, 3, 2}, {9, 9, 9, 9, 0}, {1, 5, 3, 5, 1}};
  for (const auto& c : cases) {
    FeatureCorrelatorOpticalFlow correlator;
    Settings s;
    s.m_window_width = c.w;
    s.m_window_height = c.h;
    correlator.SetSettings(s);
    LogCapture log;
    correlator.Compute();
    EXPECT_EQ(correlator.GetActiveSettings().m_window_width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(correlator.GetActiveSettings().m_window_height, c.want_h) << c.w << "x" << c.h;
    size_t warnings = 0;
    // rfind with position 0 matches only at the start of the line, and the comparison adds 1 or 0.
    for (const auto& line : log.lines) warnings += line.rfind("Warning: Window", 0) == 0;
    EXPECT_EQ(warnings, c.warnings) << c.w << "x" << c.h;
  }
}

TEST(OpticalFlowSettings, SearchRangeDecidesThePyramid) {
  const struct {
    unsigned range;
    int levels, subsampling;
    // f is the total reduction of the coarsest level, the subsampling raised to levels - 1: range
    // 15 gives (2 + 4) * 4 = 24, range 100 gives (1 + 4) * 8 * 8 = 320.
    unsigned border;
  } cases[] = {
      // Border (k + 4) * f: one level keeps the smoothing half-length 2.
      {4, 1, 1, 6},     {9, 2, 2, 14},  // k = int(5 / 2 + 0.99) = 3
      {15, 2, 4, 24},                   // the defaults: k = 2
      {40, 2, 8, 40},                   // k = int(5 / 8 + 0.99) = 1
      {100, 3, 8, 320},                 // k = 1, then int(4 / 8 + 0.99) = 1; f = 64
  };
  for (const auto& c : cases) {
    FeatureCorrelatorOpticalFlow correlator;
    Settings s;
    s.m_search_range = c.range;
    correlator.SetSettings(s);
    // With no frame set, the frame size cannot deepen the pyramid, so the range alone decides.
    correlator.Compute();
    EXPECT_EQ(correlator.GetLevels(), c.levels) << c.range;
    EXPECT_EQ(correlator.GetSubsampling(), c.subsampling) << c.range;
    EXPECT_EQ(correlator.GetBorderX(), c.border) << c.range;
    EXPECT_EQ(correlator.GetBorderY(), c.border) << c.range;
  }
  FeatureCorrelatorOpticalFlow fresh;
  EXPECT_EQ(fresh.GetSmoothKernel().GetKernelSize(), 5u);
  EXPECT_EQ(fresh.GetGradientKernel().GetKernelSize(), 7u);
}

TEST(OpticalFlowSettings, MinimumDistances) {
  LogCapture log;
  Settings s;
  // Without automatic distances: m_min_distance up to a smaller side of 576, beyond it in
  // proportion to the smaller side as on a 360 one, rounded.
  const struct {
    // Only the smaller side counts, so 4000 x 360 stays at 12. The value jumps just past 576: 12 *
    // 577 / 360 = 19.2, rounded to 19.
    unsigned w, h, distance;
  } sizes[] = {{720, 576, 12},   {1024, 576, 12},  {4000, 360, 12},  {1024, 577, 19},
               {1280, 720, 24},  {1920, 1080, 36}, {1080, 1920, 36}, {3840, 2160, 72},
               {1440, 1080, 36}, {2048, 1080, 36}};
  for (const auto& c : sizes) {
    EXPECT_EQ(s.GetBaseFeatureMinDistance(c.w, c.h), c.distance) << c.w << " x " << c.h;
    EXPECT_EQ(s.GetAdditionalFeatureMinDistance(c.w, c.h), c.distance) << c.w << " x " << c.h;
  }
  s.m_min_distance = 5;
  EXPECT_EQ(s.GetBaseFeatureMinDistance(1280, 720), 10u);
  EXPECT_EQ(s.GetBaseFeatureMinDistance(1000, 600), 8u);  // 8.33
  EXPECT_EQ(s.GetBaseFeatureMinDistance(1000, 612), 9u);  // 8.5 rounds up
  s.m_min_distance = 12;
  s.m_auto_min_distance = true;
  EXPECT_EQ(s.GetBaseFeatureMinDistance(720, 576), 14u);
  EXPECT_EQ(s.GetAdditionalFeatureMinDistance(720, 576), 11u);
  // No size so far needed the fallback, so the messages below can only come from the tiny image.
  EXPECT_TRUE(log.lines.empty());

  // So small an image that both come out 0.
  EXPECT_EQ(s.GetBaseFeatureMinDistance(10, 10), 12u);
  // 100 pixels shared among 1000 wanted points leave a tenth of a pixel each, too little for a
  // distance of 1, so the fixed m_min_distance of 12 takes over.
  EXPECT_TRUE(
      has_line_ending(log, "GetBaseFeatureAutoMinDistance: auto min dist is 0, image size 10x10"));
  EXPECT_EQ(s.GetAdditionalFeatureMinDistance(10, 10), 12u);
  EXPECT_TRUE(has_line_ending(
      log, "GetAdditionalFeatureAutoMinDistance: auto min dist is 0, image size 10x10"));

  // No wanted points, or no base share: the root of w h / 0 gives no distance either.
  for (const auto& zero : {std::make_pair(0u, 1.0f), std::make_pair(1000u, 0.0f)}) {
    s.m_num_features = zero.first;
    s.m_base_feature_fraction = zero.second;
    EXPECT_EQ(s.GetBaseFeatureMinDistance(720, 576), 12u);
  }
  // The base share is still 0 from the last round of the loop.
  s.m_num_features = 0;
  EXPECT_EQ(s.GetAdditionalFeatureMinDistance(720, 576), 12u);
}

TEST(OpticalFlowCorrelator, CountersAndRefusedClone) {
  LogCapture log;
  FeatureCorrelatorOpticalFlow c;
  EXPECT_EQ(c.GetFractionOfLostFeatures(), 0.0);
  EXPECT_EQ(c.GetNumberOfTrackedFeatures(), 0u);
  EXPECT_TRUE(c.Clone().IsNull());
  EXPECT_TRUE(log.Has("Warning: this method has side effects: dont use"));
  EXPECT_EQ(c.GetCornerDetectorList().size(), 1u);
  // The list must both grow and shrink to the requested count.
  c.InitCornerDetectors(3);
  EXPECT_EQ(c.GetCornerDetectorList().size(), 3u);
  c.InitCornerDetectors(2);
  EXPECT_EQ(c.GetCornerDetectorList().size(), 2u);
  for (unsigned slot = 0; slot < 2; ++slot) EXPECT_FALSE(c.GetImagePyramid(slot).IsNull());
}
