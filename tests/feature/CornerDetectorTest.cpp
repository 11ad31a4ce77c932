#include <gtest/gtest.h>

#include <cmath>

#include "feature/OpticalFlowFixture.h"
#include "model/LogCapture.h"

namespace {

using OpticalFlow = FeatureCorrelatorOpticalFlow;

// Builds slot 0 of the frame and selects, so that the detectors hold the frame's candidates.
unsigned detect(OpticalFlow& c, FeatureImage& frame, const OpticalFlow::Settings& s) {
  c.SetSettings(s);
  return c.FeatureDetectTest(frame);
}

}  // namespace

TEST(CornerDetector, PlainImagesAndStraightEdgesHaveNoCorners) {
  const std::vector<GreyImage> images = {
      GreyImage(80, 72, [](int, int) { return 128; }),
      GreyImage(80, 72, [](int x, int) { return x < 40 ? 20 : 230; }),
      GreyImage(80, 72, [](int, int y) { return y < 37 ? 20 : 230; }),
      GreyImage(80, 72, [](int x, int y) { return x + y < 76 ? 20 : 230; }),
  };
  for (size_t i = 0; i < images.size(); ++i) {
    FrameFixture fixture({images[i]});
    for (int function : {0, 1, 2}) {
      OpticalFlow c;
      OpticalFlow::Settings s;
      s.m_corner_function = function;
      s.m_min_eigenvalue = 1.0f;  // as sensitive as the settings allow
      EXPECT_EQ(detect(c, *fixture.frames[0], s), 0u) << "image " << i << " function " << function;
      EXPECT_TRUE(candidates(c).empty()) << "image " << i << " function " << function;
    }
  }
}

TEST(CornerDetector, FindsTheSquareCornersOutsideBorderAndFlags) {
  FrameFixture fixture({squares(160, 128)});
  OpticalFlow c;
  OpticalFlow::Settings s;
  s.m_num_features = 100000;
  detect(c, *fixture.frames[0], s);
  const auto all = candidates(c);
  ASSERT_FALSE(all.empty());
  const long b = c.GetBorderX();
  for (const auto& p : all) {
    EXPECT_GE(p.x, b);
    EXPECT_GE(p.y, b);
    EXPECT_LE(p.x, 160 - b);
    EXPECT_LE(p.y, 128 - b);
  }
  // Every square corner inside the border is found within a pixel.
  for (int x0 = 30; x0 <= 160 - 30 - 12; x0 += 32)
    for (int y0 = 30; y0 <= 128 - 30 - 12; y0 += 32)
      for (double cx : {x0 - 0.5, x0 + 11.5})
        for (double cy : {y0 - 0.5, y0 + 11.5}) {
          if (cx < b || cy < b || cx > 160 - b || cy > 128 - b) continue;
          bool found = false;
          for (const auto& p : all) found |= std::fabs(p.x - cx) <= 1 && std::fabs(p.y - cy) <= 1;
          EXPECT_TRUE(found) << cx << "," << cy;
        }

  // A flagged pixel is never a candidate: mask the first square; nothing is found inside it.
  add_mask(fixture.manager, {{25, 25}, {48, 25}, {48, 48}, {25, 48}}, PolygonMask::eNoCorners);
  detect(c, *fixture.frames[0], s);
  for (const auto& p : candidates(c))
    EXPECT_FALSE(p.x >= 26 && p.x <= 47 && p.y >= 26 && p.y <= 47) << p.x << "," << p.y;
}

TEST(CornerDetector, BordersAsSmallAsTheHalfWindowStayInsideTheImage) {
  // Sigma 0 and one level give a border of 4, the half window: the window sums must still not
  // read past the last column and row. Corners sit right against the right and bottom edges.
  FrameFixture fixture(
      {GreyImage(64, 48, [](int x, int y) { return ((x / 3) + (y / 3)) % 2 ? 200 : 40; })});
  OpticalFlow c;
  OpticalFlow::Settings s;
  s.m_image_filter_sigma = 0.0f;
  s.m_search_range = 4;
  s.m_num_features = 100000;
  s.m_min_distance = 0;
  detect(c, *fixture.frames[0], s);
  ASSERT_EQ(c.GetBorderX(), 4u);
  long max_x = 0, max_y = 0;
  for (const auto& p : candidates(c)) {
    max_x = std::max<long>(max_x, p.x);
    max_y = std::max<long>(max_y, p.y);
  }
  EXPECT_EQ(max_x, 64 - 1 - 4);
  EXPECT_EQ(max_y, 48 - 1 - 4);
}

