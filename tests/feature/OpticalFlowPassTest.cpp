#include <gtest/gtest.h>

#include <cmath>

#include "feature/OpticalFlowWarpFixture.h"

namespace {

using OpticalFlow = FeatureCorrelatorOpticalFlow;

WarpSequence shift() {
  WarpSequence w;
  w.angle = w.scale = 0.0;
  return w;
}

SharedPtr<FeaturePoint2D> add_point(FeatureImage& frame, double x, double y, unsigned flags = 0) {
  SharedPtr<FeaturePoint2D> p;
  p.AllocNew(&frame, x, y);
  p->SetBitMask(flags);
  frame.AddFeature(p);
  return p;
}

}  // namespace

TEST(OpticalFlowPass, FirstPairSelectsCornersAndLinksForward) {
  FrameFixture f(shift().Frames(2));
  OpticalFlow c;
  EXPECT_EQ(c.GetFractionOfLostFeatures(), 0.0);
  c.SetFeatureImages(*f.frames[0], *f.frames[1]);
  const unsigned n = c.Compute();
  ASSERT_GT(n, 50u);
  for (const auto& k : c.GetFCorrList()) {
    EXPECT_EQ(k->GetFirstFPoint()->GetFeatureImage(), f.frames[0].GetPtr());
    EXPECT_EQ(k->GetFirstFPoint()->GetNextCorrespondence().GetPtr(), k.GetPtr());
    EXPECT_EQ(k->GetSecondFPoint()->GetPreviousCorrespondence().GetPtr(), k.GetPtr());
    EXPECT_EQ(k->GetMatch(), 1.0f);
    EXPECT_TRUE(k->GetSupport(1));
    // The tracked point carries its origin's covariance, and says so.
    const auto& p = k->GetFirstFPoint();
    const auto& q = k->GetSecondFPoint();
    ASSERT_TRUE(p->HasCoVariance());
    EXPECT_TRUE(q->HasCoVariance());
    EXPECT_EQ(q->GetCxx(), p->GetCxx());
    EXPECT_EQ(q->GetCxy(), p->GetCxy());
    EXPECT_EQ(q->GetCyy(), p->GetCyy());
  }
  c.Reset();
  EXPECT_EQ(c.GetFractionOfLostFeatures(), 0.0);
}

TEST(OpticalFlowPass, ReversePassMakesTheNewPointTheFirst) {
  FrameFixture f(shift().Frames(2));
  OpticalFlow c;
  const auto p = add_point(*f.frames[1], 150.0, 120.0);
  c.SetFeatureImages(*f.frames[1], *f.frames[0]);
  c.SetBitMaskValue(FeatureCorrelator::eReverse, true);
  ASSERT_GT(c.TrackFeatures(), 1u);  // with the corners selected on this first pair
  const SharedPtr<FeatureCorrespondence> k = p->GetPreviousCorrespondence();
  ASSERT_FALSE(k.IsNull());
  EXPECT_EQ(k->GetSecondFPoint().GetPtr(), p.GetPtr());
  EXPECT_EQ(k->GetFirstFPoint()->GetFeatureImage(), f.frames[0].GetPtr());
  EXPECT_EQ(p->GetPreviousCorrespondence().GetPtr(), k.GetPtr());
  EXPECT_EQ(k->GetFirstFPoint()->GetNextCorrespondence().GetPtr(), k.GetPtr());
  EXPECT_NEAR(k->GetFirstFPoint()->GetX(), 150.0 - 0.37, 0.05);
  EXPECT_NEAR(k->GetFirstFPoint()->GetY(), 120.0 + 0.23, 0.05);
}

TEST(OpticalFlowPass, ManualPointsAreNotTrackedAndAutomaticOnesAreReplaced) {
  FrameFixture f(shift().Frames(3));
  OpticalFlow c;
  add_point(*f.frames[0], 100.0, 100.0, FeaturePoint2D::eManual);
  add_point(*f.frames[1], 50.0, 50.0);  // an automatic point of the second frame goes
  c.SetFeatureImages(*f.frames[0], *f.frames[1]);
  ASSERT_TRUE(c.ComputePyramid(*f.frames[0], 0));
  c.SetBitMaskValue(FeatureCorrelator::eTaggedOnly, false);
  // The first pass selects corners (the first frame is not empty: replace_auto false), so run a
  // second pass on a frame holding only the manual point.
  c.TrackFeatures();
  c.SetFeatureImages(*f.frames[1], *f.frames[2]);
  f.frames[1]->ClearAllAutoFeaturePoints();
  add_point(*f.frames[1], 80.0, 80.0, FeaturePoint2D::eManual);
  add_point(*f.frames[2], 60.0, 60.0);
  EXPECT_EQ(c.TrackFeatures(), 0u);
  EXPECT_EQ(c.GetNumberOfLostFeatures(), 0u);
  EXPECT_TRUE(f.frames[2]->GetFPointList().empty());
}

