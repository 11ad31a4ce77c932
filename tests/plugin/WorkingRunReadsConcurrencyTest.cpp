// A run reads only what it started with: what the user does in the view during a run (keys, a
// polygon mask closed, a frame set) leaves the data the run's thread reads, and the run's end is
// taken in on the GUI thread once that thread is joined. The thread is held at chosen reports
// (the host's event observer runs on it), so each moment is exact and nothing waits on time.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/HasSlots.h"
#include "core/Preferences.h"
#include "model/VertexObjectPool.h"
#include "plugin/SampleDialogFixture.h"

namespace {

// Arrow right, arrow down, '+' and '-' in the display area.
constexpr long kViewKeys[] = {61827, 61825, '+', '-'};

class RunReadsConcurrency : public SampleDialogTest {
 protected:
  void SetUp() override {
    SampleDialogTest::SetUp();
    host::SetEventObserver([this](long id, unsigned long long type, unsigned long long payload) {
      if (id != ID_CAMSOLV) return;
      if (type == eTrackingDone) m_ended.store(true);
      if (type == eTrackedFrame && m_holdAtFrame.load() >= 0 &&
          uic::Tracker::ReadTrackedFrame(reinterpret_cast<const void*>(payload)) ==
              m_holdAtFrame.load())
        HoldHere();
      if (type == eTrackingProgress && m_holdAtReport.load() > 0 &&
          m_reports.fetch_add(1) + 1 == m_holdAtReport.load())
        HoldHere();
    });
  }
  void TearDown() override {
    m_release.store(true);
    host::SetEventObserver(nullptr);
    SampleDialogTest::TearDown();
  }

  // On the tracking thread: waits until released, also past a stop (whose moment is the test's).
  void HoldHere() {
    m_holding.store(true);
    while (!m_release.load()) std::this_thread::yield();
    m_holding.store(false);
  }
  // Starts a run of the boxes and waits until its thread holds; false when it ended first.
  bool StartHeld(unsigned boxes) {
    Boxes(boxes);
    m_ended.store(false);
    if (!host::UserPress(Dialog(), 10023)) return false;
    while (!m_holding.load())
      if (m_ended.load()) return false;
    return true;
  }
  void EndRun() {
    m_release.store(true);
    WaitForRunEnd();
  }
  // The user's press; a gadget a run disables still gets a click the host queued before.
  void Reach(long id) {
    if (host::IsUsable(Dialog(), id))
      EXPECT_TRUE(host::UserPress(Dialog(), id)) << id;
    else
      Dialog().Command(id, BaseContainer(id));
  }
  uic::ViewerBase& View() const { return Dialog().GetDisplayArea(); }
  std::size_t Masks() const { return m_tracker->GetVertexObjectPool().GetPolygonMaskList().size(); }
  // A new mask drawn over the frame, left open.
  void DrawMask() {
    Reach(10077);
    for (const auto& v : {vm::Vector3(40, 40, 0), vm::Vector3(120, 40, 0), vm::Vector3(80, 110, 0)})
      View().AppendMaskPoint(v);
  }
  bool Says(const std::string& word) const { return Show(10010).rfind(word, 0) == 0; }

