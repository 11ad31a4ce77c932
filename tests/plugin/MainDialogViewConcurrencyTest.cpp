// What the dialog refuses while a tracking run works on the frames, tracks and scene, what stays
// usable, and the view a run starts and ends with.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/UIDManager.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "model/TrackingFixture.h"
#include "plugin/HeldRunViewFixture.h"

namespace {

class ViewRunConcurrency : public HeldRunViewTest {
 protected:
  void SetUp() override {
    HeldRunViewTest::SetUp();
    View().SetFImage(m_frame);
  }
  void Start() {
    Dialog().SetTrackingStepCheckboxes(BitMask(2));
    ASSERT_TRUE(m_held->PressStartAndHold(Dialog()));
  }
  void StopAndFinish() {
    Press(10024);
    m_held->PumpUntilJoined();
    host::Pump();
  }
};

TEST_F(ViewRunConcurrency, DataChangingActionsWaitForTheRunToEnd) {
  SelectAPoint();
  Start();
  // A step of the user's on top of the run's own.
  int undone = 0, redone = 0;
  uic::UndoMgr::PushCommand(new CountingCommand(&undone, &redone));
  uic::Command* const step = uic::UndoMgr::GetNextCommand(false);
  // The run shows the image view with the image, the 2-D points and the tracks.
  EXPECT_EQ(Flags(), 0xE01u);
  EXPECT_EQ(Mode(), 0u);

  Dialog().HandleCommandKeys(host::InputMessage(BFM_INPUT_KEYBOARD, 'Z', QCTRL, 0, 0, 0));
  Menu(20007);
  Menu(20009);   // delete the selection
  Press(10045);  // detection preview
  Menu(20011);   // add a scene object
  // The display area's own keys: Del and S (a cone).
  Dialog().GetDisplayArea().ProcessKeyEvents(
      host::InputMessage(BFM_INPUT_KEYBOARD, 61823, 0, 0, 0, 0));
  Dialog().GetDisplayArea().ProcessKeyEvents(
      host::InputMessage(BFM_INPUT_KEYBOARD, 'S', 0, 0, 0, 0));
  EXPECT_TRUE(Logged("DisplayArea: tracking in progress, cannot delete"));
  EXPECT_TRUE(Logged("DisplayArea: tracking in progress, cannot add a scene object"));
  EXPECT_EQ(undone, 0);
  EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), step);
  EXPECT_EQ(m_frame->GetFPointList().size(), 1u);
  EXPECT_EQ(m_frame->GetFPointList()[0].GetPtr(), m_point);
  EXPECT_TRUE(Logged("tracking in progress, cannot undo"));
  EXPECT_TRUE(Logged("tracking in progress, cannot delete"));
  EXPECT_TRUE(Logged("tracking in progress, cannot preview the detection"));
  EXPECT_TRUE(Logged("tracking in progress, cannot add a scene object"));
  // The view entries and playback stay.
  Menu(20021);
  EXPECT_EQ(Flags(), 0xE00u);
  Press(10142);
  EXPECT_TRUE(Dialog().IsPlaying());
  Press(10142);

  StopAndFinish();
  ASSERT_FALSE(m_held->HasTrackingThread());
  Dialog().HandleCommandKeys(host::InputMessage(BFM_INPUT_KEYBOARD, 'Z', QCTRL, 0, 0, 0));
  EXPECT_EQ(undone, 1);
}

TEST_F(ViewRunConcurrency, InterlacingWaitsForTheRunToEnd) {
  Start();
  const std::size_t frames = m_held->GetFeatureImageList().size();
  Set(10016, 3);
  EXPECT_TRUE(Logged("tracking in progress, cannot change the interlacing"));
  EXPECT_EQ(uic::Controller::GetInstance()->GetSequenceSettings().m_interlacing, 0);
  EXPECT_EQ(m_held->GetFeatureImageList().size(), frames);
  EXPECT_EQ(m_held->GetFeatureImageList()[0].GetPtr(), m_frame.GetPtr());
  StopAndFinish();
  ASSERT_FALSE(m_held->HasTrackingThread());
  Set(10016, 3);
  EXPECT_EQ(uic::Controller::GetInstance()->GetSequenceSettings().m_interlacing, 3);
  EXPECT_EQ(m_held->GetFeatureImageList().size(), 2 * frames);
}

TEST_F(ViewRunConcurrency, ARunThatEndsWithAReconstructionShowsItsPoints) {
  Dialog().UpdateViewOptionState(MainDialog::eTracking);
  Dialog().GetViewFilter(MainDialog::eTracking)->SetDrawFlags(BitMask(0xFFFF));
  Start();
  // The run solved a point: the shown frame observes it. The thread waits for the stop, which
  // comes after this.
  ListFeaturePoint2D points(1);
  points[0].AllocNew(m_frame.GetPtr(), 3.0, 4.0);
  SharedPtr<FeaturePoint3D> solved;
  solved.AllocNew();
  points[0]->SetFeaturePoint3D(solved);
  m_frame->AddFPoints(points);
  StopAndFinish();
  ASSERT_TRUE(m_held->HasReconstructionInMemory());
  // 0xFFFF without 0xE00, 0xA000 and 0x10, with 0x2 and 0x4C.
  EXPECT_EQ(Dialog().GetViewFilter(MainDialog::eTracking)->GetDrawFlags().GetBitMask(), 0x51EFu);
  EXPECT_EQ(Flags(), 0x51EFu);
  EXPECT_EQ(View().GetEditMode(), uic::ViewerBase::eEditNone);
  EXPECT_EQ(Dialog().GetCurrentTab(), MainDialog::eTracking);
  EXPECT_TRUE(Logged("new viewoptions set"));
}

}  // namespace
