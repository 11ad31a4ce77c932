/*
 * Checks that removed feature tracks come back whole on undo and go again on redo. The command
 * records the tracks' points and links while they are intact, the caller removes them, and the
 * undo stack then drives the command. Frames' point lists, links between points, the removed flag
 * of the 3-D points and the messages to listeners have to agree after each step.
 */
#include "viewer/RemoveFeatureTracksCmd.h"

#include <gtest/gtest.h>

#include <vector>

#include "model/FeatureTrack.h"
#include "model/LogCapture.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoStack.h"

namespace {

// Frames 0..3: track a through all four frames observing a valid 3-D point, and an anchor track
// n in frames 1 and 2 observing a 3-D point that was already removed.
struct TwoTracks : TrackerWithFrames {
  TwoTracks() : TrackerWithFrames(4) {
    a = make_track(Frames(0, 3));
    a3d = new_point3d();
    // All four points share one 3-D point, so removing the whole track leaves it without
    // observations and flags it as removed.
    for (const auto& p : a) p->SetFeaturePoint3D(a3d);
    n3d = new_point3d();
    // Bit 2 is the removed flag. Setting it beforehand lets the test show that undo brings it back
    // as it was instead of simply clearing it.
    n3d->SetBitMaskValue(2, true);
    for (int i = 1; i <= 2; ++i) {
      n.push_back(new_point(Frame(i), 3.0, 4.0));
      n.back()->SetBitMaskValue(FeaturePoint2D::eAnchor, true);
      n.back()->SetFeaturePoint3D(n3d);
      // Anchors are kept in a list of their own, so a frame's GetFPointList() holds only the point
      // of track a.
      Frame(i)->AddAnchor2D(n.back());
    }
    link(n[0], n[1]);
  }

  // Pushes the command for the tracks, then removes them as the tracking manager does.
  uic::RemoveFeatureTracksCmd* Remove(std::vector<FeatureTrack> tracks) {
    // The command has to come first: removal takes the points out of their frames and cuts the
    // links it needs to record.
    auto* cmd = new uic::RemoveFeatureTracksCmd(tracker, tracks);
    stack.Push(cmd);
    for (auto& t : tracks) FeatureTrack::RemoveFeatureTrack(t);
    return cmd;
  }

  // The points met walking the track forwards from p.
  static std::vector<FeaturePoint2D*> walk(const SharedPtr<FeaturePoint2D>& p) {
    // A point without a next link yields just itself, so a size of 1 means that the track is cut
    // after p.
    std::vector<FeaturePoint2D*> points;
    for (FeatureTrackIterator it(p); !it.m_fpoint.IsNull(); it.Next())
      points.push_back(it.m_fpoint.GetPtr());
    return points;
  }

