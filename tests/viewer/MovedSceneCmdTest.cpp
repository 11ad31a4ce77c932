/*
 * Checks that an undoable command moves a scene and its reconstruction together, back and forth.
 * Moves gather in the scene transform until SyncMovedScene passes them on to the data; the command
 * is built while they are still pending, then undone and redone through an UndoStack. Snapshots
 * taken before and after the sync are what each step has to reproduce.
 */
#include "viewer/MovedSceneCmd.h"

#include <gtest/gtest.h>

#include "model/Scene.h"
#include "viewer/Controller.h"
#include "viewer/SceneMoveFixture.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoStack.h"

namespace {

using uic::MovedSceneCmd;

// Compares exactly, without a tolerance: the scene transform has to be set back to identity, not
// multiplied back to nearly one.
bool is_identity(const vm::Matrix4& M) {
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j)
      if (M(i, j) != (i == j ? 1.0 : 0.0)) return false;
  return true;
}

TEST(MovedSceneCmd, UndoAndRedoMoveSceneAndDataTogether) {
  Reconstruction r;
  uic::MetaCTracker& tracker = r.data.tracker;
  Scene& scene = tracker.GetSceneRef();
  TestViewer viewer;
  uic::Controller::GetInstance()->AddViewer(&viewer);
  const Reconstruction::State before = r.Now();

  // Two drags accumulate in the scene transform; the command is pushed before the sync.
  const vm::Matrix4 first = similarity(0.3, 1.0, 2.0), second = similarity(-1.1, 0.5, -7.0);
  scene.ApplySceneTransform(first);
  scene.ApplySceneTransform(second);
  uic::UndoStack stack;
  // The command is given no matrix, so the accumulated move has to be in the scene still when it
  // is pushed.
  auto* cmd = new MovedSceneCmd(&tracker, &scene);
  EXPECT_EQ(cmd->GetCommandSize(), 280u);
  ASSERT_TRUE(stack.Push(cmd));
  scene.SyncMovedScene(&tracker);
  const Reconstruction::State after = r.Now();
  // The second drag acts on the result of the first, so the order matters: each point goes through
  // first, then second.
  for (size_t i = 0; i < before.points.size(); ++i)
    EXPECT_TRUE(near(after.points[i], transformed(second, transformed(first, before.points[i]))));
  EXPECT_TRUE(near(after.c[2], transformed(second, transformed(first, before.c[2]))));

  stack.Undo();
  Reconstruction::ExpectNear(r.Now(), before);
  EXPECT_TRUE(is_identity(scene.GetSceneTransform()));
  stack.Redo();
  Reconstruction::ExpectNear(r.Now(), after);
  EXPECT_TRUE(is_identity(scene.GetSceneTransform()));
  stack.Undo();
  Reconstruction::ExpectNear(r.Now(), before);
  // Two undos and one redo make three; neither the push nor the sync repaints.
  EXPECT_EQ(viewer.repaints, 3);
}

TEST(MovedSceneCmd, MissingManagerOrSceneChangesNothing) {
  Reconstruction r;
  uic::MetaCTracker& tracker = r.data.tracker;
  Scene& scene = tracker.GetSceneRef();
  scene.ApplySceneTransform(similarity());
  MovedSceneCmd no_manager(nullptr, &scene);
  MovedSceneCmd no_scene(&tracker, nullptr);
  // Both commands exist before the sync, while a move is pending, so one that acted in spite of
  // its null argument would shift the data away from this state.
  scene.SyncMovedScene(&tracker);
  const Reconstruction::State moved = r.Now();
  for (MovedSceneCmd* cmd : {&no_manager, &no_scene}) {
    cmd->CreateCommand();
    cmd->Undo();
    cmd->Redo();
  }
  Reconstruction::ExpectNear(r.Now(), moved);
  EXPECT_TRUE(is_identity(scene.GetSceneTransform()));
}

}  // namespace
