#include "viewer/UndoStack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/HasSlots.h"
#include "core/Preferences.h"
#include "model/LogCapture.h"
#include "viewer/MetaCTracker.h"
#include "viewer/UndoMgr.h"

namespace {

// What happened to the commands of one test, in order: "create 3", "undo 3", "redo 3", "delete 3".
struct Journal {
  std::vector<std::string> events;
  int Count(const std::string& event) const {
    int n = 0;
    for (const auto& e : events) n += e == event;
    return n;
  }
};

class JournalCmd : public uic::Command {
 public:
  JournalCmd(Journal& journal, int id, unsigned long size = 8)
      : m_journal(journal), m_id(id), m_size(size) {}
  ~JournalCmd() override { Log("delete"); }
  void CreateCommand() override { Log("create"); }
  void Undo() override { Log("undo"); }
  void Redo() override { Log("redo"); }
  unsigned long GetCommandSize() const override { return m_size; }

 private:
  void Log(const char* what) {
    m_journal.events.push_back(std::string(what) + " " + std::to_string(m_id));
  }

  Journal& m_journal;
  int m_id;
  unsigned long m_size;
};

// Puts the preference's undo limit back when the test ends.
struct LimitGuard {
  ~LimitGuard() {
    uic::Preferences::GetGlobalParams()->m_undo_memory_limit =
        uic::UndoStack::GetDefaultMemoryLimit();
  }
};

TEST(UndoStack, KeepsTheNewest32Commands) {
  Journal journal;
  uic::UndoStack stack;
  for (int i = 0; i < 33; ++i) EXPECT_TRUE(stack.Push(new JournalCmd(journal, i)));
  EXPECT_EQ(journal.Count("delete 0"), 1);
  EXPECT_EQ(journal.Count("delete 1"), 0);
  for (int i = 0; i < 33; ++i) stack.Undo();
  int undos = 0;
  for (const auto& e : journal.events) undos += e.rfind("undo", 0) == 0;
  EXPECT_EQ(undos, 32);
  EXPECT_EQ(journal.events.back(), "undo 1");
  EXPECT_EQ(stack.GetNextUndoCommand(), nullptr);
}

TEST(UndoStack, PushDeletesTheRedoSide) {
  Journal journal;
  uic::UndoStack stack;
  for (int i = 0; i < 3; ++i) stack.Push(new JournalCmd(journal, i));
  stack.Undo();
  stack.Undo();
  stack.Push(new JournalCmd(journal, 3));
  EXPECT_EQ(journal.Count("delete 2"), 1);
  EXPECT_EQ(journal.Count("delete 1"), 1);
  EXPECT_EQ(journal.Count("delete 0"), 0);
  EXPECT_EQ(stack.GetNextRedoCommand(), nullptr);
  stack.Undo();
  stack.Undo();
  EXPECT_EQ(journal.events.back(), "undo 0");
}

TEST(UndoStack, RedoReplaysInReverseOrderOfUndo) {
  Journal journal;
  uic::UndoStack stack;
  stack.Redo();  // empty: nothing
  stack.Push(new JournalCmd(journal, 0));
  stack.Push(new JournalCmd(journal, 1));
  stack.Undo();
  stack.Undo();
  stack.Redo();
  stack.Redo();
  stack.Redo();  // redo side empty again
  const std::vector<std::string> expected = {"create 0", "create 1", "undo 1",
                                             "undo 0",   "redo 0",   "redo 1"};
  EXPECT_EQ(journal.events, expected);
}

TEST(UndoStack, NextCommandFollowsUndoAndRedo) {
  Journal journal;
  uic::UndoStack stack;
  EXPECT_EQ(stack.GetNextCommand(false), nullptr);
  EXPECT_EQ(stack.GetNextCommand(true), nullptr);
  auto* cmd = new JournalCmd(journal, 0);
  stack.Push(cmd);
  EXPECT_EQ(stack.GetNextCommand(false), cmd);
  stack.Undo();
  EXPECT_EQ(stack.GetNextCommand(false), nullptr);
  EXPECT_EQ(stack.GetNextCommand(true), cmd);
}

TEST(UndoStack, MemoryLimitIsInclusive) {
  struct Case {
    unsigned long size;
    bool accepted;
  };
  const Case cases[] = {{250000, true}, {250001, false}};
  for (const auto& c : cases) {
    LogCapture log;
    Journal journal;
    uic::UndoStack stack;
    EXPECT_EQ(stack.Push(new JournalCmd(journal, 0, c.size)), c.accepted) << "size " << c.size;
    EXPECT_EQ(journal.Count("create 0"), c.accepted ? 1 : 0) << "size " << c.size;
    EXPECT_EQ(journal.Count("delete 0"), c.accepted ? 0 : 1) << "size " << c.size;
    EXPECT_EQ(stack.GetUsedMemory(), c.accepted ? c.size : 0) << "size " << c.size;
    EXPECT_EQ(log.Has("Notice: undo command to large (250001 bytes, 0 bytes held, limit 250000 "
                      "bytes), skipping"),
              !c.accepted)
        << "size " << c.size;
    uic::UndoStack::Refusal r;
    EXPECT_EQ(stack.TakeRefusal(&r), !c.accepted) << "size " << c.size;
    if (!c.accepted) {
      EXPECT_EQ(r.size, 250001u);
    }
  }
}

// The refusal is told once, with its figures; an accepted push or a clear forgets it.
TEST(UndoStack, RefusalIsTakenOnce) {
  Journal journal;
  uic::UndoStack stack;
  stack.Push(new JournalCmd(journal, 0, 200000));
  uic::UndoStack::Refusal r;
  EXPECT_FALSE(stack.TakeRefusal(&r));
  ASSERT_FALSE(stack.Push(new JournalCmd(journal, 1, 60000)));
  ASSERT_TRUE(stack.TakeRefusal(&r));
  EXPECT_EQ(r.size, 60000u);
  EXPECT_EQ(r.used, 200000u);
  EXPECT_EQ(r.limit, 250000u);
  EXPECT_FALSE(stack.TakeRefusal(&r));

  ASSERT_FALSE(stack.Push(new JournalCmd(journal, 2, 300000)));
  EXPECT_TRUE(stack.Push(new JournalCmd(journal, 3, 10)));
  EXPECT_FALSE(stack.TakeRefusal(&r));
  ASSERT_FALSE(stack.Push(new JournalCmd(journal, 4, 300000)));
  stack.Clear();
  EXPECT_FALSE(stack.TakeRefusal(&r));
}

// Held until the next push, which deletes them whether it takes its command or not: they do not
// cost the new action its undo (a big run undone must not refuse the next edit its step).
TEST(UndoStack, RedoCommandsCountUntilTheNextPushDropsThem) {
  Journal journal;
  uic::UndoStack stack;
  stack.Push(new JournalCmd(journal, 0, 200000));
  stack.Undo();
  EXPECT_EQ(stack.GetUsedMemory(), 200000u);
  EXPECT_TRUE(stack.Push(new JournalCmd(journal, 1, 60000)));
  EXPECT_EQ(journal.Count("delete 0"), 1);
  EXPECT_EQ(stack.GetUsedMemory(), 60000u);
}

// Several pushes of one action are one step: one Undo reverts all of them (newest first), one
// Redo replays them in order; the count of taken steps grows by one; the whole is measured
// against the limit at its end, and refused as a whole.
TEST(UndoStack, AGroupIsOneStep) {
  LimitGuard guard;
  Journal journal;
  uic::UndoStack stack;
  const auto before = stack.GetPushCount();
  stack.BeginGroup();
  EXPECT_TRUE(stack.Push(new JournalCmd(journal, 0, 100)));
  stack.BeginGroup();  // nested: one group still
  EXPECT_TRUE(stack.Push(new JournalCmd(journal, 1, 100)));
  EXPECT_TRUE(stack.EndGroup());
  EXPECT_EQ(stack.GetPushCount(), before);
  EXPECT_TRUE(stack.EndGroup());
  EXPECT_EQ(stack.GetPushCount(), before + 1);
  EXPECT_EQ(stack.GetUsedMemory(), 200u);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"create 0", "create 1"}));
  journal.events.clear();
  stack.Undo();
  EXPECT_EQ(journal.events, (std::vector<std::string>{"undo 1", "undo 0"}));
  EXPECT_EQ(stack.GetNextUndoCommand(), nullptr);
  stack.Redo();
  EXPECT_EQ(journal.events, (std::vector<std::string>{"undo 1", "undo 0", "redo 0", "redo 1"}));

  uic::Preferences::GetGlobalParams()->m_undo_memory_limit = 1000;
  stack.BeginGroup();
  stack.Push(new JournalCmd(journal, 2, 500));
  stack.Push(new JournalCmd(journal, 3, 500));
  EXPECT_FALSE(stack.EndGroup());
  EXPECT_EQ(journal.Count("delete 2") + journal.Count("delete 3"), 2);
  uic::UndoStack::Refusal r;
  EXPECT_TRUE(stack.TakeRefusal(&r));
  EXPECT_EQ(r.size, 1000u);
  EXPECT_EQ(stack.GetPushCount(), before + 1);
  stack.BeginGroup();
  EXPECT_TRUE(stack.EndGroup());  // empty: no step
  EXPECT_EQ(stack.GetPushCount(), before + 1);
}

