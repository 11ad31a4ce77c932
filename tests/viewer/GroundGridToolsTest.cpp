/*
 * Checks the operations that make a new world frame out of a 3-D object, a plane through selected
 * points, a half turn or a moved ground grid. The fixture puts a fresh tracker with cameras and
 * 3-D points into the process-wide controller. Tests take a DataState before the call, compare it
 * with the state afterwards, and then undo to see the data return. Cameras and points have to move
 * by the same rigid transform, and the observers' views are compared where a viewer has to follow.
 * Refused calls are recognised by their log lines, unchanged data and an empty undo stack.
 */
#include "viewer/Tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/HasSlots.h"
#include "core/UIDManager.h"
#include "model/LogCapture.h"
#include "model/Scene.h"
#include "render/KVRObject_Cuboid.h"
#include "render/KVRObject_Grid.h"
#include "render/KVRObject_Handle.h"
#include "viewer/Controller.h"
#include "viewer/MovedGroundGridCmd.h"
#include "viewer/SceneTransformCmd.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoMgr.h"

namespace {

using uic::Controller;
using uic::Tools;

Controller& controller() { return *Controller::GetInstance(); }
UIDManager& uids() { return *UIDManager::GetGlobalUIDManager(); }
// Adds to the current selection by UID, so several calls build up a multiple selection.
void select(const UIDBase& object) { uids().SetSelectionState(object.GetUID(), true); }

vm::Matrix4 identity4() {
  vm::Matrix4 m;
  m.Identity();
  return m;
}

// The rigid transform x -> R x + t with R the rotation by angle (degrees) about axis.
vm::Matrix4 rigid(const vm::Vector3& axis, double degrees, const vm::Vector3& t) {
  // The rotation is written into an identity matrix and the translation set afterwards, so t is
  // not rotated: x first turns about the origin and then shifts.
  vm::Matrix4 m = identity4();
  m.SetRotation(axis, degrees * M_PI / 180.0);
  m.SetTranslation(t);
  return m;
}

vm::Vector3 apply(const vm::Matrix4& m, const vm::Vector3& x) {
  // ApplyTransform works in place, hence the copy.
  vm::Vector3 y = x;
  m.ApplyTransform(y);
  return y;
}

// Uses only the 3 x 3 part, because a direction must not pick up the translation.
vm::Vector3 turn(const vm::Matrix4& m, const vm::Vector3& d) {
  vm::Vector3 y;
  for (unsigned i = 0; i < 3; ++i) y[i] = m(i, 0) * d[0] + m(i, 1) * d[1] + m(i, 2) * d[2];
  return y;
}

// Relative difference of two vectors, against the larger length (at least 1).
double rel_diff(const vm::Vector3& a, const vm::Vector3& b) {
  // The floor of 1 avoids a division by zero and turns the measure into an absolute one for short
  // vectors, such as an expected origin.
  return (a - b).Length() / std::max({1.0, a.Length(), b.Length()});
}

// What a transform of the tracking data moves: the frame cameras (centre and the vectors A, H, V)
// and the 3-D points.
struct DataState {
  // Directions hold three entries per camera, in the order A, H, V, so two states are only
  // comparable entry by entry if both list the frames in the same order.
  std::vector<vm::Vector3> centres, directions, points;

