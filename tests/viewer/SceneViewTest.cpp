// The scene view drawn into the viewer's buffer: what shows without a frame and on a locked frame,
// the commit of a ground-grid or scene drag as one undo command, the axis legend, and a 3-D point
// where the observer's projection puts it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/Preferences.h"
#include "image/SequenceFiles.h"
#include "model/Scene.h"
#include "model/TrackingFixture.h"
#include "synth/HeadlessViewer.h"
#include "viewer/Controller.h"
#include "viewer/MetaCTracker.h"
#include "viewer/MovedGroundGridCmd.h"
#include "viewer/MovedSceneCmd.h"
#include "viewer/UndoMgr.h"
#include "viewer/UndoStack.h"

namespace {

using uic::Controller;
using uic::ViewerBase;
using vm::Vector3;

Controller& controller() { return *Controller::GetInstance(); }
uic::MetaCTracker& tracker() { return *controller().GetCTracker(); }

unsigned role(int r) {
  const uic::Preferences::Parameter& prefs = *uic::Preferences::GetGlobalParams();
  return prefs.m_palette[prefs.m_color_index[r]] & 0xFFFFFF;
}

constexpr unsigned kDefaultFlags = 0x1F026CF;

class SceneView : public ::testing::Test {
 protected:
  void SetUp() override {
    // A tracker of its own: the scene of one that earlier tests used still draws the points of the
    // reconstruction this test's map replaces (and frees).
    controller().SetCTracker(new uic::MetaCTracker());
    ASSERT_EQ(controller().SetSequence(m_folder.WriteSequence("s", 3, 40, 30)), 0);
    for (int i = 0; i < 3; ++i)
      Frame(i)->GetCameraRef().SetPosition(Vector3(10.0 * i, -2.0, -30.0 + i));
    m_map.AllocNew();
    tracker().SetFeatureMap(m_map);
    uic::UndoMgr::ClearStack();
  }
  void TearDown() override { uic::UndoMgr::ClearStack(); }

  static const SharedPtr<FeatureImage>& Frame(int i) {
    return tracker().GetFeatureImageFromListIndex(i);
  }
  // The scene view of w x h with the draw flags, showing frame i (none for -1), drawn whole.
  void Draw(HeadlessViewer& v, int frame, unsigned flags) {
    if (frame >= 0) v.SetFImage(Frame(frame));
    uic::ViewOptions::Parameter p = v.GetViewOptionsParameter();
    p.m_viewingMode = uic::ViewOptions::eSceneView;
    p.m_drawFlags = BitMask(flags);
    v.SetViewOptionsParameter(p);
  }
  static unsigned At(const HeadlessViewer& v, int x, int y) {
    return v.GetDrawBuffer().GetElementQ(x, y) & 0xFFFFFF;
  }
  // Pixels of the box [x0, x1) x [y0, y1) that differ from the background.
  static int Marked(const HeadlessViewer& v, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += At(v, x, y) != role(21);
    return n;
  }
  std::vector<Vector3> Data() const {
    std::vector<Vector3> d;
    for (const auto& f : tracker().GetFeatureImageList())
      d.insert(d.end(), {f->GetCamera().C(), f->GetCamera().A()});
    for (const auto& p : m_map->GetFPoint3DList()) d.push_back(*p);
    return d;
  }
  static void ExpectNear(const std::vector<Vector3>& a, const std::vector<Vector3>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
      for (unsigned k = 0; k < 3; ++k) EXPECT_NEAR(a[i][k], b[i][k], 1e-9) << i << "[" << k << "]";
  }

