/*
 * Checks how a click becomes a single point, an anchor or a linked track, how points snap to image
 * corners, and how a track is interpolated between its key points. Editing supplies a small
 * free-move reconstruction and forwards clicks to the editor; the tests then read the frames'
 * point lists and the links between the points. Refused calls are judged by the logged warning
 * together with a dump of the link graph taken before and after. CandidateEdit puts a given list
 * in place of detected corners, and ThreeDTrack adds cameras and a known scene point to compare a
 * triangulation with.
 */
#include "viewer/FPointTrackEdit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calib/CalibFixture.h"
#include "image/SequenceFiles.h"
#include "model/LogCapture.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/FeatureMapSphere.h"
#include "viewer/TrackerFixture.h"

namespace {

using uic::FPointTrackEdit;

// Frames 0 .. n-1 of a free-move reconstruction, tracking range over all of them, step 1.
struct Editing : TrackerWithFramesOf<uic::MetaCTracker, FeatureMapMove> {
  // The end frame is inclusive, hence n - 1: the default of 5 gives the range 0 .. 4 and tracks of
  // five points. Tests that need another range set it again afterwards.
  explicit Editing(int n = 5) : TrackerWithFramesOf(n) {
    tracker.SetStartFrame(0);
    tracker.SetEndFrame(n - 1);
    tracker.SetFrameStep(1);
  }
  // The mode is a plain int so that a table can also pass a value outside the enum, such as 5. The
  // default position is exact in binary, which lets the tests compare coordinates with EXPECT_EQ.
  void Add(int mode, int frame, double x = 12.5, double y = 7.25) {
    edit.SetFPoint2DCreateMode(static_cast<FPointTrackEdit::CreateMode>(mode));
    edit.AddFPoint2D(x, y, Frame(frame).GetPtr(), &tracker);
  }
  FPointTrackEdit edit;
};

TEST(FPointTrackEdit, EachModeCreatesItsPointsAtTheClick) {
  struct Case {
    int mode;
    bool anchors;
    size_t points;
    unsigned flags, key_flags;  // flags in frame 2, the clicked frame, are key_flags
    unsigned support;           // of the track's links
  };
  const Case cases[] = {
      {0, false, 1, 0, 184, 0},
      {1, true, 1, 0, 56, 0},
      {2, false, 5, 136, 152, 97},
      {3, true, 5, 200, 216, 0},
  };
  for (const Case& c : cases) {
    Editing s;
    // Frame 2 is the middle of 0 .. 4, so a track has to grow from the click in both directions.
    s.Add(c.mode, 2);
    std::vector<SharedPtr<FeaturePoint2D>> points;
    for (int i = 0; i < 5; ++i) {
      // The list that has to stay empty: feature points in the anchor modes, anchors in the
      // others.
      const ListFeaturePoint2D& other =
          c.anchors ? s.Frame(i)->GetFPointList() : s.Frame(i)->GetAnchor2DList();
      EXPECT_TRUE(other.empty()) << "mode " << c.mode << " frame " << i;
      for (const auto& p :
           c.anchors ? s.Frame(i)->GetAnchor2DList() : s.Frame(i)->GetFPointList()) {
        // Collected in frame order, so neighbours in this vector are the points that should be
        // linked.
        points.push_back(p);
        // In the track modes the clicked point differs from the rest by 16: 152 against 136, and
        // 216 against 200.
        EXPECT_EQ(p->GetBitMask(), i == 2 ? c.key_flags : c.flags) << "mode " << c.mode;
        EXPECT_EQ(p->GetX(), 12.5);
        EXPECT_EQ(p->GetY(), 7.25);
      }
    }
    // Has to stop the test on a mismatch, since front() and back() below need a point to exist.
    ASSERT_EQ(points.size(), c.points) << "mode " << c.mode;
    // Written as i + 1 < size so that the unsigned bound cannot wrap. For the single-point modes
    // the loop does not run, so their support value in the table is not compared.
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      const SharedPtr<FeatureCorrespondence>& next = points[i]->GetNextCorrespondence();
      ASSERT_FALSE(next.IsNull()) << "mode " << c.mode << " point " << i;
      EXPECT_EQ(next->GetSecondFPoint().GetPtr(), points[i + 1].GetPtr());
      // Both neighbours hold the same link object, not two equal ones.
      EXPECT_EQ(next.GetPtr(), points[i + 1]->GetPreviousCorrespondence().GetPtr());
      EXPECT_EQ(next->GetSupportMask(), c.support) << "mode " << c.mode;
    }
    EXPECT_TRUE(points.front()->GetPreviousCorrespondence().IsNull());
    EXPECT_TRUE(points.back()->GetNextCorrespondence().IsNull());
  }
}