  // This state moved by the rigid transform m.
  DataState Moved(const vm::Matrix4& m) const {
    DataState s;
    for (const auto& c : centres) s.centres.push_back(apply(m, c));
    for (const auto& d : directions) s.directions.push_back(turn(m, d));
    for (const auto& p : points) s.points.push_back(apply(m, p));
    return s;
  }
  // The largest relative difference to other.
  double Diff(const DataState& other) const {
    double d = 0.0;
    const auto cmp = [&d](const std::vector<vm::Vector3>& a, const std::vector<vm::Vector3>& b) {
      // A different number of entries gives a value that fails any tolerance used here; the loop
      // then stays within the shorter list.
      if (a.size() != b.size()) d = 1e300;
      for (size_t i = 0; i < a.size() && i < b.size(); ++i) d = std::max(d, rel_diff(a[i], b[i]));
    };
    cmp(centres, other.centres);
    cmp(directions, other.directions);
    cmp(points, other.points);
    return d;
  }
};

// Counts the selection signal while it lives.
class SelectionSignals : public HasSlots {
 public:
  SelectionSignals() {
    controller().GetSelection().m_selectionSignal.connect(this, &SelectionSignals::On);
  }
  void On() { ++count; }
  int count = 0;
};

// The controller's tracker, new for each test: four frames whose cameras stand apart and look in
// different directions, a reconstruction of 3-D points, and a viewer on the controller. The
// selection and the undo stack start empty.
class GroundGridTools : public ::testing::Test {
 protected:
  GroundGridTools() {
    uic::UndoMgr::ClearStack();  // its commands point into the tracker about to go
    // The controller and its selection outlive a test, so leftovers of an earlier one are dropped
    // before its tracker is replaced.
    controller().GetSelection().Deselect(true);
    // Handed to the controller below; the fixture itself does not delete it.
    tracker = new uic::MetaCTracker();
    map.AllocNew();
    tracker->SetFeatureMap(map);
    for (int i = 0; i < 4; ++i) {
      SharedPtr<FeatureImage> f = make_frame(tracker, i);
      PerspectiveCamera& c = f->GetCameraRef();
      // Frame 2, for example, is placed at (4, 0, -8) and then turned by 14 degrees about a
      // slanted axis through the origin, which moves its centre as well as its directions.
      c.SetPosition(vm::Vector3(2.0 * i, 0.5 * i - 1, -10.0 + i));
      c.ApplyTransform(rigid(vm::Vector3(0.3, 1, 0.1), 7.0 * i, vm::Vector3(0, 0, 0)));
      tracker->AddFImage(f);
    }
    controller().SetCTracker(tracker);
    controller().AddViewer(&viewer);
    // Fetched only after the tracker is set, since the controller has no scene without one.
    scene = controller().GetScene();
  }
  ~GroundGridTools() override {
    uic::UndoMgr::ClearStack();
    controller().GetSelection().Deselect(true);
  }

  // Goes straight into the map's list, so a test finds its points in State() in the order it added
  // them.
  SharedPtr<FeaturePoint3D> AddPoint(const vm::Vector3& p) {
    SharedPtr<FeaturePoint3D> q = new_point3d(p[0], p[1], p[2]);
    map->GetFPoint3DListRef().push_back(q);
    return q;
  }
  // Reads copies of the values, so a state taken earlier does not change when the data moves.
  DataState State() const {
    DataState s;
    for (int i = 0; i < tracker->GetNumImages(); ++i) {
      const PerspectiveCamera& c = tracker->GetFeatureImageFromListIndex(i)->GetCamera();
      s.centres.push_back(c.C());
      s.directions.push_back(c.A());
      s.directions.push_back(c.H());
      s.directions.push_back(c.V());
    }
    for (const auto& p : map->GetFPoint3DList())
      s.points.push_back(vm::Vector3((*p)[0], (*p)[1], (*p)[2]));
    return s;
  }
  // The observers' projections of the points, each as the homogeneous 4-vector.
  std::vector<vm::Vector4> Views(const std::vector<vm::Vector3>& points) const {
    // Ordered by observer, then by point. The vectors are not divided by their last component, so
    // a change of scale or depth shows up as well.
    std::vector<vm::Vector4> out;
    for (const auto& o : viewer.GetObserverViews())
      for (const auto& p : points) {
        vm::Vector4 v;
        const vm::Matrix4& P = o.GetProjection();
        for (unsigned i = 0; i < 4; ++i)
          v[i] = P(i, 0) * p[0] + P(i, 1) * p[1] + P(i, 2) * p[2] + P(i, 3);
        out.push_back(v);
      }
    return out;
  }
  // Commands on the undo side of the global stack.
  static int UndoDepth() {
    // Counts by undoing until nothing is left and redoing the same number, so the data ends up
    // where it was, apart from rounding.
    uic::UndoStack& stack = uic::UndoMgr::GetStack();
    int n = 0;
    for (; stack.GetNextUndoCommand() != nullptr; ++n) stack.Undo();
    for (int i = 0; i < n; ++i) stack.Redo();
    return n;
  }
  static bool GridAtRest(const Scene& scene) {
    // Compared exactly: the grid has to be reset to the identity, not merely turned back close to
    // it.
    const vm::Matrix34& g = scene.GetGroundGrid()->GetTransPosMat();
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 4; ++j)
        if (g(i, j) != (i == j ? 1.0 : 0.0)) return false;
    return true;
  }

