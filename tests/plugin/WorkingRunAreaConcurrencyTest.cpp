// A display area without a dialog refuses its data-changing keys by the same rule as the dialog:
// from a run's start until its thread is joined, also after a stop has cleared the run's flag.

#include <gtest/gtest.h>

#include "plugin/HeldRunViewFixture.h"

namespace {

class LoneAreaRunConcurrency : public HeldRunViewTest {
 protected:
  void Delete(DisplayArea& area) {
    area.ProcessKeyEvents(host::InputMessage(BFM_INPUT_KEYBOARD, 61823, 0, 0, 0, 0));
  }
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
