// A display area without a dialog refuses its data-changing keys by the same rule as the dialog:
// from a run's start until its thread is joined, also after a stop has cleared the run's flag.

#include <gtest/gtest.h>

#include "core/UIDManager.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/TrackingFixture.h"
#include "plugin/HeldTracker.h"
#include "plugin/MainDialogViewFixture.h"

namespace {

class LoneAreaRunConcurrency : public ViewDialogTest {
 protected:
  void SetUp() override {
    ViewDialogTest::SetUp();
    Load(6);
    // A tracker whose run holds on its thread until it is stopped; its reconstruction's steps do
    // nothing, and motion constraint 2 keeps that reconstruction for the run.
    m_held = new HeldTracker();
    uic::Controller::GetInstance()->SetCTracker(m_held);
    m_tracker = m_held;
    ASSERT_EQ(m_held->SetSequence(m_folder.WriteSequence("img", 6, 16, 12)), 0);
    const auto& frames = m_held->GetFeatureImageList();
    for (const auto& p : make_track({frames.begin() + 1, frames.end()})) p->SetManual(true);
    uic::Controller::GetInstance()->SetCurrentFrame(0, true);
    m_map.AllocNew();
    m_held->SetFeatureMap(m_map);
    uic::MetaCTracker::Settings settings = m_held->GetSettings();
    settings.m_motionConstraint = 2;
    m_held->SetSettings(settings);
    m_frame = frames[0];
  }
  // An automatic point of the first frame, selected: Delete removes it.
  void SelectAPoint() {
    ListFeaturePoint2D points(1);
    points[0].AllocNew(m_frame.GetPtr(), 3.0, 4.0);
    m_frame->AddFPoints(points);
    m_point = points[0].GetPtr();
    UIDManager::GetGlobalUIDManager()->SetSelectionState(m_point->GetUID(), true);
  }
  void TearDown() override {
    if (m_point) UIDManager::GetGlobalUIDManager()->SetSelectionState(m_point->GetUID(), false);
    ViewDialogTest::TearDown();
  }
  void Delete(DisplayArea& area) {
    area.ProcessKeyEvents(host::InputMessage(BFM_INPUT_KEYBOARD, 61823, 0, 0, 0, 0));
  }

  HeldTracker* m_held = nullptr;  // owned by the controller
  SharedPtr<TestFeatureMap> m_map;
  SharedPtr<FeatureImage> m_frame;
  FeaturePoint2D* m_point = nullptr;
};

TEST_F(LoneAreaRunConcurrency, KeysWaitUntilTheStoppedRunsThreadIsJoined) {
  DisplayArea lone(nullptr);
  Dialog().SetTrackingStepCheckboxes(BitMask(2));
  ASSERT_TRUE(m_held->PressStartAndHold(Dialog()));
  SelectAPoint();
  Delete(lone);
  EXPECT_EQ(m_frame->GetFPointList().size(), 1u);
  // Stopped: the flag is down, the thread goes on to its end, and nothing joins it before the
  // dialog handles that end.
  m_held->StopTracking();
  ASSERT_FALSE(m_held->GetTrackingFlag());
  ASSERT_TRUE(m_held->HasTrackingThread());
  Delete(lone);
  EXPECT_EQ(m_frame->GetFPointList().size(), 1u);
  EXPECT_TRUE(Logged("DisplayArea: tracking in progress, cannot delete"));
  m_held->PumpUntilJoined();
  ASSERT_FALSE(m_held->HasTrackingThread());
  UIDManager::GetGlobalUIDManager()->SetSelectionState(m_point->GetUID(), true);
  Delete(lone);
  EXPECT_TRUE(m_frame->GetFPointList().empty());
  m_point = nullptr;
}

}  // namespace
