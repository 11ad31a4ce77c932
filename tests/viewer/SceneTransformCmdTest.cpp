/*
 * Checks that undoing and redoing a move of the whole scene restores cameras, 3-D points and scene
 * objects exactly, and that a command lacking a tracker, a scene or an invertible transform leaves
 * the data alone. The command is pushed before the move is applied, because it records the poses
 * at the push. Snapshots from Reconstruction serve as the reference for each step.
 */
#include "viewer/SceneTransformCmd.h"

#include <gtest/gtest.h>

#include <vector>

#include "model/LogCapture.h"
#include "model/Scene.h"
#include "render/KVRObject.h"
#include "viewer/Controller.h"
#include "viewer/SceneMoveFixture.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoStack.h"

namespace {

using uic::SceneTransformCmd;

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
  // The move has three steps: the scene's objects, the tracker's cameras and points, then SetData
  // to hand the moved tracker data to the scene.
  scene.ApplySceneTransform(T);
  tracker.ApplyTransform(T);
  scene.SetData(tracker);
  const Reconstruction::State after = r.Now();
  // Makes sure the move really took place; otherwise the undo checks below would pass on data that
  // never changed.
  for (size_t i = 0; i < before.points.size(); ++i)
    EXPECT_TRUE(near(after.points[i], transformed(T, before.points[i])));
  EXPECT_TRUE(near(after.c[1], transformed(T, before.c[1])));

  // Bit for bit: the poses recorded on the push come back, not the inverse's rounding.
  const auto expect_exact = [](const Reconstruction::State& now, const Reconstruction::State& then,
                               const char* what) {
    for (size_t i = 0; i < then.c.size(); ++i)
      for (unsigned k = 0; k < 3; ++k) {
        EXPECT_EQ(now.c[i][k], then.c[i][k]) << what << " C " << i;
        EXPECT_EQ(now.a[i][k], then.a[i][k]) << what << " A " << i;
      }
    for (size_t i = 0; i < then.points.size(); ++i)
      for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(now.points[i][k], then.points[i][k]) << what;
    for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(now.cube[k], then.cube[k]) << what;
  };
  stack.Undo();
  expect_exact(r.Now(), before, "undo");
  stack.Redo();
  expect_exact(r.Now(), after, "redo");
  stack.Undo();
  expect_exact(r.Now(), before, "second undo");
  // One message for each of the two undos and the redo. The direct move above sent none, though
  // the listener was already connected.
  EXPECT_EQ(listener.messages, (std::vector<int>{5, 5, 5}));
  EXPECT_EQ(viewer.repaints, 0);
  // The scene shows the tracker's points again with no move pending.
  const vm::Matrix4& pending = scene.GetSceneTransform();
  // The pending transform must be the identity, or the scene would apply the move on top of data
  // that already contains it.
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) EXPECT_EQ(pending(i, j), i == j ? 1.0 : 0.0);
}

TEST(SceneTransformCmd, MissingPartsOrASingularTransformChangeNothing) {
  Reconstruction r;
  uic::MetaCTracker& tracker = r.data.tracker;
  const Reconstruction::State before = r.Now();
  vm::Matrix4 flat = similarity();
  // A zero third row makes the determinant 0, so the matrix has no inverse.
  for (unsigned j = 0; j < 4; ++j) flat(2, j) = 0.0;

  LogCapture log;
  SceneTransformCmd singular(&tracker, &tracker.GetSceneRef(), flat);
  singular.CreateCommand();
  EXPECT_TRUE(log.Has("Warning: transform not invertible, no undo"));
  SceneTransformCmd no_tracker(nullptr, &tracker.GetSceneRef(), similarity());
  SceneTransformCmd no_scene(&tracker, nullptr, similarity());
  // Each command runs the full cycle, so Undo and Redo must also cope with a CreateCommand that
  // had nothing usable to record.
  for (SceneTransformCmd* cmd : {&singular, &no_tracker, &no_scene}) {
    cmd->CreateCommand();
    cmd->Undo();
    cmd->Redo();
  }
  Reconstruction::ExpectNear(r.Now(), before);
}

}  // namespace
