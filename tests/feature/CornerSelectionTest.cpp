#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "feature/OpticalFlowFixture.h"
#include "model/LogCapture.h"

namespace {

using OpticalFlow = FeatureCorrelatorOpticalFlow;

OpticalFlow::Settings many_points() {
  OpticalFlow::Settings s;
  s.m_num_features = 100000;
  return s;
}

const OpticalFlow::FPoint* candidate_at(const OpticalFlow& c, double x, double y) {
  for (const auto* d : c.GetCornerDetectorList())
    for (unsigned i = 0; i < d->GetHeap().Size(); ++i) {
      const auto& p = d->GetHeap().GetFPoint(i);
      if (p.x == x && p.y == y) return &p;
    }
  return nullptr;
}

long chebyshev(const FeaturePoint2D& a, const FeaturePoint2D& b) {
  return std::max(std::labs(std::lround(a.GetX() - b.GetX())),
                  std::labs(std::lround(a.GetY() - b.GetY())));
}

}  // namespace

TEST(CornerSelection, RefusesWhatItCannotRunOn) {
  FrameFixture fixture({squares(96, 80)});
  OpticalFlow c;
  FeatureImage& frame = *fixture.frames[0];
  add_point(fixture.frames[0], 50, 50);
  c.SetFeatureImages(frame, frame);
  LogCapture log;
  EXPECT_EQ(c.SelectGoodFeatures(2, true), 0u);
  EXPECT_TRUE(log.Has("Warning: bad pyramid index 2"));
  EXPECT_EQ(c.SelectGoodFeatures(1, true), 0u);  // no pyramid built yet
  EXPECT_TRUE(log.Has("Warning: image 0 of pyramid 1 not set"));
  EXPECT_EQ(frame.GetFPointList().size(), 1u);
}

TEST(CornerSelection, KeepsTheDistanceRulesPerAxis) {
  FrameFixture fixture({GreyImage(720, 576, [](int x, int y) {
    return ((x / 7) * 13 + (y / 5) * 7 + (x * y / 97)) % 2 ? 210 : 50;
  })});
  OpticalFlow c;
  OpticalFlow::Settings s;
  s.m_auto_min_distance = true;  // 1000 points: base 14, additional 11 for 720 x 576
  c.SetSettings(s);
  FeatureImage& frame = *fixture.frames[0];
  const unsigned n = c.FeatureDetectTest(frame);
  ASSERT_GT(n, 100u);
  const auto& points = frame.GetFPointList();
  std::vector<const FeaturePoint2D*> base, other;
  for (const auto& p : points) (p->IsBaseFeature() ? base : other).push_back(p.GetPtr());
  ASSERT_FALSE(base.empty());
  ASSERT_FALSE(other.empty());  // within 14 of a base feature but beyond 11 of every point
  for (size_t i = 0; i < points.size(); ++i)
    for (size_t j = i + 1; j < points.size(); ++j) ASSERT_GT(chebyshev(*points[i], *points[j]), 11);
  for (size_t i = 0; i < base.size(); ++i)
    for (size_t j = i + 1; j < base.size(); ++j) ASSERT_GT(chebyshev(*base[i], *base[j]), 14);
  for (const auto* p : other) {
    bool near_base = false;
    for (const auto* q : base) near_base |= chebyshev(*p, *q) <= 14;
    EXPECT_TRUE(near_base);
  }
  // Strongest first, all of them base features until one comes too near a base feature.
  EXPECT_TRUE(points[0]->IsBaseFeature());
  for (const auto& p : points) EXPECT_TRUE(p->GetBitMaskValue(FeaturePoint2D::eDetected));

  // Existing points keep the new ones away (replace_auto false keeps them, too).
  const auto manual = new_point(fixture.frames[0], 360.2, 288.4);
  manual->SetManual(true);
  frame.ClearAllAutoFeaturePoints();
  frame.AddFeature(manual);
  c.SetFeatureImages(frame, frame);
  ASSERT_TRUE(c.ComputePyramid(frame, 0));
  c.SelectGoodFeatures(0, false);
  ASSERT_GT(frame.GetFPointList().size(), 1u);
  for (const auto& p : frame.GetFPointList()) {
    if (p.GetPtr() != manual.GetPtr()) {
      EXPECT_GT(chebyshev(*p, *manual), 11);
    }
  }
}

