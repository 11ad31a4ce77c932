#include "viewer/SceneObjectCreateDeleteCmd.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/Preferences.h"
#include "core/UIDManager.h"
#include "model/Scene.h"
#include "render/KVRObject.h"
#include "viewer/Controller.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoStack.h"

namespace {

bool alive(unsigned int uid) {
  return UIDManager::GetGlobalUIDManager()->GetPointer(uid) != nullptr;
}

// The children of o, first first.
std::vector<const KVRObject*> children(const KVRObject& o) {
  std::vector<const KVRObject*> list;
  for (const KVRObject* c = o.GetChildrenBegin(); c != nullptr; c = c->GetNext()) list.push_back(c);
  return list;
}

// Takes the preference's undo memory limit for one test and gives it back.
struct UndoLimit {
  explicit UndoLimit(unsigned long bytes) : saved(params()->m_undo_memory_limit) {
    params()->m_undo_memory_limit = bytes;
  }
  ~UndoLimit() { params()->m_undo_memory_limit = saved; }
  static uic::Preferences::Parameter* params() { return uic::Preferences::GetGlobalParams(); }
  unsigned long saved;
};

class Marker : public uic::Command {
 public:
  void CreateCommand() override {}
  void Undo() override {}
  void Redo() override {}
};

// A scene with a group of two cubes and a cone; the viewer counts repaints.
struct SceneObjectCreateDeleteCmd : public ::testing::Test {
  SceneObjectCreateDeleteCmd() {
    uic::Controller::GetInstance()->AddViewer(&viewer);
    group = new KVRObject(UIDBase::eGroup);
    scene.Insert(group);
    second = new KVRObject(UIDBase::eCuboid);
    group->Insert(second);
    first = new KVRObject(UIDBase::eCuboid);
    group->Insert(first);
    cone = new KVRObject(UIDBase::eCone);
    scene.Insert(cone);
  }

  TestViewer viewer;
  Scene scene;
  uic::UndoStack stack;
  KVRObject *group, *first, *second, *cone;
};

TEST_F(SceneObjectCreateDeleteCmd, UndoneDeletionReturnsAsFirstChildWithTheSelectionCleared) {
  auto* cmd = new uic::SceneObjectCreateDeleteCmd(second, group);
  EXPECT_EQ(cmd->GetCommandSize(), 16u);
  ASSERT_TRUE(stack.Push(cmd));
  second->Unlink();
  ASSERT_TRUE(scene.SetSelected(cone->GetUID()));
  ASSERT_NE(scene.GetHandle(), nullptr);

  stack.Undo();
  EXPECT_EQ(children(*group), (std::vector<const KVRObject*>{second, first}));
  EXPECT_EQ(scene.GetSelected(), 0u);
  EXPECT_EQ(scene.GetHandle(), nullptr);
  EXPECT_FALSE(cone->GetSelectionState());
  EXPECT_EQ(viewer.repaints, 1);

  stack.Redo();
  EXPECT_FALSE(second->HasParent());
  EXPECT_EQ(children(*group), (std::vector<const KVRObject*>{first}));
  stack.Undo();
  // The object is in the scene again: dropping the redo side must not delete it.
  stack.Push(new Marker);
  EXPECT_EQ(second->GetParent(), group);
  EXPECT_EQ(viewer.repaints, 3);
}

TEST_F(SceneObjectCreateDeleteCmd, DetachedObjectIsFreedWithTheCommand) {
  // Deleted and never restored: clearing the stack frees it.
  const unsigned int deleted = cone->GetUID();
  ASSERT_TRUE(stack.Push(new uic::SceneObjectCreateDeleteCmd(cone, &scene)));
  cone->Unlink();
  stack.Clear();
  EXPECT_FALSE(alive(deleted));

  // Added, undone, then a new push drops the redo side with the detached object.
  auto* added = new KVRObject(UIDBase::eSphere);
  scene.Insert(added);
  const unsigned int uid = added->GetUID();
  ASSERT_TRUE(stack.Push(new uic::SceneObjectCreateDeleteCmd(added)));
  ASSERT_TRUE(scene.SetSelected(uid));
  stack.Undo();
  EXPECT_FALSE(added->HasParent());
  EXPECT_EQ(scene.GetSelected(), 0u);
  EXPECT_EQ(scene.GetHandle(), nullptr);
  stack.Push(new Marker);
  EXPECT_FALSE(alive(uid));
}

TEST_F(SceneObjectCreateDeleteCmd, RefusedCommandLeavesTheObjectToItsCaller) {
  // The stack deletes a refused command at once, while the object is still in the tree.
  UndoLimit limit(15);
  EXPECT_FALSE(stack.Push(new uic::SceneObjectCreateDeleteCmd(cone, &scene)));
  ASSERT_TRUE(alive(cone->GetUID()));
  EXPECT_EQ(cone->GetParent(), &scene);
}

TEST_F(SceneObjectCreateDeleteCmd, IdentifiersThatNoLongerResolveChangeNothing) {
  // The object is gone.
  uic::SceneObjectCreateDeleteCmd gone(cone);
  delete cone;
  gone.Undo();
  EXPECT_EQ(children(scene).front(), group);

  // The parent is gone: the object stays detached and held.
  auto* cmd = new uic::SceneObjectCreateDeleteCmd(first, group);
  ASSERT_TRUE(stack.Push(cmd));
  first->Unlink();
  const unsigned int uid = first->GetUID();
  delete group;
  stack.Undo();
  EXPECT_FALSE(first->HasParent());
  stack.Redo();
  EXPECT_FALSE(first->HasParent());
  stack.Clear();
  EXPECT_FALSE(alive(uid));
  EXPECT_EQ(viewer.repaints, 2);
}

}  // namespace
