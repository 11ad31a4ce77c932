#include "feature/FeatureCorrelatorHBM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "feature/ColourBlobScene.h"

namespace {

using HBM = FeatureCorrelatorHBM;

constexpr unsigned kWidth = 384, kHeight = 288;

// Frames of the colour scene, frame k moved by k * step (plus `noise` grey levels of noise).
std::vector<ColourImage> moving(double sx, double sy, int n, double noise = 0.0) {
  const ColourBlobScene scene(kWidth, kHeight);
  std::vector<ColourImage> frames;
  for (int k = 0; k < n; ++k) frames.push_back(scene.Render(k * sx, k * sy, noise, k + 1));
  return frames;
}

SharedPtr<FeaturePoint2D> add_auto_point(FeatureImage& frame, double x, double y) {
  SharedPtr<FeaturePoint2D> p;
  p.AllocNew(&frame, x, y);
  frame.AddFeature(p);
  return p;
}

const FeaturePoint2D* successor(const FeaturePoint2D& p) {
  const auto& k = p.GetNextCorrespondence();
  return k.IsNull() ? nullptr : k->GetSecondFPoint().GetPtr();
}

struct Accuracy {
  size_t inside = 0, tracked = 0;
  double mean = 0.0, p95 = 0.0, worst = 0.0;
};

// Errors of the successors of frame `from`'s points lying `margin` pixels inside, against a
// translation by (tx, ty).
Accuracy accuracy(const FeatureImage& from, double tx, double ty, double margin = 64.0) {
  Accuracy a;
  std::vector<double> e;
  for (const auto& p : from.GetFPointList()) {
    if (p->GetX() < margin || p->GetY() < margin || p->GetX() > kWidth - 1 - margin ||
        p->GetY() > kHeight - 1 - margin)
      continue;
    ++a.inside;
    const FeaturePoint2D* q = successor(*p);
    if (q == nullptr) continue;
    e.push_back(std::hypot(q->GetX() - p->GetX() - tx, q->GetY() - p->GetY() - ty));
  }
  a.tracked = e.size();
  if (e.empty()) return a;
  std::sort(e.begin(), e.end());
  for (double v : e) a.mean += v;
  a.mean /= static_cast<double>(e.size());
  a.p95 = e[std::min(e.size() - 1, static_cast<size_t>(std::ceil(0.95 * e.size())) - 1)];
  a.worst = e.back();
  return a;
}

}  // namespace

TEST(FeatureCorrelatorHBM, WithoutFramesWarnsAndTracksNothing) {
  HBM c;
  LogCapture log;
  EXPECT_EQ(c.TrackFeatures(), 0u);
  EXPECT_TRUE(log.Has("Warning: no images set !"));
}

TEST(FeatureCorrelatorHBM, FirstPairSelectsCornersAndLinksForward) {
  ColourFrameFixture f(moving(1.3, -0.4, 2));
  HBM c;
  c.SetFeatureImages(*f.frames[0], *f.frames[1]);
  const unsigned n = c.Compute();
  ASSERT_GT(n, 100u);
  EXPECT_EQ(c.GetFCorrList().size(), n);
  EXPECT_EQ(c.GetNumberOfLostFeatures(), f.frames[0]->GetFPointList().size() - n);
  for (const auto& k : c.GetFCorrList()) {
    const auto& p = k->GetFirstFPoint();
    const auto& q = k->GetSecondFPoint();
    EXPECT_EQ(p->GetFeatureImage(), f.frames[0].GetPtr());
    EXPECT_EQ(q->GetFeatureImage(), f.frames[1].GetPtr());
    EXPECT_EQ(p->GetNextCorrespondence().GetPtr(), k.GetPtr());
    EXPECT_EQ(q->GetPreviousCorrespondence().GetPtr(), k.GetPtr());
    EXPECT_EQ(k->GetMatch(), 1.0f);
    EXPECT_TRUE(k->GetSupport(1));
    ASSERT_TRUE(p->HasCoVariance());
    EXPECT_TRUE(q->HasCoVariance());
    EXPECT_EQ(q->GetCxx(), p->GetCxx());
    EXPECT_EQ(q->GetCxy(), p->GetCxy());
    EXPECT_EQ(q->GetCyy(), p->GetCyy());
    EXPECT_EQ(q->IsBaseFeature(), p->IsBaseFeature());
  }
}