TEST(FPointTrackEdit, RefusedTracksCreateNothing) {
  // The range counts the frames that the step reaches: 0 .. 1 with step 2 reaches frame 0 alone,
  // so it is refused with the same count of 1 as the range 2 .. 2.
  struct Case {
    const char* what;
    int mode;
    long start, end, step;
    const char* line;
  };
  const Case cases[] = {
      {"mode 5", 5, 0, 4, 1, "Warning: unkown creation mode 5"},
      {"one frame", 2, 2, 2, 1, "Warning: no. of images (1) < 2"},
      {"0..1 step 2", 3, 0, 1, 2, "Warning: no. of images (1) < 2"},
      {"step 0", 2, 0, 4, 0, "Warning: tracking manager frame step <= 0 (0) not supported"},
      {"end before start", 2, 3, 1, 1, "Warning: start > end (3, > 1) not supported"},
      // The end frame takes any value: frames beyond the list are refused before any point is
      // made.
      {"end beyond the frames", 3, 0, 9, 1,
       "Warning: frame 5 of the range (0 .. 9) not in the frame list (5 frames)"},
  };
  for (const Case& c : cases) {
    Editing s;
    s.tracker.SetStartFrame(c.start);
    s.tracker.SetEndFrame(c.end);
    s.tracker.SetFrameStep(c.step);
    // Taken after the range is set, so that a difference can only come from the click.
    const std::string before = dump_link_graph(s.tracker);
    LogCapture log;
    s.Add(c.mode, 2);
    EXPECT_TRUE(log.Has(c.line)) << c.what;
    EXPECT_EQ(dump_link_graph(s.tracker), before) << c.what;
  }
}

TEST(FPointTrackEdit, MissingFrameManagerOrMapCreatesNothing) {
  Editing s;
  const std::string before = dump_link_graph(s.tracker);
  LogCapture log;
  s.edit.AddFPoint2D(1.0, 2.0, nullptr, &s.tracker);
  s.edit.AddFPoint2D(1.0, 2.0, s.Frame(1).GetPtr(), nullptr);
  // Cleared only for the third call, which has a frame and a tracker, so that the map is the one
  // thing it lacks. The final dump is still compared with the one taken while the map was set.
  s.tracker.SetFeatureMap(SharedPtr<FeatureMap>());
  s.edit.AddFPoint2D(1.0, 2.0, s.Frame(1).GetPtr(), &s.tracker);
  EXPECT_TRUE(log.Has("Warning: image not set"));
  EXPECT_TRUE(log.Has("Warning: tracking manager not set"));
  EXPECT_TRUE(log.Has("Warning: feature map not set"));
  EXPECT_EQ(dump_link_graph(s.tracker), before);
}

// An editor whose corners the test sets.
class CandidateEdit : public FPointTrackEdit {
 public:
  // Stores the corners together with their frame index, so they count as already detected when a
  // point of that frame is refined. The index has to match the frame of the refined point: 1 in
  // the radius test, 2 in the track test.
  void SetCandidates(long frame, const std::vector<vm::Vector2>& positions) {
    m_candidates.clear();
    for (const auto& v : positions) {
      SharedPtr<FeaturePoint2D> p;
      p.AllocNew(nullptr, v.GetX(), v.GetY());
      m_candidates.push_back(p);
    }
    m_candidateFrameIndex = static_cast<std::uint32_t>(frame);
  }
};

// The radius is exclusive: 24.9 px snaps and 25 px does not. In the last case the distances are
// 30, 20 and 20, and the earlier of the two equal corners wins.
TEST(FPointTrackEdit, RefineTakesTheFirstNearestCornerInsideTheRadius) {
  struct Case {
    const char* what;
    std::vector<vm::Vector2> corners;  // offsets from the click
    bool moved;
    vm::Vector2 at;
  };
  const Case cases[] = {
      {"24.9 px", {vm::Vector2(24.9, 0.0)}, true, vm::Vector2(24.9, 0.0)},
      {"25 px", {vm::Vector2(25.0, 0.0)}, false, vm::Vector2(0.0, 0.0)},
      {"first of equals",
       {vm::Vector2(30.0, 0.0), vm::Vector2(0.0, -20.0), vm::Vector2(20.0, 0.0)},
       true,
       vm::Vector2(0.0, -20.0)},
  };
  for (const Case& c : cases) {
    TrackerWithFrames s(3);
    std::vector<vm::Vector2> corners;
    // The expected position below is formed by the same sum, 100 plus the offset, so exact
    // comparison holds.
    for (const auto& v : c.corners) corners.emplace_back(100.0 + v.GetX(), 100.0 + v.GetY());
    CandidateEdit edit;
    edit.SetCandidates(1, corners);
    SharedPtr<FeaturePoint2D> p = new_point(s.Frame(1), 100.0, 100.0);
    // The return value says whether the point was moved; without a corner in reach it stays at
    // (100, 100).
    EXPECT_EQ(edit.RefineFPoint2D(p), c.moved) << c.what;
    EXPECT_EQ(p->GetX(), 100.0 + c.at.GetX()) << c.what;
    EXPECT_EQ(p->GetY(), 100.0 + c.at.GetY()) << c.what;
  }
  LogCapture log;
  SharedPtr<FeaturePoint2D> null;
  EXPECT_FALSE(FPointTrackEdit().RefineFPoint2D(null));
  EXPECT_TRUE(log.Has("Warning: 2D feature null"));
}

