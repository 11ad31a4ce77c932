/*
 * Removes parts of feature point tracks through the track editor and checks that undo and redo
 * restore the exact state. Most tests build a fresh tracker with three linked tracks, remove
 * around selected points and compare a text dump of points, links and 3-D observations with the
 * expected one. The undo stack is shared by the whole process, so the fixture empties it at its
 * end, and tests that expect no undo step compare the next command before and after the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/LogCapture.h"
#include "viewer/FPointTrackEdit.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoMgr.h"

namespace {

using uic::FPointTrackEdit;
using Points = std::vector<SharedPtr<FeaturePoint2D>>;

// Frames 0 .. 3: track a through all four frames and track b in frames 1 and 2, both observing the
// 3-D point P; an anchor track n in frames 0 .. 2 without a 3-D point. The editor records its
// removals for undo.
struct ThreeTracks : TrackerWithFrames {
  ThreeTracks() : TrackerWithFrames(4) {
    a = make_track(Frames(0, 3));
    b = make_track(Frames(1, 2));
    P = new_point3d();
    map->AddFPoint3D(P);
    for (const auto& p : a) p->SetFeaturePoint3D(P);
    for (const auto& p : b) p->SetFeaturePoint3D(P);
    // Anchors differ from the points of a and b in two ways, the flag and the separate anchor list
    // of the frame, and a removal with undo has to restore both. Links join each point to the one
    // before it, hence none for i = 0.
    for (int i = 0; i <= 2; ++i) {
      n.push_back(new_point(Frame(i), 3.0, 4.0));
      n.back()->SetBitMaskValue(FeaturePoint2D::eAnchor, true);
      Frame(i)->AddAnchor2D(n.back());
      if (i > 0) link(n[i - 1], n[i]);
    }
    for (int i = 0; i < 4; ++i) names[a[i].GetPtr()] = "a" + std::to_string(i);
    // Track b begins in frame 1, so b[0] is named b1: the number in a name is the frame, not the
    // index in the vector.
    for (int i = 0; i < 2; ++i) names[b[i].GetPtr()] = "b" + std::to_string(i + 1);
    for (int i = 0; i < 3; ++i) names[n[i].GetPtr()] = "n" + std::to_string(i);
    names[P.GetPtr()] = "P";
    // The editor records undo steps only once it knows the tracker; without it, it logs a warning
    // and removes for good.
    edit.SetMetaCTracker(tracker);
  }
  // The destructor body runs before the members are destroyed, so commands still on the stack go
  // while the tracker and points exist, and the next test does not find them.
  ~ThreeTracks() { uic::UndoMgr::ClearStack(); }

  std::string Dump() const { return dump_link_graph(tracker, names); }
  // The operation comes as a plain int, so a test can also pass a number that the editor does not
  // know.
  void Remove(const Points& points, int operation) {
    ListFeaturePoint2D list(points.begin(), points.end());
    edit.RemoveFeatureTracks(list, static_cast<FPointTrackEdit::FPoint2DRemoveOperation>(operation),
                             &tracker);
  }

  Points a, b, n;
  SharedPtr<FeaturePoint3D> P;
  DumpNames names;
  FPointTrackEdit edit;
};

// Lines with A are anchors and lines with F feature points; after them stand the link from the
// previous point and the link to the next, with - for none. Coordinates are hexadecimal floats,
// which are exact: 0x1.4p+3 is 10 and 0x1.8p+1 is 3.
const char* const kBefore =
    "frame 0\n"
    "  A n0 (0x1.8p+1 0x1p+2) 64 - n0>n1/1 -\n"
    "  F a0 (0x0p+0 0x1.4p+2) 0 - a0>a1/1 P/0\n"
    "frame 1\n"
    "  A n1 (0x1.8p+1 0x1p+2) 64 n0>n1/1 n1>n2/1 -\n"
    "  F a1 (0x1.4p+3 0x1.4p+2) 0 a0>a1/1 a1>a2/1 P/0\n"
    "  F b1 (0x0p+0 0x1.4p+2) 0 - b1>b2/1 P/0\n"
    "frame 2\n"
    "  A n2 (0x1.8p+1 0x1p+2) 64 n1>n2/1 - -\n"
    "  F a2 (0x1.4p+4 0x1.4p+2) 0 a1>a2/1 a2>a3/1 P/0\n"
    "  F b2 (0x1.4p+3 0x1.4p+2) 0 b1>b2/1 - P/0\n"
    "frame 3\n"
    "  F a3 (0x1.ep+4 0x1.4p+2) 0 a2>a3/1 - P/0\n"
    "map\n"
    "  P (0x0p+0 0x0p+0 0x1p+0) 0 i0\n";

TEST(FPointTrackEditRemove, EachOperationRemovesItsPartAndUndoRestoresAll) {
  struct Case {
    int operation;
    const char* after;
  };
  // With a2 selected, operation 0 removes what lies before it and keeps a2 and a3, 1 removes what
  // lies after it and keeps a0 to a2, 2 removes a2 alone and leaves a3 without a link, and 3
  // removes the whole track. Tracks b and n keep their points and links in each case.
  const Case cases[] = {
      {0,
       "frame 0\n"
       "  A n0 (0x1.8p+1 0x1p+2) 64 - n0>n1/1 -\n"
       "frame 1\n"
       "  A n1 (0x1.8p+1 0x1p+2) 64 n0>n1/1 n1>n2/1 -\n"
       "  F b1 (0x0p+0 0x1.4p+2) 0 - b1>b2/1 P/2\n"
       "frame 2\n"
       "  A n2 (0x1.8p+1 0x1p+2) 64 n1>n2/1 - -\n"
       "  F a2 (0x1.4p+4 0x1.4p+2) 0 - a2>a3/1 P/2\n"
       "  F b2 (0x1.4p+3 0x1.4p+2) 0 b1>b2/1 - P/2\n"
       "frame 3\n"
       "  F a3 (0x1.ep+4 0x1.4p+2) 0 a2>a3/1 - P/2\n"
       "map\n"
       "  P (0x0p+0 0x0p+0 0x1p+0) 2 i0\n"},
      {1,
       "frame 0\n"
       "  A n0 (0x1.8p+1 0x1p+2) 64 - n0>n1/1 -\n"
       "  F a0 (0x0p+0 0x1.4p+2) 0 - a0>a1/1 P/2\n"
       "frame 1\n"
       "  A n1 (0x1.8p+1 0x1p+2) 64 n0>n1/1 n1>n2/1 -\n"
       "  F a1 (0x1.4p+3 0x1.4p+2) 0 a0>a1/1 a1>a2/1 P/2\n"
       "  F b1 (0x0p+0 0x1.4p+2) 0 - b1>b2/1 P/2\n"
       "frame 2\n"
       "  A n2 (0x1.8p+1 0x1p+2) 64 n1>n2/1 - -\n"
       "  F a2 (0x1.4p+4 0x1.4p+2) 0 a1>a2/1 - P/2\n"
       "  F b2 (0x1.4p+3 0x1.4p+2) 0 b1>b2/1 - P/2\n"
       "frame 3\n"
       "map\n"
       "  P (0x0p+0 0x0p+0 0x1p+0) 2 i0\n"},
      {2,
       "frame 0\n"
       "  A n0 (0x1.8p+1 0x1p+2) 64 - n0>n1/1 -\n"
       "  F a0 (0x0p+0 0x1.4p+2) 0 - a0>a1/1 P/2\n"
       "frame 1\n"
       "  A n1 (0x1.8p+1 0x1p+2) 64 n0>n1/1 n1>n2/1 -\n"
       "  F a1 (0x1.4p+3 0x1.4p+2) 0 a0>a1/1 - P/2\n"
       "  F b1 (0x0p+0 0x1.4p+2) 0 - b1>b2/1 P/2\n"
       "frame 2\n"
       "  A n2 (0x1.8p+1 0x1p+2) 64 n1>n2/1 - -\n"
       "  F b2 (0x1.4p+3 0x1.4p+2) 0 b1>b2/1 - P/2\n"
       "frame 3\n"
       "  F a3 (0x1.ep+4 0x1.4p+2) 0 - - P/2\n"
       "map\n"
       "  P (0x0p+0 0x0p+0 0x1p+0) 2 i0\n"},
      {3,
       "frame 0\n"
       "  A n0 (0x1.8p+1 0x1p+2) 64 - n0>n1/1 -\n"
       "frame 1\n"
       "  A n1 (0x1.8p+1 0x1p+2) 64 n0>n1/1 n1>n2/1 -\n"
       "  F b1 (0x0p+0 0x1.4p+2) 0 - b1>b2/1 P/2\n"
       "frame 2\n"
       "  A n2 (0x1.8p+1 0x1p+2) 64 n1>n2/1 - -\n"
       "  F b2 (0x1.4p+3 0x1.4p+2) 0 b1>b2/1 - P/2\n"
       "frame 3\n"
       "map\n"
       "  P (0x0p+0 0x0p+0 0x1p+0) 2 i0\n"},
  };
  for (const Case& c : cases) {
    ThreeTracks s;
    ASSERT_EQ(s.Dump(), kBefore);
    s.Remove({s.a[2]}, c.operation);
    EXPECT_EQ(s.Dump(), c.after) << "operation " << c.operation;
    uic::UndoMgr::GetStack().Undo();
    EXPECT_EQ(s.Dump(), kBefore) << "operation " << c.operation;
    // Redo has to reach the same state as the first removal, which also shows that undo left the
    // command usable.
    uic::UndoMgr::GetStack().Redo();
    EXPECT_EQ(s.Dump(), c.after) << "operation " << c.operation;
  }
}

TEST(FPointTrackEditRemove, AnchorTrackAndSeveralPointsOfOneTrack) {
  ThreeTracks s;
  // Three selected points of one track remove it once; undo puts each point back once.
  s.Remove({s.n[2], s.n[0], s.n[1]}, 3);
  // The tracks a and b have no anchors, so after the removal the anchor lists must be empty in all
  // frames of n.
  for (int i = 0; i <= 2; ++i) EXPECT_TRUE(s.Frame(i)->GetAnchor2DList().empty()) << i;
  uic::UndoMgr::GetStack().Undo();
  EXPECT_EQ(s.Dump(), kBefore);

  // The parts before two points of one track overlap: the whole stretch up to the later point
  // goes, whichever point comes first.
  s.Remove({s.a[1], s.a[3]}, 0);
  EXPECT_EQ(s.Frame(2)->GetFPointList().size(), 1u);  // b2 only
  // Fatal, so that the link check below is made only when frame 3 has kept a single point, a3.
  ASSERT_EQ(s.Frame(3)->GetFPointList().size(), 1u);
  EXPECT_TRUE(s.a[3]->GetPreviousCorrespondence().IsNull());
  uic::UndoMgr::GetStack().Undo();
  EXPECT_EQ(s.Dump(), kBefore);
}

TEST(FPointTrackEditRemove, NothingToRemoveChangesNothing) {
  struct Case {
    const char* what;
    int operation;
    int point;  // of track a
    const char* line;
  };
  const Case cases[] = {
      {"part before the first point", 0, 0, nullptr},
      {"part after the last point", 1, 3, nullptr},
      {"unknown operation", 4, 1, "Warning: unknown feature point remove operation 4"},
  };
  for (const Case& c : cases) {
    ThreeTracks s;
    // An unchanged next command shows that a removal without effect puts no empty step on the undo
    // stack.
    uic::Command* const top = uic::UndoMgr::GetNextCommand(false);
    LogCapture log;
    s.Remove({s.a[c.point]}, c.operation);
    EXPECT_EQ(s.Dump(), kBefore) << c.what;
    EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), top) << c.what;
    // Only the unknown operation has an expected message; for the two empty parts the log is not
    // examined.
    if (c.line != nullptr) {
      EXPECT_TRUE(log.Has(c.line)) << c.what;
    }
  }
}

TEST(FPointTrackEditRemove, AnIsolatedPointGoesAlone) {
  ThreeTracks s;
  // The point is added after the names were given and has no links. Once it is removed the dump
  // must equal kBefore again; after undo only the number of points is checked, a3 and this one.
  const SharedPtr<FeaturePoint2D> lone = add_point(s.Frame(3), 50.0, 60.0);
  s.Remove({lone}, 2);
  EXPECT_EQ(s.Dump(), kBefore);
  uic::UndoMgr::GetStack().Undo();
  ASSERT_EQ(s.Frame(3)->GetFPointList().size(), 2u);
}

TEST(FPointTrackEditRemove, WithoutTrackerTheTracksGoWithoutUndo) {
  ThreeTracks s;
  // A second editor that was never given the tracker, unlike the one in the fixture. Its removal
  // must still take b out of frames 1 and 2, where only a1 and a2 remain.
  FPointTrackEdit edit;
  uic::Command* const top = uic::UndoMgr::GetNextCommand(false);
  LogCapture log;
  ListFeaturePoint2D list{s.b[0]};
  edit.RemoveWholeFeatureTracks(list, &s.tracker);
  EXPECT_TRUE(log.Has("Warning: MetaCTracker not set, no undo"));
  EXPECT_TRUE(s.Frame(1)->GetFPointList().size() == 1 && s.Frame(2)->GetFPointList().size() == 1);
  EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), top);
}

// A single manual anchor carries no anchor flag: undoing its removal must still put it among the
// anchors.
TEST(FPointTrackEditRemove, UndoPutsASingleAnchorBackAmongTheAnchors) {
  ThreeTracks s;
  s.tracker.SetStartFrame(0);
  s.tracker.SetEndFrame(3);
  s.edit.SetFPoint2DCreateMode(FPointTrackEdit::eSingleAnchor);
  s.edit.AddFPoint2D(9.0, 9.0, s.Frame(3).GetPtr(), &s.tracker);
  // Track n ends in frame 2, so the new point is the only anchor in frame 3.
  ASSERT_EQ(s.Frame(3)->GetAnchor2DList().size(), 1u);
  // Taken after the anchor was created, because a single Undo must take back the removal and not
  // the creation.
  const std::string before = s.Dump();
  s.Remove({s.Frame(3)->GetAnchor2DList()[0]}, 2);
  EXPECT_TRUE(s.Frame(3)->GetAnchor2DList().empty());
  uic::UndoMgr::GetStack().Undo();
  EXPECT_EQ(s.Dump(), before);
}

}  // namespace
