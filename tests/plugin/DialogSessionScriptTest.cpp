// A match-mover's day in the dialog through host scripts, on a project tracked once for the suite:
// close and reopen, align the ground grid, delete points and insert, scale and insert a cone, undo,
// and the panels and the display after the commands that change what they show.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/UIDManager.h"
#include "image/SequenceFiles.h"
#include "model/FeatureImage.h"
#include "model/Scene.h"
#include "pipeline/FeatureMap.h"
#include "plugin/MainJobSample.h"
#include "plugin/PluginFixture.h"
#include "program/HostScript.h"
#include "render/KVRObject_Cone.h"
#include "render/KVRObject_Grid.h"
#include "sdk/BaseDocument.h"
#include "sdk/BaseObject.h"
#include "sdk/CTrack.h"
#include "viewer/UndoMgr.h"
#include "viewer/UndoStack.h"
#include "viewer/ViewerBase.h"

namespace {

namespace fs = std::filesystem;

// The sample tracked once, saved as project.tpj beside its frames.
std::unique_ptr<sequence_files::Folder> g_folder;
std::string g_image;
std::string g_setup_failure;

class DialogSessionScript : public PluginTest {
 protected:
  static void SetUpTestSuite() {
    host::Reset();
    host::SetPluginPath(CAMSOLV_MODULE_DIR);
    g_folder = std::make_unique<sequence_files::Folder>();
    std::ostringstream transcript;
    host::HostScript runner{transcript};
    if (!PluginMessage(1, nullptr) || !PluginStart() || !write_main_job_sample(*g_folder, runner)) {
      g_setup_failure = "no plug-in or no sample";
      return;
    }
    std::istringstream script(
        "open 1027701\n"
        "answer file ${IMAGE}\n"
        "press 20002\n"
        "press 10023\n"
        "wait-new 10146 100% 600000\n"
        "answer file ${OUT}/project.tpj\n"
        "press 20004\n"
        "answer yes\n"
        "close\n");
    if (!runner.Run(script)) g_setup_failure = transcript.str();
    g_image = g_folder->Path("sample/") + SyntheticSequence::FileName("frame", 1);
    for (GeDialog* d : host::GetOpenDialogs()) d->Close();
    host::Reset();
  }
  static void TearDownTestSuite() { g_folder.reset(); }

  void SetUp() override {
    PluginTest::SetUp();
    ASSERT_EQ(g_setup_failure, "");
    ASSERT_TRUE(PluginStart());
    m_runner.Define("IMAGE", g_image);
    m_runner.Define("OUT", g_folder->Path("out"));
    m_runner.Define("PROJECT", g_folder->Path("out/project.tpj"));
  }
  // Runs the lines; false when an action failed (a message shown, a gadget disabled ...).
  bool Run(const std::string& lines) {
    std::istringstream in(lines);
    return m_runner.Run(in);
  }
  // Opens the window and the suite's project.
  void OpenProject() {
    ASSERT_TRUE(Run("open 1027701\nanswer file ${PROJECT}\npress 20003\n")) << Transcript();
    ASSERT_GT(Tracker()->GetNumImages(), 0);
  }
  std::string Transcript() const { return m_transcript.str(); }
  // The text the last "print" of the gadget gave.
  std::string Printed(long gadget) const {
    const std::string key = "  " + std::to_string(gadget) + " = ";
    const std::string all = Transcript();
    const auto at = all.rfind(key);
    if (at == std::string::npos) return "(not printed)";
    const auto end = all.find('\n', at);
    return all.substr(at + key.size(), end - at - key.size());
  }
  static uic::MetaCTracker* Tracker() { return uic::Controller::GetInstance()->GetCTracker(); }
  static MainDialog& Dialog() { return *dynamic_cast<MainDialog*>(host::GetOpenDialogs().back()); }
  static Scene& TheScene() { return Tracker()->GetSceneRef(); }
  // The valid Cartesian 3-D points of the reconstruction.
  static std::vector<FeaturePoint3D*> ValidPoints() {
    std::vector<FeaturePoint3D*> points;
    for (const auto& p : Tracker()->GetFeatureMap()->GetFPoint3DList())
      if (!p.IsNull() && !p->GetBitMaskValue(2) &&
          p->GetCoordSystemType() != FeaturePoint3D::eSpherical)
        points.push_back(p.GetPtr());
    return points;
  }
  static void Select(const std::vector<FeaturePoint3D*>& points) {
    for (FeaturePoint3D* p : points)
      UIDManager::GetGlobalUIDManager()->SetSelectionState(p->GetUID(), true);
    uic::Controller::GetInstance()->NotifySelectionChange();
  }
  // The frames whose camera an insert keys.
  static int SolvedFrames() {
    MainDialog::TrackingData data;
    if (Dialog().GetTrackingData(&data) == 0) return 0;
    int solved = 0;
    for (const auto& c : data.m_cameras) solved += c.m_solved ? 1 : 0;
    return solved;
  }
  static const uic::Command* LastStep() { return uic::UndoMgr::GetNextCommand(false); }