TEST(FeatureCorrelatorHBM, FlatFirstFrameTracksNothingAndLosesNothing) {
  ColourFrameFixture f(
      {ColourImage{kWidth, kHeight, std::vector<unsigned char>(3 * kWidth * kHeight, 90)},
       ColourImage{kWidth, kHeight, std::vector<unsigned char>(3 * kWidth * kHeight, 90)}});
  HBM c;
  c.SetFeatureImages(*f.frames[0], *f.frames[1]);
  EXPECT_EQ(c.TrackFeatures(), 0u);
  EXPECT_TRUE(f.frames[0]->GetFPointList().empty());
  EXPECT_EQ(c.GetNumberOfLostFeatures(), 0u);
  EXPECT_EQ(c.GetFractionOfLostFeatures(), 0.0);
}

// Exact renderings of the scene at known shifts, up to the reach of the coarse search.
TEST(FeatureCorrelatorHBM, TracksKnownShiftsInColour) {
  struct Case {
    double tx, ty, noise, mean, p95;
  };
  const Case cases[] = {
      {0.25, -0.5, 0.0, 0.05, 0.15},  {3.3, 1.7, 0.0, 0.05, 0.15}, {-12.6, 7.45, 0.0, 0.05, 0.15},
      {30.2, -24.8, 0.0, 0.05, 0.15}, {3.3, 1.7, 2.0, 0.10, 0.25}, {-12.6, 7.45, 2.0, 0.10, 0.25},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.tx << ", " << k.ty << " noise " << k.noise);
    ColourFrameFixture f(moving(k.tx, k.ty, 2, k.noise));
    HBM c;
    c.SetFeatureImages(*f.frames[0], *f.frames[1]);
    c.TrackFeatures();
    const Accuracy a = accuracy(*f.frames[0], k.tx, k.ty);
    std::printf(
        "shift (%.2f, %.2f), noise %.0f: %zu of %zu points inside tracked, error mean %.4f px, "
        "95th percentile %.4f px, worst %.4f px\n",
        k.tx, k.ty, k.noise, a.tracked, a.inside, a.mean, a.p95, a.worst);
    ASSERT_GT(a.inside, 50u);
    EXPECT_EQ(a.tracked, a.inside);
    EXPECT_LE(a.mean, k.mean);
    EXPECT_LE(a.p95, k.p95);
  }
}

// The match from the frame before the first: consistent motion keeps every point; a previous
// point moved by 1.5 pixels loses its successor, one moved by 0.8 pixels pulls it half way.
TEST(FeatureCorrelatorHBM, PreviousPointChecksTheMatch) {
  {
    ColourFrameFixture f(moving(3.3, 1.7, 4));
    HBM c;
    for (int k = 0; k < 3; ++k) {
      c.SetFeatureImages(*f.frames[k], *f.frames[k + 1]);
      c.Compute();
      const Accuracy a = accuracy(*f.frames[k], 3.3, 1.7);
      EXPECT_EQ(a.tracked, a.inside) << k;
      EXPECT_LE(a.mean, 0.05) << k;
    }
  }
  for (const double moved : {1.5, 0.8}) {
    SCOPED_TRACE(moved);
    ColourFrameFixture f(moving(3.3, 1.7, 3));
    HBM c;
    c.SetFeatureImages(*f.frames[0], *f.frames[1]);
    c.Compute();
    for (const auto& p : f.frames[0]->GetFPointList()) p->SetX(p->GetX() + moved);
    c.SetFeatureImages(*f.frames[1], *f.frames[2]);
    c.TrackFeatures();
    size_t checked = 0, kept = 0;
    double shift = 0.0;
    for (const auto& p : f.frames[1]->GetFPointList()) {
      if (p->GetPreviousCorrespondence().IsNull() || p->GetX() < 64.0 || p->GetY() < 64.0 ||
          p->GetX() > kWidth - 64.0 || p->GetY() > kHeight - 64.0)
        continue;
      ++checked;
      if (const FeaturePoint2D* q = successor(*p)) {
        ++kept;
        shift += q->GetX() - p->GetX() - 3.3;
      }
    }
    ASSERT_GT(checked, 50u);
    if (moved > 1.0) {
      EXPECT_EQ(kept, 0u);
    } else {
      EXPECT_EQ(kept, checked);
      EXPECT_NEAR(shift / static_cast<double>(kept), moved / 2.0, 0.05);
    }
  }
}