  uic::MetaCTracker* tracker = nullptr;
  SharedPtr<TestFeatureMap> map;
  Scene* scene = nullptr;
  TestViewer viewer;
};

// Returns void because ASSERT_EQ can only leave such a function. The tolerance grows with the size
// of the component and is at least 1e-9.
void expect_same_views(const std::vector<vm::Vector4>& a, const std::vector<vm::Vector4>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i)
    for (unsigned k = 0; k < 4; ++k)
      EXPECT_NEAR(a[i][k], b[i][k], 1e-9 * std::max(1.0, std::fabs(a[i][k]))) << i << " " << k;
}

TEST_F(GroundGridTools, AnObjectsFrameBecomesTheWorldFrame) {
  struct Case {
    const char* what;
    vm::Matrix4 pose;  // the object's rotation and position
  };
  const Case cases[] = {{"identity at (1, 2, 3)", rigid(vm::Vector3(1, 0, 0), 0, {1, 2, 3})},
                        {"turned", rigid(vm::Vector3(1, -2, 0.5), 40, {-3, 0.5, 7})}};
  for (const Case& c : cases) {
    // Cleared for each case, so that a depth of 1 counts this alignment alone.
    uic::UndoMgr::ClearStack();
    auto* object = new KVRObject_Cuboid(0xFF00FF00, 0.0, 1.0);
    object->SetTransPosMat(c.pose);
    scene->Insert(object);
    // Points on the object's origin and its axes.
    const vm::Vector3 origin = apply(c.pose, {0, 0, 0});
    AddPoint(origin);
    AddPoint(apply(c.pose, {1, 0, 0}));
    AddPoint(apply(c.pose, {0, 1, 0}));
    AddPoint(apply(c.pose, {0, 0, 1}));
    const DataState before = State();

    const vm::Matrix4 T = align_ground_grid(*scene, *object, tracker);
    // The object's position goes to the origin, its first axis onto x, its third onto y and its
    // second onto -z.
    const DataState after = State();
    // The map still holds the points of the earlier case, so this case's points are the last four.
    const size_t n = after.points.size();
    EXPECT_LT(rel_diff(after.points[n - 4], {0, 0, 0}), 1e-12) << c.what;
    EXPECT_LT(rel_diff(after.points[n - 3], {1, 0, 0}), 1e-12) << c.what;
    EXPECT_LT(rel_diff(after.points[n - 2], {0, 0, -1}), 1e-12) << c.what;
    EXPECT_LT(rel_diff(after.points[n - 1], {0, 1, 0}), 1e-12) << c.what;
    EXPECT_LT(after.Diff(before.Moved(T)), 1e-12) << c.what;  // cameras move along

    ASSERT_EQ(UndoDepth(), 1) << c.what;
    // The kind of command matters besides the number: an alignment is undone as a scene transform,
    // a turn further below as a moved grid.
    EXPECT_NE(dynamic_cast<uic::SceneTransformCmd*>(uic::UndoMgr::GetNextCommand(false)), nullptr);
    uic::UndoMgr::GetStack().Undo();
    EXPECT_LT(State().Diff(before), 1e-12) << c.what;
    delete object;
  }
  // The first case's transform itself.
  auto* object = new KVRObject_Cuboid(0xFF00FF00, 0.0, 1.0);
  object->SetPosition(vm::Vector3(1, 2, 3));
  scene->Insert(object);
  const vm::Matrix4 T = align_ground_grid(*scene, *object, tracker);
  // Reads as x' = x - 1, y' = z - 3, z' = 2 - y. The object's position (1, 2, 3) goes to the
  // origin, and one step along its second axis, (1, 3, 3), goes to (0, 0, -1). With no rotation in
  // the pose the entries are exact.
  const vm::Matrix4 expected(1, 0, 0, -1,  //
                             0, 0, 1, -3,  //
                             0, -1, 0, 2,  //
                             0, 0, 0, 1);
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) EXPECT_EQ(T(i, j), expected(i, j)) << i << "," << j;
  delete object;
}

