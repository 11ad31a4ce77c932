/*
 * Checks how a reconstruction's feature map is turned into a Solution, which keeps one linked
 * camera per frame and, for each observed 3-D point, the first and last 2-D point of a track. The
 * fixture builds a small map with known numbers, and its tests convert that map, sometimes after
 * disturbing it, and read the result back. Other tests cover a fresh solution, its name, copying,
 * and failures that must leave the destination alone. The last test compares the conversion with
 * convert_by_scanning on random tracks in several frame orders.
 */
#include "model/Solution.h"

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ScanConversion.h"
#include "TrackingFixture.h"
#include "core/Random.h"
#include "model/FeatureTrack.h"

namespace {

using Points = std::vector<SharedPtr<FeaturePoint2D>>;

TEST(Solution, NewSolution) {
  const Solution s;
  EXPECT_EQ(s.GetObjectType(), UIDBase::eSolution);
  EXPECT_STREQ(s.GetName(), "Undefined");
  EXPECT_EQ(s.GetFinalRMSE(), -1.0f);
  EXPECT_EQ(s.GetEstimationMethod(), 1);
  EXPECT_TRUE(s.GetLinkedPoints().empty());
  EXPECT_TRUE(s.GetLinkedCameras().empty());
  EXPECT_EQ(s.GetStartIndex(), -1);
  EXPECT_EQ(s.GetEndIndex(), -1);
}

// A null name is ignored, and Clear resets results but not the name.
TEST(Solution, Name) {
  Solution s;
  s.SetName("FreeMove_01");
  s.SetName(nullptr);
  EXPECT_STREQ(s.GetName(), "FreeMove_01");
  s.Clear();
  EXPECT_STREQ(s.GetName(), "FreeMove_01");
  s.SetName("");
  EXPECT_EQ(s.GetName(), nullptr);
}

// Frames 3 to 9 of one manager, one track through all of them observing one 3-D point, in a
// reconstruction with a known error and method.
class SolutionTest : public ::testing::Test {
 protected:
  // Frame index and vector position differ by 3: frames[0] is frame 3 and frames[6] is frame 9.
  // Error and focal length are derived from the index, so a camera paired with the wrong frame
  // shows up in the checks.
  SolutionTest() {
    for (long i = 3; i <= 9; ++i) {
      frames.push_back(make_frame(&manager, i));
      frames.back()->GetStatisticsData().m_mse = 0.25 * i;
      frames.back()->GetCameraRef().SetFocalLength(10.0 + i);
      map.AppendFrame(frames.back());
    }
    // Only frame 5 gets distortion, with values, dimension and factor function set together, so
    // the test can see whether the whole camera is carried over.
    frames[2]->GetCameraRef().SetRadialDistortion(0.02, 0.001, PerspectiveCamera::RD_DIM_PIXEL,
                                                  RD_Factor_Poly5);
    track = make_track(frames);
    p3d = new_point3d(1, 2, 3);
    map.AddFPoint3D(p3d);
    for (const auto& p : track) p->SetFeaturePoint3D(p3d);
    // 0.4375 is 7/16, exact in float as well as double, so the tests can compare it with
    // EXPECT_EQ.
    map.SetFinalRMSE(0.4375);
    map.SetEstimationMethod(FeatureMap::ePan);
  }
  // The map lets go of its frames and points while the manager is still alive.
  ~SolutionTest() override { map.ClearAll(); }

