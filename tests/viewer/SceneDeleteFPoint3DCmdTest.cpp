#include "viewer/SceneDeleteFPoint3DCmd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/UIDManager.h"
#include "model/LogCapture.h"
#include "model/Scene.h"
#include "viewer/Controller.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoStack.h"

namespace {

using uic::SceneDeleteFPoint3DCmd;

constexpr unsigned kShowPoints = 0x8 | 0x4;  // every point not deleted

// n 3-D points in the map of a one-frame tracker, shown by its scene.
struct Points {
  explicit Points(int n) : data(1) {
    for (int i = 0; i < n; ++i) data.map->AddFPoint3D(new_point3d(i, 1, 2));
    data.tracker.UpdateScene();
    data.tracker.GetSceneRef().UpdateObjectFlags(1, BitMask(kShowPoints));
  }
  std::vector<bool> Deleted() const {
    std::vector<bool> flags;
    for (const auto& p : data.map->GetFPoint3DList()) flags.push_back(p->GetBitMaskValue(2));
    return flags;
  }
  TrackerWithFrames data;
};

// Only the points the deletion can mark are counted and recorded (selected, not deleted yet), so
// that deleting a few points of a shot with tens of thousands stays far within the limit.
TEST(SceneDeleteFPoint3DCmd, SizeCountsThePointsItCanDelete) {
  Points ten(10);
  const ListFP3D& list = ten.data.map->GetFPoint3DList();
  SceneDeleteFPoint3DCmd cmd(&ten.data.tracker, &ten.data.tracker.GetSceneRef());
  EXPECT_EQ(cmd.GetCommandSize(), 48u);
  list[1]->SetBitMaskValue(2, true);
  for (int i : {1, 4, 7})
    UIDManager::GetGlobalUIDManager()->SetSelectionState(list[i]->GetUID(), true);
  EXPECT_EQ(cmd.GetCommandSize(), 48u + 16 * 2);
  UIDManager::GetGlobalUIDManager()->SetSelectionStateForAll(
      false, static_cast<UIDBase::ObjectType>(1), static_cast<UIDBase::ObjectType>(40));

  // The stack asks for the size, logs the push, then has the command record: both warn.
  uic::MetaCTracker no_map;
  no_map.SetFeatureMap(SharedPtr<FeatureMap>());
  LogCapture log;
  uic::UndoStack stack;
  ASSERT_TRUE(stack.Push(new SceneDeleteFPoint3DCmd(&no_map, &no_map.GetSceneRef())));
  EXPECT_EQ(stack.GetUsedMemory(), 48u);
  EXPECT_EQ(log.Count("Warning: tracking manager or feature map not set!"), 2);
  EXPECT_EQ(SceneDeleteFPoint3DCmd(nullptr, nullptr).GetCommandSize(), 48u);
}

TEST(SceneDeleteFPoint3DCmd, UndoRestoresTheFlagsBeforeTheDeletion) {
  Points five(5);
  uic::MetaCTracker& tracker = five.data.tracker;
  Scene& scene = tracker.GetSceneRef();
  TestViewer viewer;
  uic::Controller::GetInstance()->AddViewer(&viewer);
  const ListFP3D& list = five.data.map->GetFPoint3DList();
  list[0]->SetBitMaskValue(2, true);  // deleted earlier
  for (int i : {0, 2, 3})
    UIDManager::GetGlobalUIDManager()->SetSelectionState(list[i]->GetUID(), true);

  uic::UndoStack stack;
  ASSERT_TRUE(stack.Push(new SceneDeleteFPoint3DCmd(&tracker, &scene)));
  ASSERT_EQ(scene.DeleteSelected3DPoints(), 2);
  const std::vector<bool> before = {true, false, false, false, false};
  const std::vector<bool> after = {true, false, true, true, false};
  EXPECT_EQ(five.Deleted(), after);
  stack.Undo();
  EXPECT_EQ(five.Deleted(), before);
  stack.Redo();
  EXPECT_EQ(five.Deleted(), after);
  stack.Undo();
  EXPECT_EQ(five.Deleted(), before);
  EXPECT_EQ(viewer.repaints, 3);

  // Without a scene the command changes nothing.
  SceneDeleteFPoint3DCmd no_scene(&tracker, nullptr);
  no_scene.CreateCommand();
  list[4]->SetBitMaskValue(2, true);
  no_scene.Undo();
  EXPECT_TRUE(list[4]->GetBitMaskValue(2));
}

// The 3-D view deletes points while the tracking thread appends to the list: the command reads the
// list and changes the flags under the list's lock (ASan reports a read of storage a growth freed,
// the thread sanitizer the race).
TEST(SceneDeleteFPoint3DCmdConcurrency, RecordsAndUndoesWhileTheTrackingThreadAppends) {
  Points start(64);
  uic::MetaCTracker& tracker = start.data.tracker;
  for (const auto& p : start.data.map->GetFPoint3DList())
    UIDManager::GetGlobalUIDManager()->SetSelectionState(p->GetUID(), true);
  std::atomic<bool> done{false};
  std::thread tracking([&] {
    for (int i = 0; i < 4000; ++i) start.data.map->AddFPoint3D(new_point3d(i, 1, 1));
    done = true;
  });
  int rounds = 0;
  while (!done || rounds < 2) {
    uic::SceneDeleteFPoint3DCmd cmd(&tracker, &tracker.GetSceneRef());
    EXPECT_GE(cmd.GetCommandSize(), 48u + 16 * 64);
    cmd.CreateCommand();
    cmd.Undo();
    cmd.Redo();
    ++rounds;
  }
  tracking.join();
  UIDManager::GetGlobalUIDManager()->SetSelectionStateForAll(
      false, static_cast<UIDBase::ObjectType>(1), static_cast<UIDBase::ObjectType>(40));
}

}  // namespace
