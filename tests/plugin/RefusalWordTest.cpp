// What the dialog says of undo steps it cannot keep, and of steps the user did not take. A step
// whose undo the stack refuses is said where the user looks: in a box when older steps are left
// (Undo would revert one of them in its place), else on the status line, where no later note (a
// run's count beyond its estimate and that count's clearing, icon help) hides it until the user
// acts. Opening a project or loading a sequence is no undo step: it can neither refuse nor drop
// one, so a used window says what a new window says. A run's end settles the run's own step, not
// whichever is newest after an Undo the user pressed before the end was handled.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/Preferences.h"
#include "core/UIDManager.h"
#include "pipeline/FeatureMap.h"
#include "plugin/ShotDialogFixture.h"
#include "plugin/Tracker.h"
#include "viewer/UndoMgr.h"
#include "viewer/UndoStack.h"

namespace {

constexpr char kRefusedWord[] = "The last step cannot be undone: ";

// Puts the preference's undo limit back when the test ends.
struct RefusalWordLimit {
  RefusalWordLimit() = default;
  RefusalWordLimit(const RefusalWordLimit&) = delete;
  RefusalWordLimit& operator=(const RefusalWordLimit&) = delete;
  ~RefusalWordLimit() { Set(uic::UndoStack::GetDefaultMemoryLimit()); }
  static void Set(unsigned long bytes) {
    uic::Preferences::GetGlobalParams()->m_undo_memory_limit = bytes;
  }
};

class RefusalWord : public ShotDialogTest {
 protected:
  void SetUp() override {
    ShotDialogTest::SetUp();
    WriteShot(SmallShot(8));
    LoadShot(8);
  }

  static uic::UndoStack& Stack() { return uic::UndoMgr::GetStack(); }
  static std::uint64_t Pushes() { return Stack().GetPushCount(); }