// A command that settles to a size beyond the limit after its action is dropped and reported.
TEST(UndoStack, SettledCommandBeyondTheLimitIsDropped) {
  class Shrinking : public JournalCmd {
   public:
    Shrinking(Journal& j, unsigned long settled) : JournalCmd(j, 9, 10), m_settled(settled) {}
    void Settle() override { m_size = m_settled; }
    unsigned long GetCommandSize() const override { return m_size; }

   private:
    unsigned long m_settled, m_size = 10;
  };
  Journal journal;
  uic::UndoStack stack;
  stack.Push(new JournalCmd(journal, 0, 1000));
  stack.Push(new Shrinking(journal, 5000));
  EXPECT_TRUE(stack.SettleNewest());
  EXPECT_EQ(stack.GetUsedMemory(), 6000u);
  stack.Push(new Shrinking(journal, 250000));
  EXPECT_FALSE(stack.SettleNewest());
  uic::UndoStack::Refusal r;
  ASSERT_TRUE(stack.TakeRefusal(&r));
  EXPECT_EQ(r.size, 250000u);
  EXPECT_EQ(r.used, 6000u);
  EXPECT_EQ(stack.GetUsedMemory(), 6000u);
}

// A command whose action ends after its push (a run): Settle records itself and gives the size
// of what the action changed.
class SettlingCmd : public JournalCmd {
 public:
  SettlingCmd(Journal& j, int id, unsigned long settled)
      : JournalCmd(j, id, 10), m_journal(j), m_id(id), m_settled(settled) {}
  void Settle() override {
    m_journal.events.push_back("settle " + std::to_string(m_id));
    m_size = m_settled;
  }
  unsigned long GetCommandSize() const override { return m_size; }