TEST(CornerSelection, WantedPointsSpreadOverTheFrameAtEverySize) {
  // One picture at three sizes: a checkerboard of strong corners on the left half and of weak ones
  // on the right, its squares a 45th of the frame's height. Strongest first, the 1000
  // wanted points fill the left half as far as their spacing lets them and go on to the right one.
  // Spaced the same in pixels on every frame they would all crowd into the left half of a large
  // one, as onto the most textured surface of a scene.
  struct Size {
    unsigned w, h;
  };
  double share_at_360 = -1.0;
  for (const Size size : {Size{640, 360}, Size{1280, 720}, Size{1920, 1080}}) {
    const int pitch = static_cast<int>(size.h / 45);
    FrameFixture fixture({GreyImage(size.w, size.h, [&](int x, int y) {
      const bool dark = ((x / pitch) + (y / pitch)) % 2 != 0;
      const bool strong = x < static_cast<int>(size.w / 2);
      return dark ? (strong ? 30 : 100) : (strong ? 230 : 160);
    })});
    FeatureImage& frame = *fixture.frames[0];
    OpticalFlow c;
    c.SetSettings(OpticalFlow::Settings());  // 1000 points, 12 pixels apart on a 640 x 360 frame
    const unsigned n = c.FeatureDetectTest(frame);
    ASSERT_GT(n, 500u) << size.w;
    unsigned right = 0;
    for (const auto& p : frame.GetFPointList()) right += p->GetX() >= size.w / 2.0 ? 1 : 0;
    const double share = static_cast<double>(right) / n;
    if (share_at_360 < 0.0) {
      share_at_360 = share;
      ASSERT_GT(share, 0.2);
    }
    EXPECT_NEAR(share, share_at_360, 0.05)
        << size.w << " x " << size.h << ": " << right << " of " << n << " points on the weak half";
  }
}

TEST(CornerSelection, MasksSteerNewCornersAndRemoval) {
  FrameFixture fixture({squares(256, 192, 16, 8, 20)});
  FeatureImage& frame = *fixture.frames[0];
  CameraTrackingManager& m = fixture.manager;
  add_mask(m, {{40, 40}, {140, 40}, {140, 140}, {40, 140}}, PolygonMask::eRemoveAndNoCorners);
  add_mask(m, {{100, 100}, {100, 160}, {180, 160}, {180, 100}}, PolygonMask::eProtected);
  add_mask(m, {{150, 20}, {230, 20}, {230, 90}, {150, 90}}, PolygonMask::eMovingObject1);
  add_mask(m, {{200, 60}, {240, 60}, {240, 90}, {200, 90}},
           static_cast<PolygonMask::FaceProperty>(5));
  OpticalFlow c;
  OpticalFlow::Settings s = many_points();
  s.m_min_distance = 3;
  c.SetSettings(s);
  ASSERT_GT(c.FeatureDetectTest(frame), 20u);
  bool moving = false;
  for (const auto& p : frame.GetFPointList()) {
    const double x = p->GetX(), y = p->GetY();
    // Filled: pixel centres strictly inside, the right crossing's column and the top row left out.
    EXPECT_FALSE(x > 40 && x < 140 && y > 40 && y < 141) << x << "," << y;
    EXPECT_FALSE(x > 100 && x < 180 && y > 100 && y < 161) << x << "," << y;
    // The top and right sides count as inside (InsidePolygon's edge rule).
    const bool in3 = x > 150 && x <= 230 && y >= 20 && y < 90;
    const bool in5 = x > 200 && x <= 240 && y >= 60 && y < 90;
    const unsigned want = (in3 || in5 ? 256u : 0u) | (in3 ? 512u : 0u) | (in5 ? 2048u : 0u);
    EXPECT_EQ(p->GetBitMask() & 0x3f00u, want) << x << "," << y;
    moving |= in3 && in5;
  }
  EXPECT_TRUE(moving);

  // Removal of tracked points: property 0 removes, unless property 2 protects.
  EXPECT_TRUE(feature_to_remove(frame, 60, 60));
  EXPECT_FALSE(feature_to_remove(frame, 120, 120));  // in both
  EXPECT_FALSE(feature_to_remove(frame, 170, 150));  // protected only
  EXPECT_FALSE(feature_to_remove(frame, 10, 10));
  EXPECT_EQ(get_moving_object_flags_from_feature_masks(frame, 220, 70), 256u | 512u | 2048u);
  EXPECT_EQ(get_moving_object_flags_from_feature_masks(frame, 10, 10), 0u);
  // The flag map: property 0 with 2, the protected area over it with 1.
  const auto& flags = c.GetFeatureFlags();
  EXPECT_EQ(flags.GetElementQ(60, 60, 0) & 3, 2);
  EXPECT_EQ(flags.GetElementQ(120, 120, 0) & 3, 1);
}

