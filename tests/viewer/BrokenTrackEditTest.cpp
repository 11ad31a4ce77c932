/*
 * Checks how two pieces of an interrupted feature track are joined: when they are linked, which
 * piece's 3-D point survives and what is logged. Each test builds its pieces on the tracker and
 * map of one fixture, runs the merge through a candidate naming the four end points, then reads
 * the outcome back from the points, the log or the merged flag. The pieces must exist before the
 * candidate, which is filled from their ends.
 */
#include "viewer/BrokenTrackEdit.h"

#include <gtest/gtest.h>

#include <vector>

#include "model/LogCapture.h"
#include "viewer/TrackerFixture.h"

namespace {

using Track = std::vector<SharedPtr<FeaturePoint2D>>;

const char* const kOverlap =
    "Notice: Merge failed, Tracks can not be merged because they are overlapping";

// Frames 0 .. 40 and a merger over one candidate made of two pieces.
struct Pieces : TrackerWithFrames {
  Pieces() : TrackerWithFrames(41) {}

  // A piece over frames first .. last, moving from (0, 0) by `moved` pixels along x, optionally
  // observing a new 3-D point of the map.
  Track Piece(int first, int last, double moved = 0.0, bool with3d = false) {
    Track t = make_track(Frames(first, last));
    // Piece(10, 20, 5.0) places 11 points 0.5 pixels apart, from x = 0 to x = 5. A piece needs at
    // least two frames: with one, the division would be 0 / 0.
    for (size_t i = 0; i < t.size(); ++i) t[i]->Set(moved * i / (t.size() - 1), 0.0);
    if (with3d) {
      const SharedPtr<FeaturePoint3D> q = new_point3d();
      map->AddFPoint3D(q);
      for (const auto& p : t) p->SetFeaturePoint3D(q);
    }
    return t;
  }

  // The merger works on the address of the fixture's candidate, so a test can read m_merged from
  // s.candidate afterwards. The order is A's first and last point, then B's.
  void Merge(const Track& a, const Track& b) {
    candidate = {a.front(), a.back(), b.front(), b.back()};
    merger.SetCurrentCandidate(&candidate);
    merger.MergeBrokenFeatureTracks();
  }

