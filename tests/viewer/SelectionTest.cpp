/*
 * Checks the controller's selection: how it follows tracks to a new frame, how it is cleared,
 * which 3-D points it offers as markers, and how selected mask vertices are moved and zoomed.
 * Selection state is kept per object identifier in the global UIDManager, so the tests set it
 * there and then call the controller or its Selection. Lists come back in identifier order, which
 * matters wherever a first object is chosen.
 */
#include "viewer/Selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "core/HasSlots.h"
#include "core/UIDManager.h"
#include "model/LogCapture.h"
#include "model/Scene.h"
#include "model/VertexObject.h"
#include "viewer/Controller.h"
#include "viewer/TrackerFixture.h"

namespace {

UIDManager& uids() { return *UIDManager::GetGlobalUIDManager(); }

void select(const UIDBase& object) { uids().SetSelectionState(object.GetUID(), true); }

std::vector<UIDBase*> selected(UIDBase::ObjectType type) {
  std::vector<UIDBase*> list;
  uids().GetSelectionList(list, type);
  return list;
}

// Counts the controller's selection and frame signals.
class ControllerListener : public HasSlots {
 public:
  // Counting starts here, so a test creates the listener after its own setup to leave the signals
  // of that setup out.
  ControllerListener() {
    uic::Controller* c = uic::Controller::GetInstance();
    c->m_selectionSignal.connect(this, &ControllerListener::OnSelection);
    c->m_frameSignal.connect(this, &ControllerListener::OnFrame);
  }
  void OnSelection() { ++selections; }
  void OnFrame() { ++frames; }
  int selections = 0;
  int frames = 0;
};

TEST(Selection, NewFrameAddsThePointsOfTheSelectedTracks) {
  TrackerWithFrames scene(8);
  // An index into a track is the frame minus the track's first frame: t2[0] and t3[2] are in frame
  // 5 too.
  const auto t1 = make_track(scene.Frames(4, 7));  // t1[1] is in frame 5
  const auto t2 = make_track(scene.Frames(5, 6));
  const auto t3 = make_track(scene.Frames(3, 5));  // ends in frame 5
  uic::Controller* controller = uic::Controller::GetInstance();
  controller->SetCurrentFrame(5, false);
  for (const auto* p : {&t1[1], &t2[0], &t3[2]}) select(**p);
  ControllerListener listener;

  // From frame 5 to 6, t1 and t2 continue and contribute t1[2] and t2[1]. t3 has no point in frame
  // 6 and adds nothing, while the three points selected before stay selected, which makes five.
  controller->SetCurrentFrame(6, false);
  std::vector<UIDBase*> expected = {t1[1].GetPtr(), t2[0].GetPtr(), t3[2].GetPtr(), t1[2].GetPtr(),
                                    t2[1].GetPtr()};
  // Sorted like the selection list. The order of creation would not do, since released identifiers
  // are reused.
  std::sort(expected.begin(), expected.end(),
            [](UIDBase* a, UIDBase* b) { return a->GetUID() < b->GetUID(); });
  EXPECT_EQ(selected(UIDBase::eFeaturePoint2D), expected);
  // Two points were added, but the selection signal is sent once for the whole change.
  EXPECT_EQ(listener.selections, 1);
  EXPECT_EQ(listener.frames, 1);
  EXPECT_EQ(controller->GetCurrentFrame(), 6);

  // Setting the current frame again sends no frame signal unless the second argument forces it.
  controller->SetCurrentFrame(6, false);
  EXPECT_EQ(listener.frames, 1);
  controller->SetCurrentFrame(6, true);
  EXPECT_EQ(listener.frames, 2);
}

TEST(Selection, NewFrameStopsAtAPointAlreadyThere) {
  TrackerWithFrames scene(8);
  const auto in_6 = add_point(scene.Frame(6));
  // The walk must meet in_6 first. Identifiers released by earlier tests are handed out again, so a
  // later point may still get a smaller one: make tracks (left unselected) until one starts above
  // in_6, which a new identifier does once the released ones are used up.
  std::vector<std::vector<SharedPtr<FeaturePoint2D>>> tracks;
  do {
    tracks.push_back(make_track(scene.Frames(5, 6)));
  } while (tracks.back()[0]->GetUID() < in_6->GetUID());
  // The last track made is the one whose first point has a larger identifier than in_6.
  const auto& track = tracks.back();
  select(*in_6);
  select(*track[0]);
  ControllerListener listener;
  // The walk meets the selected in_6, already in frame 6, before it reaches track[0], and stops.
  // So track[1] is not added and no selection signal is sent.
  uic::Controller::GetInstance()->UpdateCurrentFrame(6);
  EXPECT_FALSE(track[1]->GetSelectionState());
  EXPECT_EQ(selected(UIDBase::eFeaturePoint2D).size(), 2u);
  EXPECT_EQ(listener.selections, 0);
}

TEST(Selection, DeselectClearsAllButUnselectableObjects) {
  TrackerWithFrames scene(1);
  const auto p = add_point(scene.Frame(0));
  const auto kept = add_point(scene.Frame(0));
  const auto p3d = new_point3d();
  select(*p);
  select(*kept);
  select(*p3d);
  // Marked after it was selected, so that Deselect meets an object that is both selected and
  // unselectable.
  kept->SetUnselectable();
  ControllerListener listener;
  uic::Selection& selection = uic::Controller::GetInstance()->GetSelection();
  // With true the selection is cleared silently; the call with false below sends the signal, even
  // though only the unselectable point is left.
  EXPECT_TRUE(selection.Deselect(true));
  EXPECT_FALSE(p->GetSelectionState());
  EXPECT_FALSE(p3d->GetSelectionState());
  EXPECT_TRUE(kept->GetSelectionState());
  EXPECT_EQ(listener.selections, 0);
  EXPECT_TRUE(selection.Deselect(false));
  EXPECT_EQ(listener.selections, 1);
}

// Clicking empty space deselects the scene's object too: its handle goes, so the next drag opens
// a selection box instead of moving the handle.
TEST(Selection, DeselectClearsTheScenesSelectedObject) {
  auto* tracker = new uic::MetaCTracker();
  uic::Controller* controller = uic::Controller::GetInstance();
  controller->SetCTracker(tracker);  // owned by the controller
  Scene& scene = tracker->GetSceneRef();
  auto* cube = new KVRObject(UIDBase::eCuboid);
  scene.Insert(cube);
  ASSERT_TRUE(scene.SetSelected(cube->GetUID()));
  ASSERT_TRUE(cube->GetSelectionState());
  EXPECT_TRUE(controller->GetSelection().Deselect(true));
  EXPECT_EQ(scene.GetSelected(), 0u);
  EXPECT_FALSE(cube->GetSelectionState());
}

TEST(Selection, MarkersComeFromTheSelected2DPointsFirst) {
  TrackerWithFrames scene(3);
  const auto track = make_track(scene.Frames(0, 2));
  const auto p3d = new_point3d();
  // All three 2-D points share one 3-D point, so the list can show whether duplicates are kept.
  for (const auto& p : track) p->SetFeaturePoint3D(p3d);
  const auto other3d = new_point3d();
  select(*other3d);
  std::vector<const FeaturePoint3D*> markers;
  const uic::Selection& selection = uic::Controller::GetInstance()->GetSelection();
  EXPECT_EQ(selection.GetMarkerList(markers), 1u);  // no 2-D point selected
  EXPECT_EQ(markers, std::vector<const FeaturePoint3D*>{other3d.GetPtr()});

  select(*track[0]);
  select(*track[2]);
  // One entry per selected 2-D point, so p3d appears twice. The list is replaced, not extended:
  // other3d from the previous call is gone.
  EXPECT_EQ(selection.GetMarkerList(markers), 2u);
  EXPECT_EQ(markers, (std::vector<const FeaturePoint3D*>{p3d.GetPtr(), p3d.GetPtr()}));
  // With this flag set p3d is left out. The result is empty although other3d is still selected,
  // because selected 2-D points rule out the fallback to the 3-D selection.
  p3d->SetBitMaskValue(2, true);
  EXPECT_EQ(selection.GetMarkerList(markers), 0u);  // the 3-D selection is not consulted
}

// The controller's tracker with polygon masks; the current frame is 2.
class SelectionVertices : public ::testing::Test {
 protected:
  SelectionVertices() {
    auto* tracker = new uic::MetaCTracker();
    // A new tracker for each test brings its own vertex pool, so masks do not carry over from one
    // test to the next.
    uic::Controller::GetInstance()->SetCTracker(tracker);
    pool = &tracker->GetVertexObjectPoolRef();
    uic::Controller::GetInstance()->SetCurrentFrame(2, true);
  }