  std::vector<SharedPtr<FeaturePoint2D>> a, n;
  SharedPtr<FeaturePoint3D> a3d, n3d;
  // Members are destroyed in reverse order and the base class after them, so being declared last
  // lets the stack and its commands go first.
  uic::UndoStack stack;  // destroyed before the frames
};

TEST(RemoveFeatureTracksCmd, TrackGivenTwiceIsRecordedOnce) {
  TwoTracks scene;
  const FeatureTrack a(scene.a.front(), scene.a.back());
  uic::RemoveFeatureTracksCmd cmd(scene.tracker, {a, a, FeatureTrack(scene.n[0], scene.n[1])});
  // Six points: four of a and two of n, 184 bytes in all. Recording a twice would make ten points
  // and 280 bytes.
  EXPECT_EQ(cmd.GetCommandSize(), 40u + 24u * 6);
}

TEST(RemoveFeatureTracksCmd, UndoRestoresPointsLinksAndFlagsRedoRemoves) {
  TwoTracks scene;
  TrackerListener listener(scene.tracker);
  // Kept as pointers, so that the comparison after undo asks for the same point objects in the
  // same order, not equal copies.
  const std::vector<FeaturePoint2D*> a_track = TwoTracks::walk(scene.a[0]);
  const FeatureTrack a(scene.a.front(), scene.a.back());
  scene.Remove({a, a, FeatureTrack(scene.n[0], scene.n[1])});
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(scene.Frame(i)->GetFPointList().empty()) << "frame " << i;
  EXPECT_TRUE(scene.a3d->GetBitMaskValue(2));

  scene.stack.Undo();
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(scene.Frame(i)->GetFPointList().size(), 1u) << "frame " << i;
    EXPECT_EQ(scene.Frame(i)->GetFPointList()[0].GetPtr(), scene.a[i].GetPtr()) << "frame " << i;
  }
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(scene.Frame(i)->GetAnchor2DList().size(), 1u) << "frame " << i;
    EXPECT_EQ(scene.Frame(i)->GetAnchor2DList()[0].GetPtr(), scene.n[i - 1].GetPtr());
  }
  EXPECT_EQ(TwoTracks::walk(scene.a[0]), a_track);
  EXPECT_EQ(TwoTracks::walk(scene.n[0]).size(), 2u);
  EXPECT_FALSE(scene.a3d->GetBitMaskValue(2));
  EXPECT_TRUE(scene.n3d->GetBitMaskValue(2));  // removed before, removed again
  // One message for each undo or redo, however many tracks and points it covers; the redo below
  // makes it two.
  EXPECT_EQ(listener.messages, std::vector<int>{uic::MetaCTracker::eDataChanged});
  EXPECT_EQ(listener.managers, std::vector<const CameraTrackingManager*>{&scene.tracker});

  scene.stack.Redo();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(scene.Frame(i)->GetFPointList().empty()) << "frame " << i;
  EXPECT_TRUE(scene.Frame(1)->GetAnchor2DList().empty());
  EXPECT_TRUE(scene.a3d->GetBitMaskValue(2));
  EXPECT_TRUE(scene.a[1]->GetNextCorrespondence().IsNull());
  EXPECT_EQ(listener.messages.size(), 2u);
  EXPECT_EQ(listener.managers.size(), 2u);
}

TEST(RemoveFeatureTracksCmd, UndoReconnectsAPartialRemovalToTheRestOfItsTrack) {
  TwoTracks scene;
  // The link from a[0] into the removed part belongs to a point that stays. Holding on to it lets
  // the test see that undo puts back this very object and not a new one.
  const SharedPtr<FeatureCorrespondence> into_removed = scene.a[0]->GetNextCorrespondence();
  scene.Remove({FeatureTrack(scene.a[1], scene.a[2])});
  // Removing the middle two points cuts both outer links, so a[0] and a[3] are each left alone.
  EXPECT_EQ(TwoTracks::walk(scene.a[0]).size(), 1u);
  EXPECT_TRUE(scene.a[3]->GetPreviousCorrespondence().IsNull());

  scene.stack.Undo();
  EXPECT_EQ(scene.a[0]->GetNextCorrespondence().GetPtr(), into_removed.GetPtr());
  EXPECT_EQ(TwoTracks::walk(scene.a[0]).size(), 4u);
  EXPECT_EQ(scene.a[3]->GetPreviousCorrespondence()->GetFirstFPoint().GetPtr(),
            scene.a[2].GetPtr());
  EXPECT_EQ(scene.Frame(0)->GetFPointList().size(), 1u);
}

TEST(RemoveFeatureTracksCmd, NeedsAReconstruction) {
  TwoTracks scene;
  TrackerListener listener(scene.tracker);
  scene.Remove({FeatureTrack(scene.a.front(), scene.a.back())});
  // The map is taken away only after a normal removal, so the command has something to restore but
  // no reconstruction to restore it to: undo and redo must warn, change nothing and tell no
  // listener.
  scene.tracker.SetFeatureMap(SharedPtr<FeatureMap>());
  LogCapture log;
  scene.stack.Undo();
  EXPECT_TRUE(scene.Frame(0)->GetFPointList().empty());
  scene.stack.Redo();
  EXPECT_TRUE(log.Has("Warning: tracking manager or feature map not set"));
  EXPECT_TRUE(listener.messages.empty());
}

}  // namespace
