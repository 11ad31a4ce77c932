#include "viewer/SceneTransformCmd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/LogCapture.h"
#include "model/Scene.h"
#include "render/KVRObject.h"
#include "viewer/Controller.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoStack.h"

namespace {

using uic::SceneTransformCmd;

// |a - b| <= 1e-12 |b|.
::testing::AssertionResult near(const vm::Vector3& a, const vm::Vector3& b) {
  vm::Vector3 d;
  d.Sub(a, b);
  if (d.Length() <= 1e-12 * b.Length()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a[0] << ", " << a[1] << ", " << a[2] << ") vs ("
                                       << b[0] << ", " << b[1] << ", " << b[2] << ")";
}

// Scale 2, a turn of 0.7 rad about (1, 2, 2) / 3 and a shift: the similarity the ground-grid
// alignment may apply.
vm::Matrix4 similarity() {
  const double a = 0.7, c = std::cos(a), s = std::sin(a);
  const double u[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3};
  vm::Matrix4 M;
  M.Identity();
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) {
      double r = (1 - c) * u[i] * u[j] + (i == j ? c : 0.0);
      if (i != j) {
        const unsigned k = 3 - i - j;
        const double sign = (j == (i + 1) % 3) ? -1.0 : 1.0;
        r += sign * s * u[k];
      }
      M(i, j) = 2.0 * r;
    }
  M(0, 3) = 3.0;
  M(1, 3) = -1.5;
  M(2, 3) = 12.0;
  return M;
}

vm::Vector3 transformed(const vm::Matrix4& M, const vm::Vector3& x) {
  vm::Vector3 y;
  for (unsigned i = 0; i < 3; ++i)
    y[i] = M(i, 0) * x[0] + M(i, 1) * x[1] + M(i, 2) * x[2] + M(i, 3);
  return y;
}

// Three frames with cameras at different places, four 3-D points in the map and a user cube.
struct Reconstruction {
  Reconstruction() : data(3) {
    for (int i = 0; i < 3; ++i) {
      // Turned by 0.2 i rad about the y axis, then placed.
      PerspectiveCamera& camera = data.Frame(i)->GetCameraRef();
      vm::Matrix4 turn;
      turn.Identity();
      turn(0, 0) = turn(2, 2) = std::cos(0.2 * i);
      turn(0, 2) = std::sin(0.2 * i);
      turn(2, 0) = -turn(0, 2);
      camera.ApplyTransform(turn);
      camera.SetPosition(vm::Vector3(i, 0.5 * i, -10.0));
    }
    const double xyz[][3] = {{1, 2, 3}, {-4, 0.5, 9}, {0, 0, 20}, {7, -3, 11}};
    for (const auto& p : xyz) data.map->AddFPoint3D(new_point3d(p[0], p[1], p[2]));
    data.tracker.UpdateScene();
    cube = new KVRObject(UIDBase::eCuboid);
    cube->SetPosition(vm::Vector3(5, 6, 7));
    data.tracker.GetSceneRef().Insert(cube);
  }

  struct State {
    std::vector<vm::Vector3> c, a, h, v, points;
    vm::Vector3 cube;
  };
  State Now() const {
    State s;
    for (int i = 0; i < 3; ++i) {
      const PerspectiveCamera& camera = data.Frame(i)->GetCamera();
      s.c.push_back(camera.C());
      s.a.push_back(camera.A());
      s.h.push_back(camera.H());
      s.v.push_back(camera.V());
    }
    for (const auto& p : data.map->GetFPoint3DList()) s.points.push_back(*p);
    s.cube = cube->GetPosition();
    return s;
  }
  static void ExpectNear(const State& now, const State& expected) {
    for (size_t i = 0; i < expected.c.size(); ++i) {
      EXPECT_TRUE(near(now.c[i], expected.c[i])) << "C of frame " << i;
      EXPECT_TRUE(near(now.a[i], expected.a[i])) << "A of frame " << i;
      EXPECT_TRUE(near(now.h[i], expected.h[i])) << "H of frame " << i;
      EXPECT_TRUE(near(now.v[i], expected.v[i])) << "V of frame " << i;
    }
    for (size_t i = 0; i < expected.points.size(); ++i)
      EXPECT_TRUE(near(now.points[i], expected.points[i])) << "point " << i;
    EXPECT_TRUE(near(now.cube, expected.cube)) << "cube";
  }

  TrackerWithFrames data;
  KVRObject* cube;
};

TEST(SceneTransformCmd, UndoAndRedoMoveCamerasPointsAndObjects) {
  Reconstruction r;
  uic::MetaCTracker& tracker = r.data.tracker;
  Scene& scene = tracker.GetSceneRef();
  TestViewer viewer;
  uic::Controller::GetInstance()->AddViewer(&viewer);
  TrackerListener listener(tracker);
  const vm::Matrix4 T = similarity();
  const Reconstruction::State before = r.Now();

  // As the alignment does it: pushed first, then applied.
  uic::UndoStack stack;
  auto* cmd = new SceneTransformCmd(&tracker, &scene, T);
  EXPECT_EQ(cmd->GetCommandSize(), 304u);
  ASSERT_TRUE(stack.Push(cmd));
  scene.ApplySceneTransform(T);
  tracker.ApplyTransform(T);
  scene.SetData(tracker);
  const Reconstruction::State after = r.Now();
  for (size_t i = 0; i < before.points.size(); ++i)
    EXPECT_TRUE(near(after.points[i], transformed(T, before.points[i])));
  EXPECT_TRUE(near(after.c[1], transformed(T, before.c[1])));

  stack.Undo();
  Reconstruction::ExpectNear(r.Now(), before);
  stack.Redo();
  Reconstruction::ExpectNear(r.Now(), after);
  stack.Undo();
  Reconstruction::ExpectNear(r.Now(), before);
  EXPECT_EQ(listener.messages, (std::vector<int>{5, 5, 5}));
  EXPECT_EQ(viewer.repaints, 0);
  // The scene shows the tracker's points again with no move pending.
  const vm::Matrix4& pending = scene.GetSceneTransform();
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) EXPECT_EQ(pending(i, j), i == j ? 1.0 : 0.0);
}

TEST(SceneTransformCmd, MissingPartsOrASingularTransformChangeNothing) {
  Reconstruction r;
  uic::MetaCTracker& tracker = r.data.tracker;
  const Reconstruction::State before = r.Now();
  vm::Matrix4 flat = similarity();
  for (unsigned j = 0; j < 4; ++j) flat(2, j) = 0.0;

  LogCapture log;
  SceneTransformCmd singular(&tracker, &tracker.GetSceneRef(), flat);
  singular.CreateCommand();
  EXPECT_TRUE(log.Has("Warning: transform not invertible, no undo"));
  SceneTransformCmd no_tracker(nullptr, &tracker.GetSceneRef(), similarity());
  SceneTransformCmd no_scene(&tracker, nullptr, similarity());
  for (SceneTransformCmd* cmd : {&singular, &no_tracker, &no_scene}) {
    cmd->CreateCommand();
    cmd->Undo();
    cmd->Redo();
  }
  Reconstruction::ExpectNear(r.Now(), before);
}

}  // namespace