TEST(CornerDetector, BandsSplitTheRowsInOrder) {
  FrameFixture fixture({GreyImage(80, 100, [](int, int) { return 0; })});
  OpticalFlow c;
  c.SetFeatureImages(*fixture.frames[0], *fixture.frames[0]);
  c.InitCornerDetectors(2);
  c.SetupCornerDetectors(0);
  const auto& jobs = c.GetCornerDetectorList();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0]->GetY1(), 0u);
  EXPECT_EQ(jobs[0]->GetY2(), 49u);
  EXPECT_EQ(jobs[1]->GetY1(), 50u);
  EXPECT_EQ(jobs[1]->GetY2(), 99u);
  EXPECT_EQ(jobs[1]->GetX1(), 0u);
  EXPECT_EQ(jobs[1]->GetX2(), 80u);

  LogCapture log;
  jobs[0]->SetData(c, 2);
  EXPECT_TRUE(has_line_ending(log, "SetData: bad pyramid index 2"));
}

TEST(CornerDetector, SubpixelSumsAreFilledForEveryFunction) {
  FrameFixture fixture({squares(128, 96)});
  for (int function : {0, 1, 2}) {
    OpticalFlow c;
    OpticalFlow::Settings s;
    s.m_corner_function = function;
    s.m_subpel_detection = true;
    s.m_num_features = 100000;
    detect(c, *fixture.frames[0], s);
    const auto& gx = *c.GetGradXPyramid(0)->GetCPicture(0);
    const auto& gy = *c.GetGradYPyramid(0)->GetCPicture(0);
    unsigned checked = 0;
    for (const auto& p : candidates(c)) {
      // Function 2 has no threshold: it also takes the flat pixels behind edges, whose window
      // sums are the rounding residue of the running sums. The sums of real corners are checked
      // against sums formed directly.
      if (p.sxx + p.syy < 200) continue;
      double sum[7] = {};
      for (int v = p.y - 4; v <= p.y + 4; ++v)
        for (int u = p.x - 4; u <= p.x + 4; ++u) {
          const double a = gx.GetElementQ(u, v, 0), b = gy.GetElementQ(u, v, 0);
          const double terms[7] = {a * a, a * b, b * b, a * a * u, a * b * u, a * b * v, b * b * v};
          for (int k = 0; k < 7; ++k) sum[k] += terms[k];
        }
      const float got[7] = {p.sxx, p.sxy, p.syy, p.su1, p.su2, p.sv1, p.sv2};
      const double scale[7] = {p.sxx + p.syy,         p.sxx + p.syy,         p.sxx + p.syy,
                               (p.sxx + p.syy) * 128, (p.sxx + p.syy) * 128, (p.sxx + p.syy) * 128,
                               (p.sxx + p.syy) * 128};
      for (int k = 0; k < 7; ++k)
        ASSERT_NEAR(got[k], sum[k], 1e-4 * scale[k])
            << function << " sum " << k << " at " << p.x << "," << p.y;
      ++checked;
    }
    EXPECT_GT(checked, 8u) << function;
  }
}

TEST(CornerDetector, HeapSortsStrongestFirstWithASentinel) {
  OpticalFlow::FPointHeap heap;
  EXPECT_EQ(heap.Add(1, 2, 5.0f, 1, 0, 1), 0u);
  EXPECT_EQ(heap.Add(3, 4, 9.0f, 1, 0, 1), 1u);
  EXPECT_EQ(heap.Add(70000, 4, 7.0f, 1, 0, 1), 2u);  // cut to 16 bits
  heap.SetSumsForSubpel(7, 1, 1, 1, 1);              // beyond the records: ignored
  heap.SetSumsForSubpel(0, 1, 2, 3, 4);
  heap.Sort();
  EXPECT_EQ(heap.Size(), 3u);
  const auto* list = heap.GetList();
  EXPECT_EQ(list[0].index, 1u);
  EXPECT_EQ(list[1].index, 2u);
  EXPECT_EQ(list[2].index, 0u);
  EXPECT_EQ(list[3].strength, -1.0f);
  EXPECT_EQ(heap.GetFPoint(2).x, static_cast<int16_t>(70000));
  EXPECT_EQ(heap.GetFPoint(0).sv2, 4.0f);
}

TEST(CornerDetector, PositionsBeyondSixteenBitsAreNotEvaluated) {
  // Squares all along a 33000-pixel wide strip: those past column 32767 cannot be recorded.
  FrameFixture fixture({GreyImage(33000, 64, [](int x, int y) {
    return (x % 40 >= 10 && x % 40 < 22 && y >= 26 && y < 38) ? 220 : 30;
  })});
  OpticalFlow c;
  OpticalFlow::Settings s;
  s.m_num_features = 100000;
  s.m_search_range = 4;  // one level: a border of 6 leaves rows for the squares' corners
  ASSERT_GT(detect(c, *fixture.frames[0], s), 1000u);
  long max_x = 0;
  for (const auto& p : candidates(c)) {
    ASSERT_GE(p.x, 0);
    max_x = std::max<long>(max_x, p.x);
  }
  EXPECT_GT(max_x, 32700);
  for (const auto& p : fixture.frames[0]->GetFPointList()) EXPECT_LE(p->GetX(), 32767.0);
}