TEST(FPointTrackEdit, RefinedTrackFollowsItsSnappedKey) {
  Editing s;
  CandidateEdit edit;
  // The corner is about 8 px from the click at (12.5, 7.25), well inside the radius.
  edit.SetCandidates(2, {vm::Vector2(20.0, 10.0)});
  edit.SetBitMaskValue(FPointTrackEdit::eRefine, true);
  edit.SetFPoint2DCreateMode(FPointTrackEdit::eFeatureTrack);
  edit.AddFPoint2D(12.5, 7.25, s.Frame(2).GetPtr(), &s.tracker);
  // The snapped position has to reach all five frames, not just the clicked one.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(s.Frame(i)->GetFPointList().size(), 1u);
    EXPECT_EQ(s.Frame(i)->GetFPointList()[0]->GetX(), 20.0) << "frame " << i;
    EXPECT_EQ(s.Frame(i)->GetFPointList()[0]->GetY(), 10.0) << "frame " << i;
  }
}

// A bright square on black: its corners are the only corners of the image.
unsigned square(unsigned, unsigned x, unsigned y) {
  // Covers pixels 16 .. 39 by 12 .. 35. With pixel centres at whole numbers its top left corner
  // lies between pixels, at (15.5, 11.5). The first argument is ignored, so the images look alike.
  return x >= 16 && x < 40 && y >= 12 && y < 36 ? 0xFFFFFF : 0;
}

TEST(FPointTrackEdit, CornersAreDetectedOncePerFrame) {
  sequence_files::Folder folder;
  CameraTrackingManager manager;
  ASSERT_EQ(manager.SetImageFileList(folder.WriteSequence("sq", 2, 64, 48, square)), 0);
  const SharedPtr<FeatureImage> f0 = manager.GetFeatureImageFromListIndex(0);
  const SharedPtr<FeatureImage> f1 = manager.GetFeatureImageFromListIndex(1);
  FPointTrackEdit edit;
  LogCapture log;
  // Each detection logs one line with this prefix, so counting the lines counts the detections.
  const std::string detection = "Debug: FPointTrackEdit::UpdateFoerstnerFeatures:";

  // About 3.5 px from the top left corner; two other corners are also within the radius, at about
  // 21.6 px, so the nearest has to be chosen.
  SharedPtr<FeaturePoint2D> p = new_point(f0, 18.0, 14.0);
  EXPECT_TRUE(edit.RefineFPoint2D(p));
  ASSERT_FALSE(edit.GetFoerstnerCandidates().empty());
  EXPECT_LT(std::hypot(p->GetX() - 15.5, p->GetY() - 11.5), 2.0);
  EXPECT_EQ(log.Count(detection), 1);

  SharedPtr<FeaturePoint2D> q = new_point(f0, 38.0, 34.0);
  EXPECT_TRUE(edit.RefineFPoint2D(q));
  EXPECT_EQ(log.Count(detection), 1);  // the same frame's corners again

  // A point in another frame makes the stored corners stale and forces a second detection.
  SharedPtr<FeaturePoint2D> r = new_point(f1, 38.0, 14.0);
  EXPECT_TRUE(edit.RefineFPoint2D(r));
  EXPECT_EQ(log.Count(detection), 2);
}

// A track over n frames (points at (10 i, 5)) with key points at the given list positions.
ListFeaturePoint2D keyed_track(const Editing& s, int n, const std::vector<int>& keys) {
  const std::vector<SharedPtr<FeaturePoint2D>> points = make_track(s.Frames(0, n - 1));
  ListFeaturePoint2D track(points.begin(), points.end());
  // The list holds shared pointers, so the flag is set on the frames' own points, not on copies.
  for (const int k : keys) track[k]->SetBitMaskValue(FeaturePoint2D::eKeyPoint, true);
  return track;
}

