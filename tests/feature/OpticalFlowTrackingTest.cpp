#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "feature/OpticalFlowWarpFixture.h"

namespace {

using OpticalFlow = FeatureCorrelatorOpticalFlow;

// Runs the correlator over all frames of the fixture, pair by pair.
void track_all(OpticalFlow& c, FrameFixture& fixture) {
  for (size_t k = 0; k + 1 < fixture.frames.size(); ++k) {
    c.SetFeatureImages(*fixture.frames[k], *fixture.frames[k + 1]);
    c.Compute();
  }
}

struct Errors {
  double chained_sum = 0, chained_worst = 0, step_sum = 0, step_worst = 0;
  long samples = 0, chains = 0;
};

// Follows every point of frame 0 along its next links: the chained error against the truth of
// its start, and the error of each single step against the truth of the step's own start.
Errors measure(const WarpSequence& warp, FrameFixture& fixture) {
  Errors r;
  const int last = static_cast<int>(fixture.frames.size()) - 1;
  for (const auto& start : fixture.frames[0]->GetFPointList()) {
    SharedPtr<FeaturePoint2D> p = start;
    int k = 0;
    for (; k < last && !p->GetNextCorrespondence().IsNull(); ++k) {
      const SharedPtr<FeaturePoint2D> q = p->GetNextCorrespondence()->GetSecondFPoint();
      EXPECT_EQ(q->GetFeatureImage(), fixture.frames[k + 1].GetPtr());
      double x, y, u, v;
      warp.Map(k + 1, start->GetX(), start->GetY(), &x, &y);
      const double e = std::hypot(q->GetX() - x, q->GetY() - y);
      warp.Unmap(k, p->GetX(), p->GetY(), &u, &v);
      warp.Map(k + 1, u, v, &x, &y);
      const double s = std::hypot(q->GetX() - x, q->GetY() - y);
      r.chained_sum += e;
      r.chained_worst = std::max(r.chained_worst, e);
      r.step_sum += s;
      r.step_worst = std::max(r.step_worst, s);
      ++r.samples;
      p = q;
    }
    if (k == last) ++r.chains;
  }
  return r;
}

}  // namespace

// Translation, rotation by 3.6 degrees and scaling by 2 % over ten frames. A translational
// window tracked frame to frame follows each step to a few hundredths of a pixel; along a chain
// these errors add up, since the window's own deformation biases every step of a point alike.
TEST(OpticalFlowTracking, ChainsFollowAKnownWarpOverTenFrames) {
  const WarpSequence warp;
  FrameFixture fixture(warp.Frames(10));
  OpticalFlow c;
  track_all(c, fixture);
  const Errors r = measure(warp, fixture);
  const size_t selected = fixture.frames[0]->GetFPointList().size();
  std::printf(
      "warp: chains over all frames %ld of %zu; per step mean %.4f px, worst %.4f px; chained "
      "mean %.4f px, worst %.4f px\n",
      r.chains, selected, r.step_sum / r.samples, r.step_worst, r.chained_sum / r.samples,
      r.chained_worst);
  ASSERT_GT(selected, 100u);
  EXPECT_GT(r.chains, static_cast<long>(selected * 9 / 10));
  EXPECT_LT(r.step_sum / r.samples, 0.05);
  EXPECT_LT(r.chained_sum / r.samples, 0.15);
}

// Pure sub-pixel translation: no deformation, so the chains themselves stay within 0.05 px.
TEST(OpticalFlowTracking, ChainsFollowASubpixelShift) {
  WarpSequence warp;
  warp.angle = warp.scale = 0.0;
  FrameFixture fixture(warp.Frames(10));
  OpticalFlow c;
  track_all(c, fixture);
  const Errors r = measure(warp, fixture);
  const size_t selected = fixture.frames[0]->GetFPointList().size();
  std::printf("shift: chains %ld of %zu; chained mean %.4f px, worst %.4f px\n", r.chains, selected,
              r.chained_sum / r.samples, r.chained_worst);
  EXPECT_EQ(r.chains, static_cast<long>(selected));
  EXPECT_LT(r.chained_sum / r.samples, 0.05);
}

// The same warp with the consistency check on: each point is refined against the template cut in
// the frame where its track began, so the step errors no longer add up along the chain (with the
// similarity or affine model; the translation model keeps the window's deformation bias).
TEST(OpticalFlowTracking, ConsistencyCheckKeepsChainsOnAKnownWarp) {
  const WarpSequence warp;
  for (int model : {1, 2, 3}) {
    SCOPED_TRACE(model);
    FrameFixture fixture(warp.Frames(10));
    OpticalFlow c;
    OpticalFlow::Settings s = c.GetSettings();
    s.m_consistency_check = model;
    c.SetSettings(s);
    c.Reset();
    track_all(c, fixture);
    const Errors r = measure(warp, fixture);
    const size_t selected = fixture.frames[0]->GetFPointList().size();
    std::printf(
        "warp, check %d: chains over all frames %ld of %zu; per step mean %.4f px, worst %.4f px; "
        "chained mean %.4f px, worst %.4f px\n",
        model, r.chains, selected, r.step_sum / r.samples, r.step_worst, r.chained_sum / r.samples,
        r.chained_worst);
    ASSERT_GT(selected, 100u);
    EXPECT_GT(r.chains, static_cast<long>(selected * 9 / 10));
    EXPECT_LT(r.step_sum / r.samples, 0.05);
    // An undeformed template cannot follow rotation and scale: only the deforming models hold the
    // chain to the target.
    if (model >= 2) {
      EXPECT_LT(r.chained_sum / r.samples, 0.05);
    }
  }
}
