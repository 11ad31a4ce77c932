#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/HasSlots.h"
#include "core/Preferences.h"
#include "core/UIDManager.h"
#include "model/LogCapture.h"
#include "model/Scene.h"
#include "render/KVRObject.h"
#include "viewer/Controller.h"
#include "viewer/RemoveFeatureTracksCmd.h"
#include "viewer/SceneDeleteFPoint3DCmd.h"
#include "viewer/SceneObjectCreateDeleteCmd.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoMgr.h"
#include "viewer/VertexObjectPoolCmd.h"

namespace {

using uic::Controller;
using uic::UndoMgr;

Controller& controller() { return *Controller::GetInstance(); }

void select(const UIDBase& o) {
  UIDManager::GetGlobalUIDManager()->SetSelectionState(o.GetUID(), true);
}

bool alive(unsigned int uid) {
  return UIDManager::GetGlobalUIDManager()->GetPointer(uid) != nullptr;
}

// Counts what DeleteSelection announces while it lives.
class Signals : public HasSlots {
 public:
  Signals() {
    controller().m_objectPoolSignal.connect(this, &Signals::OnObjectPool);
    controller().m_needSaveSignal.connect(this, &Signals::OnNeedSave);
    controller().m_selectionSignal.connect(this, &Signals::OnSelection);
  }
  void OnObjectPool() { ++object_pools; }
  void OnNeedSave() { ++need_saves; }
  void OnSelection() { ++selections; }
  int object_pools = 0, need_saves = 0, selections = 0;
};

// A tracker registered with the controller (which owns it): four frames, two tracks through all of
// them (the second observing the 3-D point `seen`), two more 3-D points, a cube and a square mask.
// The scene shows the map's points. Nothing selected, the undo stack empty.
struct Project {
  Project() {
    tracker = new uic::MetaCTracker();
    map.AllocNew();
    tracker->SetFeatureMap(map);
    for (int i = 0; i < 4; ++i) tracker->AddFImage(make_frame(tracker, i));
    controller().SetCTracker(tracker);
    std::vector<SharedPtr<FeatureImage>> frames;
    for (int i = 0; i < 4; ++i) frames.push_back(tracker->GetFeatureImageFromListIndex(i));
    first = make_track(frames);
    second = make_track(frames);
    seen = new_point3d(1, 2, 3);
    for (const auto& p : second) p->SetFeaturePoint3D(seen);
    map->AddFPoint3D(seen);
    lone = new_point3d(4, 5, 6);
    map->AddFPoint3D(lone);
    map->AddFPoint3D(new_point3d(7, 8, 9));
    tracker->UpdateScene();
    Scene& scene = tracker->GetSceneRef();
    // Now with the shown frame: its points carry the observed flag, as after any later refresh.
    scene.SetFPoints3D(map->GetFPoint3DList());
    scene.UpdateObjectFlags(1, BitMask(0x8 | 0x4));
    cube = new KVRObject(UIDBase::eCuboid);
    scene.Insert(cube);
    PolygonMask mask;
    mask.SetImageIndexRange(0, 10);
    const double corners[][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    for (const auto& c : corners) mask.AddVertex(vm::Vector3(c[0], c[1], 0), 0);
    tracker->GetVertexObjectPoolRef().AppendPolyMask(mask);
    controller().Deselect(true);
    UndoMgr::ClearStack();
    controller().AddViewer(&viewer);
  }

  Scene& GetScene() { return tracker->GetSceneRef(); }
  const Vertex& Corner(int i) const { return *std::next(Mask().GetVertexList().begin(), i); }
  const PolygonMask& Mask() const {
    return tracker->GetVertexObjectPoolRef().GetPolygonMaskList().front();
  }
  // The user objects under the scene, first first.
  std::vector<const KVRObject*> Objects() {
    std::vector<const KVRObject*> list;
    for (const KVRObject* o = GetScene().GetChildrenBegin(); o != nullptr; o = o->GetNext())
      if (o->IsUser3DObject()) list.push_back(o);
    return list;
  }
  std::string Dump() const { return dump_link_graph(*tracker); }

  uic::MetaCTracker* tracker;
  SharedPtr<TestFeatureMap> map;
  std::vector<SharedPtr<FeaturePoint2D>> first, second;
  SharedPtr<FeaturePoint3D> seen, lone;
  KVRObject* cube;
  TestViewer viewer;
};

bool in_frame(const SharedPtr<FeaturePoint2D>& p) {
  for (const auto& q : p->GetFeatureImage()->GetFPointList())
    if (q.GetPtr() == p.GetPtr()) return true;
  return false;
}

template <class Cmd>
bool next_undo_is() {
  return dynamic_cast<Cmd*>(UndoMgr::GetNextCommand(false)) != nullptr;
}

// One Delete is one undo step, whatever kinds it took: one Undo brings all of them back, one Redo
// deletes all again.
TEST(ControllerDeleteSelection, AllKindsGoWithOneUndo) {
  Project p;
  const std::string graph = p.Dump();
  // Three points of one track, a 3-D point, the cube, one corner of the mask.
  for (int i : {0, 1, 2}) select(*p.first[i]);
  select(*p.lone);
  ASSERT_TRUE(p.GetScene().SetSelected(p.cube->GetUID()));
  select(p.Corner(1));

  Signals s;
  controller().SetNeedSave(false);
  s.need_saves = 0;
  const auto pushes = UndoMgr::GetStack().GetPushCount();
  controller().DeleteSelection();
  // The whole track went, its unselected fourth point too; the other track stays.
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(in_frame(p.first[i])) << i;
    EXPECT_TRUE(in_frame(p.second[i])) << i;
  }
  EXPECT_TRUE(p.lone->GetBitMaskValue(2));
  EXPECT_FALSE(p.seen->GetBitMaskValue(2));
  EXPECT_TRUE(p.Objects().empty());
  EXPECT_EQ(p.GetScene().GetHandle(), nullptr);
  EXPECT_EQ(p.Mask().GetVertexList().size(), 3u);
  EXPECT_TRUE(controller().GetNeedSave());
  EXPECT_EQ(s.need_saves, 1);
  EXPECT_EQ(s.object_pools, 2);
  EXPECT_EQ(s.selections, 2);
  EXPECT_GE(p.viewer.repaints, 1);
  EXPECT_FALSE(UIDManager::GetGlobalUIDManager()->IsAnythingSelected());

