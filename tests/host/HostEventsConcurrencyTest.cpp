// Special events posted from many threads reach the open dialog on the host's main thread.

#include <thread>
#include <vector>

#include "host/HostFixture.h"
#include "sdk/GeDialog.h"
#include "sdk/GeResource.h"
#include "sdk/GeUserArea.h"
#include "sdk/HostApi.h"

namespace {

// Posts special events from worker threads while the main thread pumps, and checks what reaches an
// open dialog. SpecialEventAdd queues an event from the calling thread; host::Pump() later hands
// it to the dialog's CoreMessage, where a Delivery records its numbers and the receiving thread.
// The tests with workers join them and pump once more before counting, since events may still be
// queued when the last worker ends. The list of deliveries has no lock and relies on being touched
// by the pumping thread alone.
struct Delivery {
  long id;
  unsigned long long p1, p2;
  std::thread::id thread;
};

class CollectingDialog : public GeDialog {
 public:
  bool CoreMessage(long id, const BaseContainer& msg) override {
    // The container carries the two numbers as pointers, and the casts turn them back into
    // integers. The second one uses bits above 32, so pointers have to be 64 bits wide for it to
    // arrive whole.
    received.push_back({id, reinterpret_cast<std::uintptr_t>(msg.GetVoid(BFM_CORE_PAR1)),
                        reinterpret_cast<std::uintptr_t>(msg.GetVoid(BFM_CORE_PAR2)),
                        std::this_thread::get_id()});
    return true;
  }
  std::vector<Delivery> received;  // main thread only
};

class HostEventsConcurrency : public HostTest {};

TEST_F(HostEventsConcurrency, EventsFromEightThreadsArriveIntactOnThePumpThread) {
  constexpr int kThreads = 8, kEach = 500;
  CollectingDialog dialog;
  // The window has to be open before the first pump, as events pumped without one are dropped. The
  // 9 is the id the senders post to.
  ASSERT_TRUE(dialog.Open(DLG_TYPE_ASYNC, 9));
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        // The upper half counts the sender's events and the lower half is a fixed pattern: i = 3
        // gives 0x30000ABCD. A mixed-up or shortened value would break one of the halves.
        SpecialEventAdd(9, t, static_cast<unsigned long long>(i) << 32 | 0xABCDu);
        if (i % 50 == 0) GePrint(String("sender"));  // the console takes any thread too
      }
    });
  // The main thread pumps while the senders post.
  std::size_t total = 0;
  while (total < static_cast<std::size_t>(kThreads * kEach)) {
    host::Pump();
    total = dialog.received.size();
    std::this_thread::yield();
  }
  for (auto& s : senders) s.join();
  // The loop stops at 4000 deliveries; this last pump brings out any surplus event, which the
  // exact size check would then catch.
  host::Pump();
  ASSERT_EQ(dialog.received.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(host::MainThread(), std::this_thread::get_id());
  // Holds the count expected next from each sender. Events of different senders may interleave
  // freely, but those of one sender must keep their order.
  std::vector<int> next(kThreads, 0);
  for (const Delivery& d : dialog.received) {
    EXPECT_EQ(d.id, 9);
    EXPECT_EQ(d.thread, std::this_thread::get_id());
    ASSERT_LT(d.p1, static_cast<unsigned long long>(kThreads));
    EXPECT_EQ(d.p2 & 0xFFFFFFFFu, 0xABCDu);
    EXPECT_EQ(static_cast<int>(d.p2 >> 32), next[d.p1]++) << "thread " << d.p1 << " out of order";
  }
  // Each sender prints at i = 0, 50, ... 450, which is 10 lines, so 80 for all eight.
  EXPECT_EQ(host::GetConsole().size(), static_cast<std::size_t>(kThreads * kEach / 50));
}

// A user area that posts an event for every click, as the icon strips do.
class PostingArea : public GeUserArea {
 public:
  bool InputEvent(const BaseContainer& msg) override {
    BaseContainer state;
    GetInputState(BFM_INPUT_MOUSE, BFM_INPUT_MOUSELEFT, state);
    SpecialEventAdd(9, kFromArea, static_cast<unsigned long long>(msg.GetLong(BFM_INPUT_X)));
    Redraw(false);
    return true;
  }
  // Lies outside the worker numbers 0 to 7, so the first parameter alone tells a click from a
  // worker's event.
  static constexpr unsigned long long kFromArea = 100;
};

