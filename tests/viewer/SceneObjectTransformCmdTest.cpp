/*
 * Checks that the command swaps its recorded transform with the object's current one on each Undo
 * or Redo, and repaints once each time. It also covers an identifier that no longer leads to a
 * scene object, and a selection that has to be cleared by the undo.
 */
#include "viewer/SceneObjectTransformCmd.h"

#include <gtest/gtest.h>

#include <memory>

#include "model/Vertex.h"
#include "render/KVRObject.h"
#include "render/KVRObject_Scene.h"
#include "viewer/Controller.h"
#include "viewer/TrackerFixture.h"

namespace {

// Exact comparison: the transform is stored and put back, not recomputed, so no rounding is
// allowed for.
bool same(const vm::Vector3& a, const vm::Vector3& b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

TEST(SceneObjectTransformCmd, EachUndoSwapsTheTransform) {
  TestViewer viewer;
  uic::Controller::GetInstance()->AddViewer(&viewer);
  auto cube = std::make_unique<KVRObject>(UIDBase::eCuboid);
  const vm::Vector3 before(1, 2, 3), after(-4, 5, 0.5);
  cube->SetPosition(before);
  uic::SceneObjectTransformCmd cmd(cube.get());
  EXPECT_EQ(cmd.GetObjectUID(), cube->GetUID());
  EXPECT_EQ(cmd.GetCommandSize(), 8u);
  cube->SetPosition(after);

  // The command holds before while the cube is at after. The first undo exchanges them, the second
  // exchanges them back, and the third ends at before again, so the Redo below yields after.
  const vm::Vector3 expected[] = {before, after, before};
  for (const vm::Vector3& e : expected) {
    cmd.Undo();
    EXPECT_TRUE(same(cube->GetPosition(), e));
  }
  cmd.Redo();
  EXPECT_TRUE(same(cube->GetPosition(), after));
  // Three undos and one redo, one repaint each.
  EXPECT_EQ(viewer.repaints, 4);

  // The identifier is handed out again, here to a vertex: the command finds no scene object.
  cube.reset();
  const Vertex vertex;
  cmd.Undo();
  EXPECT_EQ(viewer.repaints, 4);
}

TEST(SceneObjectTransformCmd, UndoClearsTheSceneSelectionFirst) {
  TestViewer viewer;
  uic::Controller::GetInstance()->AddViewer(&viewer);
  KVRObject_Scene scene;
  auto* cube = new KVRObject(UIDBase::eCuboid);
  scene.Insert(cube);
  cube->SetPosition(vm::Vector3(1, 2, 3));
  uic::SceneObjectTransformCmd cmd(cube);
  cube->SetPosition(vm::Vector3(4, 5, 6));
  // Selecting the cube gives the scene a handle, which the undo must remove along with the
  // selection.
  ASSERT_TRUE(scene.SetSelected(cube->GetUID()));
  ASSERT_NE(scene.GetHandle(), nullptr);
  cmd.Undo();
  EXPECT_TRUE(same(cube->GetPosition(), vm::Vector3(1, 2, 3)));
  EXPECT_EQ(scene.GetSelected(), 0u);
  EXPECT_EQ(scene.GetHandle(), nullptr);
  EXPECT_FALSE(cube->GetSelectionState());
}

}  // namespace