TEST(CornerSelection, PolygonFillIgnoresWinding) {
  Array<unsigned char, 1u> a(40, 30), b(40, 30);
  a.Fill(0);
  b.Fill(0);
  std::vector<vm::Vector2> poly = {{3.2, 2.5}, {30.7, 5.1}, {25.3, 27.9}, {8.8, 20.0}};
  FillPolygon(a.GetMap(0), poly, 4, 7, false);
  std::reverse(poly.begin(), poly.end());
  FillPolygon(b.GetMap(0), poly, 4, 7, false);
  long filled = 0;
  for (unsigned y = 0; y < 30; ++y)
    for (unsigned x = 0; x < 40; ++x) {
      ASSERT_EQ(a.GetElementQ(x, y, 0), b.GetElementQ(x, y, 0)) << x << "," << y;
      filled += a.GetElementQ(x, y, 0) == 7;
    }
  EXPECT_GT(filled, 300);
  // Pixel centres strictly inside the square; the column at the right crossing is left out.
  Array<unsigned char, 1u> sq(20, 20);
  sq.Fill(1);
  FillPolygon(sq.GetMap(0), {{2, 2}, {10, 2}, {10, 10}, {2, 10}}, 4, 4, true);
  EXPECT_EQ(sq.GetElementQ(3, 3, 0), 5);
  EXPECT_EQ(sq.GetElementQ(9, 9, 0), 5);
  EXPECT_EQ(sq.GetElementQ(10, 5, 0), 1);
  EXPECT_EQ(sq.GetElementQ(2, 5, 0), 1);
  // Far outside the map: clipped, nothing written out of bounds.
  FillPolygon(sq.GetMap(0), {{-1e12, -5}, {1e12, -5}, {0, 1e12}}, 3, 9, false);
  EXPECT_EQ(sq.GetElementQ(0, 19, 0), 9);
  FillPolygon(sq.GetMap(0), {{0, 0}, {5, 5}}, 2, 0, false);  // two points: nothing
  EXPECT_EQ(sq.GetElementQ(0, 19, 0), 9);
}

TEST(CornerSelection, CovarianceFromTheWindowAndTheNoise) {
  FrameFixture fixture({squares(160, 128)});
  FeatureImage& frame = *fixture.frames[0];
  OpticalFlow c;
  c.SetSettings(many_points());
  ASSERT_GT(c.FeatureDetectTest(frame), 0u);
  const double variance = 65025.0 / 1000.0;  // 30 dB
  for (const auto& p : frame.GetFPointList()) {
    const auto* f = candidate_at(c, p->GetX(), p->GetY());
    ASSERT_NE(f, nullptr);
    const double d = double(f->sxx) * f->syy - double(f->sxy) * f->sxy;
    ASSERT_TRUE(p->HasCoVariance());
    EXPECT_NEAR(p->GetCxx(), 2 * variance * f->syy / d, 1e-5 * std::fabs(p->GetCxx()) + 1e-9);
    EXPECT_NEAR(p->GetCxy(), -2 * variance * f->sxy / d, 1e-5 * std::fabs(p->GetCxx()) + 1e-9);
    EXPECT_NEAR(p->GetCyy(), 2 * variance * f->sxx / d, 1e-5 * std::fabs(p->GetCyy()) + 1e-9);
  }
  vm::Vector3 cov(7, 7, 7);
  EXPECT_FALSE(calc_covariance_matrix(cov, 2, 2, 2));
  EXPECT_EQ(cov[0], 7.0);

  OpticalFlow::Settings s = many_points();
  s.m_position_variance = 0.5f;
  c.SetSettings(s);
  ASSERT_GT(c.FeatureDetectTest(frame), 0u);
  for (const auto& p : frame.GetFPointList()) {
    EXPECT_EQ(p->GetCxx(), 0.5f);
    EXPECT_EQ(p->GetCxy(), 0.0f);
    EXPECT_EQ(p->GetCyy(), 0.5f);
  }
  s.m_compute_covariance = false;
  c.SetSettings(s);
  ASSERT_GT(c.FeatureDetectTest(frame), 0u);
  for (const auto& p : frame.GetFPointList()) EXPECT_FALSE(p->HasCoVariance());
}

