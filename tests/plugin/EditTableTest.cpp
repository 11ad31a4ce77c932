// The lens and aspect edits against the solve they change: every edit keeps each camera's lens in
// its own terms (the distortion in pixels the radial-distortion field shows, the focal length in
// pixels of each frame), so the field shows the lens the cameras use, an edit and its inverse (or
// its undo) give the solve back, and the saved project holds what the field shows. A table of
// edits over solves with and without a lens, and a zoom, each against the project saved and
// reopened.
//
// Before, typing a project's own pixel aspect put the cameras on a 22 mm sensor and left the lens
// coefficient in the old sensor's millimetres: on a shot through k3 0.03 the field still showed
// 0.03 while the cameras held about three times that, and the error went from a tenth of a pixel
// to tens; every frame took the initial camera's field of view, which threw a zoom solve away; and
// none of it was an undo step.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "model/PerspectiveCamera.h"
#include "pipeline/FeatureMap.h"
#include "plugin/ShotDialogFixture.h"
#include "synth/SyntheticSequence.h"

namespace {

// What an edit may change: the cameras of the frames in their own terms, and the solve's error.
struct SolveState {
  std::vector<double> focal;   // pixels, each frame
  std::vector<double> aspect;  // fy / fx, each frame
  std::vector<double> k3;      // normalised, each frame
  std::string error;           // the reconstruction panel's final error
  std::string field;           // the radial-distortion field 10051
};

class EditTable : public ShotDialogTest {
 protected:
  SolveState State() {
    SolveState s;
    for (const auto& frame : m_tracker->GetFeatureImageList()) {
      const PerspectiveCamera& c = frame->GetCamera();
      const double fx = c.FocalLength() / c.PixelSizeX();
      s.focal.push_back(fx);
      s.aspect.push_back(c.FocalLength() / c.PixelSizeY() / fx);
      s.k3.push_back(c.GetNormalizedK3());
    }
    Dialog().UpdateInfoWidget();
    s.error = Show(10133);
    s.field = Show(10051);
    return s;
  }
  // Saves the project as `name` and opens it in a new session.
  void SaveAndReopen(const std::string& name) {
    SaveAs(name);
    NewSession();
    host::QueueFile(Out(name));
    ASSERT_TRUE(Dialog().OpenProject());
  }
  void PixelAspect(double aspect) {
    Set(10020, 1);
    Set(10019, aspect);
  }
};

// Each value of b within `tolerance` (relative) of a's.
void expect_near(const std::vector<double>& a, const std::vector<double>& b, double tolerance,
                 const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size(); ++i)
    EXPECT_NEAR(b[i], a[i], tolerance * std::max(1.0, std::fabs(a[i])))
        << what << " of frame " << i;
}

struct Solve {
  const char* name;
  double k3;       // of the shot's lens, typed into the field before tracking
  double zoom_to;  // 35 mm equivalent at the last frame; 0: fixed focal length
};

struct Edit {
  const char* name;
  std::function<void()> make;
  // The edit is its own inverse's start: after it the cameras are those of the solve again.
  bool returns;
};