  void Boxes(unsigned steps) {
    for (unsigned i = 0; i < 3; ++i) Set(10025 + i, (steps >> i) & 1u);
  }
  // Starts a run with the boxes; `in_window` acts once the run's thread has ended and before its
  // end (eTrackingDone) is handled; with `beyond` the run reports a step beyond its estimate just
  // before it posts its end, as a long run does. Returns once the end was handled.
  void Run(unsigned steps, bool beyond, const std::function<void()>& in_window = nullptr) {
    Boxes(steps);
    std::promise<void> done;
    std::atomic<bool> posted{false};
    host::SetEventObserver([&](long id, unsigned long long type, unsigned long long) {
      if (id != ID_CAMSOLV || type != eTrackingDone || posted.exchange(true)) return;
      if (beyond) m_tracker->SendBeyondEstimateMsg(3);
      done.set_value();
    });
    ASSERT_TRUE(host::UserPress(Dialog(), 10023));
    // Refused by the dialog before it started, a run would post no end to wait for.
    ASSERT_TRUE(posted.load() || m_tracker->HasTrackingThread()) << "no run started";
    done.get_future().wait();
    host::SetEventObserver(nullptr);
    if (in_window) {
      // The thread has posted its end; joined, it no longer runs and the user may act.
      m_tracker->JoinTrackingThread();
      ASSERT_GT(host::PendingEvents(), 0u);
      in_window();
    }
    WaitForRunEnd();
  }
  // The messages shown from `first` on, one a line.
  static std::string MessagesFrom(size_t first) {
    std::string text;
    const std::vector<std::string> shown = Messages();
    for (size_t i = first; i < shown.size(); ++i) text += shown[i] + "\n";
    return text;
  }
  // An icon's help and a run's count arrive after a refusal, as when the pointer rests on an icon.
  static void LaterNotes() {
    static const std::atomic<std::uint64_t> count{12};
    SpecialEventAdd(ID_CAMSOLV, eHelpText, 10213);
    SpecialEventAdd(ID_CAMSOLV, eTrackingBeyondEstimate, reinterpret_cast<std::uintptr_t>(&count));
    host::Pump();
  }
  // Picks the first n valid 3-D points (of a rotation solve too), as the user does.
  void Select3D(size_t n) {
    size_t picked = 0;
    for (const auto& p : m_tracker->GetFeatureMap()->GetFPoint3DList())
      if (picked < n && !p->GetBitMaskValue(2)) {
        UIDManager::GetGlobalUIDManager()->SetSelectionState(p->GetUID(), true);
        ++picked;
      }
    ASSERT_EQ(picked, n);
    uic::Controller::GetInstance()->NotifySelectionChange();
  }
  void DeletePoints(size_t n) {
    Select3D(n);
    Press(20009);
    uic::Controller::GetInstance()->GetSelection().Deselect(true);
  }
};

// Every kind of run, over every setting that changes what it solves, with an undo limit too small
// for its step: the refusal is said once the run has ended (a box when an older step is left,
// else the status line with Undo off) and stays through the run's count beyond its estimate, the
// count's clearing at the end and later icon help, until the user's next action.
TEST_F(RefusalWord, ARunsRefusedStepIsSaidAndOutlivesLaterNotes) {
  RefusalWordLimit guard;
  const struct {
    const char* name;
    std::vector<std::pair<long, long>> fields;
  } settings[] = {
      {"check 2, variable focal length", {{10044, 2}, {10031, 1}}},
      {"defaults", {}},
      {"check 2", {{10044, 2}}},
      {"variable focal length", {{10031, 1}}},
      {"rotation", {{10030, 1}}},
  };
  const struct {
    const char* name;
    unsigned steps;
    bool over_an_edit;  // an accepted edit before it, which Undo would revert in its place
  } runs[] = {
      {"camera", 2, false},         {"all", 7, false},    {"2-D tracks", 1, false},
      {"camera, refine", 6, false}, {"refine", 4, false}, {"refine over an edit", 4, true},
  };
  int cases = 0;
  for (const auto& setting : settings) {
    NewSession();
    LoadShot(8);
    for (const auto& [field, value] : setting.fields) Set(field, static_cast<double>(value));
    RefusalWordLimit::Set(uic::UndoStack::GetDefaultMemoryLimit());
    Run(7, false);
    ASSERT_TRUE(m_tracker->HasReconstructionInMemory()) << setting.name;
    for (const auto& run : runs) {
      SCOPED_TRACE(std::string(setting.name) + "; " + run.name);
      RefusalWordLimit::Set(uic::UndoStack::GetDefaultMemoryLimit());
      if (run.over_an_edit) DeletePoints(3);
      // Every run but a refinement starts on an emptied stack.
      const bool older = run.steps == 4 && uic::UndoMgr::GetNextCommand(false) != nullptr;
      ASSERT_EQ(older, run.over_an_edit);
      // Room for a run's step as it is pushed (it records the state before the run and measures
      // only what it alone keeps), none for what the run changed.
      RefusalWordLimit::Set(older ? 1 : 200);
      const size_t shown = Messages().size();
      const auto pushes = Pushes();
      Run(run.steps, true);
      const std::string said = MessagesFrom(shown);
      if (older) {
        // Refused as it is pushed, before the run.
        EXPECT_EQ(Pushes(), pushes);
        EXPECT_EQ(said.rfind(kRefusedWord, 0), 0u) << said;
      } else if (run.steps == 1) {
        // A 2-D run leaves no solve of the one it started on: its step is the one way back to
        // it, and is kept whatever its size.
        EXPECT_EQ(Pushes(), pushes + 1);
        EXPECT_EQ(said.find(kRefusedWord), std::string::npos) << said;
        EXPECT_EQ(Show(10010).find(kRefusedWord), std::string::npos) << Show(10010);
        EXPECT_TRUE(host::IsMenuEnabled(Dialog(), 20007));
        EXPECT_FALSE(m_tracker->HasReconstructionInMemory());
        Press(20007);
        EXPECT_TRUE(m_tracker->HasReconstructionInMemory());
        Press(20008);
      } else {
        // Taken as it was pushed, dropped once the run's end measured it.
        EXPECT_EQ(Pushes(), pushes + 1);
        EXPECT_EQ(said.find(kRefusedWord), std::string::npos) << said;
        EXPECT_EQ(Show(10010).rfind(kRefusedWord, 0), 0u) << Show(10010);
        EXPECT_FALSE(host::IsMenuEnabled(Dialog(), 20007)) << "Undo with nothing to undo";
        LaterNotes();
        EXPECT_EQ(Show(10010).rfind(kRefusedWord, 0), 0u) << Show(10010);
      }
      ++cases;
    }
  }
  // The user acts: the next note takes the line.
  Set(10021, 25);
  LaterNotes();
  EXPECT_EQ(Show(10010), "Still working: step 12 beyond the estimate.");
  std::printf("[ cases    ] %d runs\n", cases);
}

// A window whose undo stack is near its limit opens a project, or loads a sequence: nothing is
// said, no undo step is taken, and the stack is empty, as in a new window (which opens the same
// file without a word).
TEST_F(RefusalWord, OpenAndLoadTakeNoStepInAUsedWindow) {
  RefusalWordLimit guard;
  Run(7, false);
  SaveAs("solved.tpj");
  NewSession();
  size_t shown = Messages().size();
  host::QueueFile(Out("solved.tpj"));
  ASSERT_TRUE(Dialog().OpenProject());
  const std::string fresh = MessagesFrom(shown);
  ASSERT_EQ(fresh, "");

  const struct {
    const char* name;
    std::function<void()> step;
  } steps[] = {
      {"open",
       [&] {
         host::QueueAnswer(true);
         host::QueueFile(Out("solved.tpj"));
         Press(20003);
       }},
      {"load",
       [&] {
         host::QueueAnswer(true);
         host::QueueFile(m_folder.Path("shot/") + SyntheticSequence::FileName("frame", 1));
         Press(20002);
       }},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    NewSession();
    LoadShot(8);
    Run(7, false);
    // Edits of the user, then a limit that holds them and nothing more.
    DeletePoints(3);
    Select3D(5);
    Press(10089);  // the ground grid aligned to them
    uic::Controller::GetInstance()->GetSelection().Deselect(true);
    ASSERT_NE(uic::UndoMgr::GetNextCommand(false), nullptr);
    RefusalWordLimit::Set(Stack().GetUsedMemory() + 1);
    shown = Messages().size();
    const auto pushes = Pushes();
    s.step();
    EXPECT_EQ(MessagesFrom(shown), fresh);
    EXPECT_EQ(Show(10010).find(kRefusedWord), std::string::npos) << Show(10010);
    EXPECT_EQ(Pushes(), pushes);
    EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), nullptr);
    EXPECT_EQ(uic::UndoMgr::GetNextCommand(true), nullptr);
    EXPECT_FALSE(host::IsMenuEnabled(Dialog(), 20007));
    RefusalWordLimit::Set(uic::UndoStack::GetDefaultMemoryLimit());
  }
}

