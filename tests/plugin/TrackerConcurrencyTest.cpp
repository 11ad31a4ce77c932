// The plug-in's tracker: its hooks become special events whose payloads the dialog reads on the
// host's main thread, whichever thread posted them.

#include <memory>
#include <thread>
#include <vector>

#include "plugin/MainDialog.h"
#include "plugin/PluginFixture.h"
#include "plugin/PluginIds.h"
#include "plugin/Tracker.h"
#include "viewer/Controller.h"

namespace {

struct Event {
  unsigned long long type;
  const void* payload;
  std::int64_t frame = 0;  // read at delivery for eDesiredFrame
  double fraction = 0;     // read at delivery for eTrackingProgress
};

class EventDialog : public GeDialog {
 public:
  bool CoreMessage(long id, const BaseContainer& msg) override {
    if (id != ID_CAMSOLV) return true;
    Event e{reinterpret_cast<std::uintptr_t>(msg.GetVoid(BFM_CORE_PAR1)),
            msg.GetVoid(BFM_CORE_PAR2)};
    if (e.type == eDesiredFrame) e.frame = uic::Tracker::ReadDesiredFrame(e.payload);
    if (e.type == eTrackingProgress) e.fraction = uic::Tracker::ReadProgress(e.payload);
    events.push_back(e);
    return true;
  }
  std::vector<Event> events;
};

class TrackerConcurrency : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    ASSERT_TRUE(m_dialog.Open(DLG_TYPE_ASYNC, ID_CAMSOLV));
  }
  EventDialog m_dialog;
  uic::Tracker m_tracker;
};

TEST_F(TrackerConcurrency, HooksPostEventsWhosePayloadsReadTheLatestValue) {
  m_tracker.SetDesiredFrame(7);
  m_tracker.SendProgressMsg(0.5);
  m_tracker.SendTrackingMsgItems();
  host::Pump();
  ASSERT_EQ(m_dialog.events.size(), 3u);
  EXPECT_EQ(m_dialog.events[0].type, eDesiredFrame);
  EXPECT_EQ(m_dialog.events[0].frame, 7);
  EXPECT_EQ(m_dialog.events[1].type, eTrackingProgress);
  EXPECT_EQ(m_dialog.events[1].fraction, 0.5);
  EXPECT_EQ(m_dialog.events[2].type, eTrackingDone);
  EXPECT_EQ(m_dialog.events[2].payload, nullptr);
  // Two posts before a delivery: both events show the value stored last.
  m_dialog.events.clear();
  m_tracker.SetDesiredFrame(8);
  m_tracker.SetDesiredFrame(9);
  host::Pump();
  ASSERT_EQ(m_dialog.events.size(), 2u);
  EXPECT_EQ(m_dialog.events[0].frame, 9);
  EXPECT_EQ(m_dialog.events[1].frame, 9);
  EXPECT_EQ(m_tracker.UpdateSequenceCtrlWidgets(), 0);
}

// The thread's end only posts the event: its messages wait for the GUI thread, which handles
// them once it has joined the thread.
TEST_F(TrackerConcurrency, SendTrackingMsgItemsLeavesTheQueueToTheGuiThread) {
  struct Receiver : HasSlots {
    void OnMessage(const uic::MetaCTracker&, uic::MetaCTracker::MessageType m) { got.push_back(m); }
    std::vector<int> got;
  } receiver;
  m_tracker.m_messageSignal.connect(&receiver, &Receiver::OnMessage);
  auto& queue = m_tracker.GetMessageQueue();
  queue.PutItem(uic::MetaCTracker::eDataChanged);
  queue.PutItem(uic::MetaCTracker::eTrackingFinished);
  queue.PutItem(static_cast<uic::MetaCTracker::MessageType>(6));  // logged and dropped
  m_tracker.SendTrackingMsgItems();
  EXPECT_TRUE(receiver.got.empty());
  EXPECT_EQ(host::PendingEvents(), 1u);
  host::Pump();
  ASSERT_EQ(m_dialog.events.size(), 1u);
  EXPECT_EQ(m_dialog.events[0].type, eTrackingDone);
  uic::MetaCTracker::TrackingMsgHandler(&m_tracker);
  EXPECT_EQ(queue.GetItem(), uic::MetaCTracker::eNoMessage);
  EXPECT_EQ(receiver.got, std::vector<int>({5}));
  EXPECT_EQ(host::PendingEvents(), 0u);  // the finished message posts nothing more
}