  std::ostringstream m_transcript;
  host::HostScript m_runner{m_transcript};
};

TEST_F(DialogSessionScript, AReopenedWindowStartsAsAFreshOne) {
  OpenProject();
  ASSERT_TRUE(Run("press 20013\nanswer yes\nclose\nopen 1027701\n")) << Transcript();
  EXPECT_EQ(Tracker()->GetNumImages(), 0);
  EXPECT_EQ(Tracker()->GetFeatureMap()->GetNumFPoint3D(), 0);
  EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), nullptr);
  for (const KVRObject* o = TheScene().GetChildrenBegin(); o; o = o->GetNext())
    EXPECT_FALSE(o->IsUser3DObject()) << "the closed session's cone";
  // Save and the undistorted writer ask for a sequence; loading one asks no question about data.
  const std::string refused = "FAILED: the dialog said: " + GeLoadString(10212).GetStd();
  EXPECT_FALSE(Run("press 20004\n"));
  EXPECT_NE(Transcript().find("press 20004\n" + refused), std::string::npos) << Transcript();
  EXPECT_FALSE(Run("set 10054 ${OUT}\npress 10058\n"));
  EXPECT_NE(Transcript().find("press 10058\n" + refused), std::string::npos) << Transcript();
  EXPECT_FALSE(fs::exists(g_folder->Path("out/undist00001.tga")));
  ASSERT_TRUE(Run("answer file ${IMAGE}\npress 20002\n")) << Transcript();
  EXPECT_EQ(Tracker()->GetNumImages(), 16);
}

TEST_F(DialogSessionScript, AlignmentToSelectedPointsIsReportedAsDone) {
  OpenProject();
  const std::vector<FeaturePoint3D*> points = ValidPoints();
  ASSERT_GE(points.size(), 5u);
  Select({points.begin(), points.begin() + 5});
  ASSERT_EQ(LastStep(), nullptr);
  ASSERT_TRUE(Run("press 10089\nprint 10010\n")) << Transcript();
  EXPECT_EQ(Printed(10010), "The ground grid was aligned to the 5 selected 3D points.");
  const uic::Command* aligned = LastStep();
  EXPECT_NE(aligned, nullptr);
  // Two points align nothing: that is the message.
  uic::Controller::GetInstance()->GetSelection().Deselect(true);
  Select({points[0], points[1]});
  Dialog().AlignGroundGridToSelection();
  EXPECT_EQ(LastStep(), aligned);
  ASSERT_FALSE(host::GetDialogLog().empty());
  EXPECT_EQ(host::GetDialogLog().back(),
            "message: The ground grid needs at least three selected 3D points or a selected 3D "
            "object.");
}

TEST_F(DialogSessionScript, DeletingEveryPointKeepsTheCamerasSolved) {
  OpenProject();
  const int solved = SolvedFrames();
  EXPECT_EQ(solved, 16);
  ASSERT_TRUE(Run("print 10131\n")) << Transcript();
  const std::vector<FeaturePoint3D*> points = ValidPoints();
  EXPECT_EQ(Printed(10131), std::to_string(points.size()));
  Select(points);
  ASSERT_TRUE(Run("press 20009\nprint 10131\npress 10110\n")) << Transcript();
  EXPECT_EQ(Printed(10131), "0");
  EXPECT_EQ(SolvedFrames(), solved);
  // The camera is keyed on every solved frame.
  const BaseObject* camera = GetActiveDocument()->SearchObject(GeLoadString(10234));
  ASSERT_NE(camera, nullptr);
  const CTrack* track = camera->FindCTrack(
      DescID(DescLevel(ID_BASEOBJECT_POSITION, DTYPE_VECTOR, 0), DescLevel(VECTOR_X, DTYPE_REAL, 0)));
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(const_cast<CTrack*>(track)->GetCurve(CC_CURVE, false)->GetKeyCount(), solved);
}

TEST_F(DialogSessionScript, AScaledConeIsInsertedAtItsSizeAndUndoRefreshesThePanel) {
  OpenProject();
  ASSERT_TRUE(Run("press 20013\n")) << Transcript();
  KVRObject_Cone* cone = nullptr;
  for (KVRObject* o = TheScene().GetChildrenBegin(); o; o = o->GetNext())
    if (auto* found = dynamic_cast<KVRObject_Cone*>(o)) cone = found;
  ASSERT_NE(cone, nullptr);
  cone->SetName("pylon");
  ASSERT_TRUE(TheScene().SetSelected(cone->GetUID()));
  uic::Controller::GetInstance()->NotifySelectionChange();
  const uic::Command* last = LastStep();
  // Apply with nothing edited changes nothing and is no undo step.
  ASSERT_TRUE(Run("press 10108\n")) << Transcript();
  EXPECT_EQ(LastStep(), last);
  ASSERT_TRUE(Run("set 10102 2\nset 10103 2\nset 10104 2\npress 10108\npress 10096\n"))
      << Transcript();
  const BaseObject* pylon = GetActiveDocument()->SearchObject(String("pylon"));
  ASSERT_NE(pylon, nullptr);
  EXPECT_EQ(pylon->GetAbsScale(), (Vector{2, 2, 2}));
  // Undo of the scale deselects the cone: the panel says so instead of showing the undone scale.
  ASSERT_TRUE(Run("press 20007\nprint 10102\nprint 10095\n")) << Transcript();
  EXPECT_NEAR(cone->GetScale()[0], 1.0, 1e-12);
  EXPECT_EQ(Printed(10102), "0");
  EXPECT_EQ(Printed(10095), GeLoadString(10219).GetStd());
}