// The user presses Undo (and more) after a run's thread has ended and before its end is handled.
// The end settles the run's own step: an older step that became newest is neither settled nor
// dropped for the size of the run's undone one; a run's step the user undid stays for Redo; one
// a new step replaced is gone without a word; one redone is measured as usual.
TEST_F(RefusalWord, ARunsEndSettlesTheRunsOwnStep) {
  RefusalWordLimit guard;
  const struct {
    const char* name;
    unsigned steps;
    std::vector<long> in_window;  // menu commands; 20009 deletes 3 picked points first
    bool tight;                   // limit: a byte below what the undo side holds after the window
    bool run_kept;                // the run's step is still held after the end
    bool said;
  } cases[] = {
      {"refine, undo", 4, {20007}, true, true, false},
      {"refine, undo, new step", 4, {20007, 20009}, true, false, false},
      {"refine, undo, redo", 4, {20007, 20008}, true, false, true},
      {"refine, undo, redo, within the limit", 4, {20007, 20008}, false, true, false},
      {"camera, undo", 2, {20007}, true, true, false},
      {"camera, undo, new step", 2, {20007, 20009}, true, false, false},
  };
  int checked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewSession();
    LoadShot(8);
    Run(7, false);
    DeletePoints(2);  // an older step below a refinement's; a camera run clears it
    uic::Command* older = c.steps == 4 ? uic::UndoMgr::GetNextCommand(false) : nullptr;
    ASSERT_TRUE(older != nullptr || c.steps != 4);
    uic::Command* run = nullptr;
    const size_t shown = Messages().size();
    Run(c.steps, false, [&] {
      run = uic::UndoMgr::GetNextCommand(false);
      ASSERT_NE(run, nullptr);
      ASSERT_NE(run, older);
      for (long id : c.in_window) {
        if (id == 20009) Select3D(3);
        Press(id);
        uic::Controller::GetInstance()->GetSelection().Deselect(true);
      }
      // The undo side fits exactly; a step on the redo side is held beyond it.
      unsigned long undo_side = Stack().GetUsedMemory();
      if (uic::Command* undone = uic::UndoMgr::GetNextCommand(true))
        undo_side -= undone->GetCommandSize();
      RefusalWordLimit::Set(c.tight ? (undo_side > 0 ? undo_side - 1 : 0)
                                    : uic::UndoStack::GetDefaultMemoryLimit());
    });
    const bool undone = c.in_window.back() == 20007;
    uic::Command* next_undo = uic::UndoMgr::GetNextCommand(false);
    uic::Command* next_redo = uic::UndoMgr::GetNextCommand(true);
    if (undone) {
      EXPECT_EQ(next_redo, run) << "the undone run is still there to redo";
      EXPECT_EQ(next_undo, older) << "the older step is kept";
    } else if (c.in_window.back() == 20009) {
      EXPECT_EQ(next_redo, nullptr);
      EXPECT_NE(next_undo, nullptr) << "the new step is kept";
    } else {
      EXPECT_EQ(next_undo, c.run_kept ? run : older);
    }
    const std::string said = MessagesFrom(shown) + Show(10010);
    EXPECT_EQ(said.find(kRefusedWord) != std::string::npos, c.said) << said;
    if (undone) {
      // Redo gives the run back, measured now: beyond the limit its step is dropped, and said.
      const size_t before_redo = Messages().size();
      Press(20008);
      EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), c.tight ? older : run);
      const std::string redo_said = MessagesFrom(before_redo) + Show(10010);
      EXPECT_EQ(redo_said.find(kRefusedWord) != std::string::npos, c.tight) << redo_said;
    }
    RefusalWordLimit::Set(uic::UndoStack::GetDefaultMemoryLimit());
    ++checked;
  }
  std::printf("[ cases    ] %d\n", checked);
}

