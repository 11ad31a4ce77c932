/*
 * Checks how feature tracks, chains of 2D points joined by correspondences across frames, are
 * walked, collected by length and removed. Each test builds its own chains on the fixture's ten
 * frames. Points are compared by pointer, so a result has to be the very same object and not just
 * one with equal coordinates. The removal tests look at what is left behind: the frames' point
 * lists, the reference counts of the correspondences and the captured log lines.
 */
#include "model/FeatureTrack.h"

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TrackingFixture.h"

namespace {

using Points = std::vector<SharedPtr<FeaturePoint2D>>;
using Frames = std::vector<SharedPtr<FeatureImage>>;

// Frames with indices 10 to 19 of one manager.
class FeatureTrackTest : public ::testing::Test {
 protected:
  FeatureTrackTest() {
    for (long i = 10; i < 20; ++i) frames.push_back(make_frame(&manager, i));
  }
  // Both ends are inclusive frame indices, hence the + 1: Range(11, 15) takes positions 1 to 5 of
  // frames. There is no bounds check, so from must be at least 10 and to at most 19.
  Frames Range(long from, long to) const {
    return Frames(frames.begin() + (from - 10), frames.begin() + (to - 10) + 1);
  }

  // Declared before frames, so it exists when the constructor hands out its address and is
  // destroyed after the vector.
  CameraTrackingManager manager;
  Frames frames;
};

TEST_F(FeatureTrackTest, EndsOfATrack) {
  const Points track = make_track(Range(11, 15));
  for (const auto& p : track) {
    EXPECT_EQ(FeatureTrack::GetFeatureTrackBegin(p, 97).GetPtr(), track.front().GetPtr());
    EXPECT_EQ(FeatureTrack::GetFeatureTrackEnd(p, 97).GetPtr(), track.back().GetPtr());
  }
  const SharedPtr<FeaturePoint2D> single = add_point(frames[0]);
  EXPECT_EQ(FeatureTrack::GetFeatureTrackBegin(single, 97).GetPtr(), single.GetPtr());
  EXPECT_EQ(FeatureTrack::GetFeatureTrackEnd(single, 97).GetPtr(), single.GetPtr());
  EXPECT_TRUE(FeatureTrack::GetFeatureTrackEnd(SharedPtr<FeaturePoint2D>(), 97).IsNull());

  // The end finders ignore support; with the test on, an unsupported link stops the walk.
  track[2]->GetNextCorrespondence()->SetSupport(0, true);
  EXPECT_EQ(FeatureTrack::GetFeatureTrackEnd(track[0], 97).GetPtr(), track.back().GetPtr());
  // Only the link between track[2] and track[3] was changed, so the forward walk ends at 2 and the
  // backward walk from 4 ends at 3.
  EXPECT_EQ(get_track_end(track[0], 97, false, false).GetPtr(), track[2].GetPtr());
  EXPECT_EQ(get_track_end(track[4], 97, false, true).GetPtr(), track[3].GetPtr());
  // With 0 in place of 97 the links swap roles: going back from 4 the walk stops at once, while
  // from 3 it crosses the changed link and stops at 2.
  EXPECT_EQ(get_track_end(track[4], 0, false, true).GetPtr(), track[4].GetPtr());
  EXPECT_EQ(get_track_end(track[3], 0, false, true).GetPtr(), track[2].GetPtr());
  // The length counts steps between frames, not points: five points in frames 11 to 15 give 4.
  EXPECT_EQ(FeatureTrack(track[0], track[4]).Length(), 4);
}

TEST_F(FeatureTrackTest, CollectingTracksByLength) {
  LogCapture log;
  const Points four = make_track(Range(10, 14));  // length 4
  const Points one = make_track(Range(15, 16));   // length 1
  const Points nine = make_track(Range(10, 19));  // length 9
  add_point(frames[3]);                           // a single point is no track
  const SharedPtr<FeaturePoint2D> anchor = new_point(frames[2]);
  frames[2]->AddAnchor2D(anchor);  // tracks starting at anchors are not found
  // This chain has length 1, so it would turn up in the {0, 4} and {0, 1} cases if anchors were
  // accepted as starts.
  link(anchor, add_point(frames[3]));

  // Both bounds are inclusive: the track of length 4 is found with 4 as min and with 4 as max. The
  // starts are listed in the expected result order.
  const struct {
    unsigned int min, max;
    std::vector<const FeaturePoint2D*> starts;
  } cases[] = {
      {4, 10, {four[0].GetPtr(), nine[0].GetPtr()}},
      {0, 4, {four[0].GetPtr(), one[0].GetPtr()}},
      {5, 10, {nine[0].GetPtr()}},
      {0, 1, {one[0].GetPtr()}},
      {10, 20, {}},
  };
  for (const auto& c : cases) {
    std::vector<FeatureTrack> tracks;
    FeatureTrack::GetFeatureTracksByTrackLength(frames, c.min, c.max, &tracks);
    // Fatal on a mismatch, because the loop below uses the same index for both vectors.
    ASSERT_EQ(tracks.size(), c.starts.size()) << "[" << c.min << ", " << c.max << "]";
    for (size_t i = 0; i < tracks.size(); ++i) {
      EXPECT_EQ(tracks[i].m_first.GetPtr(), c.starts[i]) << "[" << c.min << ", " << c.max << "]";
      EXPECT_EQ(tracks[i].m_last.GetPtr(),
                FeatureTrack::GetFeatureTrackEnd(tracks[i].m_first, 97).GetPtr());
    }
  }

  // One element is put in beforehand, so clearing the vector would be noticed as well as appending
  // to it.
  std::vector<FeatureTrack> tracks(1);
  for (auto range : {std::pair{5u, 5u}, std::pair{6u, 5u}}) {
    FeatureTrack::GetFeatureTracksByTrackLength(frames, range.first, range.second, &tracks);
    EXPECT_EQ(tracks.size(), 1u);  // nothing appended
    EXPECT_TRUE(log.Has("Warning: empty track length range [" + std::to_string(range.first) + ", " +
                        std::to_string(range.second) + "]"));
  }
}

TEST_F(FeatureTrackTest, RemovingATrack) {
  const Points track = make_track(Range(12, 14));
  const Points after = make_track(Range(12, 14));
  std::vector<SharedPtr<FeaturePoint3D>> points3d;
  for (const auto& p : track) {
    points3d.push_back(new_point3d());
    p->SetFeaturePoint3D(points3d.back());
  }
  // Held here so that the correspondences outlive the removal. A count of 1 further down means
  // these two pointers are the last references.
  const SharedPtr<FeatureCorrespondence> c0 = track[0]->GetNextCorrespondence();
  const SharedPtr<FeatureCorrespondence> c1 = track[1]->GetNextCorrespondence();
  FeatureTrack t(track.front(), track.back());
  FeatureTrack::RemoveFeatureTrack(t);
  for (long i = 12; i <= 14; ++i) {
    ASSERT_EQ(frames[i - 10]->GetFPointList().size(), 1u);
    EXPECT_EQ(frames[i - 10]->GetFPointList()[0].GetPtr(), after[i - 12].GetPtr());
  }
  EXPECT_EQ(ref_count(c0.GetPtr()), 1);
  EXPECT_EQ(ref_count(c1.GetPtr()), 1);
  for (const auto& p3d : points3d) EXPECT_TRUE(p3d->GetBitMaskValue(2));
  EXPECT_EQ(t.m_first.GetPtr(), track.front().GetPtr());
  EXPECT_EQ(t.m_last.GetPtr(), track.back().GetPtr());
  // Still 2 with the links gone, so the length cannot come from walking the correspondences.
  EXPECT_EQ(t.Length(), 2);

  FeatureTrack empty;
  FeatureTrack::RemoveFeatureTrack(empty);  // nothing to do
}

TEST_F(FeatureTrackTest, RemovingABrokenTrackStopsAtTheBreak) {
  LogCapture log;
  const Points track = make_track(Range(10, 14));
  // Cuts the chain before its stated end. The removal follows links from track[0], so it empties
  // frames 10 to 12 and never gets to track[4].
  unlink_fpoint2d(track[3]);
  FeatureTrack t(track[0], track[4]);
  FeatureTrack::RemoveFeatureTrack(t);
  for (long i = 0; i < 3; ++i) EXPECT_TRUE(frames[i]->GetFPointList().empty());
  EXPECT_EQ(frames[3]->GetFPointList().size(), 1u);
  EXPECT_EQ(frames[4]->GetFPointList().size(), 1u);
  EXPECT_TRUE(log.Has("Debug: FeatureTrack::RemoveFeatureTrack: image: 11, x,y: 10,5"));

  // A point without a frame is reported and skipped; the others are removed.
  SharedPtr<FeaturePoint2D> orphan;
  orphan.AllocNew(nullptr, 0.0, 0.0);
  const SharedPtr<FeaturePoint2D> last = add_point(frames[9]);
  link(orphan, last);
  FeatureTrack o(orphan, last);
  FeatureTrack::RemoveFeatureTrack(o);
  EXPECT_TRUE(log.Has("Warning: can't get feature image"));
  EXPECT_TRUE(frames[9]->GetFPointList().empty());
  // The link is cut even though its first point was skipped for having no frame.
  EXPECT_TRUE(orphan->GetNextCorrespondence().IsNull());
}

TEST_F(FeatureTrackTest, IteratorWalksTheFramesInOrder) {
  const Points track = make_track(Range(13, 17));
  FeatureTrackIterator it(track[0]);
  for (const auto& p : track) {
    EXPECT_EQ(it.m_fpoint.GetPtr(), p.GetPtr());
    // The call made at the last point leaves m_fpoint null, which marks the end of the walk.
    it.Next();
  }
  EXPECT_TRUE(it.m_fpoint.IsNull());
  FeatureTrackIterator from_middle(track[3]);
  EXPECT_EQ(from_middle.Next().m_fpoint.GetPtr(), track[4].GetPtr());
}

}  // namespace