  // A mask over frames 0..9 with a vertex keyed at frame 2 (and at frame 5) at each position.
  const PolygonMask& AddMask(const std::vector<vm::Vector3>& positions) {
    PolygonMask mask;
    mask.SetImageIndexRange(0, 9);
    for (const auto& p : positions) mask.AddVertex(p, 2);
    pool->AppendPolyMask(mask);
    // Refers to the pool's own element, the one just appended, and not to the local mask. The list
    // accessor is const, hence the cast.
    PolygonMask& added = const_cast<PolygonMask&>(pool->GetPolygonMaskList().back());
    // The second key lets a test see whether an edit at frame 2 leaks into another frame.
    for (Vertex& v : added.GetVertexList()) added.SetVertexPosition(&v, vm::Vector3(0, 0, 0), 5);
    return added;
  }
  static const Vertex& VertexOf(const PolygonMask& mask, int i) {
    return *std::next(mask.GetVertexList().begin(), i);
  }
  static vm::Vector3 At(const PolygonMask& mask, int i, unsigned long frame) {
    // Starts at a value that no test expects, so a lookup that writes nothing shows up as a
    // failure.
    vm::Vector3 p(-1, -1, -1);
    mask.GetVertexPosition(&p, VertexOf(mask, i), frame);
    return p;
  }

