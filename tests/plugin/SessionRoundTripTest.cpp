// A dialog session under undo and redo, as a rule over every step a user can undo: each step is
// done, undone and redone through the dialog on a small rendered shot, and after each undo the
// project the dialog saves, its panels and what an insert would key are those of the state before
// the step, after each redo those after it; a refinement after the undo refines as one before the
// step did.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/Preferences.h"
#include "core/UIDManager.h"
#include "model/Scene.h"
#include "pipeline/FeatureMap.h"
#include "pipeline/FeatureMapSphere.h"
#include "plugin/ShotDialogFixture.h"
#include "program/HostScript.h"
#include "render/KVRObject_Cone.h"
#include "sdk/BaseDocument.h"
#include "synth/SyntheticSequence.h"
#include "viewer/UndoMgr.h"
#include "viewer/UndoStack.h"
#include "viewer/ViewerBase.h"

namespace {

// Empty when the texts are equal, else their first differing lines.
std::string first_difference(const std::string& now, const std::string& then) {
  if (now == then) return "";
  std::istringstream a(now), b(then);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) return "differ in their ends";
    if (la != lb || more_a != more_b)
      return "line " + std::to_string(line) + ": \"" + (more_a ? la : "(end)") + "\" against \"" +
             (more_b ? lb : "(end)") + "\"";
  }
}

class SessionRoundTrip : public ShotDialogTest {
 protected:
  void SetUp() override {
    ShotDialogTest::SetUp();
    WriteShot(SmallShot(8));
    LoadShot(8);
  }

