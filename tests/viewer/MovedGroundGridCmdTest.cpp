#include "viewer/MovedGroundGridCmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/FixedMatrix.h"
#include "model/Scene.h"
#include "render/KVRObject_Grid.h"
#include "viewer/Controller.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoStack.h"

namespace {

using vm::Vector3;

// What a ground-grid move changes: the frame cameras, the 3-D points, the grid's pose, the
// observers' eyes and ups.
struct State {
  std::vector<Vector3> vectors;  // cameras (C, A, H, V) and points
  std::vector<Vector3> eyes;     // eyes and ups of the observers
  vm::Matrix34 grid;
};

State capture(const uic::MetaCTracker& tracker, const TestViewer& viewer) {
  State s;
  for (const auto& frame : tracker.GetFeatureImageList()) {
    const PerspectiveCamera& c = frame->GetCamera();
    s.vectors.insert(s.vectors.end(), {c.C(), c.A(), c.H(), c.V()});
  }
  for (const auto& p : tracker.GetFeatureMap()->GetFPoint3DList()) s.vectors.push_back(*p);
  for (const auto& view : viewer.GetObserverViews()) {
    s.eyes.push_back(view.GetEye());
    s.eyes.push_back(view.GetUp());
  }
  s.grid = tracker.GetScene().GetGroundGrid()->GetTransPosMat();
  return s;
}

void expect_near_rel(const std::vector<Vector3>& a, const std::vector<Vector3>& b, double rel,
                     const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size(); ++i)
    for (unsigned k = 0; k < 3; ++k)
      EXPECT_NEAR(a[i][k], b[i][k], rel * std::max(1.0, std::fabs(b[i][k])))
          << what << " " << i << "[" << k << "]";
}

void expect_same(const State& a, const State& b, const char* what) {
  expect_near_rel(a.vectors, b.vectors, 1e-12, what);
  expect_near_rel(a.eyes, b.eyes, 1e-12, what);
  for (unsigned i = 0; i < 12; ++i)
    EXPECT_NEAR(a.grid(i / 4, i % 4), b.grid(i / 4, i % 4), 1e-12) << what << " grid " << i;
}

// The controller's tracker with three frames, cameras spread out, and four 3-D points; its scene
// keeps the observers' orbit centre, away from the origin, so the eyes show where it goes.
struct MovedGrid {
  MovedGrid() {
    uic::Controller& c = *uic::Controller::GetInstance();
    c.SetCTracker(new uic::MetaCTracker());
    uic::MetaCTracker& t = *c.GetCTracker();
    map.AllocNew();
    t.SetFeatureMap(map);
    for (int i = 0; i < 3; ++i) {
      t.AddFImage(make_frame(&t, i));
      t.GetFeatureImageFromListIndex(i)->GetCameraRef().SetPosition(
          Vector3(10.0 * i, -2.0, -30.0 + i));
    }
    const Vector3 points[] = {{0, 0, 0}, {5, -1, 20}, {-7, 3, 12}, {100, 40, -3}};
    for (const Vector3& p : points) map->AddFPoint3D(new_point3d(p[0], p[1], p[2]));
    c.AddViewer(&viewer);
    t.GetSceneRef().SetOrbitCenter(Vector3(4.0, 5.0, 6.0));
    vm::Matrix4 identity;
    identity.Identity();
    viewer.ApplyObserverTransform(identity);
  }
  ~MovedGrid() { uic::Controller::GetInstance()->RemoveViewer(&viewer); }

  // The user turns the grid by 30 degrees about y and moves it.
  void MoveGrid() {
    vm::Matrix4 G;
    G.Identity();
    G.SetRotation(Vector3(0.0, 1.0, 0.0), M_PI / 6.0);
    G.SetTranslation(Vector3(3.0, -1.0, 8.0));
    tracker().GetSceneRef().ApplyWCSGoundGridTransform(G);
  }
  // The commit passes the move on to the data, the grid goes back to rest.
  vm::Matrix4 Commit() {
    const vm::Matrix4 M = tracker().GetSceneRef().SyncMovedGroundGrid(&tracker());
    viewer.ApplyObserverTransform(M);
    return M;
  }

  uic::MetaCTracker& tracker() { return *uic::Controller::GetInstance()->GetCTracker(); }

  SharedPtr<TestFeatureMap> map;
  TestViewer viewer;
};

TEST(MovedGroundGridCmd, UndoAndRedoMoveDataGridAndObserversBackAndForth) {
  MovedGrid g;
  g.MoveGrid();
  const State before = capture(g.tracker(), g.viewer);
  const vm::Matrix4 M = g.Commit();
  const State after = capture(g.tracker(), g.viewer);
  // The commit moved something, or the test shows nothing.
  ASSERT_GT(std::fabs(after.vectors[0][0] - before.vectors[0][0]), 1.0);
  ASSERT_GT(std::fabs(after.eyes[0][0] - before.eyes[0][0]), 1.0);

  uic::UndoStack stack;
  auto* cmd = new uic::MovedGroundGridCmd(&g.viewer, &g.tracker(), &g.tracker().GetSceneRef(), M);
  EXPECT_EQ(cmd->GetCommandSize(), 288u);
  ASSERT_TRUE(stack.Push(cmd));
  const int repaints = g.viewer.repaints;

  for (int round = 0; round < 2; ++round) {
    stack.Undo();
    expect_same(capture(g.tracker(), g.viewer), before, "undone");
    stack.Redo();
    expect_same(capture(g.tracker(), g.viewer), after, "redone");
  }
  EXPECT_EQ(g.viewer.repaints, repaints + 4);
  // The data moved with the display: no whole-scene move is left pending for a later sync.
  const vm::Matrix4& S = g.tracker().GetScene().GetSceneTransform();
  for (unsigned i = 0; i < 16; ++i) EXPECT_NEAR(S(i / 4, i % 4), i % 5 == 0 ? 1.0 : 0.0, 1e-12);
}

TEST(MovedGroundGridCmd, AMissingViewerManagerOrSceneChangesNothing) {
  MovedGrid g;
  g.MoveGrid();
  const vm::Matrix4 M = g.Commit();
  const State after = capture(g.tracker(), g.viewer);
  const int repaints = g.viewer.repaints;
  Scene* scene = &g.tracker().GetSceneRef();
  struct Case {
    uic::ViewerBase* viewer;
    CameraTrackingManager* manager;
    Scene* scene;
  };
  const Case cases[] = {{nullptr, &g.tracker(), scene},
                        {&g.viewer, nullptr, scene},
                        {&g.viewer, &g.tracker(), nullptr}};
  for (const Case& c : cases) {
    uic::MovedGroundGridCmd cmd(c.viewer, c.manager, c.scene, M);
    cmd.CreateCommand();
    cmd.Undo();
    cmd.Redo();
    expect_same(capture(g.tracker(), g.viewer), after, "missing collaborator");
  }
  EXPECT_EQ(g.viewer.repaints, repaints);
}

}  // namespace