  sequence_files::Folder m_folder;
  SharedPtr<TestFeatureMap> m_map;
};

TEST_F(SceneView, WithoutAFrameOnlyTheBackground) {
  HeadlessViewer v(160, 120);
  v.SetStateFlags(ViewerBase::eStateRectSelect | ViewerBase::eStateCircleSelect, true);
  v.GetSelectionArea() = {10.0, 10.0, 60.0, 50.0};
  v.GetUpdateRect().Init(60, 50, 20);
  Draw(v, -1, kDefaultFlags);
  EXPECT_EQ(Marked(v, 0, 0, 160, 120), 0);
}

// The running pass may change a locked frame's data: no scene, but caption and legend.
TEST_F(SceneView, ALockedFrameShowsNoScene) {
  for (bool locked : {false, true}) {
    Frame(1)->SetBitMaskValue(FeatureImage::eLocked, locked);
    HeadlessViewer v(160, 120);
    Draw(v, 1, kDefaultFlags);
    EXPECT_EQ(Marked(v, 50, 30, 110, 90) > 0, !locked) << "locked " << locked;
    EXPECT_GT(Marked(v, 0, 0, 60, 30), 0) << "caption, locked " << locked;
    EXPECT_GT(Marked(v, 0, 60, 40, 120), 0) << "legend, locked " << locked;
  }
  Frame(1)->SetBitMaskValue(FeatureImage::eLocked, false);
}

TEST_F(SceneView, AGroundGridDragIsCommittedOnceAsOneCommand) {
  const Vector3 points[] = {{0, 0, 0}, {5, -1, 20}, {-7, 3, 12}};
  for (const Vector3& p : points) m_map->AddFPoint3D(new_point3d(p[0], p[1], p[2]));
  HeadlessViewer v(64, 48);
  controller().AddViewer(&v);
  v.SetSceneManipMode(ViewerBase::eManipGroundGrid);
  Draw(v, 0, kDefaultFlags);
  ASSERT_EQ(uic::UndoMgr::GetStack().GetNextUndoCommand(), nullptr);
  const std::vector<Vector3> before = Data();

  // The user turns the grid by 30 degrees about y and lets go.
  vm::Matrix4 G;
  G.Identity();
  G.SetRotation(Vector3(0.0, 1.0, 0.0), M_PI / 6.0);
  G.SetTranslation(Vector3(3.0, -1.0, 8.0));
  tracker().GetSceneRef().ApplyWCSGoundGridTransform(G);
  v.SetCommitSceneMove(true);
  v.Repaint();
  const uic::Command* pushed = uic::UndoMgr::GetStack().GetNextUndoCommand();
  EXPECT_NE(dynamic_cast<const uic::MovedGroundGridCmd*>(pushed), nullptr);
  EXPECT_FALSE(v.GetCommitSceneMove());
  EXPECT_NE(Data()[0][0], before[0][0]);
  v.Repaint();
  v.Repaint();
  EXPECT_EQ(uic::UndoMgr::GetStack().GetNextUndoCommand(), pushed);

  uic::UndoMgr::GetStack().Undo();
  EXPECT_EQ(uic::UndoMgr::GetStack().GetNextUndoCommand(), nullptr);
  ExpectNear(Data(), before);
  controller().RemoveViewer(&v);
}

TEST_F(SceneView, ASceneDragIsCommittedOnceAsOneCommand) {
  m_map->AddFPoint3D(new_point3d(1.0, 2.0, 3.0));
  HeadlessViewer v(64, 48);
  v.SetSceneManipMode(ViewerBase::eManipScene);
  Draw(v, 0, kDefaultFlags);
  v.GetInput().m_rot = Vector3(0.0, 40.0, 0.0);  // a drag turns the scene ...
  v.Repaint();
  const std::vector<Vector3> before = Data();
  v.SetCommitSceneMove(true);  // ... and ends
  v.Repaint();
  const uic::Command* pushed = uic::UndoMgr::GetStack().GetNextUndoCommand();
  EXPECT_NE(dynamic_cast<const uic::MovedSceneCmd*>(pushed), nullptr);
  EXPECT_FALSE(v.GetCommitSceneMove());
  v.Repaint();
  EXPECT_EQ(uic::UndoMgr::GetStack().GetNextUndoCommand(), pushed);
  EXPECT_NE(Data()[3][0], before[3][0]);
  uic::UndoMgr::GetStack().Undo();
  EXPECT_EQ(uic::UndoMgr::GetStack().GetNextUndoCommand(), nullptr);
  ExpectNear(Data(), before);
}

// Unknown manipulation modes navigate the observer.
TEST_F(SceneView, ModeFiveDrawsAsModeZero) {
  std::vector<unsigned> pictures[2];
  const ViewerBase::SceneManipMode modes[2] = {ViewerBase::eManipObserver,
                                               static_cast<ViewerBase::SceneManipMode>(5)};
  for (int i = 0; i < 2; ++i) {
    HeadlessViewer v(96, 72);
    v.SetSceneManipMode(modes[i]);
    Draw(v, 0, kDefaultFlags);
    v.GetInput().m_rot = Vector3(20.0, -30.0, 5.0);
    v.GetInput().m_trans = Vector3(2.0, 1.0, 0.0);
    v.Repaint();
    EXPECT_EQ(v.GetInput().m_rot[1], 0.0) << "the input acts once";
    for (int y = 0; y < 72; ++y)
      for (int x = 0; x < 96; ++x) pictures[i].push_back(At(v, x, y));
  }
  EXPECT_EQ(pictures[0], pictures[1]);
}

TEST_F(SceneView, TheAxisLegendIsRedGreenBlue15PixelsApart) {
  HeadlessViewer v(320, 240);
  Draw(v, 0, 0x400000);
  const uic::Preferences::Parameter& prefs = *uic::Preferences::GetGlobalParams();
  int top[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i)
    for (int y = 150; y < 240 && top[i] < 0; ++y)
      for (int x = 0; x < 60; ++x)
        if (At(v, x, y) == (prefs.m_palette[28 + i] & 0xFFFFFF)) {
          top[i] = y;
          break;
        }
  ASSERT_GE(top[0], 0);
  EXPECT_EQ(top[1] - top[0], 15);
  EXPECT_EQ(top[2] - top[1], 15);
}

// One 3-D point alone: its marker is centred on the point's projection through the observer, with
// the projection centre at the buffer centre.
TEST_F(SceneView, ALonePointShowsAtItsProjection) {
  const Vector3 X(9.0, -4.0, 6.0);
  m_map->AddFPoint3D(new_point3d(X[0], X[1], X[2]));
  HeadlessViewer v(160, 120);
  Draw(v, 0, 0xC);
  vm::Matrix4 P = v.GetObserverView().GetProjection();
  const vm::Vector4 Xh(X[0], X[1], X[2], 1.0);
  const double w = (P[3] * 0.01) * Xh;
  const double u = P[0] * Xh / w + 80.0, t = P[1] * Xh / w + 60.0;
  double sx = 0.0, sy = 0.0;
  int n = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x)
      if (At(v, x, y) != role(21) && (x >= 110 || y >= 30)) {  // not the caption
        sx += x + 0.5;
        sy += y + 0.5;
        ++n;
      }
  ASSERT_GT(n, 0);
  EXPECT_NEAR(sx / n, u, 0.5);
  EXPECT_NEAR(sy / n, t, 0.5);
}

}  // namespace
