#pragma once

#include <gtest/gtest.h>

#include "core/UIDManager.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/TrackingFixture.h"
#include "plugin/HeldTracker.h"
#include "plugin/MainDialogViewFixture.h"

// The dialog's display area over six frames of a tracker whose run holds on its thread until it is
// stopped; its reconstruction's steps do nothing, and motion constraint 2 keeps that
// reconstruction for the run.
class HeldRunViewTest : public ViewDialogTest {
 protected:
  void SetUp() override {
    ViewDialogTest::SetUp();
    Load(6);
    m_held = new HeldTracker();
    uic::Controller::GetInstance()->SetCTracker(m_held);
    m_tracker = m_held;
    ASSERT_EQ(m_held->SetSequence(m_folder.WriteSequence("img", 6, 16, 12)), 0);
    // A manual track over the frames after the first, and the range on them: a camera run
    // starts only where every frame has tracks.
    const auto& frames = m_held->GetFeatureImageList();
    for (const auto& p : make_track({frames.begin() + 1, frames.end()})) p->SetManual(true);
    ASSERT_TRUE(host::UserSetGadget(Dialog(), 10005, GeData(1.0)));
    // The display area shows the new tracker's frame, not one of the tracker just deleted.
    uic::Controller::GetInstance()->SetCurrentFrame(0, true);
    m_map.AllocNew();
    m_held->KeepReconstruction(m_map);
    m_frame = frames[0];
  }
  void TearDown() override {
    if (m_point) UIDManager::GetGlobalUIDManager()->SetSelectionState(m_point->GetUID(), false);
    ViewDialogTest::TearDown();
  }

  // An automatic point of the first frame, selected.
  void SelectAPoint() {
    ListFeaturePoint2D points(1);
    points[0].AllocNew(m_frame.GetPtr(), 3.0, 4.0);
    m_frame->AddFPoints(points);
    m_point = points[0].GetPtr();
    UIDManager::GetGlobalUIDManager()->SetSelectionState(m_point->GetUID(), true);
  }

  HeldTracker* m_held = nullptr;  // owned by the controller
  SharedPtr<TestFeatureMap> m_map;
  SharedPtr<FeatureImage> m_frame;
  FeaturePoint2D* m_point = nullptr;
};
