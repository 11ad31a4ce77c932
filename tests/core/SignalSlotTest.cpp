#include "core/SignalSlot.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Logging.h"

namespace {

using Calls = std::vector<std::string>;

struct Receiver : HasSlots {
  Receiver(std::string n, Calls* c) : name(std::move(n)), calls(c) {}
  void Slot() {
    calls->push_back(name);
    if (action) {
      const std::function<void()> run = action;  // the action may destroy this receiver
      run();
    }
  }
  void SlotInt(int value) { calls->push_back(name + std::to_string(value)); }
  void SlotTwo(int value, const std::string& text) {
    calls->push_back(name + std::to_string(value) + text);
  }
  void SlotFour(double a, double b, int* pointer, int& reference) {
    calls->push_back(name + std::to_string(static_cast<int>(a + b)));
    reference = *pointer;
  }

  std::string name;
  Calls* calls;
  std::function<void()> action;
};

// Nodes of the global pool in use; a test that cleans up must leave it as it found it.
long live_nodes() {
  return long(GlobalLinkedList.GetUsed()) - 1 - long(GlobalLinkedList.GetFreeCount());
}

Calls emit(Signal0& signal, Calls& calls) {
  calls.clear();
  signal.Emit();
  return calls;
}

}  // namespace

TEST(LinkedList, TwentyFifthNodeDoublesTheBlock) {
  LinkedList list;
  unsigned int head = 0;
  for (int i = 1; i <= 24; ++i) list.Insert(head, 32);
  EXPECT_EQ(list.GetSize(), 1024);
  list.Insert(head, 32);  // node 0 and 25 nodes need 1040 bytes
  EXPECT_EQ(list.GetSize(), 2048);
  EXPECT_EQ(list.GetUsed(), 26u);
}

TEST(LinkedList, FreeIndicesSurviveGrowthLastFreedFirst) {
  LinkedList list;
  unsigned int head = 0;
  for (int i = 1; i <= 24; ++i) list.Insert(head, 8);
  // 24 nodes leave room for six free entries; the seventh push doubles the block.
  const unsigned int freed[] = {3, 17, 5, 24, 1, 9, 12};
  for (unsigned int index : freed) list.Remove(head, index);
  EXPECT_EQ(list.GetSize(), 2048);
  EXPECT_EQ(list.GetFreeCount(), 7u);
  for (int k = 6; k >= 0; --k) {
    list.Insert(head, 8);
    EXPECT_EQ(head, freed[k]) << "pop " << 6 - k;
  }
  EXPECT_EQ(list.GetUsed(), 25u);
}

TEST(LinkedList, ListKeepsNewestFirstAndRemoveRelinks) {
  LinkedList list;
  unsigned int head = 0;
  for (int i = 0; i < 4; ++i) *static_cast<int*>(list.Insert(head, sizeof(int))) = i;
  list.Remove(head, 4);  // the head (value 3)
  list.Remove(head, 2);  // a middle node (value 1)
  std::vector<int> values;
  for (unsigned long i = head; i != 0; i = list.GetNext(i))
    values.push_back(*static_cast<int*>(list.GetDataPtr(i)));
  EXPECT_EQ(values, (std::vector<int>{2, 0}));
  EXPECT_EQ(list.GetPrevious(head), 0u);
  EXPECT_EQ(list.GetPrevious(1), 3u);

  // Index 0 and indices never handed out change nothing.
  const unsigned int before = head;
  for (unsigned long index : {0ul, 5ul, 1000ul}) list.Remove(head, index);
  EXPECT_EQ(head, before);
  EXPECT_EQ(list.GetFreeCount(), 2u);
}

TEST(LinkedListDeathTest, PayloadAboveThirtyTwoBytesIsFatal) {
  EXPECT_DEATH(
      {
        LinkedList list;
        unsigned int head = 0;
        list.Insert(head, 40);
      },
      "Fatal: Data storage size \\(4\\) too small \\(required 5\\) - please set LL_DATA_SIZE "
      "appropriately");
  // A level that drops Fatal messages must not let the oversized payload through.
  EXPECT_DEATH(
      {
        logging::SetLoggingLevel(logging::Always);
        LinkedList list;
        unsigned int head = 0;
        list.Insert(head, 40);
      },
      "");
}

TEST(Signal, EmitCallsNewestFirstAndDestroyedReceiversDropOut) {
  const long baseline = live_nodes();
  Calls calls;
  {
    Signal0 signal;
    Receiver a("A", &calls), c("C", &calls);
    auto b = std::make_unique<Receiver>("B", &calls);
    signal.connect(&a, &Receiver::Slot);
    signal.connect(b.get(), &Receiver::Slot);
    signal.connect(&c, &Receiver::Slot);
    EXPECT_EQ(emit(signal, calls), (Calls{"C", "B", "A"}));

    const unsigned int free_before = GlobalLinkedList.GetFreeCount();
    b.reset();
    EXPECT_EQ(GlobalLinkedList.GetFreeCount(), free_before + 2);  // its connection and back-link
    EXPECT_EQ(emit(signal, calls), (Calls{"C", "A"}));
  }
  EXPECT_EQ(live_nodes(), baseline);
}

TEST(Signal, DestroyingTheSignalFirstLeavesReceiversSafe) {
  const long baseline = live_nodes();
  Calls calls;
  Receiver a("A", &calls), b("B", &calls);
  {
    auto signal = std::make_unique<Signal0>();
    signal->connect(&a, &Receiver::Slot);
    signal->connect(&b, &Receiver::Slot);
    EXPECT_EQ(live_nodes(), baseline + 4);
  }
  EXPECT_EQ(live_nodes(), baseline);  // the back-links went with the signal

  // The receivers hold nothing of the dead signal and connect afresh.
  Signal0 other;
  other.connect(&a, &Receiver::Slot);
  EXPECT_EQ(emit(other, calls), (Calls{"A"}));
}