TEST_F(GroundGridTools, ASelectedObjectIsAlignedToAndAllViewersRepaint) {
  auto* object = new KVRObject_Cuboid(0xFF00FF00, 0.0, 1.0);
  object->SetTransPosMat(rigid(vm::Vector3(0, 1, 0), 90, {0, 0, 5}));
  scene->Insert(object);
  AddPoint(vm::Vector3(0, 0, 5));
  AddPoint(vm::Vector3(0, 0, 4));  // the object's x axis is the world's -z
  select(*object);
  LogCapture log;
  const int repaints = viewer.repaints;
  // The result tells the cases apart: 0 for an object, the number of selected points used for a
  // plane, and -1 when nothing was done.
  EXPECT_EQ(Tools::AlignGroundGridToSelection(viewer, tracker), 0);
  EXPECT_TRUE(log.Has("Debug: Tools::AlignGroundGridToSelection: align to 3D object"));
  EXPECT_LT(rel_diff(State().points[0], {0, 0, 0}), 1e-12);
  EXPECT_LT(rel_diff(State().points[1], {1, 0, 0}), 1e-12);
  EXPECT_EQ(UndoDepth(), 1);
  EXPECT_GT(viewer.repaints, repaints);
}

// A zero-scaled object would flatten the reconstruction onto a plane, beyond the reach of undo.
TEST_F(GroundGridTools, AFlatObjectFrameIsRefused) {
  auto* object = new KVRObject_Cuboid(0xFF00FF00, 0.0, 1.0);
  object->SetPosition(vm::Vector3(1, 2, 3));
  // A zero in a single axis is enough to make the object's frame impossible to invert.
  object->SetScale(vm::Vector3(1, 0, 1));
  scene->Insert(object);
  AddPoint(vm::Vector3(4, 5, 6));
  const DataState before = State();
  LogCapture log;
  const vm::Matrix4 T = align_ground_grid(*scene, *object, tracker);
  // The refusal is reported exactly once, and below the returned matrix is the identity, so a
  // caller that applies it moves nothing.
  EXPECT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(State().Diff(before), 0.0);
  EXPECT_EQ(UndoDepth(), 0);
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) EXPECT_EQ(T(i, j), i == j ? 1.0 : 0.0);
}

TEST_F(GroundGridTools, SelectedPointsGiveAPlaneThroughAllOfThem) {
  // Three points of the plane y = 0.5 z - 1, one reached again through a 2-D point.
  const auto a = AddPoint(vm::Vector3(0, 1.5, 5));
  const auto b = AddPoint(vm::Vector3(4, 1.5, 5));
  const auto c = AddPoint(vm::Vector3(1, 2.5, 7));
  for (const auto& p : {a, b, c}) select(*p);
  // A 2-D point stands for the 3-D point it is linked to. Here that is c, which is selected
  // already and counts again, so the result is 4 although only three positions differ.
  const SharedPtr<FeaturePoint2D> seen = add_point(tracker->GetFeatureImageFromListIndex(1), 3, 4);
  seen->SetFeaturePoint3D(c);
  select(*seen);
  const DataState before = State();
  LogCapture log;
  EXPECT_EQ(Tools::AlignGroundGridToSelection(viewer, tracker), 4);
  EXPECT_TRUE(
      log.Has("Debug: Tools::AlignGroundGridToSelection: align to selected points (num 4)"));
  const DataState after = State();
  // The plane's normal is the world's y axis now: all three points have y = 0.
  for (const auto& p : after.points) EXPECT_NEAR(p[1], 0.0, 1e-9);
  EXPECT_NEAR((after.points[0] - after.points[1]).Length(), 4.0, 1e-12);  // rigid
  EXPECT_EQ(UndoDepth(), 1);
  EXPECT_FALSE(has_user_object(*tracker)) << "the temporary plane is gone";
  // One step has to bring everything back, although a temporary plane was involved in the
  // alignment.
  uic::UndoMgr::GetStack().Undo();
  EXPECT_LT(State().Diff(before), 1e-12);
}