  uic::Selection& selection = uic::Controller::GetInstance()->GetSelection();
  VertexObjectPool* pool = nullptr;
};

TEST_F(SelectionVertices, MoveShiftsTheCurrentFrameOnly) {
  const PolygonMask& mask = AddMask({{10, 10, 0}, {20, 10, 0}, {20, 20, 0}});
  select(VertexOf(mask, 0));
  EXPECT_TRUE(selection.AreVerticesSelected());
  selection.MoveVertices(3, -2);
  // 10 + 3 = 13 in x, and 10 - 2 = 8 in y below.
  EXPECT_EQ(At(mask, 0, 2)[0], 13.0);
  EXPECT_EQ(At(mask, 0, 2)[1], 8.0);
  EXPECT_EQ(At(mask, 0, 5)[0], 0.0);   // its key at another frame stays
  EXPECT_EQ(At(mask, 1, 2)[0], 20.0);  // not selected
}

TEST_F(SelectionVertices, ZoomScalesAboutTheCentroid) {
  struct Case {
    double factor, x0, x1;
  };
  // The centroid of the two selected vertices is (5, 0). Factor 1.1 gives 5 + 1.1 * (0 - 5) = -0.5
  // and 5 + 1.1 * (10 - 5) = 10.5; factor 0.9 gives 0.5 and 9.5.
  for (const Case& c : {Case{1.1, -0.5, 10.5}, Case{0.9, 0.5, 9.5}}) {
    const PolygonMask& mask = AddMask({{0, 0, 0}, {10, 0, 0}, {5, 5, 0}});
    // Drops the vertices of the previous round, which would otherwise be zoomed again with this
    // mask's.
    selection.Deselect(true);
    select(VertexOf(mask, 0));
    select(VertexOf(mask, 1));
    selection.ZoomVertices(c.factor);
    EXPECT_NEAR(At(mask, 0, 2)[0], c.x0, 1e-12) << "factor " << c.factor;
    EXPECT_NEAR(At(mask, 1, 2)[0], c.x1, 1e-12) << "factor " << c.factor;
    // y stays 0 only if the unselected third vertex is left out of the centroid, as its y of 5
    // would lift the centre off the axis.
    EXPECT_EQ(At(mask, 0, 2)[1], 0.0) << "factor " << c.factor;
    EXPECT_EQ(At(mask, 2, 2)[0], 5.0) << "factor " << c.factor;
  }
}

TEST_F(SelectionVertices, EditedObjectIsTheOwnerOfTheFirstSelectedVertex) {
  LogCapture log;
  EXPECT_EQ(selection.GetSelectedVertexObject(), nullptr);
  EXPECT_TRUE(log.Has("Warning: can't vertex object"));

  const PolygonMask& a = AddMask({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  const PolygonMask& b = AddMask({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  select(b);
  EXPECT_EQ(selection.GetSelectedVertexObject(), &b);  // no vertex selected: the object
  select(VertexOf(a, 2));
  // The mask b is still selected as an object, but selected vertices take precedence over it.
  select(VertexOf(b, 0));
  // The smaller identifier decides, not the order of selection. It is compared here because reused
  // identifiers need not follow the order in which the masks were made.
  const bool a_first = VertexOf(a, 2).GetUID() < VertexOf(b, 0).GetUID();
  EXPECT_EQ(selection.GetSelectedVertexObject(), a_first ? &a : &b);
}

}  // namespace