TEST(CornerSelection, SubpixelPositionsMeetAtTheSquareCorners) {
  FrameFixture fixture({squares(160, 128)});
  FeatureImage& frame = *fixture.frames[0];
  OpticalFlow c;
  OpticalFlow::Settings s = many_points();
  // Less than the corner spacing of 12, more than a window and the filters reach (4 + 5): one
  // point per corner.
  s.m_min_distance = 10;
  c.SetSettings(s);
  ASSERT_EQ(c.FeatureDetectTest(frame), 4u * 3u * 2u);
  std::vector<std::pair<double, double>> pixels;
  for (const auto& p : frame.GetFPointList()) pixels.emplace_back(p->GetX(), p->GetY());
  s.m_subpel_detection = true;
  c.SetSettings(s);
  ASSERT_EQ(c.FeatureDetectTest(frame), pixels.size());

  // The true corners: x0 - 0.5 and x0 + 11.5 for squares starting at 30 + 32 k.
  auto truth = [](double v) {
    double best = 1e9;
    for (int k = 0; k < 4; ++k)
      for (double e : {30 + 32 * k - 0.5, 30 + 32 * k + 11.5})
        if (std::fabs(v - e) < std::fabs(v - best)) best = e;
    return best;
  };
  double sum = 0.0;
  for (size_t i = 0; i < pixels.size(); ++i) {
    const auto& p = frame.GetFPointList()[i];
    const double px = pixels[i].first, py = pixels[i].second;
    const double ex = std::fabs(p->GetX() - truth(px)), ey = std::fabs(p->GetY() - truth(py));
    // Better than the pixel on both axes. The blur rounds the corner's tip, whose gradients point
    // along the bisector, and the window sees the corner off-centre: the least-squares point lies
    // up to 0.3 px inside the square (sigma 0.7, window 9).
    EXPECT_LT(ex, std::fabs(px - truth(px))) << px << "," << py;
    EXPECT_LT(ey, std::fabs(py - truth(py))) << px << "," << py;
    EXPECT_LT(ex, 0.3) << px << "," << py;
    EXPECT_LT(ey, 0.3) << px << "," << py;
    sum += ex + ey;
  }
  EXPECT_LT(sum / (2 * pixels.size()), 0.25);
}

TEST(CornerSelection, NearlySingularWindowsKeepTheirPixel) {
  // A thin wedge: along it the window holds two nearly parallel edges, which meet far away.
  FrameFixture fixture({GreyImage(
      200, 100, [](int x, int y) { return std::fabs(y - 50.0) < 0.08 * (x - 20) ? 230 : 20; })});
  FeatureImage& frame = *fixture.frames[0];
  OpticalFlow c;
  OpticalFlow::Settings s = many_points();
  s.m_min_distance = 2;
  c.SetSettings(s);
  c.FeatureDetectTest(frame);
  std::vector<std::pair<double, double>> pixels;
  for (const auto& p : frame.GetFPointList()) pixels.emplace_back(p->GetX(), p->GetY());
  ASSERT_FALSE(pixels.empty());
  s.m_subpel_detection = true;
  c.SetSettings(s);
  c.FeatureDetectTest(frame);
  ASSERT_EQ(frame.GetFPointList().size(), pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) {
    const auto& p = frame.GetFPointList()[i];
    EXPECT_LE(std::fabs(p->GetX() - pixels[i].first), 4.0) << pixels[i].first;
    EXPECT_LE(std::fabs(p->GetY() - pixels[i].second), 4.0) << pixels[i].second;
  }
}