 private:
  Journal& m_journal;
  int m_id;
  unsigned long m_settled, m_size = 10;
};

// The settle of a step finds that step's command whatever the user did between its push and its
// end: an Undo leaves an older command newest, which must neither settle nor be dropped for the
// undone one's size; a push after the Undo deleted it; a Redo or a later push leaves it on the undo
// side, where it is measured. Each case once within the limit and once beyond it.
TEST(UndoStack, SettleFindsTheCommandOfItsStep) {
  LimitGuard guard;
  const struct {
    const char* name;
    std::vector<const char*> between;  // "undo", "redo", "push", "clear"
    const char* place;  // of the step's command then: "undo" next to undo, "redo" next to redo,
                        // "below" the newest on the undo side, "gone"
  } cases[] = {
      {"nothing", {}, "undo"},
      {"undo", {"undo"}, "redo"},
      {"undo, push", {"undo", "push"}, "gone"},
      {"undo, redo", {"undo", "redo"}, "undo"},
      {"push", {"push"}, "below"},
      {"push, undo", {"push", "undo"}, "undo"},
      {"clear", {"clear"}, "gone"},
  };
  for (const auto& c : cases) {
    for (const bool beyond : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (beyond ? ", beyond the limit" : ""));
      uic::Preferences::GetGlobalParams()->m_undo_memory_limit = 10000;
      Journal journal;
      uic::UndoStack stack;
      stack.Push(new JournalCmd(journal, 0, 1000));  // older, newest after an Undo
      auto* cmd = new SettlingCmd(journal, 1, beyond ? 9500 : 5000);
      stack.Push(cmd);
      const std::uint64_t step = stack.GetPushCount();
      for (const std::string what : c.between) {
        if (what == "undo") stack.Undo();
        if (what == "redo") stack.Redo();
        if (what == "push") stack.Push(new JournalCmd(journal, 2, 100));
        if (what == "clear") stack.Clear();
      }
      const std::string place = c.place;
      // Undone, it holds what Redo needs and is not settled; gone, there is nothing to settle.
      const bool measured = place == "undo" || place == "below";
      const bool dropped = measured && beyond;
      const unsigned long before = stack.GetUsedMemory();
      journal.events.clear();
      EXPECT_EQ(stack.Settle(step), !dropped);
      EXPECT_EQ(journal.Count("settle 1"), measured ? 1 : 0);
      EXPECT_EQ(journal.Count("delete 1"), dropped ? 1 : 0);
      EXPECT_EQ(journal.Count("delete 0") + journal.Count("delete 2"), 0) << "another was dropped";
      uic::UndoStack::Refusal r;
      EXPECT_EQ(stack.TakeRefusal(&r), dropped);
      EXPECT_EQ(r.size, dropped ? 9500u : 0u);
      if (!measured) {
        EXPECT_EQ(stack.GetUsedMemory(), before);
      }
      if (dropped || place == "gone") continue;
      // Still in its place for Undo or Redo.
      if (place == "redo") {
        EXPECT_EQ(stack.GetNextRedoCommand(), cmd);
        continue;
      }
      if (place == "below") stack.Undo();
      EXPECT_EQ(stack.GetNextUndoCommand(), cmd);
    }
  }
}

