#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "feature/OpticalFlowFixture.h"
#include "feature/RectangleScene.h"

namespace {

using OpticalFlow = FeatureCorrelatorOpticalFlow;

// A correlator initialised for a w x h frame (no frame: 0 x 0).
struct SizedCorrelator {
  SizedCorrelator(unsigned w, unsigned h, unsigned range = 15) {
    OpticalFlow::Settings s;
    s.m_search_range = range;
    c.SetSettings(s);
    c.Reset();
    if (w > 0) {
      frame = make_frame(&manager, 0);
      frame->GetCameraRef().SetImageSize(w, h);
      c.SetFeatureImages(*frame, *frame);
    }
    c.Init();
  }
  CameraTrackingManager manager;
  SharedPtr<FeatureImage> frame;
  OpticalFlow c;
};

struct Carried {
  long inside = 0;   // points of the first frame whose truth lies inside the second
  long carried = 0;  // of them, linked to a point within half a pixel of the truth
  double Share() const { return inside > 0 ? static_cast<double>(carried) / inside : 0.0; }
};

// The first pair of a run on a w x h frame of the scene and the same frame shifted by (u, v)
// frame widths, as the tracking pass runs it: its corners are selected on the first frame and
// tracked into the second.
Carried carry(unsigned w, unsigned h, double u, double v) {
  static const RectangleScene scene;
  const int dx = static_cast<int>(std::lround(u * w)), dy = static_cast<int>(std::lround(v * w));
  FrameFixture fixture({scene.Render(w, h, 0, 0), scene.Render(w, h, dx, dy)});
  OpticalFlow c;
  c.SetFeatureImages(*fixture.frames[0], *fixture.frames[1]);
  c.Compute();
  // Clear of the margin the detection keeps, as every selected point of the first frame is.
  const double margin = c.GetBorderX();
  Carried r;
  for (const auto& p : fixture.frames[0]->GetFPointList()) {
    const double tx = p->GetX() + dx, ty = p->GetY() + dy;
    if (tx < margin || ty < margin || tx > w - 1 - margin || ty > h - 1 - margin) continue;
    ++r.inside;
    const auto link = p->GetNextCorrespondence();
    if (link.IsNull()) continue;
    const auto& q = link->GetSecondFPoint();
    if (std::hypot(q->GetX() - tx, q->GetY() - ty) < 0.5) ++r.carried;
  }
  return r;
}

}  // namespace

// The tracker reaches a few pixels of its coarsest level. Frames whose smaller side is up to 576
// pixels keep the search range's pyramid; larger ones get levels of two until their coarsest level
// is no larger than a 640 x 360 frame's. Border (k + 4) * f: levels of two keep the smoothing
// half-length at int(5 / 2 + 0.99) = 3.
TEST(OpticalFlowReach, PyramidDeepensWithTheFrameSize) {
  const struct {
    unsigned w, h, range;
    int levels, subsampling;
    unsigned border;
  } cases[] = {
      {0, 0, 15, 2, 4, 24},
      {320, 180, 15, 2, 4, 24},
      {960, 540, 15, 2, 4, 24},
      {1024, 576, 15, 2, 4, 24},
      {1024, 577, 15, 4, 2, 56},
      {1280, 720, 15, 4, 2, 56},
      {720, 1280, 15, 4, 2, 56},
      {1281, 721, 15, 5, 2, 112},
      {1920, 1080, 15, 5, 2, 112},
      {2560, 1440, 15, 5, 2, 112},
      {2561, 1441, 15, 6, 2, 224},
      {3840, 2160, 15, 6, 2, 224},
      // One level on the frames kept: a 4K frame needs a total of 8; a strip keeps its rows.
      {1024, 576, 4, 1, 1, 6},
      {3840, 2160, 4, 4, 2, 56},
      {33000, 64, 4, 1, 1, 6},
  };
  for (const auto& c : cases) {
    const SizedCorrelator s(c.w, c.h, c.range);
    EXPECT_EQ(s.c.GetLevels(), c.levels) << c.w << "x" << c.h << " range " << c.range;
    EXPECT_EQ(s.c.GetSubsampling(), c.subsampling) << c.w << "x" << c.h << " range " << c.range;
    EXPECT_EQ(s.c.GetBorderX(), c.border) << c.w << "x" << c.h << " range " << c.range;
  }
}

// A shot moving by the same fraction of its width per frame carries the same share of its points
// into the next frame at every size, each to its true position.
TEST(OpticalFlowReach, SameShareOfPointsCarriedAtEverySize) {
  const struct { unsigned w, h; } sizes[] = {{640, 360}, {1280, 720}, {1920, 1080}, {3840, 2160}};
  double least = 1.0, most = 0.0;
  for (const auto& s : sizes) {
    const Carried r = carry(s.w, s.h, 0.02, -0.01);
    EXPECT_GT(r.inside, 300) << s.w << "x" << s.h;
    EXPECT_GT(r.Share(), 0.9) << s.w << "x" << s.h << ": " << r.carried << " of " << r.inside;
    least = std::min(least, r.Share());
    most = std::max(most, r.Share());
  }
  EXPECT_LT(most - least, 0.05);
}

// The corner preview (as the plain-frame search runs it on a frame of its own) selects with the
// pyramid and border of the frame it is given.
TEST(OpticalFlowReach, CornerPreviewTakesThePyramidOfItsFrame) {
  FrameFixture fixture({RectangleScene().Render(1280, 720, 0, 0)});
  OpticalFlow c;
  EXPECT_GT(c.FeatureDetectTest(*fixture.frames[0]), 300u);
  EXPECT_EQ(c.GetLevels(), 4);
  EXPECT_EQ(c.GetBorderX(), 56u);
  for (const auto& p : fixture.frames[0]->GetFPointList()) {
    EXPECT_GE(p->GetX(), 56.0);
    EXPECT_GE(p->GetY(), 56.0);
  }
}
