// A used window gives what a new one gives. Sessions on another shot of another length (both
// fields or the top field de-interlaced, a wide image aspect, a rotation with a variable focal
// length, the strictest consistency check, runs, a stopped run) end with opening a project, loading
// the shot, or closing the window and loading the shot in it again. The window then shows the
// fields and the undo state of a new window that did the same, and after tracking the shot it
// saves the project the new window saves, byte for byte.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/ShotDialogFixture.h"
#include "plugin/Tracker.h"
#include "synth/SyntheticSequence.h"
#include "viewer/UndoMgr.h"
#include "viewer/ViewerBase.h"

namespace {

class WindowRenewal : public ShotDialogTest {
 protected:
  // The steps of a session.
  enum class Step {
    kBothFields,  // interlacing 3: both fields, twice the frames
    kTopField,    // interlacing 1: the first field, top field first
    kWide,        // image aspect 16:9
    kRotation,    // rotation motion
    kZoom,        // variable focal length
    kCheck,       // consistency check 3
    kAll,         // all steps
    kTracks,      // the 2-D tracks alone
    kStopped,     // all steps, stopped at frame 3
  };
  static constexpr const char* kStepNames[] = {"both fields", "top field", "16:9",
                                               "rotation",    "zoom",      "check 3",
                                               "all",         "tracks",    "stopped"};
  // How the session ends.
  enum class Ending { kOpen, kLoad, kReopen };
  static constexpr const char* kEndingNames[] = {"open", "load", "close, open the window, load"};

  // What the window shows and what it saves.
  struct Seen {
    std::map<long, std::string> fields;  // every gadget
    bool undo = false, redo = false;
    std::vector<std::string> warned;  // the console's warnings as the window opens again
    std::string saved;                // the project saved after tracking the shot whole
  };

  void SetUp() override {
    ShotDialogTest::SetUp();
    WriteShot(SmallShot(10));
    std::string error;
    ASSERT_TRUE(SyntheticSequence(SmallShot(6)).Write(m_folder.Path("other"), "frame", error))
        << error;
  }

  void LoadOther() {
    if (m_tracker->GetNumImages() > 0) host::QueueAnswer(true);
    host::QueueFile(m_folder.Path("other/") + SyntheticSequence::FileName("frame", 1));
    ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
    ASSERT_EQ(Dialog().GetNumImages(), 6);
  }

  // Ticks the step boxes (1 the 2-D tracks, 2 the camera, 4 the refinement) and presses start;
  // with stop_at >= 0 the run is stopped as it reports that frame.
  void Run(unsigned boxes, long stop_at = -1) {
    for (unsigned i = 0; i < 3; ++i) Set(10025 + i, (boxes >> i) & 1u);
    host::SetEventObserver(
        [this, stop_at](long id, unsigned long long type, unsigned long long payload) {
          if (id == ID_CAMSOLV && type == eDesiredFrame && stop_at >= 0 &&
              uic::Tracker::ReadDesiredFrame(reinterpret_cast<const void*>(payload)) >= stop_at)
            m_tracker->StopTracking();
        });
    EXPECT_TRUE(host::UserPress(Dialog(), 10023));
    WaitForRunEnd();
    host::SetEventObserver(nullptr);
  }

  void Do(Step step) {
    switch (step) {
      case Step::kBothFields:
        Set(10016, 3);
        break;
      case Step::kTopField:
        Set(10016, 1);
        break;
      case Step::kWide:
        Set(10018, 1);
        break;
      case Step::kRotation:
        Set(10030, 1);
        break;
      case Step::kZoom:
        Set(10031, 1);
        break;
      case Step::kCheck:
        Set(10044, 3);
        break;
      case Step::kAll:
        Run(7);
        break;
      case Step::kTracks:
        Run(1);
        break;
      case Step::kStopped:
        Run(7, 3);
        break;
    }
  }

  Seen End(Ending ending, const std::string& save_as) {
    Seen seen;
    switch (ending) {
      case Ending::kOpen:
        if (m_tracker->GetNumImages() > 0) host::QueueAnswer(true);
        host::QueueFile(Out("loaded.tpj"));
        EXPECT_TRUE(Dialog().OpenProject());
        break;
      case Ending::kLoad:
        LoadShot(10);
        break;
      case Ending::kReopen: {
        const std::size_t before = host::GetConsole().size();
        EXPECT_TRUE(Dialog().Close());
        EXPECT_TRUE(Dialog().Open(DLG_TYPE_ASYNC, ID_CAMSOLV));
        const std::vector<std::string> console = host::GetConsole();
        // The viewer keeps the last picture's size while it shows none: only a viewer that never
        // showed one warns of a zero size.
        for (std::size_t i = before; i < console.size(); ++i)
          if (console[i].rfind("Warning", 0) == 0 &&
              console[i].find("zero image size") == std::string::npos)
            seen.warned.push_back(console[i]);
        EXPECT_EQ(m_tracker->GetNumImages(), 0);
        if (const uic::ViewerBase* shown =
                uic::Controller::GetInstance()->GetViewerGroup().GetActiveViewer();
            shown != nullptr)
          EXPECT_TRUE(shown->GetFImage().IsNull()) << "the window shows the closed session's frame";
        else
          ADD_FAILURE() << "the window has no viewer";
        LoadShot(10);
        break;
      }
    }
    for (const auto& [id, gadget] : Dialog().GetHostState().gadgets)
      if (kOwnHistory.count(id) == 0) seen.fields[id] = Show(id);
    seen.undo = uic::UndoMgr::GetNextCommand(false) != nullptr;
    seen.redo = uic::UndoMgr::GetNextCommand(true) != nullptr;
    Run(7);
    SaveAs(save_as);
    std::ifstream in(Out(save_as), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    seen.saved = bytes.str();
    return seen;
  }

  // The folder of the last sequence picked: a window remembers where its user looked.
  const std::set<long> kOwnHistory = {10054};
};

TEST_F(WindowRenewal, AUsedWindowShowsAndSolvesAsANewOne) {
  LoadShot(10);
  SaveAs("loaded.tpj");
  std::vector<Seen> fresh;
  for (const Ending ending : {Ending::kOpen, Ending::kLoad, Ending::kReopen}) {
    NewSession();
    fresh.push_back(End(ending, "fresh.tpj"));
    ASSERT_FALSE(fresh.back().saved.empty());
  }

  using enum Step;
  const std::vector<std::vector<Step>> sessions = {
      {kBothFields, kTracks},
      {kRotation, kZoom, kCheck, kWide, kAll, kTopField},
      {kTopField, kStopped},
  };
  for (const auto& steps : sessions) {
    for (const Ending ending : {Ending::kOpen, Ending::kLoad, Ending::kReopen}) {
      std::string name = "other shot";
      for (Step step : steps) name += std::string(", ") + kStepNames[static_cast<int>(step)];
      SCOPED_TRACE(name + "; " + kEndingNames[static_cast<int>(ending)]);
      NewSession();
      LoadOther();
      for (Step step : steps) Do(step);
      const Seen used = End(ending, "used.tpj");
      const Seen& want = fresh[static_cast<int>(ending)];
      for (const auto& [id, shown] : want.fields) {
        const auto it = used.fields.find(id);
        EXPECT_EQ(it == used.fields.end() ? "(no gadget)" : it->second, shown) << "gadget " << id;
      }
      EXPECT_EQ(used.warned, want.warned);
      EXPECT_EQ(used.undo, want.undo);
      EXPECT_EQ(used.redo, want.redo);
      EXPECT_TRUE(used.saved == want.saved) << "the saved projects differ";
    }
  }
}

}  // namespace