  // Declared first and therefore destroyed last, because the frames are constructed with a pointer
  // to it.
  CameraTrackingManager manager;
  std::vector<SharedPtr<FeatureImage>> frames;
  TestFeatureMap map;
  Points track;
  SharedPtr<FeaturePoint3D> p3d;
};

TEST_F(SolutionTest, ConvertsCamerasAndTracks) {
  // Empty entries in the point lists (left by track editing and the viewer) are passed over.
  auto& first_list = frames[0]->GetActiveFPointList();
  // One empty entry goes to the front of frame 3's list and one to the end of frame 7's, so
  // neither position may stop the search for observations.
  first_list.insert(first_list.begin(), SharedPtr<FeaturePoint2D>());
  frames[4]->GetActiveFPointList().push_back(SharedPtr<FeaturePoint2D>());
  Solution s;
  s.SetName("Pan_01");
  ASSERT_TRUE(Solution::ConvertFeatureMapToSolution(map, &s));
  EXPECT_STREQ(s.GetName(), "Pan_01");
  EXPECT_EQ(s.GetFinalRMSE(), 0.4375f);
  // The map was set to ePan, which reads as 0 here; a fresh solution reads 1, so the value must
  // have come from the map.
  EXPECT_EQ(s.GetEstimationMethod(), 0);
  ASSERT_EQ(s.GetLinkedCameras().size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    const Solution::LinkedCamera& c = s.GetLinkedCameras()[i];
    EXPECT_EQ(c.m_frame.GetPtr(), frames[i].GetPtr());
    // Position i holds frame i + 3: for i = 2 the expected error is 0.25 * 5 = 1.25.
    EXPECT_EQ(c.m_frame_error, static_cast<float>(0.25 * (i + 3)));
    EXPECT_NEAR(c.m_camera.FocalLength(), 13.0 + i, 1e-9);
  }
  const PerspectiveCamera& distorted = s.GetLinkedCameras()[2].m_camera;
  EXPECT_EQ(distorted.RadialDistortionK3(), 0.02);
  EXPECT_EQ(distorted.RadialDistortionK5(), 0.001);
  EXPECT_EQ(distorted.RdDim(), PerspectiveCamera::RD_DIM_PIXEL);
  EXPECT_EQ(distorted.RadialDistortionFactorFunction(), &RD_Factor_Poly5);
  EXPECT_EQ(s.GetStartIndex(), 3);
  EXPECT_EQ(s.GetEndIndex(), 9);
  ASSERT_EQ(s.GetLinkedPoints().size(), 1u);
  EXPECT_EQ(s.GetLinkedPoints()[0].m_fpoint3d.GetPtr(), p3d.GetPtr());
  EXPECT_EQ(s.GetLinkedPoints()[0].m_first.GetPtr(), track.front().GetPtr());
  EXPECT_EQ(s.GetLinkedPoints()[0].m_last.GetPtr(), track.back().GetPtr());

  // A copy has its own identity; assignment keeps the target's.
  const Solution copy(s);
  EXPECT_NE(copy.GetUID(), s.GetUID());
  EXPECT_EQ(copy.GetLinkedPoints()[0].m_last.GetPtr(), track.back().GetPtr());
  EXPECT_STREQ(copy.GetName(), "Pan_01");
  Solution target;
  const unsigned int uid = target.GetUID();
  target = s;
  EXPECT_EQ(target.GetUID(), uid);
  EXPECT_EQ(target.GetLinkedCameras().size(), frames.size());

  s.Clear();
  EXPECT_TRUE(s.GetLinkedPoints().empty());
  EXPECT_TRUE(s.GetLinkedCameras().empty());
  // Back to the values of a new solution, so an old error cannot be taken for a current one.
  EXPECT_EQ(s.GetFinalRMSE(), -1.0f);
  EXPECT_EQ(s.GetEstimationMethod(), 1);
}

TEST_F(SolutionTest, ATrackIsStoredUpToItsChangeOfThreeDPoint) {
  // track[4] lies in frame 4 + 3 = 7. Frames 8 and 9 still observe the old 3-D point, but the
  // stored track ends at frame 6: it stops at the first change and does not resume. The new 3-D
  // point is not in the map, so it adds no entry.
  track[4]->SetFeaturePoint3D(new_point3d());  // frame 7
  Solution s;
  ASSERT_TRUE(Solution::ConvertFeatureMapToSolution(map, &s));
  ASSERT_EQ(s.GetLinkedPoints().size(), 1u);
  EXPECT_EQ(s.GetLinkedPoints()[0].m_first->GetFeatureImage()->GetIndex(), 3);
  EXPECT_EQ(s.GetLinkedPoints()[0].m_last->GetFeatureImage()->GetIndex(), 6);
}

TEST_F(SolutionTest, FailuresLeaveTheDestination) {
  LogCapture log;
  EXPECT_FALSE(Solution::ConvertFeatureMapToSolution(map, nullptr));
  EXPECT_TRUE(log.Has("Warning: destination solution is null"));

  Solution filled;
  ASSERT_TRUE(Solution::ConvertFeatureMapToSolution(map, &filled));
  // This map has a frame but no 3-D points. The conversion has to find that out before it clears
  // anything, since the checks below expect the results of the first conversion: one point, seven
  // cameras and method 0.
  TestFeatureMap empty;
  empty.AppendFrame(frames[0]);
  EXPECT_FALSE(Solution::ConvertFeatureMapToSolution(empty, &filled));
  EXPECT_TRUE(
      log.Has("Debug: Solution::ConvertFeatureMapToSolution: feature maps has no 3D points"));
  EXPECT_EQ(filled.GetLinkedPoints().size(), 1u);
  EXPECT_EQ(filled.GetLinkedCameras().size(), frames.size());
  EXPECT_EQ(filled.GetEstimationMethod(), 0);
}

TEST_F(SolutionTest, UnobservedThreeDPointIsSkipped) {
  LogCapture log;
  const SharedPtr<FeaturePoint3D> lonely = new_point3d();
  map.AddFPoint3D(lonely);
  // Only an anchor observes it: anchors are not in the point lists.
  const SharedPtr<FeaturePoint2D> anchor = new_point(frames[1]);
  anchor->SetFeaturePoint3D(lonely);
  frames[1]->AddAnchor2D(anchor);
  Solution s;
  // A 3-D point without a listed observation costs only a warning; the conversion still succeeds
  // and keeps the others.
  EXPECT_TRUE(Solution::ConvertFeatureMapToSolution(map, &s));
  EXPECT_TRUE(log.Has("Warning: couldn't find a feature point 2d for this 3d point"));
  ASSERT_EQ(s.GetLinkedPoints().size(), 1u);
  EXPECT_EQ(s.GetLinkedPoints()[0].m_fpoint3d.GetPtr(), p3d.GetPtr());
}

TEST_F(SolutionTest, AddingLinkedPoints) {
  LogCapture log;
  Solution s;
  SharedPtr<FeaturePoint2D> bare = new_point(frames[0]), none;
  // The 3-D point of an entry is taken from its start point, so a start point without one is
  // refused. A null end point, as in the second call, is stored as it is.
  s.AddLinkedPoint3D(bare, track.back());
  EXPECT_TRUE(log.Has("Warning: start point null"));
  EXPECT_TRUE(s.GetLinkedPoints().empty());
  s.AddLinkedPoint3D(track.front(), none);
  ASSERT_EQ(s.GetLinkedPoints().size(), 1u);
  EXPECT_TRUE(s.GetLinkedPoints()[0].m_last.IsNull());
  EXPECT_EQ(s.GetLinkedPoints()[0].m_fpoint3d.GetPtr(), p3d.GetPtr());
}

TEST(SolutionConversion, IndexGivesTheSameResultAsTheScan) {
  LogCapture log;  // keeps the skipped points' warnings off the console
  // The fixed seed makes a failure repeatable. The generator runs on across the orders, so the
  // second eInOrder pass gets different tracks from the first.
  Random random(17);
  // The map's frames in sequence order, reversed (a backward pass), and with every third frame
  // left out (tracks run through frames the map does not hold).
  enum Order { eInOrder, eReversed, eGaps };
  for (Order order : {eInOrder, eReversed, eGaps, eInOrder}) {
    CameraTrackingManager manager;
    TestFeatureMap map;
    std::vector<SharedPtr<FeatureImage>> frames;
    std::vector<SharedPtr<FeaturePoint3D>> points3d;
    for (int i = 0; i < 60; ++i) {
      points3d.push_back(new_point3d(i, 0, 1));
      map.AddFPoint3D(points3d.back());
    }
    Points previous;
    for (long f = 0; f < 25; ++f) {
      frames.push_back(make_frame(&manager, f));
      Points current;
      for (int i = 0; i < 40; ++i) {
        const SharedPtr<FeaturePoint2D> p = add_point(frames.back(), i, f);
        // Continue a track most of the time, keeping its 3-D point mostly.
        if (!previous.empty() && random.randInt(10) < 8) {
          const SharedPtr<FeaturePoint2D>& q = previous[random.randInt(previous.size())];
          // Several new points may draw the same q; only the first is linked, so an existing link
          // is never overwritten.
          if (q->GetNextCorrespondence().IsNull()) {
            link(q, p);
            if (random.randInt(10) < 8) p->SetFeaturePoint3D(q->GetFeaturePoint3D());
          }
        }
        // Otherwise (or sometimes) observe any 3-D point, or none.
        if (p->GetFeaturePoint3D().IsNull() && random.randInt(4) != 0)
          p->SetFeaturePoint3D(points3d[random.randInt(points3d.size())]);
        current.push_back(p);
        if (random.randInt(10) == 0)  // an empty entry, as track editing leaves them
          frames.back()->GetActiveFPointList().push_back(SharedPtr<FeaturePoint2D>());
      }
      previous = current;
    }
    if (order == eReversed)
      for (auto f = frames.rbegin(); f != frames.rend(); ++f) map.AppendFrame(*f);
    // The reversed case was filled above, so its condition keeps this loop from running. For
    // eGaps, frames 1, 4, 7 and so on to 22 are left out, which leaves 17 of 25.
    for (size_t f = 0; f < frames.size() && order != eReversed; ++f)
      if (order != eGaps || f % 3 != 1) map.AppendFrame(frames[f]);
    map.AddFPoint3D(points3d[5]);  // listed twice
    Solution s;
    ASSERT_TRUE(Solution::ConvertFeatureMapToSolution(map, &s));
    const std::vector<Solution::LinkedPoint3D> expected = convert_by_scanning(map);
    ASSERT_EQ(s.GetLinkedPoints().size(), expected.size());
    // Guards against a comparison that passes because both results are nearly empty.
    EXPECT_GT(expected.size(), 30u);
    // Entries are compared index by index, so the order of the linked points has to agree as well.
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(s.GetLinkedPoints()[i].m_fpoint3d.GetPtr(), expected[i].m_fpoint3d.GetPtr()) << i;
      EXPECT_EQ(s.GetLinkedPoints()[i].m_first.GetPtr(), expected[i].m_first.GetPtr()) << i;
      EXPECT_EQ(s.GetLinkedPoints()[i].m_last.GetPtr(), expected[i].m_last.GetPtr()) << i;
    }
    map.ClearAll();
  }
}

}  // namespace