  const std::string deleted = p.Dump();
  EXPECT_EQ(UndoMgr::GetStack().GetPushCount(), pushes + 1);
  UndoMgr::GetStack().Undo();
  EXPECT_EQ(UndoMgr::GetNextCommand(false), nullptr) << "more than one step";
  EXPECT_EQ(p.Dump(), graph);
  EXPECT_EQ(p.Mask().GetVertexList().size(), 4u);
  EXPECT_EQ(p.Objects(), (std::vector<const KVRObject*>{p.cube}));
  EXPECT_FALSE(p.lone->GetBitMaskValue(2));
  UndoMgr::GetStack().Redo();
  EXPECT_EQ(p.Dump(), deleted);
  EXPECT_TRUE(p.Objects().empty());
  UndoMgr::GetStack().Undo();
  EXPECT_EQ(p.Dump(), graph);
  // Each point of the track came back once (the dump lists duplicates).
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(p.tracker->GetFeatureImageFromListIndex(i)->GetFPointList().size(), 2u) << i;
}

TEST(ControllerDeleteSelection, NothingSelectedChangesNothing) {
  Project p;
  const std::string graph = p.Dump();
  controller().SetNeedSave(false);
  Signals s;
  controller().DeleteSelection();
  EXPECT_EQ(p.Dump(), graph);
  EXPECT_FALSE(controller().GetNeedSave());
  EXPECT_EQ(s.need_saves + s.object_pools + s.selections, 0);
  EXPECT_EQ(p.viewer.repaints, 0);
  EXPECT_EQ(UndoMgr::GetNextCommand(false), nullptr);
}

TEST(ControllerDeleteSelection, WithoutTrackerWarnsAndStops) {
  if (controller().GetCTracker() != nullptr) GTEST_SKIP() << "a tracker is registered already";
  LogCapture log;
  controller().DeleteSelection();
  EXPECT_TRUE(log.Has("Warning: scene (0) or tracking manager (0) not set!"));
}

TEST(ControllerDeleteSelection, ObjectWithChildrenGoesUnderOneCommand) {
  Project p;
  auto* mesh = new KVRObject(UIDBase::eMeshRoot);
  p.GetScene().Insert(mesh);
  for (int i = 0; i < 2; ++i) mesh->Insert(new KVRObject(UIDBase::eTriangleMesh));
  // The scene selects the object with its children.
  ASSERT_TRUE(p.GetScene().SetSelected(mesh->GetUID()));
  controller().DeleteSelection();
  EXPECT_EQ(p.Objects(), (std::vector<const KVRObject*>{p.cube}));
  UndoMgr::GetStack().Undo();
  EXPECT_EQ(UndoMgr::GetNextCommand(false), nullptr);
  EXPECT_EQ(p.Objects(), (std::vector<const KVRObject*>{mesh, p.cube}));
  int children = 0;
  for (const KVRObject* c = mesh->GetChildrenBegin(); c != nullptr; c = c->GetNext()) ++children;
  EXPECT_EQ(children, 2);
}

TEST(ControllerDeleteSelection, RefusedCommandsStillDelete) {
  // The 3-D command counts the points it can delete: with the default limit it fits up to 15,622.
  struct Case {
    int points;
    bool undo;
  };
  for (const Case c : {Case{15622, true}, Case{15623, false}}) {
    Project p;
    for (int i = 3; i < c.points; ++i) p.map->AddFPoint3D(new_point3d(i, 0, 1));
    p.tracker->UpdateScene();
    for (const auto& q : p.map->GetFPoint3DList()) select(*q);
    LogCapture log;
    controller().DeleteSelection();
    EXPECT_TRUE(p.lone->GetBitMaskValue(2)) << c.points;
    EXPECT_EQ(next_undo_is<uic::SceneDeleteFPoint3DCmd>(), c.undo) << c.points;
    EXPECT_EQ(log.Has("Notice: undo command to large (250016 bytes, 0 bytes held, limit 250000 "
                      "bytes), skipping"),
              !c.undo)
        << c.points;
  }

  // A refused object command leaves the detached object to the deletion: freed, not leaked.
  Project p;
  auto* params = uic::Preferences::GetGlobalParams();
  const auto limit = params->m_undo_memory_limit;
  params->m_undo_memory_limit = 10;
  const unsigned int uid = p.cube->GetUID();
  ASSERT_TRUE(p.GetScene().SetSelected(uid));
  controller().DeleteSelection();
  params->m_undo_memory_limit = limit;
  EXPECT_FALSE(alive(uid));
  EXPECT_TRUE(p.Objects().empty());
  EXPECT_EQ(UndoMgr::GetNextCommand(false), nullptr);
}

}  // namespace
