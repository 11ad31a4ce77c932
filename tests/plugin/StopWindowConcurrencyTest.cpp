// The second after Stop: the stopped run's thread clears its flag at once but goes on with its
// pass (the final estimation) until it ends. Whatever the user does then is either refused and
// said, or taken as if the run had ended first. The thread is held at chosen reports (the host's
// event observer runs on it), so each moment is exact and no test waits on time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/Preferences.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/SettingsFacade.h"
#include "plugin/SampleDialogFixture.h"
#include "viewer/UndoMgr.h"
#include "viewer/UndoStack.h"

namespace {

namespace fs = std::filesystem;

// Holds the tracking thread at the n-th event of a kind after Arm, until released. A GUI thread
// that a fault blocks (a repaint waiting out the frame the thread is held in) cannot release it:
// after a minute the thread goes on and the hold counts as failed, so the test ends.
class Hold {
 public:
  // kind: eTrackingProgress or eTrackingDone; also_done: a run that ends first holds at its end.
  void Arm(unsigned long long kind, int nth, bool also_done) {
    m_kind.store(kind);
    m_alsoDone.store(also_done);
    m_seen.store(0);
    m_nth.store(nth);
  }
  // On the tracking thread, for each of the two kinds of event it posts.
  void Report(unsigned long long type) {
    const bool done = type == eTrackingDone;
    const int nth = m_nth.load();
    const bool hit = nth > 0 && ((type == m_kind.load() && m_seen.fetch_add(1) + 1 == nth) ||
                                 (done && m_alsoDone.load()));
    if (hit) {
      m_nth.store(0);
      const unsigned gen = m_gen.load();
      m_heldGen.store(gen);
      m_held.store(true);
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (m_gen.load() == gen)
        if (std::chrono::steady_clock::now() > limit) {
          m_escaped.store(true);
          break;
        }
      m_held.store(false);
    }
    if (done) m_ended.store(true);
  }
  // On the GUI thread: true once the thread holds where it was armed to, false when the run
  // ended without holding.
  bool WaitHeld() const {
    while (!(m_held.load() && m_heldGen.load() == m_gen.load()))
      if (m_ended.load()) return false;
    return true;
  }
  // Lets a held thread go on, armed first for its next hold (ReleaseTo) or not at all.
  void ReleaseTo(unsigned long long kind, int nth, bool also_done) {
    Arm(kind, nth, also_done);
    m_gen.fetch_add(1);
  }
  void Release() {
    m_nth.store(0);
    m_gen.fetch_add(1);
  }
  void NewRun() { m_ended.store(false); }
  bool Escaped() const { return m_escaped.load(); }

 private:
  std::atomic<unsigned long long> m_kind{eTrackingProgress};
  std::atomic<int> m_nth{0};
  std::atomic<int> m_seen{0};
  std::atomic<bool> m_alsoDone{false};
  std::atomic<unsigned> m_gen{0};
  std::atomic<unsigned> m_heldGen{0};
  std::atomic<bool> m_held{false};
  std::atomic<bool> m_ended{false};
  std::atomic<bool> m_escaped{false};
};

// Where the thread is held when the act comes: still at the report the stop came at, at its next
// report (in the final estimation, or its end when none follows), or as it posts its end.
enum Moment { eAtStop, eNextReport, eAtEnd };
const char* const kMomentNames[] = {"at the stop", "at the next report", "at the thread's end"};

class StopWindowConcurrency : public SampleDialogTest {
 protected:
  void SetUp() override {
    SampleDialogTest::SetUp();
    fs::create_directories(m_folder.Path("out"));
    host::SetEventObserver([this](long id, unsigned long long type, unsigned long long) {
      if (id == ID_CAMSOLV && (type == eTrackingProgress || type == eTrackingDone))
        m_hold.Report(type);
    });
  }
  void TearDown() override {
    m_hold.Release();
    EXPECT_FALSE(m_hold.Escaped()) << "the GUI thread blocked while the run was held";
    host::SetEventObserver(nullptr);
    SampleDialogTest::TearDown();
  }

  // A new session on the loaded sample, so that every run starts from the same project.
  void Fresh() {
    m_hold.Release();
    NewSession();
    host::QueueFile(m_folder.Path("sample/") + SyntheticSequence::FileName("frame", 1));
    ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
    ASSERT_EQ(Dialog().GetNumImages(), 16);
    // Off the defaults, so that a reset the run did not refuse shows.
    Set(10040, 321);
  }