TEST_F(GroundGridTools, EveryOneOfManySelectedPointsTakesPart) {
  // 300 points of the plane z = 0.25 x + 3: in id order the first 256 lie on one line, so a fit
  // to those alone finds no plane.
  for (int i = 0; i < 300; ++i) {
    // The first 256 points run along y = 0 up to x = 25.5; the other 44 have y between 1 and 7 and
    // so give the plane its second direction.
    const double x = i < 256 ? i * 0.1 : (i - 256) * 0.3;
    const double y = i < 256 ? 0.0 : 1.0 + (i % 7);
    select(*AddPoint(vm::Vector3(x, y, 0.25 * x + 3)));
  }
  LogCapture log;
  EXPECT_EQ(Tools::AlignGroundGridToSelection(viewer, tracker), 300);
  EXPECT_TRUE(
      log.Has("Debug: Tools::AlignGroundGridToSelection: align to selected points (num 300)"));
  // Without a command on the stack no alignment took place, and checking 300 points would only
  // repeat that failure.
  ASSERT_EQ(UndoDepth(), 1);
  for (const auto& p : State().points) ASSERT_NEAR(p[1], 0.0, 1e-9);
}

TEST_F(GroundGridTools, TwoUsablePointsChangeNothing) {
  const auto a = AddPoint(vm::Vector3(0, 1, 5));
  const auto b = AddPoint(vm::Vector3(4, 1, 5));
  const auto gone = AddPoint(vm::Vector3(1, 2, 7));
  // The deleted point is reached through a selected 2-D point, so three things are selected but
  // only two can be used, one short of a plane.
  gone->SetBitMaskValue(Scene::kFP3DDeleted, true);
  select(*a);
  select(*b);
  const SharedPtr<FeaturePoint2D> seen = add_point(tracker->GetFeatureImageFromListIndex(1), 3, 4);
  seen->SetFeaturePoint3D(gone);
  select(*seen);
  const DataState before = State();
  {
    // The block ends this capture before the next one starts, so the later check for an empty log
    // sees the second call alone.
    LogCapture log;
    EXPECT_EQ(Tools::AlignGroundGridToSelection(viewer, tracker), -1);
    EXPECT_EQ(log.lines, std::vector<std::string>{
                             "Debug: Tools::AlignGroundGridToSelection: nothing selected"});
  }
  EXPECT_EQ(State().Diff(before), 0.0);
  EXPECT_EQ(UndoDepth(), 0);

  // Nothing selected at all: nothing, silently.
  controller().GetSelection().Deselect(true);
  LogCapture log;
  EXPECT_EQ(Tools::AlignGroundGridToSelection(viewer, tracker), -1);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(State().Diff(before), 0.0);
  EXPECT_EQ(UndoDepth(), 0);
}

TEST_F(GroundGridTools, WithoutATrackerNothingMoves) {
  const auto a = AddPoint(vm::Vector3(0, 1, 5));
  select(*a);
  select(*AddPoint(vm::Vector3(4, 1, 5)));
  select(*AddPoint(vm::Vector3(1, 2, 7)));
  auto* object = new KVRObject_Cuboid(0xFF00FF00, 0.0, 1.0);
  object->SetPosition(vm::Vector3(1, 2, 3));
  scene->Insert(object);
  const DataState before = State();
  LogCapture log;
  EXPECT_EQ(Tools::AlignGroundGridToSelection(viewer, nullptr), -1);
  const vm::Matrix4 T = align_ground_grid(*scene, *object, nullptr);
  // Both functions test for the tracker themselves, each with its own message, in the order of the
  // calls.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Warning: tracking manger not set",
                                                 "Warning: camera tracking manager null"}));
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) EXPECT_EQ(T(i, j), i == j ? 1.0 : 0.0);
  EXPECT_EQ(State().Diff(before), 0.0);
  EXPECT_EQ(UndoDepth(), 0);
}