TEST_F(TrackerConcurrency, QueueKeepsTheNewestSixteen) {
  auto& queue = m_tracker.GetMessageQueue();
  for (int i = 1; i <= 20; ++i) queue.PutItem(static_cast<uic::MetaCTracker::MessageType>(i));
  for (int i = 5; i <= 20; ++i) EXPECT_EQ(queue.GetItem(), i);
  EXPECT_EQ(queue.GetItem(), 0);
}

TEST_F(TrackerConcurrency, ProgressReportsFromTheCallbackArriveFromAnotherThread) {
  uic::TrackingCallback& cb = m_tracker.GetCallback();
  cb.Reset(100);
  cb.AddTrackingDuration(1 | 2, 100, 20);
  cb.SetDisplayImageType(uic::TrackingCallback::eShowMatched);
  std::thread worker([&] {
    for (long f = 0; f < 100; ++f) cb.UpdateVisualisation(Callback::eMatch, f);
  });
  worker.join();
  host::Pump();
  ASSERT_EQ(m_dialog.events.size(), 200u);
  EXPECT_EQ(m_dialog.events[0].type, eDesiredFrame);
  EXPECT_EQ(m_dialog.events[199].type, eTrackingProgress);
  EXPECT_EQ(m_dialog.events[198].frame, 99);
  EXPECT_EQ(m_dialog.events[199].fraction, 0.99);  // 100 of 100 is capped: only the end shows 1
}

TEST_F(TrackerConcurrency, ARunEndsWithTheDoneEventFromTheTrackingThread) {
  m_tracker.StartTracking();
  m_tracker.JoinTrackingThread();
  EXPECT_FALSE(m_tracker.IsTracking());
  EXPECT_FALSE(m_tracker.HasTrackingThread());
  host::Pump();
  ASSERT_EQ(m_dialog.events.size(), 1u);
  EXPECT_EQ(m_dialog.events[0].type, eTrackingDone);
  // A second run joins the ended first thread before it replaces the handle.
  m_tracker.StartTracking();
  m_tracker.StartTracking();
  m_tracker.JoinTrackingThread();
}

TEST_F(TrackerConcurrency, DeletingARunningTrackerJoinsItsThreadFirst) {
  auto tracker = std::make_unique<uic::Tracker>();
  tracker->StartTracking();
  tracker.reset();  // the thread's last hook must not meet a half-destroyed tracker
  host::Pump();
  ASSERT_EQ(m_dialog.events.size(), 1u);
  EXPECT_EQ(m_dialog.events[0].type, eTrackingDone);
}

TEST_F(TrackerConcurrency, DialogStopsAndJoinsTheRunBeforeItClearsOrGoes) {
  auto dialog = std::make_unique<MainDialog>();
  uic::MetaCTracker* tracker = uic::Controller::GetInstance()->GetCTracker();
  ASSERT_TRUE(dialog->Open(DLG_TYPE_ASYNC, ID_CAMSOLV));
  tracker->StartTracking();
  dialog->DestroyWindow();
  EXPECT_FALSE(tracker->HasTrackingThread());
  dialog->Close();
  tracker->StartTracking();
  ASSERT_TRUE(dialog->Open(DLG_TYPE_ASYNC, ID_CAMSOLV));  // the layout clears the project too
  EXPECT_FALSE(tracker->HasTrackingThread());
  tracker->StartTracking();
  dialog.reset();  // the controller keeps the tracker: the dialog must join its thread
  EXPECT_FALSE(tracker->HasTrackingThread());
  EXPECT_FALSE(tracker->IsTracking());
}

}  // namespace