  // The project as the dialog saves it now (save as, to one file name).
  std::string Saved() {
    const std::string name = m_folder.Path("state.tpj");
    host::QueueFile(name);
    EXPECT_TRUE(host::ChooseMenu(Dialog(), 20005));
    std::ifstream file(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  // The messages shown from `first` on, one a line.
  static std::string MessagesFrom(size_t first) {
    std::string text;
    const std::vector<std::string> shown = Messages();
    for (size_t i = first; i < shown.size(); ++i) text += shown[i] + "\n";
    return text;
  }

  // What the user sees of the state: the saved project, the panels of frame 0 and the solve, and
  // what an insert would key.
  struct Seen {
    std::string insert, panels, file;
  };
  Seen See() {
    Seen s;
    Set(10007, 0);
    MainDialog::TrackingData data;
    std::ostringstream o;
    o.precision(17);
    o << Dialog().GetTrackingData(&data) << " cameras\n";
    for (const auto& c : data.m_cameras)
      o << c.m_index << (c.m_solved ? " solved " : " - ") << c.m_position[0] << ' '
        << c.m_position[1] << ' ' << c.m_position[2] << ' ' << c.m_rotation[0] << ' '
        << c.m_rotation[1] << ' ' << c.m_rotation[2] << ' ' << c.m_focal << '\n';
    o << data.m_points.size() << " points\n";
    for (const auto& p : data.m_points) o << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    s.insert = o.str();
    for (long id : {10129, 10130, 10131, 10132, 10133, 10135, 10136, 10137, 10140})
      s.panels += std::to_string(id) + ": " + Show(id) + "\n";
    s.file = Saved();
    return s;
  }
  // What a refinement gives now, with the motion of the current solve chosen: its messages and the
  // project it leaves (a refusal leaves none); a refinement that ran is undone again.
  std::string Refined() {
    const bool rotation =
        dynamic_cast<const FeatureMapSphere*>(m_tracker->GetFeatureMap().GetPtr()) != nullptr;
    Set(10030, rotation ? 1 : 0);
    const size_t shown = Messages().size();
    const auto pushes = Pushes();
    RunSteps(4);
    std::string result = MessagesFrom(shown);
    if (Pushes() != pushes) {
      result += Saved();
      Press(20007);
    }
    Set(10030, 0);
    return result;
  }

  // The first n valid Cartesian points of the reconstruction, selected as a user picks them.
  void Select3D(size_t n) {
    size_t picked = 0;
    for (const auto& p : m_tracker->GetFeatureMap()->GetFPoint3DList())
      if (picked < n && !p->GetBitMaskValue(2) &&
          p->GetCoordSystemType() == FeaturePoint3D::eCartesian) {
        UIDManager::GetGlobalUIDManager()->SetSelectionState(p->GetUID(), true);
        ++picked;
      }
    ASSERT_EQ(picked, n);
    uic::Controller::GetInstance()->NotifySelectionChange();
  }
  void Select(const UIDBase& object) {
    UIDManager::GetGlobalUIDManager()->SetSelectionState(object.GetUID(), true);
    uic::Controller::GetInstance()->NotifySelectionChange();
  }
  void Deselect() { uic::Controller::GetInstance()->GetSelection().Deselect(true); }
  KVRObject* UserObject() const {
    for (KVRObject* o = m_tracker->GetSceneRef().GetChildrenBegin(); o; o = o->GetNext())
      if (o->IsUser3DObject()) return o;
    return nullptr;
  }
  uic::ViewerBase& Viewer() { return Dialog().GetDisplayArea(); }
  // The number of 3-D points the reconstruction panel should show: those of the project.
  std::string PointsHeld() const {
    if (!m_tracker->HasReconstructionInMemory()) return "0";
    long n = 0;
    for (const auto& p : m_tracker->GetFeatureMap()->GetFPoint3DList())
      n += !p.IsNull() && !p->GetBitMaskValue(2);
    return std::to_string(n);
  }
  // Presses a key in the display area.
  void Key(long code) { ASSERT_TRUE(host::UserKey(Dialog(), 10004, code)); }
  // Chooses an entry of the display area's pop-up menu.
  void Popup(long entry) {
    host::QueuePopupChoice(entry);
    ASSERT_TRUE(host::UserClick(Dialog(), 10004, 40, 30, BFM_INPUT_MOUSERIGHT));
  }
  // Undo steps taken so far: a step made one exactly when this grew by one.
  static std::uint64_t Pushes() { return uic::UndoMgr::GetStack().GetPushCount(); }
};

// One undoable step as the user takes it. `again`: the step taken a second time from the same
// state gives the same state (a run, a deletion of picked data), so that the refinement check
// after its undo can be made and the session go on.
struct Step {
  const char* name;
  std::function<void()> take;
  bool again;
};

TEST_F(SessionRoundTrip, UndoAndRedoGiveBackEveryStep) {
  const std::vector<Step> steps = {
      {"2-D tracks", [&] { RunSteps(1); }, true},
      {"camera", [&] { RunSteps(2); }, true},
      {"refinement", [&] { RunSteps(4); }, true},
      {"camera over the solve", [&] { RunSteps(2); }, true},
      {"rotation camera",
       [&] {
         Set(10030, 1);
         RunSteps(2);
         Set(10030, 0);
       },
       true},
      {"camera over the rotation solve", [&] { RunSteps(2); }, true},
      {"2-D tracks over the solve", [&] { RunSteps(1); }, true},
      {"all", [&] { RunSteps(7); }, true},
      {"delete 3-D points",
       [&] {
         Select3D(5);
         Press(20009);
         Deselect();
       },
       true},
      {"delete a track",
       [&] {
         for (const auto& p : m_tracker->GetFeatureImageFromListIndex(3)->GetFPointList())
           if (!p->GetNextCorrespondence().IsNull() && !p->GetPreviousCorrespondence().IsNull()) {
             Select(*p);
             break;
           }
         Press(20009);
         Deselect();
       },
       true},
      {"delete short tracks",
       [&] {
         Set(10047, 4);
         Press(10048);
       },
       true},
      {"align the ground grid",
       [&] {
         Select3D(5);
         Press(10089);
         Deselect();
       },
       true},
      {"turn the ground grid",
       [&] {
         Set(10092, 1);
         Press(10091);
       },
       true},
      {"move the scene",
       [&] {
         // A drag turns the scene as the view is drawn; letting go commits it at the next one.
         Press(20015);
         Viewer().SetSceneManipMode(uic::ViewerBase::eManipScene);
         Viewer().GetInputRef().m_rot = vm::Vector3(0.0, 40.0, 0.0);
         Viewer().Repaint();
         for (int i = 0; i < 5; ++i) host::Pump();
         Viewer().MouseReleaseEvent(2, 10, 10);
         for (int i = 0; i < 5; ++i) host::Pump();
         Viewer().SetSceneManipMode(uic::ViewerBase::eManipObserver);
         Press(20014);
       },
       true},
      {"mask",
       [&] {
         Viewer().NewPolygonMask();
         for (const auto& [x, y] : {std::pair{20.0, 20.0}, {120.0, 30.0}, {90.0, 120.0}})
           Viewer().AppendMaskPoint(vm::Vector3(x, y, 0.0));
         Viewer().ClosePolygonMask();
       },
       false},
      {"reference line",
       [&] {
         Viewer().NewReferenceLine();
         Viewer().AppendReferenceLinePoint(vm::Vector3(30.0, 150.0, 0.0));
         Viewer().AppendReferenceLinePoint(vm::Vector3(200.0, 140.0, 0.0));
         Viewer().CloseReferenceLine();
       },
       false},
      {"delete the mask",
       [&] {
         const auto& masks = m_tracker->GetVertexObjectPool().GetPolygonMaskList();
         ASSERT_FALSE(masks.empty());
         for (const Vertex& v : masks.front().GetVertexList()) Select(v);
         Press(20009);
         Deselect();
       },
       false},
      {"add a cone", [&] { Press(20013); }, false},
      {"scale the cone",
       [&] {
         KVRObject* cone = UserObject();
         ASSERT_NE(cone, nullptr);
         ASSERT_TRUE(m_tracker->GetSceneRef().SetSelected(cone->GetUID()));
         uic::Controller::GetInstance()->NotifySelectionChange();
         for (long id : {10102, 10103, 10104}) Set(id, 2);
         Press(10108);
         m_tracker->GetSceneRef().SetSelected(0);
         uic::Controller::GetInstance()->NotifySelectionChange();
       },
       false},
      {"delete the cone",
       [&] {
         KVRObject* cone = UserObject();
         ASSERT_NE(cone, nullptr);
         Select(*cone);
         Press(20009);
         Deselect();
       },
       false},
      {"mesh from points",
       [&] {
         Select3D(3);
         Press(20011);
         Deselect();
       },
       false},
      {"delete points and the mesh at once",
       [&] {
         KVRObject* mesh = UserObject();
         ASSERT_NE(mesh, nullptr);
         Select3D(5);
         Select(*mesh);
         Press(20009);
         Deselect();
       },
       false},
      {"delete a track and points by the key",
       [&] {
         for (const auto& p : m_tracker->GetFeatureImageFromListIndex(4)->GetFPointList())
           if (!p->GetNextCorrespondence().IsNull() && !p->GetPreviousCorrespondence().IsNull()) {
             Select(*p);
             break;
           }
         Select3D(4);
         Key(61823);
         Deselect();
       },
       true},
      {"cone again", [&] { Press(20013); }, false},
      {"camera with the user's objects", [&] { RunSteps(2); }, true},
  };
  int cases = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const Seen before = See();
    const std::string refined = step.again ? Refined() : std::string();
    const auto pushes = Pushes();
    step.take();
    if (Pushes() != pushes + 1) {
      ADD_FAILURE() << Pushes() - pushes << " undo steps";
      continue;
    }
    EXPECT_EQ(Show(10131), PointsHeld()) << "the panel after the step";
    const Seen after = See();
    ASSERT_FALSE(after.file == before.file) << "the step changed nothing the file holds";
    const auto expect_seen = [&](const Seen& now, const Seen& then, const char* variant) {
      EXPECT_EQ(first_difference(now.file, then.file), "") << variant << ": saved project";
      EXPECT_EQ(first_difference(now.panels, then.panels), "") << variant << ": panels";
      EXPECT_EQ(first_difference(now.insert, then.insert), "") << variant << ": insert";
      ++cases;
    };
    const size_t shown = Messages().size();
    Press(20007);
    EXPECT_EQ(Show(10131), PointsHeld()) << "the panel after undo";
    expect_seen(See(), before, "undo");
    Press(20008);
    EXPECT_EQ(Show(10131), PointsHeld()) << "the panel after redo";
    expect_seen(See(), after, "redo");
    Press(20007);
    expect_seen(See(), before, "undo, redo, undo");
    EXPECT_EQ(MessagesFrom(shown), "") << "undo and redo say nothing";
    if (step.again) {
      // A refinement after the undo refines what one before the step did; then the step again.
      EXPECT_EQ(first_difference(Refined(), refined), "") << "refinement after the undo";
      ++cases;
      step.take();
      expect_seen(See(), after, "the step again");
    } else {
      Press(20008);
    }
  }
  std::printf("[ cases    ] %d over %zu steps\n", cases, steps.size());
}

// A step whose undo does not fit the limit says so: an edit at once, a run once it has ended and
// its step is measured. With older steps left, which Undo would revert in its place, in a box
// that no status text or icon help can hide; a run empties the stack first, so with its step
// refused Undo is off and the status line says why.
TEST_F(SessionRoundTrip, AStepThatCannotBeUndoneSaysSo) {
  RunSteps(7);
  struct LimitGuard {
    ~LimitGuard() {
      uic::Preferences::GetGlobalParams()->m_undo_memory_limit =
          uic::UndoStack::GetDefaultMemoryLimit();
    }
  } guard;
  uic::Preferences::GetGlobalParams()->m_undo_memory_limit = 200;
  const std::string refused = "The last step cannot be undone: ";
  size_t shown = Messages().size();
  auto pushes = Pushes();
  Select3D(5);
  Press(20009);
  Deselect();
  EXPECT_EQ(MessagesFrom(shown).rfind(refused, 0), 0u) << MessagesFrom(shown);
  EXPECT_EQ(Pushes(), pushes);

  shown = Messages().size();
  RunSteps(2);
  EXPECT_EQ(MessagesFrom(shown).find(refused), std::string::npos) << MessagesFrom(shown);
  EXPECT_EQ(Show(10010).rfind(refused, 0), 0u) << Show(10010);
  EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), nullptr) << "Undo would revert an older step";
}