TEST_F(GroundGridTools, TurningTwiceRestoresTheData) {
  struct Case {
    Tools::TurnGroundGridType type;
    vm::Vector3 image;  // of the point (1, 2, 3) after one turn
  };
  // Each type is a half turn about one axis, which keeps that coordinate and negates the other
  // two: z is kept for top-down, y for left-right and x for front-back.
  const Case cases[] = {{Tools::eTurnTopDown, {-1, -2, 3}},
                        {Tools::eTurnLeftRight, {-1, 2, -3}},
                        {Tools::eTurnFrontBack, {1, -2, -3}}};
  AddPoint(vm::Vector3(1, 2, 3));
  AddPoint(vm::Vector3(-4, 0.5, 8));
  scene->SetData(*tracker);
  for (const Case& c : cases) {
    uic::UndoMgr::ClearStack();
    const DataState before = State();
    // Recorded together with the points, because the turn changes points and observers alike and
    // only their product has to stay the same.
    const auto views = Views(before.points);

    Tools::TurnGroundGrid(c.type, *scene, tracker, &viewer);
    const DataState once = State();
    EXPECT_LT(rel_diff(once.points[0], c.image), 1e-12) << c.type;
    EXPECT_TRUE(GridAtRest(*scene)) << c.type;
    expect_same_views(Views(once.points), views);  // the observers turned along

    Tools::TurnGroundGrid(c.type, *scene, tracker, &viewer);
    EXPECT_LT(State().Diff(before), 1e-12) << c.type;
    EXPECT_TRUE(GridAtRest(*scene)) << c.type;

    // The second turn does not cancel the first on the stack: each is a step of its own, so the
    // first undo leads back to the state after one turn.
    ASSERT_EQ(UndoDepth(), 2) << c.type;
    EXPECT_NE(dynamic_cast<uic::MovedGroundGridCmd*>(uic::UndoMgr::GetNextCommand(false)), nullptr);
    uic::UndoMgr::GetStack().Undo();
    EXPECT_LT(State().Diff(once), 1e-12) << c.type;
    uic::UndoMgr::GetStack().Undo();
    EXPECT_LT(State().Diff(before), 1e-12) << c.type;
    // Undo has to restore the observers too; with the data alone turned back, these views would
    // differ.
    expect_same_views(Views(before.points), views);
  }
}

TEST_F(GroundGridTools, WithoutAViewerOnlyTheGridTurns) {
  AddPoint(vm::Vector3(1, 2, 3));
  const DataState before = State();
  Tools::TurnGroundGrid(Tools::eTurnLeftRight, *scene, tracker, nullptr);
  const vm::Matrix34& g = scene->GetGroundGrid()->GetTransPosMat();
  // The same half turn as in the table above, (x, y, z) to (-x, y, -z), but left on the grid:
  // without a viewer it is not passed on to the data, and there is nothing to undo.
  const double expected[3][4] = {{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}};
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 4; ++j) EXPECT_EQ(g(i, j), expected[i][j]) << i << "," << j;
  EXPECT_EQ(State().Diff(before), 0.0);
  EXPECT_EQ(UndoDepth(), 0);
}

TEST_F(GroundGridTools, ABadTurnTypeChangesNothing) {
  LogCapture log;
  // The cast produces a value that is none of the three turns; it has to be refused before the
  // grid is touched.
  Tools::TurnGroundGrid(static_cast<Tools::TurnGroundGridType>(3), *scene, tracker, &viewer);
  EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: bad turn type 3"});
  EXPECT_TRUE(GridAtRest(*scene));
  EXPECT_EQ(UndoDepth(), 0);
}