  std::atomic<long> m_holdAtFrame{-1};
  std::atomic<int> m_holdAtReport{0}, m_reports{0};
  std::atomic<bool> m_holding{false}, m_release{false}, m_ended{false};
};

// A mask closed at 53 % was taken by the frames after it only: closing one (or starting a new
// one, which closes the open one first) waits for the run's end, and the user is told.
TEST_F(RunReadsConcurrency, AMaskIsClosedOnlyOnceTheRunHasEnded) {
  DrawMask();
  const std::size_t before = Masks();
  m_holdAtReport.store(4);
  ASSERT_TRUE(StartHeld(3));
  const struct {
    long id;
    const char* word;
  } presses[] = {{10078, "Tracking is in progress: cannot close the mask."},
                 {10077, "Tracking is in progress: cannot start a new mask."}};
  for (const auto& p : presses) {
    Reach(p.id);
    EXPECT_EQ(Masks(), before) << p.id;
    EXPECT_TRUE(Says(p.word)) << Show(10010);
    EXPECT_TRUE(View().GetStateFlags(uic::ViewerBase::eStatePolygonMask)) << p.id;
  }
  // Stopped, the run still reads the masks until its thread is joined.
  ASSERT_TRUE(host::UserPress(Dialog(), 10024));
  Reach(10078);
  EXPECT_EQ(Masks(), before);
  EndRun();
  // The open mask was kept for the user to close now.
  Reach(10078);
  EXPECT_EQ(Masks(), before + 1);
  EXPECT_FALSE(View().GetStateFlags(uic::ViewerBase::eStatePolygonMask));
}

// The end of a run that ends by itself refreshed the scene on the tracking thread, while the GUI
// thread may set the scene's frame: its messages are handled on the GUI thread, after the join.
TEST_F(RunReadsConcurrency, TheRunsEndIsTakenInOnTheGuiThreadAfterTheJoin) {
  struct Receiver : HasSlots {
    void OnMessage(const uic::MetaCTracker& t, uic::MetaCTracker::MessageType m) {
      const std::lock_guard<std::mutex> guard(lock);
      got.push_back({m, std::this_thread::get_id(), t.HasTrackingThread()});
    }
    struct Got {
      int type;
      std::thread::id thread;
      bool thread_held;  // the run's thread not joined yet
    };
    std::mutex lock;
    std::vector<Got> got;
  } receiver;
  m_tracker->m_messageSignal.connect(&receiver, &Receiver::OnMessage);
  Boxes(3);
  ASSERT_TRUE(host::UserPress(Dialog(), 10023));
  WaitForRunEnd();
  const std::lock_guard<std::mutex> guard(receiver.lock);
  // The final estimation's scene refresh says the data changed.
  ASSERT_FALSE(receiver.got.empty());
  for (const auto& g : receiver.got) {
    EXPECT_EQ(g.thread, std::this_thread::get_id()) << "message " << g.type;
    EXPECT_FALSE(g.thread_held) << "message " << g.type;
  }
}

// A run that the window's closing stops and joins leaves no message for the next run's end to
// take as its own: the closing handles them.
TEST_F(RunReadsConcurrency, ARunJoinedByTheClosingLeavesNoMessage) {
  m_holdAtReport.store(4);
  ASSERT_TRUE(StartHeld(3));
  m_release.store(true);
  Dialog().DestroyWindow();
  EXPECT_FALSE(m_tracker->HasTrackingThread());
  EXPECT_EQ(m_tracker->GetMessageQueue().GetItem(), uic::MetaCTracker::eNoMessage);
}

// Stopped, a run's frames are not shown: a tracked-frame event posted before the stop and
// delivered after it leaves the frame field, as the shown-frame event does.
TEST_F(RunReadsConcurrency, ATrackedFrameDeliveredAfterTheStopLeavesTheField) {
  uic::Preferences::GetGlobalParams()->m_live_update = 0;
  ASSERT_EQ(Show(10007), "0");
  m_holdAtFrame.store(5);
  ASSERT_TRUE(StartHeld(3));
  ASSERT_TRUE(host::UserPress(Dialog(), 10024));
  while (host::Pump() > 0) {
  }
  EXPECT_EQ(Show(10007), "0");
  EndRun();
  EXPECT_EQ(Show(10007), "0");
}

// Under the ThreadSanitizer: late in a run (its last frames, its final estimation and its end),
// the user presses the view's keys and closes masks, and the run's frames are shown, with events
// delivered in between. The thread goes on (not held); the loop ends when it posts its end.
TEST_F(RunReadsConcurrency, KeysAndMasksLateInARunLeaveWhatItReads) {
  DrawMask();
  const std::size_t before = Masks();
  m_holdAtReport.store(12);
  ASSERT_TRUE(StartHeld(3));
  m_release.store(true);
  int acts = 0;
  while (!m_ended.load()) {
    for (long key : kViewKeys) EXPECT_TRUE(host::UserKey(Dialog(), 10004, key));
    Reach(10078);
    Reach(10077);
    View().AppendMaskPoint(vm::Vector3(60, 60, 0));
    ++acts;
    host::Pump();
  }
  WaitForRunEnd();
  EXPECT_GT(acts, 0);
  EXPECT_EQ(Masks(), before);
  Reach(10078);
  EXPECT_EQ(Masks(), before + 1);
}

}  // namespace
