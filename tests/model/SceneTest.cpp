#include "model/Scene.h"

#include <gtest/gtest.h>

#include "core/UIDManager.h"
#include "render/KVRObject_EditableTriQuadMesh.h"
#include "render/KVRObject_Handle.h"

namespace {

// Selecting A puts the handle first among the root's children; B inserted and selected then sits
// right before the handle, which deleting B deletes.
TEST(Scene, ClearSceneDeletesUserObjectsWhileTheHandleGoes) {
  Scene scene;
  auto* a = new KVRObject_EditableTriQuadMesh(0xFF808080);
  auto* b = new KVRObject_EditableTriQuadMesh(0xFF808080);
  auto* other = new KVRObject(UIDBase::eGrid);  // not a user 3-D object: stays
  scene.Insert(other);
  scene.Insert(a);
  ASSERT_TRUE(scene.SetSelected(a->GetUID()));
  scene.Insert(b);
  ASSERT_TRUE(scene.SetSelected(b->GetUID()));
  ASSERT_EQ(b->GetNext(), scene.GetHandle());
  const unsigned ua = a->GetUID(), ub = b->GetUID();

  scene.ClearScene();
  EXPECT_EQ(scene.GetSelected(), 0u);
  EXPECT_EQ(scene.GetHandle(), nullptr);
  EXPECT_EQ(g_uid_data_base.GetPointer(ua), nullptr);
  EXPECT_EQ(g_uid_data_base.GetPointer(ub), nullptr);
  EXPECT_EQ(scene.GetChildrenBegin(), other);
  EXPECT_EQ(other->GetNext(), nullptr);
}

}  // namespace