// Between keys the values change linearly with list position; before the first and after the last
// key they are constant. Position 3 lies a quarter of the way from key 2 to key 6, so x = 20 + 40
// / 4 = 30 and y = 40 - 40 / 4 = 30.
TEST(FPointTrackEdit, ImageInterpolationWeighsByListPosition) {
  struct Case {
    std::vector<int> keys;
    std::vector<vm::Vector2> key_positions;
    std::vector<double> x, y;  // expected, by list position
  };
  const Case cases[] = {
      {{4}, {vm::Vector2(7, 9)}, {7, 7, 7, 7, 7, 7, 7, 7, 7}, {9, 9, 9, 9, 9, 9, 9, 9, 9}},
      {{2, 6},
       {vm::Vector2(20, 40), vm::Vector2(60, 0)},
       {20, 20, 20, 30, 40, 50, 60, 60, 60},
       {40, 40, 40, 30, 20, 10, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Editing s(9);
    ListFeaturePoint2D track = keyed_track(s, 9, c.keys);
    for (size_t k = 0; k < c.keys.size(); ++k)
      track[c.keys[k]]->Set(c.key_positions[k].GetX(), c.key_positions[k].GetY());
    // Without a reconstruction's 3-D point the 3-D switch changes nothing for a single key.
    EXPECT_EQ(update_feature_track_interpolation(track, c.keys.size() == 1), 0);
    for (size_t i = 0; i < track.size(); ++i) {
      EXPECT_EQ(track[i]->GetX(), c.x[i]) << "keys " << c.keys.size() << " position " << i;
      EXPECT_EQ(track[i]->GetY(), c.y[i]) << "keys " << c.keys.size() << " position " << i;
    }
  }
}

TEST(FPointTrackEdit, InterpolationNeedsAFreeMoveMapAndAKey) {
  Editing s(4);
  ListFeaturePoint2D without_key = keyed_track(s, 4, {});
  ListFeaturePoint2D empty;
  LogCapture log;
  EXPECT_EQ(update_feature_track_interpolation(without_key, false), -1);
  EXPECT_EQ(update_feature_track_interpolation(empty, false), -1);
  SharedPtr<FeatureMapSphere> rotation;
  rotation.AllocNew();
  // Swapped in after the first two calls, so that those fail for the lack of a key or of points
  // and only the third fails because of the map.
  s.tracker.SetFeatureMap(rotation);
  ListFeaturePoint2D keyed = keyed_track(s, 4, {1});
  const std::string before = dump_link_graph(s.tracker);
  // Starts from a point that is not the key; the track is given here by one of its members instead
  // of a list.
  EXPECT_EQ(uic::FPointTrackEdit::UpdateFeatureTrackInterpolation(keyed[2], false), -1);
  EXPECT_EQ(dump_link_graph(s.tracker), before);
  EXPECT_TRUE(log.Has(
      "Warning: FPointTrackEdit: update_feature_track_interpolation: no key feature point found"));
  EXPECT_TRUE(
      log.Has("Warning: FPointTrackEdit: update_feature_track_interpolation: empty "
              "feature point list of image of first feature not set"));
  EXPECT_TRUE(log.Has(
      "Warning: FPointTrackEdit: update_feature_track_interpolation: no free move feature map"));
}

// Five frames of a camera moving along x and turning slowly, a scene point seen by all of them
// but the last, whose camera looks the other way; keys at list positions 1 and 3 observe the
// point exactly.
struct ThreeDTrack : Editing {
  // The order matters: the cameras come first, then the track, and PlaceKeys last because it
  // projects through the cameras into the track's points.
  ThreeDTrack() : Editing(5), truth(0.5, -0.3, 8.0) {
    for (int i = 0; i < 5; ++i) {
      const double pan = i < 4 ? 0.02 * i : M_PI;
      Frame(i)->SetCamera(make_camera(pan_tilt_roll(pan, 0.0, 0.0), vm::Vector3(0.4 * i, 0, 0)),
                          false);
    }
    track = keyed_track(*this, 5, {1, 3});
    PlaceKeys(truth);
  }
  // Puts both keys exactly where their cameras see X, so that triangulating them gives X back up
  // to rounding.
  void PlaceKeys(const vm::Vector3& X) {
    for (const int k : {1, 3}) {
      double x, y;
      Frame(k)->GetCamera().ProjectPCS(X, x, y);
      track[k]->Set(x, y);
    }
  }
  vm::Vector3 truth;
  ListFeaturePoint2D track;
};

TEST(FPointTrackEdit, ThreeDInterpolationTriangulatesTheKeys) {
  ThreeDTrack s;
  ASSERT_EQ(update_feature_track_interpolation(s.track, true), 0);
  ASSERT_EQ(s.map->GetFPoint3DList().size(), 1u);
  const SharedPtr<FeaturePoint3D> q = s.map->GetFPoint3DList()[0];
  EXPECT_EQ(q->GetBitMask(), 256u);
  EXPECT_EQ(q->GetCoordSystemType(), FeaturePoint3D::eCartesian);
  EXPECT_LT(max_abs_diff(*q, s.truth), 1e-6);
  for (const auto& p : s.track) EXPECT_EQ(p->GetFeaturePoint3D().GetPtr(), q.GetPtr());
  // Frames 1 and 3 hold the keys, which are input; the other frames in front of the point get its
  // projection.
  for (const int i : {0, 2}) {
    double x, y;
    s.Frame(i)->GetCamera().ProjectPCS(*q, x, y);
    EXPECT_DOUBLE_EQ(s.track[i]->GetX(), x) << "frame " << i;
    EXPECT_DOUBLE_EQ(s.track[i]->GetY(), y) << "frame " << i;
  }
  // 40 is the x that keyed_track gave list position 4, 10 times 4.
  EXPECT_EQ(s.track[4]->GetX(), 40.0);  // behind its camera: kept
  EXPECT_EQ(s.track[4]->GetY(), 5.0);

  // Moving the keys moves the same 3-D point and marks it.
  const vm::Vector3 moved(-0.2, 0.4, 6.0);
  s.PlaceKeys(moved);
  // Any point of the track will do as the start; here it is the first, which is not a key.
  ASSERT_EQ(uic::FPointTrackEdit::UpdateFeatureTrackInterpolation(s.track[0], true), 0);
  ASSERT_EQ(s.map->GetFPoint3DList().size(), 1u);
  EXPECT_EQ(q->GetBitMask(), 256u | 8u);
  EXPECT_LT(max_abs_diff(*q, moved), 1e-6);
}

TEST(FPointTrackEdit, PanReconstructionMakesASphericalPoint) {
  ThreeDTrack s;
  // Has to be set before the interpolation, which creates the 3-D point in the coordinate type
  // that goes with the method.
  s.map->SetEstimationMethod(FeatureMap::ePan);
  ASSERT_EQ(update_feature_track_interpolation(s.track, true), 0);
  ASSERT_EQ(s.map->GetFPoint3DList().size(), 1u);
  const SharedPtr<FeaturePoint3D> q = s.map->GetFPoint3DList()[0];
  EXPECT_EQ(q->GetCoordSystemType(), FeaturePoint3D::eSpherical);
  EXPECT_TRUE(q->GetBitMaskValue(256));
  for (const auto& p : s.track) EXPECT_EQ(p->GetFeaturePoint3D().GetPtr(), q.GetPtr());
}

// Keys on parallel rays meet at infinity: the triangulation fails and leaves its point at the
// origin, which must not become the track's 3-D point.
TEST(FPointTrackEdit, FailedTriangulationFallsBackToTheImage) {
  ThreeDTrack s;
  for (int i = 0; i < 5; ++i)
    s.Frame(i)->SetCamera(make_camera(pan_tilt_roll(0, 0, 0), vm::Vector3(0.4 * i, 0, 0)), false);
  // The image centre, (959.5, 539.5). Seen there by cameras that differ only in position, the two
  // keys give parallel rays.
  const double cx = (1920 - 1) / 2.0, cy = (1080 - 1) / 2.0;
  s.track[1]->Set(cx, cy);
  s.track[3]->Set(cx, cy);
  LogCapture log;
  // Falling back to the image still counts as success.
  EXPECT_EQ(update_feature_track_interpolation(s.track, true), 0);
  EXPECT_TRUE(s.map->GetFPoint3DList().empty());
  // Frame 4 is overwritten too, unlike in the 3-D case: image interpolation does not look at the
  // cameras. Both keys are equal, so each position gets the same value.
  for (int i : {0, 2, 4}) {
    EXPECT_TRUE(s.track[i]->GetFeaturePoint3D().IsNull()) << "frame " << i;
    EXPECT_EQ(s.track[i]->GetX(), cx) << "frame " << i;
    EXPECT_EQ(s.track[i]->GetY(), cy) << "frame " << i;
  }
  EXPECT_TRUE(
      log.Has("Warning: FPointTrackEdit: update_feature_track_interpolation: "
              "triangulation of the key points failed, interpolate in the image"));
}

}  // namespace