TEST(OpticalFlowPass, TaggedPassWithNothingTaggedChangesNothing) {
  FrameFixture f(shift().Frames(2));
  OpticalFlow c;
  add_point(*f.frames[0], 100.0, 100.0);
  c.SetFeatureImages(*f.frames[0], *f.frames[1]);
  c.SetBitMaskValue(FeatureCorrelator::eTaggedOnly, true);
  LogCapture log;
  EXPECT_EQ(c.Compute(), 0u);
  EXPECT_TRUE(
      log.Has("Debug: FeatureCorrelatorOpticalFlow::TrackTaggedFeatures: nothing to track "
              "between image 0 and 1"));
  EXPECT_EQ(f.frames[0]->GetFPointList().size(), 1u);
  EXPECT_TRUE(f.frames[1]->GetFPointList().empty());  // no new corners in tagged mode
}

// Re-tracking a tagged point cuts its old link on both sides: the old successor ends its track.
TEST(OpticalFlowPass, TaggedPassRelinksAndMovesTheTag) {
  FrameFixture f(shift().Frames(3));
  OpticalFlow c;
  const auto p = add_point(*f.frames[0], 120.0, 90.0);
  const auto far = add_point(*f.frames[0], 200.0, 150.0);
  c.SetFeatureImages(*f.frames[0], *f.frames[1]);
  ASSERT_GT(c.TrackFeatures(), 1u);
  const auto old = p->GetNextCorrespondence()->GetSecondFPoint();

  p->SetBitMaskValue(FeaturePoint2D::eTagged, true);
  c.SetBitMaskValue(FeatureCorrelator::eTaggedOnly, true);
  EXPECT_EQ(c.Compute(), 1u);
  const auto n = p->GetNextCorrespondence()->GetSecondFPoint();
  EXPECT_NE(n.GetPtr(), old.GetPtr());
  EXPECT_TRUE(old->GetPreviousCorrespondence().IsNull());
  EXPECT_FALSE(p->GetBitMaskValue(FeaturePoint2D::eTagged));
  EXPECT_TRUE(n->GetBitMaskValue(FeaturePoint2D::eTagged));
  EXPECT_FALSE(far->GetNextCorrespondence().IsNull());  // untagged points keep their links

  // The next pair continues the tagged track from the new point.
  c.SetFeatureImages(*f.frames[1], *f.frames[2]);
  EXPECT_EQ(c.Compute(), 1u);
  EXPECT_FALSE(n->GetNextCorrespondence().IsNull());
}

// A restart on another pair without Reset: slot 0 still holds the old first frame and must be
// rebuilt, or the points are tracked against the wrong picture.
TEST(OpticalFlowPass, StaleFirstPyramidIsRebuilt) {
  const WarpSequence warp = shift();
  FrameFixture f(warp.Frames(4));
  OpticalFlow c;
  c.SetFeatureImages(*f.frames[0], *f.frames[1]);
  c.Compute();
  add_point(*f.frames[2], 150.0, 110.0);
  c.SetFeatureImages(*f.frames[2], *f.frames[3]);
  c.TrackFeatures();
  ASSERT_EQ(c.GetFCorrList().size(), 1u);
  const auto& q = c.GetFCorrList()[0]->GetSecondFPoint();
  // Tracked against frame 0 it would have moved three steps: (1.11, -0.69).
  EXPECT_NEAR(q->GetX(), 150.37, 0.15);
  EXPECT_NEAR(q->GetY(), 109.77, 0.15);
}

TEST(OpticalFlowPass, NewCornersFollowTheLostFraction) {
  FrameFixture f(shift().Frames(2));
  OpticalFlow c;
  c.SetFeatureImages(*f.frames[0], *f.frames[1]);
  ASSERT_TRUE(c.ComputePyramid(*f.frames[0], 0));
  ASSERT_GT(c.SelectGoodFeatures(0, true), 3u);
  const unsigned corners = c.GetCornerCount();
  c.SetFeatureImages(*f.frames[1], *f.frames[0]);  // the second frame holds the corners
  EXPECT_FALSE(c.NeedsNewFeatures());
  f.frames[0]->RemoveFeature(f.frames[0]->GetFPointList().back());
  EXPECT_TRUE(c.NeedsNewFeatures());  // fraction 0: one lost point is enough
  add_point(*f.frames[0], 10.0, 10.0);
  add_point(*f.frames[0], 12.0, 10.0);
  ASSERT_GT(f.frames[0]->GetFPointList().size(), corners);
  EXPECT_TRUE(c.NeedsNewFeatures());
}

// A first frame that cannot be read must not count as a started run: the next pair still
// selects its corners.
TEST(OpticalFlowPass, FailedFirstPairStillSelectsCornersNext) {
  FrameFixture f(shift().Frames(3));
  std::remove((testing::TempDir() + "camsolv_of_" +
               std::to_string(reinterpret_cast<unsigned long>(&f)) + "_0.pgm")
                  .c_str());
  OpticalFlow c;
  c.SetFeatureImages(*f.frames[0], *f.frames[1]);
  EXPECT_EQ(c.Compute(), 0u);
  c.SetFeatureImages(*f.frames[1], *f.frames[2]);
  EXPECT_GT(c.Compute(), 50u);
}
