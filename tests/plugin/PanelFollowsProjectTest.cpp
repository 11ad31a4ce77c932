// The reconstruction panel follows the project: after every edit of the cameras, points, frames or
// lens, and after the undo and redo of each, it shows what the saved project shows once reopened
// (its 3-D points, final error and quality), or no figure when the edit dropped the solve.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/UIDManager.h"
#include "pipeline/FeatureMap.h"
#include "plugin/ShotDialogFixture.h"
#include "viewer/Controller.h"
#include "viewer/ViewerBase.h"

namespace {

class PanelFollowsProject : public ShotDialogTest {
 protected:
  void SetUp() override {
    ShotDialogTest::SetUp();
    WriteShot(SmallShot(10));
    LoadShot(10);
  }

  // The reconstruction panel: points, final error, quality.
  std::string Panel() const {
    return Show(10131) + " points, " + Show(10133) + ", quality " + Show(10132);
  }
  // Saves the project as `name` in the output folder.
  void SaveProjectAs(const std::string& name) {
    host::QueueFile(Out(name));
    ASSERT_TRUE(host::ChooseMenu(Dialog(), 20005));
  }
  // Opens the project saved as `name` in place of the dialog's and returns its panel.
  std::string Reopened(const std::string& name) {
    host::QueueAnswer(true);
    host::QueueFile(Out(name));
    EXPECT_TRUE(host::ChooseMenu(Dialog(), 20003));
    EXPECT_EQ(Show(10131) == "0", !m_tracker->HasReconstructionInMemory()) << name;
    return Panel();
  }
  // The first n valid Cartesian points of the reconstruction, selected as a user picks them.
  void Pick3D(size_t n, int type = FeaturePoint3D::eCartesian) {
    size_t picked = 0;
    for (const auto& p : m_tracker->GetFeatureMap()->GetFPoint3DList())
      if (picked < n && !p->GetBitMaskValue(2) && p->GetCoordSystemType() == type) {
        UIDManager::GetGlobalUIDManager()->SetSelectionState(p->GetUID(), true);
        ++picked;
      }
    ASSERT_EQ(picked, n);
    uic::Controller::GetInstance()->NotifySelectionChange();
  }
  // A point of frame k inside a track, selected: its whole track is what a deletion removes.
  void PickTrackThrough(size_t k) {
    for (const auto& p : m_tracker->GetFeatureImageFromListIndex(k)->GetFPointList())
      if (!p->GetNextCorrespondence().IsNull() && !p->GetPreviousCorrespondence().IsNull() &&
          !p->GetFeaturePoint3D().IsNull()) {
        UIDManager::GetGlobalUIDManager()->SetSelectionState(p->GetUID(), true);
        uic::Controller::GetInstance()->NotifySelectionChange();
        return;
      }
    FAIL() << "no track through frame " << k;
  }
  void Deselect() { uic::Controller::GetInstance()->GetSelection().Deselect(true); }
};

// An edit as the user makes it; `undoable`: an undo step, whose undo and redo are checked too;
// `error_moves`: the edit changes the final error (the points it leaves are not those it found).
struct PanelEdit {
  const char* name;
  std::function<void()> make;
  bool undoable;
  bool error_moves = false;
};

TEST_F(PanelFollowsProject, PanelShowsWhatTheReopenedProjectShows) {
  RunSteps(7);
  ASSERT_TRUE(m_tracker->HasReconstructionInMemory());
  const std::vector<PanelEdit> edits = {
      {"radial distortion typed", [&] { Set(10051, 0.05); }, false},
      {"radial distortion reset", [&] { Press(10052); }, false},
      {"delete short tracks",
       [&] {
         Set(10047, 5);
         Press(10048);
       },
       true},
      {"delete 3-D points",
       [&] {
         Pick3D(5);
         Press(20009);
         Deselect();
       },
       true},
      {"delete a track",
       [&] {
         PickTrackThrough(4);
         Press(20009);
         Deselect();
       },
       true},
      {"image aspect preset", [&] { Set(10018, 1); }, false},
      {"image aspect typed",
       [&] {
         Set(10018, 5);
         Set(10017, 1.5);
       },
       false},
      {"pixel aspect typed",
       [&] {
         ASSERT_TRUE(host::UserSetGadget(Dialog(), 10020, GeData(1L)));
         Set(10019, 1.1);
       },
       false},
      {"align the ground grid",
       [&] {
         Pick3D(5);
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
         uic::ViewerBase& viewer = Dialog().GetDisplayArea();
         Press(20015);
         viewer.SetSceneManipMode(uic::ViewerBase::eManipScene);
         viewer.GetInputRef().m_rot = vm::Vector3(0.0, 40.0, 0.0);
         viewer.Repaint();
         for (int i = 0; i < 5; ++i) host::Pump();
         viewer.MouseReleaseEvent(2, 10, 10);
         for (int i = 0; i < 5; ++i) host::Pump();
         viewer.SetSceneManipMode(uic::ViewerBase::eManipObserver);
         Press(20014);
       },
       true},
      {"refinement", [&] { RunSteps(4); }, true},
      {"radial distortion typed on a rotation solve",
       [&] {
         Set(10030, 1);
         RunSteps(2);
         ASSERT_TRUE(m_tracker->HasReconstructionInMemory());
         Set(10051, -0.04);
       },
       false},
      {"delete 3-D points of a rotation solve",
       [&] {
         Pick3D(5, FeaturePoint3D::eSpherical);
         Press(20009);
         Deselect();
       },
       true, true},
      {"interlacing", [&] { Set(10016, 1); }, false},
  };
  std::printf("[ table    ] edit | panel before | panel after | reopened\n");
  int saved = 0;
  for (const PanelEdit& edit : edits) {
    SCOPED_TRACE(edit.name);
    // Each state the edit, its undo and its redo leave, as the panel shows it before and after,
    // saved for reopening.
    struct State {
      std::string label, before, panel, file;
    };
    std::vector<State> states;
    const auto take = [&](const char* label, const std::function<void()>& step) {
      const std::string before = Panel(), error_before = Show(10133);
      step();
      if (edit.error_moves) {
        EXPECT_NE(Show(10133), error_before) << edit.name << label;
      }
      const std::string file = "state" + std::to_string(++saved) + ".tpj";
      states.push_back({label, before, Panel(), file});
      SaveProjectAs(file);
    };
    take("", edit.make);
    if (edit.undoable) {
      take(", undo", [&] { Press(20007); });
      take(", redo", [&] { Press(20008); });
    }
    // The last one opened is the edit's own state: the next edit starts from it.
    for (const State& s : states) {
      const std::string reopened = Reopened(s.file);
      EXPECT_EQ(s.panel, reopened) << edit.name << s.label;
      std::printf("[ table    ] %s%s | %s | %s | %s\n", edit.name, s.label.c_str(),
                  s.before.c_str(), s.panel.c_str(), reopened.c_str());
    }
  }
}

}  // namespace