class StatusLineWord : public DialogTest {
 protected:
  void Help() {
    SpecialEventAdd(ID_CAMSOLV, eHelpText, 10213);
    host::Pump();
  }
};

// The status line's rule as a sequence of what reaches it: a word is held until the user's next
// command or key, notes show after it and replace only each other, a later word joins it, and a
// word keeps the note shown before it.
TEST_F(StatusLineWord, AWordIsHeldUntilTheUserActs) {
  const std::string help = GeLoadString(10213).GetStd();
  const struct {
    const char* what;
    std::function<void()> act;
    std::string shown;
  } steps[] = {
      {"note", [&] { Dialog().ShowStatusNote("n"); }, "n"},
      {"word after it", [&] { Dialog().ShowStatusWord("A."); }, "A. n"},
      {"note after the word", [&] { Dialog().ShowStatusNote("n2"); }, "A. n2"},
      {"help", [&] { Help(); }, "A. " + help},
      {"note cleared", [&] { Dialog().ShowStatusNote(""); }, "A."},
      {"count", [&] { Dialog().ShowBeyondEstimate(4); },
       "A. Still working: step 4 beyond the estimate."},
      {"another word", [&] { Dialog().ShowStatusWord("B."); },
       "A. B. Still working: step 4 beyond the estimate."},
      {"a command", [&] { Set(10021, 30); }, "A. B. Still working: step 4 beyond the estimate."},
      {"note after the command", [&] { Help(); }, help},
      {"word", [&] { Dialog().ShowStatusWord("C."); }, "C. " + help},
      {"a key", [&] { ASSERT_TRUE(host::UserKey(Dialog(), 0, 'E')); }, "C. " + help},
      {"note after the key", [&] { Dialog().ShowStatusNote("m"); }, "m"},
      {"word", [&] { Dialog().ShowStatusWord("D."); }, "D. m"},
      {"a menu", [&] { ASSERT_TRUE(host::ChooseMenu(Dialog(), 20014)); }, "D. m"},
      {"note after the menu", [&] { Dialog().ShowStatusNote(""); }, ""},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(Show(10010), step.shown) << step.what;
  }
}

}  // namespace