TEST_F(HostEventsConcurrency, AreaInputAndWorkerEventsArriveIntact) {
  constexpr int kThreads = 8, kEach = 300, kClicks = 200;
  TempPluginFolder folder;
  folder.Write("res/strings/strings.txt", "1 x\n");
  folder.Write("res/dialogs/1.dlg", "1 user\n");
  host::SetPluginPath(folder.Path());
  GeResource res;
  ASSERT_TRUE(res.Init());
  struct Window : CollectingDialog {
    bool CreateLayout() override { return LoadDialogResource(1); }
  } dialog;
  PostingArea area;
  // The clicks go to x = 0 to 199, so a width of 201 keeps them all inside the area.
  host::SetUserAreaSize(dialog, 1, kClicks + 1, 4);
  ASSERT_TRUE(dialog.Open(DLG_TYPE_ASYNC, 9));
  ASSERT_TRUE(dialog.AttachUserArea(area, 1));
  const long origin = area.GetHostState().origin_x;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) SpecialEventAdd(9, t, static_cast<unsigned long long>(i));
    });
  // The main thread clicks and pumps while the workers post.
  for (int c = 0; c < kClicks; ++c) {
    ASSERT_TRUE(host::UserClick(dialog, 1, c, 1));
    host::Pump();
  }
  for (auto& s : senders) s.join();
  host::Pump();
  ASSERT_EQ(dialog.received.size(), static_cast<std::size_t>(kThreads * kEach + kClicks));
  std::vector<int> next(kThreads, 0);
  int clicks = 0;
  for (const Delivery& d : dialog.received) {
    EXPECT_EQ(d.thread, std::this_thread::get_id());
    if (d.p1 == PostingArea::kFromArea) {
      // Clicks are posted in rising x by one thread, so the nth to arrive must carry the area's
      // origin plus n.
      EXPECT_EQ(static_cast<long>(d.p2), origin + clicks++);
      continue;
    }
    ASSERT_LT(d.p1, static_cast<unsigned long long>(kThreads));
    EXPECT_EQ(static_cast<int>(d.p2), next[d.p1]++) << "thread " << d.p1 << " out of order";
  }
  EXPECT_EQ(clicks, kClicks);
  EXPECT_EQ(host::GetDrawCount(area), 1 + kClicks);  // one redraw a round
}

TEST_F(HostEventsConcurrency, EventsWithoutAnOpenDialogAreDropped) {
  CollectingDialog dialog;
  SpecialEventAdd(9, 1, 2);
  EXPECT_EQ(host::PendingEvents(), 1u);
  // Nothing is delivered, so the result is 0, yet the queue is emptied all the same.
  EXPECT_EQ(host::Pump(), 0);
  EXPECT_EQ(host::PendingEvents(), 0u);
  ASSERT_TRUE(dialog.Open(DLG_TYPE_ASYNC, 9));
  host::Pump();
  EXPECT_TRUE(dialog.received.empty());  // not kept for a later window
}

TEST_F(HostEventsConcurrency, AHandlerThatDeletesAnotherWindowStopsItsDeliveries) {
  struct Closer : GeDialog {
    bool CoreMessage(long, const BaseContainer&) override {
      // Runs while the pump is still handing out this same event. The host must not go on to a
      // window it noted earlier without knowing that it still exists.
      delete other;
      other = nullptr;
      return true;
    }
    GeDialog* other = nullptr;
  } closer;
  auto* other = new CollectingDialog();
  closer.other = other;
  ASSERT_TRUE(closer.Open(DLG_TYPE_ASYNC, 9));
  ASSERT_TRUE(other->Open(DLG_TYPE_ASYNC, 9));
  SpecialEventAdd(9, 1, 2);
  EXPECT_EQ(host::Pump(), 1);  // the deleted window gets nothing
  EXPECT_EQ(host::GetOpenDialogs().size(), 1u);
}

}  // namespace