// A settled step that brings both sides exactly to the limit is kept; one byte more drops it.
// A step whose action is under way (a run) records the whole state the action may change until
// it settles: pushes meanwhile are measured without it, and it counts again from its settle.
TEST(UndoStack, AStepUnderWayCostsOtherPushesNothingUntilItSettles) {
  class Recording : public JournalCmd {
   public:
    explicit Recording(Journal& j) : JournalCmd(j, 0) {}
    void CreateCommand() override { m_size = 400000; }
    void Settle() override { m_size = 1000; }
    unsigned long GetCommandSize() const override { return m_size; }

   private:
    unsigned long m_size = 10;
  };
  Journal journal;
  uic::UndoStack stack;
  ASSERT_TRUE(stack.Push(new Recording(journal)));
  const std::uint64_t run = stack.GetPushCount();
  stack.DeferSize(run);
  EXPECT_TRUE(stack.Push(new JournalCmd(journal, 1, 40)));
  EXPECT_TRUE(stack.Settle(run));
  EXPECT_EQ(stack.GetUsedMemory(), 1040u);
  // Settled, it is measured: 1040 + 249000 is over the limit.
  EXPECT_FALSE(stack.Push(new JournalCmd(journal, 2, 249000)));
}

TEST(UndoStack, ASettledStepExactlyAtTheLimitIsKept) {
  LimitGuard guard;
  uic::Preferences::GetGlobalParams()->m_undo_memory_limit = 10000;
  for (const unsigned long settled : {9000ul, 9001ul}) {
    SCOPED_TRACE(settled);
    Journal journal;
    uic::UndoStack stack;
    stack.Push(new JournalCmd(journal, 0, 1000));
    stack.Push(new SettlingCmd(journal, 1, settled));
    EXPECT_EQ(stack.Settle(stack.GetPushCount()), settled == 9000);
    EXPECT_EQ(stack.GetUsedMemory(), settled == 9000 ? 10000u : 1000u);
  }
}