// An insert is no undo step and leaves the project as it was: the points it leaves out of the
// host are not marked in the project, whatever the export limit.
TEST_F(SessionRoundTrip, AnInsertLeavesTheProjectAsItWas) {
  RunSteps(7);
  int cases = 0;
  for (long limit : {0L, 5L, 30L, 100000L}) {
    SCOPED_TRACE(limit);
    Set(10117, static_cast<double>(limit));
    const std::string before = Saved();
    const auto pushes = Pushes();
    Press(10110);
    EXPECT_EQ(Pushes(), pushes);
    EXPECT_EQ(first_difference(Saved(), before), "");
    ++cases;
  }
  std::printf("[ cases    ] %d export limits\n", cases);
}

// The panels show what the project holds after every step, whichever way it came: the Delete key,
// the display area's pop-up (delete, undo, redo) or the menu.
TEST_F(SessionRoundTrip, PanelsShowWhatTheProjectHolds) {
  RunSteps(7);
  const struct {
    const char* name;
    std::function<void()> act;
  } ways[] = {
      {"Delete key",
       [&] {
         Select3D(5);
         Key(61823);
       }},
      {"pop-up undo", [&] { Popup(900006); }},
      {"pop-up redo", [&] { Popup(900007); }},
      {"pop-up delete",
       [&] {
         Select3D(3);
         Popup(900000);
       }},
      {"menu undo", [&] { Press(20007); }},
      {"menu delete",
       [&] {
         Select3D(2);
         Press(20009);
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const std::string held = PointsHeld();
    way.act();
    Deselect();
    EXPECT_NE(PointsHeld(), held) << "the step changed nothing";
    EXPECT_EQ(Show(10131), PointsHeld());
  }
}

// What the dialog says of an insert and of a mesh is what happened: an insert it refuses inserts
// nothing (the locators included), a mesh from fewer than three points is refused in the dialog.
TEST_F(SessionRoundTrip, InsertAndMeshSayWhatTheyDid) {
  Set(10005, 0);
  Set(10009, 4);
  RunSteps(7);
  ASSERT_EQ(m_tracker->GetFeatureMap()->GetSolvedFImageList().size(), 5u);
  ASSERT_TRUE(host::UserSetGadget(Dialog(), 10115, GeData(1L)));
  Set(10009, 7);
  Set(10005, 5);
  size_t shown = Messages().size();
  Press(10110);
  EXPECT_EQ(MessagesFrom(shown),
            "InsertObjects: no frame from 5 to 7 has a solved camera, nothing was inserted\n");
  EXPECT_EQ(GetActiveDocument()->GetFirstObject(), nullptr) << "the locators went in";
  Set(10005, 0);
  Set(10009, 4);
  Press(10110);
  EXPECT_NE(GetActiveDocument()->SearchObject(GeLoadString(10238)), nullptr);

  Select3D(2);
  shown = Messages().size();
  Press(20011);
  EXPECT_EQ(MessagesFrom(shown),
            "A mesh from points needs at least three selected 3D points (2 selected): nothing was "
            "added.\n");
  EXPECT_EQ(UserObject(), nullptr);
  Select3D(3);
  Press(20011);
  EXPECT_NE(UserObject(), nullptr);
}

// The sequence is the picked image's folder: a picked image that cannot be read is one damaged
// frame of it, as when another image of the folder is picked.
TEST_F(SessionRoundTrip, APickedDamagedImageIsOneDamagedFrame) {
  const std::string first = m_folder.Path("shot/") + SyntheticSequence::FileName("frame", 1);
  std::filesystem::resize_file(first, 13);
  std::vector<std::string> said;
  for (int picked : {3, 1}) {
    SCOPED_TRACE(picked);
    const size_t shown = Messages().size();
    host::QueueAnswer(true);
    host::QueueFile(m_folder.Path("shot/") + SyntheticSequence::FileName("frame", picked));
    ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
    EXPECT_EQ(MessagesFrom(shown), "") << "the load";
    EXPECT_EQ(Dialog().GetNumImages(), 8);
    RunSteps(1);
    said.push_back(MessagesFrom(shown));
  }
  EXPECT_EQ(said[1], said[0]);
  EXPECT_NE(said[0].find("frame0001.png"), std::string::npos) << said[0];
}

// A refused run leaves the dialog as usable as before: the script expects the refusal and goes
// on, and the next run solves (the last frame sees only 7 of the solve's points, too few to tie
// it to the others while tracks go on across, so the run ends with that doubt, which the script
// expects too).
TEST_F(SessionRoundTrip, ARefusalLeavesTheDialogUsable) {
  std::ostringstream transcript;
  host::HostScript runner(transcript);
  std::istringstream script(
      "set 10025 off\n"
      "set 10026 off\n"
      "set 10027 on\n"
      "expect \"Nothing was refined: there is no solve\"\n"
      "press 10023\n"
      "set 10025 on\n"
      "set 10026 on\n"
      "expect \"The solve is unreliable: the solve loses its points between frames 6 and 7\"\n"
      "press 10023\n"
      "wait-new 10146 100% 600000\n"
      "print 10131\n");
  ASSERT_TRUE(runner.Run(script)) << transcript.str();
  EXPECT_NE(transcript.str().find("  as expected: Nothing was refined"), std::string::npos);
  WaitForRunEnd();
  EXPECT_TRUE(m_tracker->HasReconstructionInMemory());
  EXPECT_EQ(m_tracker->GetFeatureMap()->GetSolvedFImageList().size(), 8u);
}

// The count a run's end gives ("Only N of M frames were reconstructed.") is that of the run: M the
// frames of its range, N those of them it reconstructed (solved, or tracked by a run that solves
// nothing; a run that was to solve and solved none gives its reason, no count), each frame once,
// whatever ran before; a refinement over a range that does not hold
// the solve refuses and changes nothing. Each run is undone again, so every kind of run meets
// every earlier state.
TEST_F(SessionRoundTrip, RunCountsAreThoseOfTheRun) {
  const auto range = [&](long start, long end) {
    Set(10009, 7);
    Set(10005, static_cast<double>(start));
    Set(10009, static_cast<double>(end));
  };
  struct Before {
    const char* name;
    std::function<void()> make;
  };
  const Before befores[] = {
      {"nothing", [] {}},
      {"2-D tracks", [&] { RunSteps(1); }},
      {"a solve", [&] { RunSteps(7); }},
      {"a solve of frames 2-6",
       [&] {
         range(2, 6);
         RunSteps(7);
         range(0, 7);
       }},
      {"a rotation solve",
       [&] {
         Set(10030, 1);
         RunSteps(7);
         Set(10030, 0);
       }},
  };
  const struct {
    const char* name;
    unsigned steps;
  } runs[] = {{"2-D", 1}, {"camera", 2}, {"refinement", 4}, {"all", 7}};
  const std::pair<long, long> ranges[] = {{0, 7}, {2, 6}};
  int cases = 0;
  for (const Before& before : befores) {
    before.make();
    const Seen made = See();
    for (const auto& run : runs)
      for (const auto& [start, end] : ranges) {
        const std::string name = std::string(run.name) + " over " + std::to_string(start) + "-" +
                                 std::to_string(end) + " after " + before.name;
        SCOPED_TRACE(name);
        ++cases;
        range(start, end);
        const size_t shown = Messages().size();
        const size_t logged = host::GetConsole().size();
        const auto pushes = Pushes();
        RunSteps(run.steps);
        const std::string said = MessagesFrom(shown);
        const std::vector<std::string> console = host::GetConsole();
        for (size_t i = logged; i < console.size(); ++i)
          EXPECT_EQ(console[i].find("bad index"), std::string::npos) << console[i];
        const bool ran = Pushes() != pushes;
        if (!ran) {
          // Only a refinement, and a camera run over frames without tracks, is refused, and only
          // for what refuses it.
          EXPECT_TRUE(run.steps == 4u || run.steps == 2u) << run.steps;
          EXPECT_EQ(
              said.rfind(run.steps == 4u ? "Nothing was refined: " : "Nothing was solved: ", 0), 0u)
              << said;
          EXPECT_TRUE(See().file == made.file) << "a refused run changed the project";
          continue;
        }
        const SharedPtr<FeatureMap> map = m_tracker->GetFeatureMap();
        const auto& tracked = map->GetFeatureImageList();
        std::set<const FeatureImage*> distinct;
        for (const auto& f : tracked) distinct.insert(f.GetPtr());
        EXPECT_EQ(distinct.size(), tracked.size()) << "a frame listed twice";
        const bool solved = run.steps != 1 && m_tracker->HasReconstructionInMemory();
        long reconstructed = 0;
        for (const auto& f : solved ? map->GetSolvedFImageList() : tracked)
          reconstructed += f->GetIndex() >= start && f->GetIndex() <= end;
        const long given = end - start + 1;
        EXPECT_LE(reconstructed, given);
        const std::string count = "Only " + std::to_string(reconstructed) + " of " +
                                  std::to_string(given) + " frames were reconstructed.";
        // A run that was to solve and solved nothing gives the reason, and no count beside it.
        const bool no_camera = run.steps != 1 && !m_tracker->HasReconstructionInMemory();
        if (reconstructed == given || no_camera)
          EXPECT_EQ(said.find("Only "), std::string::npos) << said;
        else
          EXPECT_EQ(said.rfind(count, 0), 0u) << said;
        if (no_camera) EXPECT_NE(said.find("No camera was solved: "), std::string::npos) << said;
        Press(20007);
      }
    if (uic::UndoMgr::GetNextCommand(false) != nullptr) Press(20007);
    range(0, 7);
  }
  std::printf("[ cases    ] %d runs\n", cases);
}

}  // namespace
