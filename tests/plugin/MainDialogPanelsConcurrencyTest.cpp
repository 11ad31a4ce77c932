// The panel edits that change what the tracking thread reads (mask keys, the scene's placement)
// wait for the end of a run.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/UIDManager.h"
#include "image/SequenceFiles.h"
#include "model/LogCapture.h"
#include "model/Scene.h"
#include "model/TrackingFixture.h"
#include "model/VertexObject.h"
#include "plugin/HeldTracker.h"
#include "plugin/PluginFixture.h"
#include "render/KVRObject_Cone.h"
#include "viewer/UndoMgr.h"

namespace {

bool logged(const LogCapture& log, const std::string& text) {
  for (const auto& l : log.lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

class PanelsConcurrency : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    m_held = new HeldTracker();
    uic::Controller::GetInstance()->SetCTracker(m_held);
    m_tracker = m_held;
    ASSERT_EQ(m_held->SetSequence(m_folder.WriteSequence("img", 4, 16, 12)), 0);
    // The display area shows the new tracker's frame, not one of the tracker just deleted.
    uic::Controller::GetInstance()->SetCurrentFrame(0, true);
    m_map.AllocNew();
    m_held->KeepReconstruction(m_map);
    Dialog().SetTrackingStepCheckboxes(BitMask(4));
  }
  void TearDown() override {
    Stop();
    UIDManager::GetGlobalUIDManager()->SetSelectionStateForAll(false, UIDBase::eFeaturePoint2D,
                                                               UIDBase::eVertexObject);
    DialogTest::TearDown();
  }
  void Start() { ASSERT_TRUE(m_held->PressStartAndHold(Dialog())); }
  void Stop() {
    if (!m_held->HasTrackingThread()) return;
    m_held->StopTracking();
    m_held->PumpUntilJoined();
  }

  sequence_files::Folder m_folder;
  HeldTracker* m_held = nullptr;  // owned by the controller
  SharedPtr<TestFeatureMap> m_map;
};

TEST_F(PanelsConcurrency, WhileARunGoesMaskKeysAndTheSceneStay) {
  PolygonMask mask;
  for (const auto& v : {vm::Vector3(1, 1, 0), vm::Vector3(9, 1, 0), vm::Vector3(5, 8, 0)})
    mask.AddVertex(v, 1);
  m_held->GetVertexObjectPoolRef().AppendPolyMask(mask);
  const PolygonMask& live = m_held->GetVertexObjectPoolRef().GetPolygonMaskList().back();
  UIDManager::GetGlobalUIDManager()->SetSelectionState(live.GetUID(), true);
  uic::Controller::GetInstance()->SetCurrentFrame(1, true);
  const SharedPtr<FeaturePoint3D> p = new_point3d(1, 2, 3);
  m_map->AddFPoint3D(p);
  auto* cone = new KVRObject_Cone(KVROrientation::Orientation(0), 0xFFFFFFFFu, 1.0f, 1.0f, 8);
  m_held->GetSceneRef().Insert(cone);
  ASSERT_TRUE(m_held->GetSceneRef().SetSelected(cone->GetUID()));
  uic::UndoMgr::ClearStack();

  Start();
  {
    LogCapture log;
    Dialog().UpdateSelectedPolygonMask(MainDialog::eMaskRemoveKeys);
    Dialog().SetLong(10092, 1);
    Dialog().TurnGroundGrid();
    Dialog().SetReal(10102, 2.0);  // an edit: Apply without one changes nothing
    Dialog().ApplySceneObjectCoordinates();
    Dialog().SetString(10129, String("kept"));
    Dialog().UpdateFImageInfoWidget(0);  // the run writes the frames' cameras
    EXPECT_TRUE(logged(log, "tracking in progress, keys unchanged"));
    EXPECT_TRUE(logged(log, "tracking in progress, ground grid not turned"));
    EXPECT_TRUE(logged(log, "tracking in progress, scene not realigned"));
  }
  EXPECT_EQ(live.GetVertexList().front().GetNumTimeDataValues(), 1u);
  EXPECT_EQ(Show(10129), "kept");
  EXPECT_EQ((*p)[0], 1.0);
  // The object's own transform is the panel's and still applies, with its undo step.
  ASSERT_NE(uic::UndoMgr::GetNextCommand(false), nullptr);
  EXPECT_EQ(uic::UndoMgr::GetStack().GetNextCommand(true), nullptr);

  Stop();
  ASSERT_FALSE(m_held->HasTrackingThread());
  uic::Controller::GetInstance()->SetCurrentFrame(1, true);  // the run moved it
  Dialog().UpdateSelectedPolygonMask(MainDialog::eMaskRemoveKeys);
  EXPECT_EQ(live.GetVertexList().front().GetNumTimeDataValues(), 0u);
  Dialog().TurnGroundGrid();
  Dialog().UpdateFImageInfoWidget(0);
  EXPECT_NE(Show(10129), "kept");
  EXPECT_NEAR((*p)[0], -1.0, 1e-9);  // left - right: x and z negated
}

}  // namespace