  // Starts a run of the boxes, stops it at its report-th progress report and leaves the thread
  // held at the moment; false when the run ended before the report.
  bool StopAt(unsigned boxes, int report, Moment moment) {
    Boxes(boxes);
    m_hold.NewRun();
    m_hold.Arm(eTrackingProgress, report, false);
    if (!host::UserPress(Dialog(), 10023) || !m_hold.WaitHeld()) return false;
    EXPECT_TRUE(host::UserPress(Dialog(), 10024));
    EXPECT_FALSE(m_tracker->GetTrackingFlag());
    if (moment == eNextReport) m_hold.ReleaseTo(eTrackingProgress, 1, true);
    if (moment == eAtEnd) m_hold.ReleaseTo(eTrackingDone, 1, true);
    // A moment after the thread's end is none of the window's.
    return m_hold.WaitHeld();
  }
  // Lets the held run go to its end, and handles it.
  void FinishRun() {
    m_hold.Release();
    WaitForRunEnd();
  }

  // What an act may change: the saved project, the settings, the key-frame parameters, the undo
  // sides and the scene's objects.
  std::string Fingerprint(const std::string& name) {
    std::ostringstream out;
    const std::string file = m_folder.Path("out/") + name;
    fs::remove(file);
    host::QueueFile(file);
    if (Dialog().SaveProject()) {
      std::ifstream in(file, std::ios::binary);
      out << in.rdbuf();
    } else {
      out << "not saved\n";
    }
    const uic::MetaCTracker::Settings s = uic::GetMetaCTrackerSettings();
    out << "\nsettings " << s.m_motionConstraint << ' ' << s.m_focalConstraint << ' '
        << s.m_priorFocal35mm << ' ' << s.m_refinement;
    const auto d = uic::GetFeatureCorrelatorSettings();
    out << "\ndetector " << d.m_num_features << ' ' << d.m_min_distance << ' ' << d.m_min_eigenvalue
        << ' ' << d.m_consistency_check;
    if (const FeatureMapMove* move = m_tracker->GetCameraTrackingPool().m_fmap_move.GetPtr()) {
      const auto& k = move->GetParameter().m_keyframe_param;
      out << "\nkeys " << static_cast<int>(k.m_method) << ' ' << k.m_first_keyframe << ' '
          << k.m_second_keyframe;
    }
    for (long id : {10030, 10034, 10036, 10037, 10040}) out << "\nfield " << id << ' ' << Show(id);
    const uic::UndoStack& stack = uic::UndoMgr::GetStack();
    out << "\nundo " << (stack.GetNextUndoCommand() != nullptr) << ' '
        << (stack.GetNextRedoCommand() != nullptr);
    return out.str();
  }

  // An act of the user, with the word it is refused with during a run. Acts on the pages a run
  // closes go to the dialog itself: the host closes those gadgets, a script or a click queued
  // before the closing reaches the dialog all the same.
  struct Act {
    const char* name;
    std::function<void()> act;
    const char* word;
  };
  void Direct(long id, const GeData& value = GeData()) {
    if (!value.IsEmpty()) {
      if (value.GetType() == GeData::kLong)
        Dialog().SetLong(id, value.GetLong());
      else
        Dialog().SetReal(id, value.GetReal());
    }
    Dialog().Command(id, BaseContainer(id));
  }
  std::vector<Act> Acts() {
    auto menu = [this](long id) { return [this, id] { host::ChooseMenu(Dialog(), id); }; };
    auto press = [this](long id) { return [this, id] { host::UserPress(Dialog(), id); }; };
    auto direct = [this](long id, GeData v = GeData()) { return [this, id, v] { Direct(id, v); }; };
    auto key = [this](long k) { return [this, k] { host::UserKey(Dialog(), 0, k, QCTRL); }; };
    return {
        {"undo", menu(20007), "cannot undo."},
        {"Ctrl+Z", key('Z'), "cannot undo."},
        {"Ctrl+Y", key('Y'), "cannot redo."},
        {"delete", menu(20009), "cannot delete."},
        {"add a plane", menu(20012), "cannot add a scene object."},
        {"save", menu(20004), "cannot save the project."},
        {"start", press(10023), "cannot start another run."},
        {"motion", [this] { Set(10030, 1); }, "cannot change the settings."},
        {"prior", [this] { Set(10034, 80); }, "cannot change the settings."},
        {"detector", [this] { Set(10040, 500); }, "cannot change the settings."},
        {"detector reset", press(10046), "cannot change the settings."},
        {"key-frame mode", [this] { Set(10036, 1); }, "cannot change the settings."},
        {"first key frame", [this] { Set(10037, 7); }, "cannot change the settings."},
        {"short tracks", press(10048), "cannot delete the short tracks."},
        {"preview", press(10045), "cannot preview the detection."},
        {"insert", direct(10110), "cannot insert into the document."},
        {"turn the grid", direct(10091), "cannot turn the ground grid."},
        {"align the grid", direct(10089), "cannot align the ground grid."},
        {"write", direct(10058), "cannot write the undistorted images."},
        {"interlacing", direct(10016, GeData(1L)), "cannot change the interlacing."},
    };
  }