// In a reverse pass the frame before the first is the next one in the sequence, and the check
// starts from the point the first frame's point was tracked from there.
TEST(FeatureCorrelatorHBM, ReversePassChecksAgainstTheLaterFrame) {
  ColourFrameFixture f(moving(2.1, -1.4, 3));
  HBM c;
  c.SetBitMaskValue(FeatureCorrelator::eReverse, true);
  c.SetFeatureImages(*f.frames[2], *f.frames[1]);
  c.Compute();
  for (const auto& p : f.frames[2]->GetFPointList()) p->SetX(p->GetX() + 1.5);
  c.SetFeatureImages(*f.frames[1], *f.frames[0]);
  c.TrackFeatures();
  size_t checked = 0, kept = 0;
  for (const auto& p : f.frames[1]->GetFPointList()) {
    if (p->GetNextCorrespondence().IsNull()) continue;  // not tracked from frame 2
    ++checked;
    if (!p->GetPreviousCorrespondence().IsNull()) ++kept;
  }
  ASSERT_GT(checked, 50u);
  EXPECT_EQ(kept, 0u);
}

// A manual point is the user's: it is not tracked, and its manual track keeps its links.
TEST(FeatureCorrelatorHBM, ManualTracksKeepTheirLinks) {
  ColourFrameFixture f(moving(1.0, 1.0, 2));
  SharedPtr<FeaturePoint2D> a, b;
  a.AllocNew(f.frames[0].GetPtr(), 150.0, 120.0);
  b.AllocNew(f.frames[1].GetPtr(), 151.0, 121.0);
  a->SetManual(true);
  b->SetManual(true);
  f.frames[0]->AddFeature(a);
  f.frames[1]->AddFeature(b);
  SharedPtr<FeatureCorrespondence> k;
  k.AllocNew(a, b);
  a->SetNextCorrespondence(k);
  b->SetPreviousCorrespondence(k);
  HBM c;
  c.SetFeatureImages(*f.frames[0], *f.frames[1]);
  ASSERT_GT(c.TrackFeatures(), 50u);
  EXPECT_EQ(a->GetNextCorrespondence().GetPtr(), k.GetPtr());
  EXPECT_EQ(b->GetPreviousCorrespondence().GetPtr(), k.GetPtr());
  for (const auto& m : c.GetFCorrList()) EXPECT_NE(m->GetFirstFPoint().GetPtr(), a.GetPtr());
}

TEST(FeatureCorrelatorHBM, CombineMatchesRule) {
  auto job = [](double x, double y, int64_t result) {
    HBM::BlockMatchJob j;
    j.xs = x;
    j.ys = y;
    j.result = result;
    return j;
  };
  struct Case {
    HBM::BlockMatchJob own;
    bool with_previous;
    HBM::BlockMatchJob previous;
    bool kept;
    double x, y;
  };
  const Case cases[] = {
      {job(10, 20, 0), false, {}, true, 10, 20},
      {job(10, 20, -2), false, {}, false, 0, 0},
      {job(10, 20, 0), true, job(10, 20, -3), false, 0, 0},
      {job(10, 20, 0), true, job(11.5, 20, 0), false, 0, 0},
      {job(10, 20, 0), true, job(11, 20, 0), true, 10.5, 20},
      {job(10, 20, 0), true, job(10.5, 20.5, 0), true, 10.25, 20.25},
      {job(10, 20, 0), true, job(10.75, 21, 0), false, 0, 0},
  };
  for (const Case& c : cases) {
    double x = 0, y = 0;
    EXPECT_EQ(HBM::CombineMatches(c.own, c.with_previous ? &c.previous : nullptr, &x, &y), c.kept)
        << c.previous.xs;
    if (c.kept) {
      EXPECT_DOUBLE_EQ(x, c.x);
      EXPECT_DOUBLE_EQ(y, c.y);
    }
  }
}

// The 8 x 8 block at quarter size must lie inside: under 16 pixels from the left or top edge the
// point is lost.
TEST(FeatureCorrelatorHBM, PointsNearTheLeftOrTopEdgeAreLost) {
  ColourFrameFixture f(moving(0.0, 0.0, 2));
  const auto left = add_auto_point(*f.frames[0], 15.9, 140.0);
  const auto top = add_auto_point(*f.frames[0], 190.0, 15.9);
  HBM c;
  c.SetFeatureImages(*f.frames[0], *f.frames[1]);
  ASSERT_GT(c.TrackFeatures(), 50u);
  EXPECT_TRUE(left->GetNextCorrespondence().IsNull());
  EXPECT_TRUE(top->GetNextCorrespondence().IsNull());
}