TEST(CornerSelection, StopsAtTheWantedCountAndAdaptsTheThreshold) {
  FrameFixture fixture({squares(200, 160)});
  FeatureImage& frame = *fixture.frames[0];
  OpticalFlow c;
  OpticalFlow::Settings s;
  s.m_num_features = 8;
  c.SetSettings(s);
  EXPECT_EQ(c.FeatureDetectTest(frame), 8u);
  EXPECT_EQ(c.GetCornerCount(), 8u);

  // Points already there count: 5 manual points leave room for 3.
  frame.ClearAllAutoAndManualFeaturePoints();
  for (int i = 0; i < 5; ++i) {
    const auto p = add_point(fixture.frames[0], 5.0 + i, 5.0);
    p->SetManual(true);
  }
  c.SetFeatureImages(frame, frame);
  ASSERT_TRUE(c.ComputePyramid(frame, 0));
  EXPECT_EQ(c.SelectGoodFeatures(0, false), 8u);

  // The threshold becomes 0.3 times the weakest accepted strength, at least the minimum.
  for (int contrast : {190, 12}) {
    FrameFixture f2({GreyImage(160, 128, [contrast](int x, int y) {
      const int u = x - 30, v = y - 30;
      return u >= 0 && v >= 0 && u % 32 < 12 && v % 32 < 12 && x < 130 && y < 98 ? 30 + contrast
                                                                                 : 30;
    })});
    OpticalFlow d;
    OpticalFlow::Settings strongest = many_points();
    if (contrast > 100) strongest.m_num_features = 4;  // only strong corners accepted
    d.SetSettings(strongest);
    ASSERT_GT(d.FeatureDetectTest(*f2.frames[0]), 0u) << contrast;
    double weakest = 1e30;
    for (const auto& p : f2.frames[0]->GetFPointList()) {
      const auto* f = candidate_at(d, p->GetX(), p->GetY());
      const double sxx = f->sxx, sxy = f->sxy, syy = f->syy;
      const double lambda = (sxx + syy - std::sqrt((sxx - syy) * (sxx - syy) + 4 * sxy * sxy)) / 2;
      weakest = std::min(weakest, lambda);
    }
    const double want = std::max(0.3 * weakest, 100.0);
    EXPECT_NEAR(d.GetActiveSettings().m_corner_threshold, want, 1e-3 * want) << contrast;
    if (contrast == 12) {
      EXPECT_EQ(d.GetActiveSettings().m_corner_threshold, 100.0f);
    } else {
      EXPECT_GT(d.GetActiveSettings().m_corner_threshold, 100.0f);
    }
  }
}

TEST(CornerSelection, BaseGridCellsStayInsideTheGrid) {
  FrameFixture fixture({squares(200, 160)});
  FeatureImage& frame = *fixture.frames[0];
  // A camera smaller than the image puts corners beyond the last cell; a grid side of 0 would
  // divide by zero.
  frame.GetCameraRef().SetImageSize(60, 50);
  OpticalFlow c;
  OpticalFlow::Settings s = many_points();
  s.m_base_feature_fraction = 0.0001f;  // 10 base features wanted: 2 per cell of the 2 x 2 grid
  s.m_base_grid_columns = 2;
  s.m_base_grid_rows = 2;
  c.SetSettings(s);
  ASSERT_GT(c.FeatureDetectTest(frame), 4u);
  unsigned base = 0;
  for (const auto& p : frame.GetFPointList()) base += p->IsBaseFeature();
  EXPECT_GE(base, 2u);  // the last cell takes the corners beyond the camera's width and height
  EXPECT_LE(base, 8u);
  LogCapture log;
  s.m_base_grid_columns = 0;
  c.SetSettings(s);
  ASSERT_GT(c.FeatureDetectTest(frame), 4u);
  EXPECT_TRUE(log.Has("Warning: base grid 0x2 has no cells, using one cell per empty side"));
}