// A run's step undone before the run's end is settled when Redo brings it back: measured then, a
// step beyond the limit is dropped and its refusal is there for the listeners of the Redo. Before
// that Redo, and after a push that deleted it, nothing is settled.
TEST(UndoStack, AStepUndoneBeforeItsSettleIsSettledAtItsRedo) {
  LimitGuard guard;
  class StepListener : public HasSlots {
   public:
    explicit StepListener(uic::UndoStack& stack) : m_stack(stack) {}
    void OnStep() { refused.push_back(m_stack.TakeRefusal(nullptr)); }
    std::vector<bool> refused;

   private:
    uic::UndoStack& m_stack;
  };
  for (const bool beyond : {false, true}) {
    for (const bool push_between : {false, true}) {
      SCOPED_TRACE(std::string(beyond ? "beyond" : "within") + (push_between ? ", push" : ""));
      uic::Preferences::GetGlobalParams()->m_undo_memory_limit = 10000;
      Journal journal;
      uic::UndoStack stack;
      StepListener listener(stack);
      stack.m_steppedSignal.connect(&listener, &StepListener::OnStep);
      auto* older = new JournalCmd(journal, 0, 1000);
      stack.Push(older);
      auto* cmd = new SettlingCmd(journal, 1, beyond ? 9500 : 5000);
      stack.Push(cmd);
      const std::uint64_t step = stack.GetPushCount();
      stack.Undo();
      EXPECT_TRUE(stack.Settle(step));
      EXPECT_EQ(journal.Count("settle 1"), 0);
      if (push_between) {
        stack.Push(new JournalCmd(journal, 2, 100));  // deletes it
        stack.Undo();
        stack.Redo();
        EXPECT_EQ(journal.Count("settle 1"), 0);
        continue;
      }
      stack.Redo();
      EXPECT_EQ(journal.Count("settle 1"), 1);
      EXPECT_EQ(journal.Count("delete 1"), beyond ? 1 : 0);
      EXPECT_EQ(listener.refused, (std::vector<bool>{false, beyond}));
      EXPECT_EQ(stack.GetNextUndoCommand(), beyond ? older : cmd);
      EXPECT_EQ(stack.GetUsedMemory(), beyond ? 1000u : 6000u);
      if (beyond) continue;
      // Settled once: a second round of Undo and Redo settles nothing more.
      stack.Undo();
      stack.Redo();
      EXPECT_EQ(journal.Count("settle 1"), 1);
    }
  }
}

// The step of an action that destroyed what only its undo gives back is kept whatever its size:
// the oldest steps go first, and alone it stays beyond the limit.
TEST(UndoStack, AKeptStepDropsTheHistoryNotItself) {
  LimitGuard guard;
  uic::Preferences::GetGlobalParams()->m_undo_memory_limit = 10000;
  for (const unsigned long settled : {8000ul, 20000ul}) {
    SCOPED_TRACE(settled);
    Journal journal;
    uic::UndoStack stack;
    stack.Push(new JournalCmd(journal, 0, 1500));
    stack.Push(new JournalCmd(journal, 1, 1500));
    auto* cmd = new SettlingCmd(journal, 2, settled);
    stack.Push(cmd);
    EXPECT_TRUE(stack.Settle(stack.GetPushCount(), true));
    uic::UndoStack::Refusal r;
    EXPECT_FALSE(stack.TakeRefusal(&r));
    EXPECT_EQ(stack.GetNextUndoCommand(), cmd);
    // 8000 fits beside one of the others (the older goes); 20000 fits beside none.
    EXPECT_EQ(journal.Count("delete 0"), 1);
    EXPECT_EQ(journal.Count("delete 1"), settled == 8000 ? 0 : 1);
    EXPECT_EQ(journal.Count("delete 2"), 0);
    EXPECT_EQ(stack.GetUsedMemory(), settled == 8000 ? 9500u : 20000u);
    stack.Undo();
    EXPECT_EQ(journal.Count("undo 2"), 1);
  }
}

// Settling the same step twice, or a step no push took, changes nothing.
TEST(UndoStack, SettleOfAnUnknownStepDoesNothing) {
  Journal journal;
  uic::UndoStack stack;
  stack.Push(new SettlingCmd(journal, 0, 300000));
  const std::uint64_t step = stack.GetPushCount();
  EXPECT_TRUE(stack.Settle(step + 1));
  EXPECT_TRUE(stack.Settle(0));
  EXPECT_EQ(journal.Count("settle 0"), 0);
  EXPECT_FALSE(stack.Settle(step));
  EXPECT_TRUE(stack.Settle(step));
  EXPECT_EQ(journal.Count("settle 0"), 1);
  EXPECT_EQ(stack.GetUsedMemory(), 0u);
}