TEST(Signal, ConnectingTwiceCallsTwiceUntilTheReceiverGoes) {
  const long baseline = live_nodes();
  Calls calls;
  Signal0 signal;
  {
    Receiver a("A", &calls);
    signal.connect(&a, &Receiver::Slot);
    signal.connect(&a, &Receiver::Slot);
    EXPECT_EQ(emit(signal, calls), (Calls{"A", "A"}));
  }
  EXPECT_EQ(emit(signal, calls), Calls{});
  EXPECT_EQ(live_nodes(), baseline);
}

TEST(Signal, ArgumentsReachTheSlots) {
  Calls calls;
  Receiver r("R", &calls);
  Signal1<int> one;
  Signal2<int, const std::string&> two;
  Signal4<double, double, int*, int&> four;
  one.connect(&r, &Receiver::SlotInt);
  two.connect(&r, &Receiver::SlotTwo);
  four.connect(&r, &Receiver::SlotFour);
  one.Emit(7);
  two.Emit(8, "x");
  int source = 42, target = 0;
  four.Emit(1.5, 2.5, &source, target);
  EXPECT_EQ(calls, (Calls{"R7", "R8x", "R4"}));
  EXPECT_EQ(target, 42);  // a reference argument is the caller's object
}

TEST(Signal, CopiesStartUnconnected) {
  const long baseline = live_nodes();
  Calls calls;
  {
    Receiver a("A", &calls);
    Signal0 signal;
    signal.connect(&a, &Receiver::Slot);
    {
      Signal0 signal_copy(signal);
      Receiver a_copy(a);
      EXPECT_EQ(emit(signal_copy, calls), Calls{});
    }
    // Destroying the copies left the original connection alone.
    EXPECT_EQ(emit(signal, calls), (Calls{"A"}));
  }
  EXPECT_EQ(live_nodes(), baseline);
}

// Slots that change the connections of the signal that is calling them. Receivers A, B and C are
// connected in that order (so called C, B, A); D is a spare receiver a slot may connect.
namespace {
struct EmitChangeCase {
  const char* what;
  std::function<void(Signal0*&, std::unique_ptr<Receiver>*)> install;  // sets the slot actions
  Calls first;   // calls of the emission that makes the change
  Calls second;  // calls of the next emission (when the signal still exists)
};
}  // namespace

TEST(Signal, EmitSurvivesSlotsThatChangeConnections) {
  enum { A, B, C, D };
  const EmitChangeCase cases[] = {
      {"B disconnects itself and connects D",
       [](Signal0*& s, std::unique_ptr<Receiver>* r) {
         r[B]->action = [s, r] {
           r[B]->disconnect_all();
           s->connect(r[D].get(), &Receiver::Slot);
         };
       },
       {"C", "B", "A"},
       {"D", "C", "A"}},
      {"C destroys B (the next node) and connects D",
       [](Signal0*& s, std::unique_ptr<Receiver>* r) {
         r[C]->action = [s, r] {
           r[B].reset();
           s->connect(r[D].get(), &Receiver::Slot);
         };
       },
       {"C", "A"},
       {"D", "C", "A"}},
      {"C destroys itself and connects D",
       [](Signal0*& s, std::unique_ptr<Receiver>* r) {
         r[C]->action = [s, r] {
           s->connect(r[D].get(), &Receiver::Slot);
           r[C].reset();
         };
       },
       {"C", "B", "A"},
       {"D", "B", "A"}},
      {"C destroys the signal",
       [](Signal0*& s, std::unique_ptr<Receiver>* r) {
         r[C]->action = [&s] {
           delete s;
           s = nullptr;
         };
       },
       {"C"},
       {}},
  };
  for (const auto& c : cases) {
    const long baseline = live_nodes();
    Calls calls;
    std::unique_ptr<Receiver> receivers[4];
    const char* names[] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; ++i) receivers[i] = std::make_unique<Receiver>(names[i], &calls);
    Signal0* signal = new Signal0;
    for (int i : {A, B, C}) signal->connect(receivers[i].get(), &Receiver::Slot);
    c.install(signal, receivers);

    signal->Emit();
    EXPECT_EQ(calls, c.first) << c.what;
    for (auto& r : receivers) {
      if (r) r->action = nullptr;
    }
    calls.clear();
    if (signal != nullptr) signal->Emit();
    EXPECT_EQ(calls, c.second) << c.what;

    delete signal;
    for (auto& r : receivers) r.reset();
    EXPECT_EQ(live_nodes(), baseline) << c.what;
  }
}

TEST(Signal, ThrowingSlotStillReleasesRemovedNodes) {
  const long baseline = live_nodes();
  Calls calls;
  {
    Signal0 signal;
    Receiver a("A", &calls);
    a.action = [&a] {
      a.disconnect_all();
      throw std::runtime_error("slot failed");
    };
    signal.connect(&a, &Receiver::Slot);
    EXPECT_THROW(signal.Emit(), std::runtime_error);
  }
  EXPECT_EQ(live_nodes(), baseline);
  // The pool is out of the emission: a removal frees at once again.
  Signal0 signal;
  Receiver b("B", &calls);
  signal.connect(&b, &Receiver::Slot);
  const unsigned int free_before = GlobalLinkedList.GetFreeCount();
  b.disconnect_all();
  EXPECT_EQ(GlobalLinkedList.GetFreeCount(), free_before + 2);
}