TEST_F(EditTable, EveryEditKeepsTheLensAndItsInverseGivesTheSolveBack) {
  const Solve solves[] = {
      {"free move", 0.0, 0.0},
      {"free move through a lens", 0.03, 0.0},
      {"zoom", 0.0, 60.0},
  };
  const std::vector<Edit> edits = {
      {"its own pixel aspect typed", [&] { PixelAspect(1.0); }, true},
      {"pixel aspect 0.9, then 1",
       [&] {
         PixelAspect(0.9);
         PixelAspect(1.0);
       },
       true},
      {"pixel aspect 0.9, undone",
       [&] {
         PixelAspect(0.9);
         Press(20007);
       },
       true},
      {"image aspect 16:9, then 4:3",
       [&] {
         Set(10018, 1);
         Set(10018, 0);
       },
       true},
      {"image aspect typed, then its preset",
       [&] {
         Set(10018, 5);
         Set(10017, 1.5);
         Set(10018, 0);
       },
       true},
      {"pixel aspect 0.9, then image aspect 16:9 and back",
       [&] {
         PixelAspect(0.9);
         Set(10020, 0);
         Set(10018, 1);
         Set(10018, 0);
       },
       false},
  };
  std::printf(
      "[ table    ] solve | edit | error before | after | reopened | k3 field after | "
      "k3 reopened\n");
  for (const Solve& solve : solves) {
    SCOPED_TRACE(solve.name);
    NewSession();
    SyntheticSequence::Options options = SmallShot(10);
    options.normalized_k3 = solve.k3;
    options.zoom_focal_35mm = solve.zoom_to;
    const std::string folder = std::string("shot") + std::to_string(&solve - solves);
    std::string error;
    ASSERT_TRUE(SyntheticSequence(options).Write(m_folder.Path(folder), "frame", error)) << error;
    std::filesystem::create_directories(m_folder.Path("out"));
    host::QueueFile(m_folder.Path(folder + "/") + SyntheticSequence::FileName("frame", 1));
    ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
    if (solve.k3 != 0.0) Set(10051, solve.k3);
    if (solve.zoom_to != 0.0) Set(10031, 1);
    RunSteps(3);
    ASSERT_TRUE(m_tracker->HasReconstructionInMemory());
    const std::string base = folder + ".tpj";
    SaveAs(base);
    for (const Edit& edit : edits) {
      SCOPED_TRACE(edit.name);
      NewSession();
      host::QueueFile(Out(base));
      ASSERT_TRUE(Dialog().OpenProject());
      const SolveState before = State();
      const size_t shown = Messages().size();
      edit.make();
      // Every value was taken.
      EXPECT_EQ(Messages().size(), shown);
      const SolveState after = State();
      // The field shows the lens the cameras use, whatever the edit did.
      EXPECT_NEAR(std::stod(after.field), after.k3.front(), 5e-4);
      expect_near(before.k3, after.k3, 1e-9, "k3");
      if (edit.returns) {
        expect_near(before.focal, after.focal, 1e-9, "focal length");
        expect_near(before.aspect, after.aspect, 1e-9, "pixel aspect");
        EXPECT_EQ(after.error, before.error);
      }
      const std::string edited = folder + " " + edit.name + ".tpj";
      SaveAndReopen(edited);
      const SolveState reopened = State();
      EXPECT_EQ(reopened.error, after.error);
      EXPECT_EQ(reopened.field, after.field);
      expect_near(after.k3, reopened.k3, 1e-6, "reopened k3");
      expect_near(after.focal, reopened.focal, 1e-6, "reopened focal length");
      std::printf("[ table    ] %s | %s | %s | %s | %s | %s | %.6f\n", solve.name, edit.name,
                  before.error.c_str(), after.error.c_str(), reopened.error.c_str(),
                  after.field.c_str(), reopened.k3.front());
    }
  }
}

// The order of the lens and the aspect typed before tracking does not matter: either way the
// cameras start with the lens typed, and the runs end alike.
TEST_F(EditTable, TheLensAndTheAspectTypedBeforeTrackingInEitherOrder) {
  SyntheticSequence::Options options = SmallShot(10);
  options.normalized_k3 = 0.03;
  WriteShot(options);
  std::vector<SolveState> states;
  std::vector<std::vector<std::string>> said;
  for (bool lens_first : {true, false}) {
    SCOPED_TRACE(lens_first ? "k3, then the pixel aspect" : "the pixel aspect, then k3");
    NewSession();
    LoadShot(10);
    if (lens_first) Set(10051, 0.03);
    PixelAspect(1.0);
    if (!lens_first) Set(10051, 0.03);
    for (const auto& frame : m_tracker->GetFeatureImageList())
      EXPECT_NEAR(frame->GetCamera().GetNormalizedK3(), 0.03, 1e-12);
    said.push_back(RunSteps(3));
    ASSERT_TRUE(m_tracker->HasReconstructionInMemory());
    states.push_back(State());
  }
  EXPECT_EQ(said[0], said[1]);
  EXPECT_EQ(states[0].error, states[1].error);
  expect_near(states[0].focal, states[1].focal, 1e-9, "focal length");
}

// A pixel aspect refused is refused for a value the file truly cannot keep, named in the user's
// terms; one taken is an undo step, and its undo and redo give either side back.
TEST_F(EditTable, ARefusalNamesWhatTheFileCannotKeepAndATakenAspectIsAnUndoStep) {
  WriteShot(SmallShot(10));
  LoadShot(10);
  const SolveState start = State();
  const size_t shown = Messages().size();
  PixelAspect(1e-40);
  ASSERT_EQ(Messages().size(), shown + 1);
  const std::string said = Messages().back();
  const std::string head =
      "The pixel aspect 1e-40 was not taken: it would give the cameras a pixel "
      "height of ";
  EXPECT_EQ(said.substr(0, head.size()), head) << said;
  EXPECT_NE(said.find(" mm, which a 4-byte float of the project file cannot keep."),
            std::string::npos)
      << said;
  expect_near(start.aspect, State().aspect, 0.0, "pixel aspect");
  PixelAspect(0.9);
  const SolveState edited = State();
  // fy / fx: the pixel is 0.9 times as wide as high.
  EXPECT_NEAR(edited.aspect.front(), 0.9, 1e-12);
  EXPECT_EQ(Show(10019), "0.9");
  Press(20007);
  expect_near(start.aspect, State().aspect, 0.0, "undone pixel aspect");
  EXPECT_EQ(Show(10019), "1");
  Press(20008);
  expect_near(edited.aspect, State().aspect, 0.0, "redone pixel aspect");
}

}  // namespace