// The display shows the opened project's first frame at once, also when frame 0 was the current
// frame before (a second open of the same window).
TEST_F(DialogSessionScript, AnOpenedProjectShowsItsFirstFrame) {
  for (int open = 0; open < 2; ++open) {
    ASSERT_TRUE(Run(open == 0 ? "open 1027701\nanswer file ${PROJECT}\npress 20003\n"
                              : "answer yes\nanswer file ${PROJECT}\npress 20003\n"))
        << Transcript();
    const DisplayArea& area = Dialog().GetDisplayArea();
    ASSERT_FALSE(area.GetFImage().IsNull()) << "open " << open;
    EXPECT_EQ(area.GetFImage().GetPtr(), Tracker()->GetFeatureImageFromListIndex(0).GetPtr());
  }
}

// The commands that change what the display or the panels show bring them up to date.
TEST_F(DialogSessionScript, DisplayAndPanelsFollowTheirCommands) {
  OpenProject();
  const GeUserArea& area = Dialog().GetDisplayArea();
  // The distortion field and its reset repaint.
  for (const char* line : {"set 10051 0.05\n", "press 10052\n"}) {
    const long draws = host::GetDrawCount(area);
    ASSERT_TRUE(Run(line)) << Transcript();
    EXPECT_GT(host::GetDrawCount(area), draws) << line;
  }
  // A new image aspect gives the picture the new shape.
  const std::string before = g_folder->Path("out/aspect-before.png");
  const std::string after = g_folder->Path("out/aspect-after.png");
  m_runner.Define("BEFORE", before);
  m_runner.Define("AFTER", after);
  ASSERT_TRUE(Run("snapshot 10004 ${BEFORE}\nset 10018 2\nsnapshot 10004 ${AFTER}\n"))
      << Transcript();
  auto bytes = [](const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  EXPECT_NE(bytes(before), bytes(after));
  // Removing short tracks updates the shown frame's point count.
  ASSERT_TRUE(Run("set 10007 0\nprint 10130\nset 10047 15\npress 10048\nprint 10130\n"))
      << Transcript();
  const auto& frame = Tracker()->GetFeatureImageFromListIndex(0);
  EXPECT_EQ(Printed(10130), std::to_string(frame->GetFPointList().size()));
  // A project reopened shows its frames' distortion. It is saved under a name of its own: the
  // suite's project stays as the other tests expect it.
  m_runner.Define("COPY", g_folder->Path("out/distorted.tpj"));
  ASSERT_TRUE(Run("set 10051 0.05\nanswer file ${COPY}\npress 20005\nanswer yes\n"
                  "answer file ${COPY}\npress 20003\n"
                  "print 10051\n"))
      << Transcript();
  EXPECT_EQ(Printed(10051), "0.05");
}

// A grid moved in the previous project (a drag in the viewer) is at rest in the one opened after it.
TEST_F(DialogSessionScript, AnOpenedProjectStartsWithTheGridAtRest) {
  OpenProject();
  KVRObject_Grid* grid = TheScene().GetGroundGrid();
  ASSERT_NE(grid, nullptr);
  // Selecting the grid fills the object panel with its pose, so an edit of one field moves it and
  // keeps its size.
  ASSERT_TRUE(Run("press 10090\nprint 10102\nset 10099 5\n")) << Transcript();
  EXPECT_EQ(Printed(10102), "1");
  EXPECT_EQ(grid->GetPosition()[0], 5.0);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(grid->GetScale()[i], 1.0) << i;
  ASSERT_TRUE(Run("answer yes\nanswer file ${PROJECT}\npress 20003\n")) << Transcript();
  const vm::Matrix34& pose = grid->GetTransPosMat();
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 4; ++j) EXPECT_EQ(pose(i, j), i == j ? 1.0 : 0.0) << i << j;
}

// Declining to overwrite undistorted frames is said in the status line.
TEST_F(DialogSessionScript, ADeclinedOverwriteWritesNothingAndSaysSo) {
  OpenProject();
  ASSERT_TRUE(Run("set 10054 ${OUT}\nset 10056 u\npress 10058\n"
                  "wait-new 10010 \"Undistorted images written (u).\" 600000\n"
                  "answer no\npress 10058\nprint 10010\n"))
      << Transcript();
  EXPECT_EQ(Printed(10010), "No undistorted images were written.");
}

}  // namespace