TEST(FeatureCorrelatorHBM, ReversePassFromTheLastFrameMakesTheNewPointFirst) {
  ColourFrameFixture f(moving(2.2, -1.1, 2));
  HBM c;
  c.SetFeatureImages(*f.frames[1], *f.frames[0]);
  c.SetBitMaskValue(FeatureCorrelator::eReverse, true);
  const unsigned n = c.TrackFeatures();
  ASSERT_GT(n, 100u);
  for (const auto& k : c.GetFCorrList()) {
    const auto& fresh = k->GetFirstFPoint();
    const auto& old = k->GetSecondFPoint();
    EXPECT_EQ(fresh->GetFeatureImage(), f.frames[0].GetPtr());
    EXPECT_EQ(old->GetFeatureImage(), f.frames[1].GetPtr());
    EXPECT_EQ(old->GetPreviousCorrespondence().GetPtr(), k.GetPtr());
    EXPECT_EQ(fresh->GetNextCorrespondence().GetPtr(), k.GetPtr());
  }
  const Accuracy a = accuracy(*f.frames[0], 2.2, -1.1);  // along the links, forward
  EXPECT_EQ(a.tracked, a.inside);
  EXPECT_LE(a.mean, 0.05);
}

// The second pair takes the first pair's second pyramids as its first; the lost counter covers
// the current pair only, so a long pass does not drift towards a reset.
TEST(FeatureCorrelatorHBM, SecondPairReusesPyramidsAndCountsItsOwnLosses) {
  ColourFrameFixture f(moving(1.6, 0.9, 3));
  HBM c;
  add_auto_point(*f.frames[0], 5.0, 150.0);
  add_auto_point(*f.frames[0], 150.0, 5.0);
  c.SetFeatureImages(*f.frames[0], *f.frames[1]);
  const unsigned first = c.TrackFeatures();
  const unsigned lost = c.GetNumberOfLostFeatures();
  EXPECT_EQ(lost, f.frames[0]->GetFPointList().size() - first);
  EXPECT_GE(lost, 2u);
  const ImagePyramid* second = c.GetImagePyramid(1).GetPtr();

  c.SetFeatureImages(*f.frames[1], *f.frames[2]);
  const unsigned tracked = c.TrackFeatures();
  EXPECT_EQ(c.GetImagePyramid(0).GetPtr(), second);
  EXPECT_EQ(c.GetImagePyramid(0)->GetIndex(), 1);
  EXPECT_EQ(c.GetImagePyramid(1)->GetIndex(), 2);
  EXPECT_EQ(c.GetNumberOfLostFeatures(), f.frames[1]->GetFPointList().size() - tracked);
  EXPECT_LT(c.GetNumberOfLostFeatures(), lost);
}

// A frame the cache cannot deliver: the pair is refused before anything changes; a first pair
// refused does not start the pass (the next pair selects its corners), and a pair refused later
// gets no new corners from the pyramids of the pair before. A missing frame before the first only
// drops the check.
TEST(FeatureCorrelatorHBM, MissingFramesFromTheCache) {
  ColourFrameFixture f(moving(1.2, 0.7, 3));
  std::remove(f.paths[2].c_str());
  const auto kept = add_auto_point(*f.frames[2], 100.0, 100.0);
  HBM c;
  auto refused = [&](int a, int b) {
    c.SetFeatureImages(*f.frames[a], *f.frames[b]);
    LogCapture log;
    EXPECT_EQ(c.Compute(), 0u);
    EXPECT_EQ(c.GetFractionOfLostFeatures(), 0.0);
    EXPECT_TRUE(log.Has("Warning: image 2 not available from the image cache"));
    ASSERT_EQ(f.frames[2]->GetFPointList().size(), 1u);
    EXPECT_EQ(f.frames[2]->GetFPointList()[0].GetPtr(), kept.GetPtr());
    for (const auto& p : f.frames[a]->GetFPointList())
      EXPECT_TRUE(p->GetNextCorrespondence().IsNull());
  };
  refused(0, 2);
  EXPECT_TRUE(f.frames[0]->GetFPointList().empty());
  c.SetFeatureImages(*f.frames[0], *f.frames[1]);
  EXPECT_GT(c.Compute(), 100u);  // corners selected: the pass starts here
  refused(1, 2);

  ColourFrameFixture g(moving(1.2, 0.7, 3));
  HBM d;
  d.SetFeatureImages(*g.frames[0], *g.frames[1]);
  d.Compute();
  std::remove(g.paths[0].c_str());
  g.manager.GetImageCache().Clear();
  d.SetFeatureImages(*g.frames[1], *g.frames[2]);
  d.TrackFeatures();
  const Accuracy a = accuracy(*g.frames[1], 1.2, 0.7);
  EXPECT_EQ(a.tracked, a.inside);
  EXPECT_GT(a.inside, 50u);
}