TEST(UndoStack, RefusedPushDropsTheRedoSide) {
  // The refused action still changes the data, so the command undone before it must not be
  // replayed on top of it.
  Journal journal;
  uic::UndoStack stack;
  stack.Push(new JournalCmd(journal, 0, 100));
  stack.Undo();
  EXPECT_FALSE(stack.Push(new JournalCmd(journal, 1, 300000)));
  EXPECT_EQ(journal.Count("delete 0"), 1);
  EXPECT_EQ(stack.GetNextRedoCommand(), nullptr);
  stack.Redo();
  EXPECT_EQ(journal.Count("redo 0"), 0);
  EXPECT_EQ(stack.GetUsedMemory(), 0u);
}

TEST(UndoStack, PreferenceLimitAppliesAtTheNextPush) {
  LimitGuard guard;
  Journal journal;
  uic::UndoStack stack;
  stack.Push(new JournalCmd(journal, 0, 1000));
  uic::Preferences::GetGlobalParams()->m_undo_memory_limit = 1500;
  EXPECT_NE(stack.GetNextUndoCommand(), nullptr);  // nothing is dropped before a push
  stack.SetMemoryLimit(1000000);                   // replaced by the preference at the push
  EXPECT_FALSE(stack.Push(new JournalCmd(journal, 1, 600)));
  EXPECT_TRUE(stack.Push(new JournalCmd(journal, 2, 500)));
}

TEST(UndoStack, ClearDeletesBothSides) {
  Journal journal;
  uic::UndoStack stack;
  stack.Push(new JournalCmd(journal, 0));
  stack.Push(new JournalCmd(journal, 1));
  stack.Undo();
  stack.Clear();
  EXPECT_EQ(journal.Count("delete 0") + journal.Count("delete 1"), 2);
  EXPECT_EQ(stack.GetUsedMemory(), 0u);
  EXPECT_EQ(stack.GetNextCommand(true), nullptr);
}

class ChangeListener : public HasSlots {
 public:
  void OnChange(bool cleared) { changes.push_back(cleared); }
  std::vector<bool> changes;
};

TEST(UndoMgr, SignalsPushAndClear) {
  Journal journal;
  ChangeListener listener;
  uic::UndoMgr::GetStack().m_changedSignal.connect(&listener, &ChangeListener::OnChange);
  auto* cmd = new JournalCmd(journal, 0);
  uic::UndoMgr::PushCommand(cmd);
  EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), cmd);
  uic::UndoMgr::PushCommand(new JournalCmd(journal, 1, 300000));  // refused: still signalled
  uic::UndoMgr::ClearStack();
  EXPECT_EQ(listener.changes, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(journal.Count("delete 0"), 1);
  EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), nullptr);
}

// A run's end that drops its step tells the stack's listeners, as a push does: the undo menu and
// the refusal follow the stack.
TEST(UndoMgr, ARunsDroppedStepIsSignalled) {
  LimitGuard guard;
  ChangeListener listener;
  uic::MetaCTracker tracker;
  tracker.TrackCamera();  // no frames: the thread ends at once, the step stays pushed
  tracker.JoinTrackingThread();
  ASSERT_NE(uic::UndoMgr::GetNextCommand(false), nullptr);
  uic::UndoMgr::GetStack().m_changedSignal.connect(&listener, &ChangeListener::OnChange);
  uic::Preferences::GetGlobalParams()->m_undo_memory_limit = 1;
  tracker.SettleRunUndo();
  EXPECT_EQ(listener.changes, (std::vector<bool>{false}));
  EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), nullptr);
  uic::UndoStack::Refusal r;
  EXPECT_TRUE(uic::UndoMgr::GetStack().TakeRefusal(&r));
  uic::UndoMgr::ClearStack();
}

}  // namespace