  // The project after a run of the boxes stopped at the report, then (act >= 0) the act once the
  // run has ended: what a taken act must leave. Made in a fresh session.
  std::string After(unsigned boxes, int report, int act) {
    const auto key = std::make_tuple(boxes, report, act);
    if (const auto it = m_after.find(key); it != m_after.end()) return it->second;
    Fresh();
    if (!StopAt(boxes, report, eAtStop)) return "no run";
    FinishRun();
    if (act >= 0) Acts()[static_cast<size_t>(act)].act();
    return m_after[key] = Fingerprint("after.tpj");
  }

  Hold m_hold;
  std::map<std::tuple<unsigned, int, int>, std::string> m_after;
};

// Generated: runs stopped at random reports, and at each moment of the stop's window a random
// act. Each act is refused and said (the fields keep what the run reads), and after the run the
// project is the stopped run's; an act that is taken must leave the project as the same act
// after the run's end does. Seeded: the same every time.
TEST_F(StopWindowConcurrency, EveryActAfterStopIsRefusedAndSaidOrTakenAsAfterTheEnd) {
  std::mt19937 random(120);
  const std::vector<Act> acts = Acts();
  int refused = 0, taken = 0, episodes = 0;
  // Every act once, at a random moment of a random run.
  for (size_t episode = 0; episode < acts.size(); ++episode) {
    const unsigned boxes = random() % 2 == 0 ? 7 : 3;
    const int report = 1 + static_cast<int>(random() % 10);
    const Moment moment = static_cast<Moment>(random() % 3);
    const int pick = static_cast<int>(episode);
    const Act& a = acts[episode];
    SCOPED_TRACE("episode " + std::to_string(episode) + ": boxes " + std::to_string(boxes) +
                 ", stop at report " + std::to_string(report) + ", " + kMomentNames[moment] + ", " +
                 a.name);
    const std::string stopped = After(boxes, report, -1);
    Fresh();
    if (!StopAt(boxes, report, moment)) continue;
    ++episodes;
    std::vector<std::string> fields;
    for (long id : {10030, 10034, 10036, 10037, 10040}) fields.push_back(Show(id));
    a.act();
    const bool said = Show(10010).rfind(std::string("Tracking is in progress: ") + a.word, 0) == 0;
    if (said) {
      ++refused;
      int i = 0;
      for (long id : {10030, 10034, 10036, 10037, 10040})
        EXPECT_EQ(Show(id), fields[static_cast<size_t>(i++)]) << "field " << id;
    }
    FinishRun();
    const std::string now = Fingerprint("now.tpj");
    if (said) {
      EXPECT_EQ(now, stopped);
    } else {
      ++taken;
      EXPECT_EQ(now, After(boxes, report, pick)) << "status line: " << Show(10010);
    }
  }
  std::printf("[ cases    ] %d acts after a stop: %d refused, %d taken\n", episodes, refused,
              taken);
  EXPECT_GT(episodes, static_cast<int>(acts.size()) / 2);
}

// A step pushed while a camera run works (a new line, say) was measured against the run's own
// step, which until the run's end holds the whole tracking state and was far over the limit: the
// step could not be undone. The run's step counts from its settle at the run's end.
TEST_F(StopWindowConcurrency, AStepPushedDuringARunIsNotMeasuredAgainstTheRunsOwn) {
  struct LimitGuard {
    ~LimitGuard() {
      uic::Preferences::GetGlobalParams()->m_undo_memory_limit =
          uic::UndoStack::GetDefaultMemoryLimit();
    }
  } guard;
  Boxes(1);
  ASSERT_TRUE(host::UserPress(Dialog(), 10023));
  WaitForRunEnd();
  Boxes(2);
  m_hold.NewRun();
  m_hold.Arm(eTrackingProgress, 2, false);
  ASSERT_TRUE(host::UserPress(Dialog(), 10023));
  ASSERT_TRUE(m_hold.WaitHeld());
  uic::UndoStack& stack = uic::UndoMgr::GetStack();
  const unsigned long held = stack.GetUsedMemory();
  ASSERT_GT(held, 1000u);
  uic::Preferences::GetGlobalParams()->m_undo_memory_limit = held / 2;
  struct Step : uic::Command {
    void CreateCommand() override {}
    void Undo() override {}
    void Redo() override {}
  };
  auto* step = new Step;
  EXPECT_TRUE(stack.Push(step));
  EXPECT_EQ(stack.GetNextUndoCommand(), step);
  m_hold.Release();
  WaitForRunEnd();
}

}  // namespace