TEST_F(GroundGridTools, SyncingTheGridMovesTheDataOnceWithUndo) {
  AddPoint(vm::Vector3(1, 2, 3));
  AddPoint(vm::Vector3(-4, 0.5, 8));
  scene->SetData(*tracker);
  // A second viewer on the same controller shows that the repaint is not limited to the one that
  // starts the sync.
  TestViewer other;
  controller().AddViewer(&other);
  const vm::Matrix4 pose = rigid(vm::Vector3(0.2, 1, -0.4), 35, {0, 0, 0});
  scene->GetGroundGrid()->SetTransPosMat(pose);
  const DataState before = State();
  const auto views = Views(before.points);
  const int repaints[] = {viewer.repaints, other.repaints};

  viewer.AlignGroundGridAndSyncScene();
  vm::Matrix4 M;
  // The data moves by the inverse of the grid's pose. That brings the grid itself to the identity
  // and keeps the data where it was relative to the grid.
  ASSERT_TRUE(M.Invert(pose));
  EXPECT_LT(State().Diff(before.Moved(M)), 1e-12);
  EXPECT_TRUE(GridAtRest(*scene));
  expect_same_views(Views(State().points), views);
  // Exactly one repaint per viewer, so moving data, observers and grid must not each trigger their
  // own.
  EXPECT_EQ(viewer.repaints - repaints[0], 1);
  EXPECT_EQ(other.repaints - repaints[1], 1);
  ASSERT_EQ(UndoDepth(), 1);
  EXPECT_NE(dynamic_cast<uic::MovedGroundGridCmd*>(uic::UndoMgr::GetNextCommand(false)), nullptr);
  uic::UndoMgr::GetStack().Undo();
  EXPECT_LT(State().Diff(before), 1e-12);
}

TEST(GroundGridSelection, FlagsReachTheHandleInRotateScaleMoveOrder) {
  controller().SetCTracker(new uic::MetaCTracker());
  Scene& scene = *controller().GetScene();
  struct Case {
    bool rotate, scale, move;
    unsigned presence;  // rings 0xE, boxes 0x2380, arrows 0x1C000
  };
  // The last case combines two flags: 0x1C000 | 0xE = 0x1C00E, so the parts are added and do not
  // replace each other.
  const Case cases[] = {{true, false, false, 0xE},
                        {false, true, false, 0x2380},
                        {false, false, true, 0x1C000},
                        {true, false, true, 0x1C00E}};
  for (const Case& c : cases) {
    controller().GetSelection().Deselect(true);
    // Created after the deselection, so that only the signal of SelectGroundGrid is counted.
    SelectionSignals signals;
    controller().SelectGroundGrid(c.rotate, c.scale, c.move);
    EXPECT_EQ(signals.count, 1);
    EXPECT_EQ(scene.GetSelected(), scene.GetGroundGrid()->GetUID());
    EXPECT_TRUE(scene.GetGroundGrid()->GetSelectionState());
    ASSERT_NE(scene.GetHandle(), nullptr);
    EXPECT_EQ(scene.GetHandle()->GetPresence(), c.presence)
        << c.rotate << " " << c.scale << " " << c.move;
  }
}

TEST(GroundGridWithoutTracker, SyncAndAlignmentWarn) {
  // The controller is shared by the whole process, and the other tests give it a tracker, so this
  // one is skipped when it runs after them.
  if (controller().GetCTracker() != nullptr) GTEST_SKIP() << "needs a process of its own";
  TestViewer viewer;
  uic::MetaCTracker tracker;
  LogCapture log;
  viewer.AlignGroundGridAndSyncScene();
  Tools::AlignGroundGridToSelection(viewer, &tracker);  // the controller has no scene
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Warning: tracking manager not set!",
                                                 "Warning: scene in view not set"}));
  // Neither call may leave a command behind, as there was no data to move.
  EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), nullptr);
}

}  // namespace