  // Declared before the merger, so it is destroyed after it and the pointer passed in Merge does
  // not dangle.
  uic::BrokenTrackCandidate candidate;
  uic::BrokenTrackEdit merger;
};

TEST(BrokenTrackEdit, PiecesThatDoNotFollowEachOtherAreLeftAlone) {
  struct Case {
    int b_first, b_last;
  };
  // Sharing frame 20, inside A, wholly before A.
  const Case cases[] = {{20, 30}, {12, 18}, {0, 5}, {2, 10}};
  // The fourth case, 2 .. 10, overlaps at A's other end by sharing frame 10. A fresh fixture per
  // case keeps the tracks of one out of the next one's dump.
  for (const Case& c : cases) {
    Pieces s;
    const Track a = s.Piece(10, 20, 5.0, true);
    const Track b = s.Piece(c.b_first, c.b_last, 5.0, true);
    const std::string before = dump_link_graph(s.tracker);
    LogCapture log;
    s.Merge(a, b);
    EXPECT_TRUE(log.Has(kOverlap)) << c.b_first << ".." << c.b_last;
    EXPECT_EQ(dump_link_graph(s.tracker), before) << c.b_first << ".." << c.b_last;
    EXPECT_FALSE(s.candidate.m_merged);
  }
}

TEST(BrokenTrackEdit, PiecesWithoutThreeDPointsAreOnlyLinked) {
  Pieces s;
  const Track a = s.Piece(10, 20);
  const Track b = s.Piece(21, 30);
  s.Merge(a, b);
  const SharedPtr<FeatureCorrespondence>& bridge = a.back()->GetNextCorrespondence();
  ASSERT_FALSE(bridge.IsNull());
  EXPECT_EQ(bridge.GetPtr(), b.front()->GetPreviousCorrespondence().GetPtr());
  EXPECT_EQ(bridge->GetFirstFPoint()->GetFeatureImage()->GetIndex(), 20);
  EXPECT_EQ(bridge->GetSecondFPoint()->GetFeatureImage()->GetIndex(), 21);
  EXPECT_EQ(bridge->GetSupportMask(), 1u);
  // Walking on from A's first point now ends at B's last: the bridge made one track of both
  // pieces.
  EXPECT_EQ(FeatureTrack::GetFeatureTrackEnd(a.front(), 97).GetPtr(), b.back().GetPtr());
  EXPECT_FALSE(s.candidate.m_merged);
  EXPECT_TRUE(a.back()->GetFeaturePoint3D().IsNull());
}

TEST(BrokenTrackEdit, PiecesOfOneThreeDPointAreReportedAsMerged) {
  Pieces s;
  const Track a = s.Piece(10, 20, 5.0, true);
  const Track b = s.Piece(21, 30);
  for (const auto& p : b) p->SetFeaturePoint3D(a[0]->GetFeaturePoint3D());
  LogCapture log;
  s.Merge(a, b);
  EXPECT_TRUE(log.Has("Notice: Merge failed, Tracks are already merged"));
  // The link is made although the log reports a failure. The common 3-D point must not be marked
  // removed, as both pieces observe it.
  EXPECT_EQ(a.back()->GetNextCorrespondence()->GetSecondFPoint().GetPtr(), b.front().GetPtr());
  EXPECT_FALSE(s.candidate.m_merged);
  EXPECT_FALSE(a[0]->GetFeaturePoint3D()->GetBitMaskValue(2));
}

// The piece that moved further in the image gives its 3-D point; the other piece's point is
// marked removed. The last point of B keeps its own point when B takes A's.
TEST(BrokenTrackEdit, TheFurtherMovedPieceGivesItsThreeDPoint) {
  struct Case {
    double moved_a, moved_b;
    bool a_gives;
  };
  // The tie, 10 against 10, goes to B: A gives its point only when it moved strictly further.
  const Case cases[] = {{40.0, 10.0, true}, {10.0, 40.0, false}, {10.0, 10.0, false}};
  for (const Case& c : cases) {
    Pieces s;
    const Track a = s.Piece(10, 20, c.moved_a, true);
    const Track b = s.Piece(21, 30, c.moved_b, true);
    // Both points are held from before the merge, because afterwards the pieces may no longer lead
    // to the taker's.
    const SharedPtr<FeaturePoint3D> pa = a[0]->GetFeaturePoint3D();
    const SharedPtr<FeaturePoint3D> pb = b[0]->GetFeaturePoint3D();
    s.Merge(a, b);
    const SharedPtr<FeaturePoint3D>& donor = c.a_gives ? pa : pb;
    const SharedPtr<FeaturePoint3D>& taker = c.a_gives ? pb : pa;
    EXPECT_TRUE(s.candidate.m_merged) << c.moved_a << " " << c.moved_b;
    EXPECT_TRUE(taker->GetBitMaskValue(2)) << c.moved_a << " " << c.moved_b;
    EXPECT_FALSE(donor->GetBitMaskValue(2)) << c.moved_a << " " << c.moved_b;
    for (const auto& p : a) EXPECT_EQ(p->GetFeaturePoint3D().GetPtr(), donor.GetPtr());
    for (size_t i = 0; i + 1 < b.size(); ++i)
      EXPECT_EQ(b[i]->GetFeaturePoint3D().GetPtr(), donor.GetPtr()) << "b" << i;
    // True in every case: when A gives, B's last point is passed over; when B gives, pb is the
    // donor itself.
    EXPECT_EQ(b.back()->GetFeaturePoint3D().GetPtr(), pb.GetPtr());
    EXPECT_EQ(a.back()->GetFPoint3DIndex(), donor->GetIdent());
  }
}

// Equal displacements would make B the donor even when only A has a 3-D point: A's point would be
// marked removed with none in its place.
TEST(BrokenTrackEdit, OnlyAPieceWithAThreeDPointGivesOne) {
  Pieces s;
  const Track a = s.Piece(10, 20, 0.0, true);
  const Track b = s.Piece(21, 30);
  const SharedPtr<FeaturePoint3D> pa = a[0]->GetFeaturePoint3D();
  s.Merge(a, b);
  EXPECT_TRUE(s.candidate.m_merged);
  EXPECT_FALSE(pa->GetBitMaskValue(2));
  for (const auto& p : a) EXPECT_EQ(p->GetFeaturePoint3D().GetPtr(), pa.GetPtr());
  for (size_t i = 0; i + 1 < b.size(); ++i)
    EXPECT_EQ(b[i]->GetFeaturePoint3D().GetPtr(), pa.GetPtr()) << "b" << i;
}

TEST(BrokenTrackEdit, MergeAllGoesGreatestScoreFirst) {
  Pieces s;
  // Each pair leaves one frame uncovered, 5 and 15, so the links must span a gap.
  const Track a1 = s.Piece(0, 4), b1 = s.Piece(6, 9);
  const Track a2 = s.Piece(10, 14), b2 = s.Piece(16, 19);
  uic::BrokenTrackCandidate low{a1.front(), a1.back(), b1.front(), b1.back()};
  uic::BrokenTrackCandidate high{a2.front(), a2.back(), b2.front(), b2.back()};

  s.merger.MergeAllBrokenFeatureTracks();  // empty map
  EXPECT_EQ(s.merger.GetCurrentCandidate(), nullptr);

  // Going down the scores gives 9, 7, 5. The null entry at 7 lies between the real ones, so the
  // run has to pass over it to reach low.
  s.merger.GetCandidateMap().emplace(5u, &low);
  s.merger.GetCandidateMap().emplace(7u, nullptr);
  s.merger.GetCandidateMap().emplace(9u, &high);
  s.merger.MergeAllBrokenFeatureTracks();
  EXPECT_EQ(s.merger.GetCurrentCandidate(), &low);  // the lowest score comes last
  EXPECT_EQ(a1.back()->GetNextCorrespondence()->GetSecondFPoint().GetPtr(), b1.front().GetPtr());
  EXPECT_EQ(a2.back()->GetNextCorrespondence()->GetSecondFPoint().GetPtr(), b2.front().GetPtr());
}

}  // namespace
