/*
 * Drives a viewer through TestViewer, whose view, mouse and key state the tests set directly and
 * whose repaints they count. The tests cover the coordinate maps, zoom, frame changes, modes, and
 * what the viewer passes on to the scene. Tests that need frames call load_sequence() first, which
 * fills the process-wide controller, and then fetch them with frame(). Frame and selection events
 * come back to the viewer as controller signals, so the repaint count shows what reached it.
 * Controller, selection, preferences and undo stack outlive a single test, so no test may count on
 * finding them fresh.
 */
#include "viewer/ViewerBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

#include "core/Preferences.h"
#include "core/UIDManager.h"
#include "model/LogCapture.h"
#include "model/Scene.h"
#include "render/KVRObject.h"
#include "render/KVRObject_Grid.h"
#include "render/KVRObject_Handle.h"
#include "viewer/Controller.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoMgr.h"

namespace {

using sequence_files::Folder;
using uic::Controller;
using uic::ViewerBase;

Controller& controller() { return *Controller::GetInstance(); }

// The controller's tracker holds a sequence of n frames of w x h pixels.
void load_sequence(const Folder& folder, unsigned n, unsigned w, unsigned h) {
  // An existing tracker is reused, as the controller is shared by the tests of one process. Once
  // set here it stays, which is why the test that needs a controller without a tracker looks for
  // one and skips.
  if (controller().GetCTracker() == nullptr) controller().SetCTracker(new uic::MetaCTracker());
  // ASSERT in a helper returns from the helper alone: after a failed load the calling test still
  // goes on, with whatever the controller then holds.
  ASSERT_EQ(controller().SetSequence(folder.WriteSequence("s", n, w, h)), 0);
}

// Call load_sequence() first, as the tracker pointer is not checked. The frame is the tracker's
// own, so a change made through it, such as SetImageSize() on its camera, is seen by the viewer
// that is later given it.
const SharedPtr<FeatureImage>& frame(int i) {
  return controller().GetCTracker()->GetFeatureImageFromListIndex(i);
}

TEST(ViewerCoordinates, WindowAndImageMapsAreInverse) {
  struct Case {
    double zoom, aspect;
    int ox, oy;
  };
  // Zooms run from 0.05 to 100 and offsets take either sign, so the image also starts left of and
  // above the window.
  const Case cases[] = {{1.0, 1.0, 0, 0},    {2.0, 1.0, 0, 0},     {0.83189, 1.0, 20, 0},
                        {3.7, 1.42, -51, 9}, {0.05, 0.9, 300, -7}, {100.0, 1.0, -4000, -3000}};
  TestViewer v;
  for (const Case& c : cases) {
    v.SetView(c.zoom, c.aspect, c.ox, c.oy);
    // Window pixels -5 to 695: positions outside the window must survive the round trip too, so
    // the maps may not clamp.
    for (long w = -5; w < 700; w += 7) {
      EXPECT_NEAR(v.GetWindowCoordX(v.GetImageCoordX(w)), w, 1e-9) << "zoom " << c.zoom;
      EXPECT_NEAR(v.GetWindowCoordY(v.GetImageCoordY(w)), w, 1e-9) << "zoom " << c.zoom;
    }
  }
}

TEST(ViewerCoordinates, PixelCentresAtZoomTwo) {
  TestViewer v;
  // Pixel centres lie on whole numbers, so here window = (image + 0.5) * 2 - 0.5. Window pixels 0,
  // 1 and 2 map back to -0.25, 0.25 and 0.75, which round to 0, 0 and 1.
  v.SetView(2.0, 1.0, 0, 0);
  // Image pixel 0 covers window pixels 0 and 1; pixel 1 starts at window pixel 2.
  EXPECT_EQ(std::lround(v.GetImageCoordX(0)), 0);
  EXPECT_EQ(std::lround(v.GetImageCoordX(1)), 0);
  EXPECT_EQ(std::lround(v.GetImageCoordX(2)), 1);
  EXPECT_DOUBLE_EQ(v.GetWindowCoordX(0.0), 0.5);
  EXPECT_DOUBLE_EQ(v.GetWindowCoordY(0.0), 0.5);
  // The image's upper-left edge lies on the window's.
  EXPECT_DOUBLE_EQ(v.GetWindowCoordX(-0.5), -0.5);
}

TEST(ViewerZoom, ResetZoomFitsWithoutEnlarging) {
  // Each offset is half the space left over, cut to a whole pixel: 640 - 721 * 0.83189 is about
  // 40.2, giving 20, and 640 - 161 = 479 gives 239. In the first row the height limits the zoom
  // and fills the window, so its offset is 0.
  struct Case {
    unsigned w, h;
    long W, H;
    double zoom;
    int ox, oy;
  };
  // 720 x 576 in 640 x 480: min(640 / 721, 480 / 577); a smaller image stays 1:1, centred.
  const Case cases[] = {{720, 576, 640, 480, 480.0 / 577.0, 20, 0},
                        {160, 120, 640, 480, 1.0, 240, 180},
                        {161, 121, 640, 480, 1.0, 239, 179}};
  for (const Case& c : cases) {
    Folder folder;
    load_sequence(folder, 1, c.w, c.h);
    TestViewer v(c.W, c.H);
    // A view far from any of the expected fits, so that zoom and both offsets have to be replaced
    // and cannot match by chance.
    v.SetView(5.0, 1.0, 3, 4);
    v.ResetZoom();
    EXPECT_NEAR(v.GetZoom(), c.zoom, 1e-12) << c.w << " x " << c.h;
    EXPECT_EQ(v.GetImageOffsetX(), c.ox) << c.w << " x " << c.h;
    EXPECT_EQ(v.GetImageOffsetY(), c.oy) << c.w << " x " << c.h;
    EXPECT_EQ(v.repaints, 1);
    EXPECT_TRUE(v.IsDirty());
  }
  // Ties the exact ratio to the rounded zoom 0.83189 used in the coordinate test above.
  EXPECT_NEAR(480.0 / 577.0, 0.83189, 1e-5);
}

TEST(ViewerZoom, MultiplyZoomSnapsAndRefusesOutsideTheRange) {
  struct Case {
    double z0, f;
    bool control;
    double z;
  };
  // 1.9 * 1.1 = 2.09 snaps to 2 and 0.53 / 1.1 = 0.482 to 0.5, while 0.52 / 1.1 = 0.473 is too far
  // away to snap. Control strengthens the factor by 1.2, in either direction: 1.1 becomes 1.32. 95
  // * 1.1 = 104.5 and 0.052 / 1.1 = 0.047 leave the range, so the old zoom stays instead of being
  // clamped to the limit.
  const Case cases[] = {{1.9, 1.1, false, 2.0},
                        {0.53, 1.0 / 1.1, false, 0.5},
                        {0.52, 1.0 / 1.1, false, 0.52 / 1.1},
                        {1.0, 1.1, true, 1.32},
                        {95.0, 1.1, false, 95.0},
                        {0.052, 1.0 / 1.1, false, 0.052},
                        {1.0, 1.0 / 1.1, true, 1.0 / 1.32},
                        {2.8, 1.1, false, 3.0}};
  for (const Case& c : cases) {
    TestViewer v;
    v.SetView(c.z0, 1.0, 20, 10);
    v.SetKey(c.control ? 0x1000 : 0);
    v.SetMouse(300, 200);
    v.MultiplyZoom(c.f);
    EXPECT_NEAR(v.GetZoom(), c.z, 1e-12) << c.z0 << " x " << c.f;
    // A refused step must leave the offsets alone as well, or the picture would shift without any
    // zoom.
    if (c.z == c.z0) {
      EXPECT_EQ(v.GetImageOffsetX(), 20) << c.z0 << " x " << c.f;
      EXPECT_EQ(v.GetImageOffsetY(), 10) << c.z0 << " x " << c.f;
    }
    // MultiplyZoom() leaves the repaint to its caller, unlike ResetZoom(), which repaints once
    // itself.
    EXPECT_EQ(v.repaints, 0);
  }
}

TEST(ViewerZoom, ImagePointUnderThePointerStays) {
  for (double aspect : {1.0, 1.4222}) {
    TestViewer v;
    v.SetView(1.0, aspect, 20, 10);
    v.SetMouse(377, 211);
    // Eight steps in, then four out by another factor. The image point is read anew before each
    // step, so rounding of the offsets does not add up over the loop and the tolerance covers a
    // single step.
    for (int i = 0; i < 12; ++i) {
      const double x = v.GetImageCoordX(377), y = v.GetImageCoordY(211);
      const double z0 = v.GetZoom();
      v.MultiplyZoom(i < 8 ? 1.1 : 1.0 / 1.3);
      // The offsets are whole window pixels, and the pivot is the pointer pixel's left edge: the
      // point stays within half a pixel plus half the relative zoom change.
      const double tol = 0.5 + 0.5 * std::fabs(v.GetZoom() - z0) / z0 * aspect + 1e-9;
      // From zoom 1.0 to 1.1 at aspect 1 the tolerance is 0.5 + 0.05 = 0.55 window pixels. It uses
      // the zoom actually reached, which snapping can make differ from the factor asked for.
      EXPECT_NEAR(v.GetWindowCoordX(x), 377.0, tol) << "step " << i;
      EXPECT_NEAR(v.GetWindowCoordY(y), 211.0, tol) << "step " << i;
    }
  }
}

TEST(ViewerFrame, AnotherSizeResetsTheZoomTheSameSizeKeepsIt) {
  Folder folder;
  load_sequence(folder, 3, 720, 576);
  TestViewer v;
  EXPECT_EQ(v.SetFImage(frame(0)), 0);
  EXPECT_NEAR(v.GetZoom(), 480.0 / 577.0, 1e-12);
  EXPECT_TRUE(v.IsDirty());
  EXPECT_TRUE(v.ArePointsStale());

  // A view that no fit would produce, so it is plain that the next frame of equal size keeps it.
  v.SetView(2.0, 1.0, -7, 5);
  EXPECT_EQ(v.SetFImage(frame(1)), 0);
  EXPECT_EQ(v.GetFImage().GetPtr(), frame(1).GetPtr());
  EXPECT_EQ(v.GetZoom(), 2.0);
  EXPECT_EQ(v.GetImageOffsetX(), -7);
  EXPECT_EQ(v.GetImageOffsetY(), 5);

  // The changed camera size triggers the reset, but the fit is still that of the 720 x 576
  // sequence. Fitting 360 x 288 would give zoom 1.0 and an x offset of (640 - 360) / 2 = 140.
  frame(2)->GetCameraRef().SetImageSize(360, 288);
  EXPECT_EQ(v.SetFImage(frame(2)), 0);
  EXPECT_NEAR(v.GetZoom(), 480.0 / 577.0, 1e-12);
  EXPECT_EQ(v.GetImageOffsetX(), 20);

  LogCapture log;
  EXPECT_EQ(v.SetFImage(SharedPtr<FeatureImage>()), -1);
  EXPECT_TRUE(v.GetFImage().IsNull());
  EXPECT_TRUE(log.Has("Debug: ViewerBase::SetFImage: no image set"));
  EXPECT_EQ(v.repaints, 2);  // the two zoom resets; SetFImage itself does not repaint
}

TEST(ViewerFrame, WithoutTrackerTheFrameIsKeptAndRefused) {
  if (controller().GetCTracker() != nullptr) GTEST_SKIP() << "needs a process of its own";
  // This tracker is unknown to the controller. Declared first, it is destroyed last, after the
  // frame and the viewer.
  uic::MetaCTracker other;
  SharedPtr<FeatureImage> f = make_frame(&other, 0);
  TestViewer v;
  LogCapture log;
  // The -1 does not mean the frame was dropped: the viewer holds it from here on, but its points
  // are not marked stale.
  EXPECT_EQ(v.SetFImage(f), -1);
  EXPECT_EQ(v.GetFImage().GetPtr(), f.GetPtr());
  EXPECT_TRUE(log.Has("Warning: scene or camera tracking manager not set"));
  EXPECT_TRUE(log.Has("Warning: camera tracking manager not set"));  // the zoom reset
  EXPECT_FALSE(v.ArePointsStale());
}

TEST(ViewerFrame, AControllerFrameEventShowsTheFrameAndRepaintsOnce) {
  Folder folder;
  load_sequence(folder, 3, 16, 12);
  TestViewer v;
  // The viewer gets frame events without an AddViewer() call in the test.
  controller().SetCurrentFrame(2, true);
  EXPECT_EQ(v.GetFImage().GetPtr(), frame(2).GetPtr());
  // One repaint for the event; the first frame also fits the zoom (one more).
  EXPECT_EQ(v.repaints, 2);
  controller().SetCurrentFrame(1, true);
  EXPECT_EQ(v.GetFImage().GetPtr(), frame(1).GetPtr());
  EXPECT_EQ(v.repaints, 3);

  // A destroyed viewer is no longer called.
  { TestViewer gone; }
  // Three events with one repaint each take the count from 3 to 6. A connection left over from the
  // destroyed viewer would call into a dead object here.
  controller().SetCurrentFrame(0, true);
  controller().NotifySequencePropertyChange();
  controller().GetSelection().NotifySelectionChange();
  EXPECT_EQ(v.repaints, 6);
}

TEST(ViewerFrame, ResetRestoresObserverAndZoomAndCommitsAGridMove) {
  Folder folder;
  load_sequence(folder, 1, 720, 576);
  TestViewer v;
  v.SetView(3.0, 1.0, 1, 1);
  v.GetObserverView().SetDistance(50.0);
  // The ground grid mode is what makes Reset() request the commit; the second viewer below, left
  // in its initial mode, must not request one.
  v.SetSceneManipMode(ViewerBase::eManipGroundGrid);
  int selection_signals = 0;
  struct Counter : HasSlots {
    int* n;
    void On() { ++*n; }
  } counter;
  counter.n = &selection_signals;
  // Reset() may raise the selection signal, and the viewer's own slot repaints for each emission.
  // Counting the emissions keeps the repaint check below independent of their number.
  controller().GetSelection().m_selectionSignal.connect(&counter, &Counter::On);
  v.Reset();
  EXPECT_EQ(v.GetObserverView().GetDistance(), 200.0);
  EXPECT_NEAR(v.GetZoom(), 480.0 / 577.0, 1e-12);
  EXPECT_TRUE(v.GetCommitSceneMove());
  EXPECT_EQ(v.repaints, 1 + 1 + selection_signals);  // zoom reset, reset, selection slot

  TestViewer observer_mode;
  observer_mode.Reset();
  EXPECT_FALSE(observer_mode.GetCommitSceneMove());
}

TEST(ViewerModes, EditModeRules) {
  struct Tools : HasSlots {
    std::vector<int> seen;
    void On(ViewerBase::SelectionTool t) { seen.push_back(t); }
  };
  TestViewer v;
  Tools tools;
  v.m_selectionToolSignal.connect(&tools, &Tools::On);

  LogCapture log;
  v.SetEditMode(ViewerBase::eEditLocator);
  // A value outside the enumeration gives a warning and leaves the locator mode in place.
  v.SetEditMode(static_cast<ViewerBase::EditMode>(7));
  EXPECT_EQ(v.GetEditMode(), ViewerBase::eEditLocator);
  EXPECT_TRUE(log.Has("Warning: unkown edit mode 7"));

  // Choosing a tool directly emits nothing. The signal comes from the mode change that puts the
  // tool back to the rectangle, so one entry is seen after this block, not two.
  v.SetSelectionTool(ViewerBase::eToolCircle);
  v.SetEditMode(ViewerBase::eEditDistortion);
  EXPECT_EQ(v.GetEditMode(), ViewerBase::eEditDistortion);
  EXPECT_EQ(v.GetSelectionTool(), ViewerBase::eToolRectangle);
  v.SetEditMode(ViewerBase::eEditNone);  // already the rectangle: no signal
  EXPECT_EQ(tools.seen, std::vector<int>{ViewerBase::eToolRectangle});

  v.SetEditMode(ViewerBase::eEditScene);
  v.SetSelectionTool(ViewerBase::eToolLasso);
  // With this mask off, polygon mode is refused, yet the lasso still goes back to the rectangle,
  // which is the second signal. The mask is static state, so it is switched on again right after
  // the call; the same request then succeeds and, with the rectangle already chosen, emits
  // nothing.
  uic::Preferences::SetEnableMask(2, false);
  v.SetEditMode(ViewerBase::eEditPolygon);
  uic::Preferences::SetEnableMask(2, true);
  EXPECT_EQ(v.GetEditMode(), ViewerBase::eEditScene);
  EXPECT_EQ(v.GetSelectionTool(), ViewerBase::eToolRectangle);
  v.SetEditMode(ViewerBase::eEditPolygon);
  EXPECT_EQ(v.GetEditMode(), ViewerBase::eEditPolygon);
  EXPECT_EQ(tools.seen.size(), 2u);
}

TEST(ViewerModes, ViewOptionsAndFlags) {
  TestViewer v;
  const uic::ViewOptions::Parameter& p = v.GetViewOptionsParameter();
  EXPECT_EQ(p.m_viewingMode, 0u);
  EXPECT_EQ(p.m_drawFlags.GetBitMask(), 0x1F026CFu);
  EXPECT_EQ(p.m_trackPointsBefore, 30);
  EXPECT_EQ(p.m_trackPointsAfter, 30);

  uic::ViewOptions::Parameter q;
  q.m_viewingMode = uic::ViewOptions::eSceneView;
  q.m_trackPointsAfter = 5;
  v.SetViewOptions(q);
  EXPECT_EQ(v.GetViewOptionsParameter().m_viewingMode, 1u);
  EXPECT_EQ(v.GetViewOptionsParameter().m_trackPointsAfter, 5);
  EXPECT_TRUE(v.IsDirty());
  EXPECT_EQ(v.repaints, 1);
  // Unlike SetViewOptions(), setting the draw flags alone does not repaint, so a caller that wants
  // the change on screen has to ask for it.
  v.SetViewOptionDrawFlags(BitMask(0x10));
  EXPECT_EQ(v.GetViewOptionsParameter().m_drawFlags.GetBitMask(), 0x10u);
  EXPECT_EQ(v.repaints, 1);

  // Setting or clearing works on the bits of the mask and keeps the others. The query is true if
  // any bit of its mask is set: the lock flag alone satisfies the pair asked for below.
  v.SetStateFlags(ViewerBase::eStateLockView | ViewerBase::eStatePolygonMask, true);
  v.SetStateFlags(ViewerBase::eStatePolygonMask, false);
  EXPECT_TRUE(v.GetStateFlags(ViewerBase::eStateLockView | ViewerBase::eStateRectSelect));
  EXPECT_FALSE(v.GetStateFlags(ViewerBase::eStatePolygonMask));

  v.SetSceneManipMode(ViewerBase::eManipScene);
  EXPECT_EQ(v.repaints, 1);
  v.SetSceneManipMode(ViewerBase::eManipCameraAttached);
  EXPECT_EQ(v.repaints, 2);
  EXPECT_EQ(v.GetObserverViews().size(), 4u);
  EXPECT_EQ(ViewerBase::DeltaTransScale(40.0), 6.0);
}

TEST(ViewerModes, KeyBitsAndNestedTypes) {
  struct Case {
    int key;
    bool control, shift, alt, released;
  };
  // 511 is 0x1FF and shares no bit with 0x200, 0x800 or 0x1000, so a release does not read as a
  // modifier. Key 0 means no modifier, but it is not a release.
  const Case cases[] = {{0, false, false, false, false},
                        {0x1000 | 0x200, true, true, false, false},
                        {0x800, false, false, true, false},
                        {511, false, false, false, true}};
  TestViewer v;
  for (const Case& c : cases) {
    v.SetKey(c.key);
    EXPECT_EQ(v.ControlKeyPressed(), c.control) << c.key;
    EXPECT_EQ(v.ShiftKeyPressed(), c.shift) << c.key;
    EXPECT_EQ(v.AltKeyPressed(), c.alt) << c.key;
    EXPECT_EQ(v.KeyReleased(), c.released) << c.key;
  }
  ViewerBase::RectangleVB r;
  r.Init(2.0, 3.0);
  r.x1 = 6.0;
  r.y1 = 5.0;
  EXPECT_EQ(r.GetWidth(), 4.0);
  EXPECT_EQ(r.GetHeight(), 2.0);
  EXPECT_TRUE(r.IsWithinRectangleHelper(3.0, 4.0));
  EXPECT_FALSE(r.IsWithinRectangleHelper(2.0, 4.0));  // the edges are outside
  EXPECT_FALSE(r.IsWithinRectangleHelper(3.0, 5.0));
}

TEST(UpdateRect, RectangleCoversTheStartCircleOnlyTheLastStep) {
  uic::UpdateRect rect;
  EXPECT_EQ(rect.GetX0(0), 16);
  // Radius 0 makes the box grow around the start and every step: (10, 10), (20, 5) and (15, 30)
  // span x 10 to 20 and y 5 to 30. The getters add their signed argument to the edge: 10 - 12 = -2
  // becomes 0, and 30 + 3 = 33.
  rect.Init(10, 10, 0);
  rect.Update(20, 5);
  rect.Update(15, 30);
  EXPECT_EQ(rect.GetX0(0), 10);
  EXPECT_EQ(rect.GetY0(0), 5);
  EXPECT_EQ(rect.GetX1(0), 20);
  EXPECT_EQ(rect.GetY1(0), 30);
  EXPECT_EQ(rect.GetX0(-12), 0);  // clamped at 0
  EXPECT_EQ(rect.GetY1(3), 33);

  // With a radius the same points give x 15 to 20, the span of the last step from (20, 5) to (15,
  // 30); the start at x = 10 has dropped out. The radius is reported separately and is not part of
  // the edges.
  rect.Init(10, 10, 12);
  rect.Update(20, 5);
  rect.Update(15, 30);
  EXPECT_EQ(rect.GetX0(0), 15);
  EXPECT_EQ(rect.GetY0(0), 5);
  EXPECT_EQ(rect.GetX1(0), 20);
  EXPECT_EQ(rect.GetY1(0), 30);
  EXPECT_EQ(rect.GetRadius(), 12);
}

TEST(ViewerSignals, AddPointReachesTheControllersTrackEditor) {
  TestViewer v;
  LogCapture log;
  // The viewer shows no frame, so this warning is the sign that the signal arrived; the test
  // itself connects nothing.
  v.m_addPointSignal.Emit(1.0, 2.0, nullptr, nullptr);
  EXPECT_TRUE(log.Has("Warning: image not set"));
}

// A zero image size used to go on and divide by the zero width.
TEST(ViewerAspect, WarningsLeaveTheScaleAlone) {
  Folder folder;
  load_sequence(folder, 2, 720, 576);
  TestViewer v;
  LogCapture log;
  v.SetImageAspectRatio(16.0 / 9.0);
  EXPECT_TRUE(log.Has("Warning: no image set"));
  EXPECT_EQ(v.GetAspectScale(), 1.0);

  ASSERT_EQ(v.SetFImage(frame(0)), 0);
  v.SetImageAspectRatio(0.0);
  EXPECT_TRUE(log.Has("Warning: aspect <= 0"));
  EXPECT_EQ(v.GetAspectScale(), 1.0);

  frame(1)->GetCameraRef().SetImageSize(0, 576);
  v.SetFImage(frame(1));
  v.SetImageAspectRatio(16.0 / 9.0);
  EXPECT_TRUE(log.Has("Warning: zero image size (0 x 576)"));
  EXPECT_EQ(v.GetAspectScale(), 1.0);

  v.SetFImage(frame(0));
  v.SetImageAspectRatio(16.0 / 9.0);
  // The stored pixels have the ratio 720 / 576 = 1.25, so showing them at 16 / 9 needs x stretched
  // by 1.7778 / 1.25 = 1.42222.
  EXPECT_NEAR(v.GetAspectScale(), 16.0 / 9.0 * 576.0 / 720.0, 1e-15);
  EXPECT_TRUE(log.Has("Debug: ViewerBase::SetImageAspectRatio: zoom x scale 1.42222"));
  EXPECT_NEAR(v.GetWindowCoordX(v.GetImageCoordX(100)), 100.0, 1e-9);
}

TEST(ViewerScene, FrameAndAspectReachTheSceneCameraObject) {
  Folder folder;
  load_sequence(folder, 2, 720, 576);
  Scene& scene = *controller().GetScene();
  TestViewer v;
  ASSERT_EQ(v.SetFImage(frame(1)), 0);
  EXPECT_EQ(scene.GetCurrentFrame(), frame(1).GetPtr());
  // The same frame again still refreshes the scene and marks the view.
  scene.SetCameraObjectParams(frame(0).GetPtr(), nullptr, false);
  ASSERT_EQ(v.SetFImage(frame(1)), 0);
  EXPECT_EQ(scene.GetCurrentFrame(), frame(1).GetPtr());

  // The scene is moved off the shown frame again, so that the aspect change alone has to bring
  // frame 1 back.
  scene.SetCameraObjectParams(frame(0).GetPtr(), nullptr, false);
  v.SetImageAspectRatio(16.0 / 9.0);
  EXPECT_EQ(scene.GetCurrentFrame(), frame(1).GetPtr());
}

TEST(ViewerScene, HandleMaskReachesTheScenesHandle) {
  Folder folder;
  load_sequence(folder, 1, 16, 12);
  Scene& scene = *controller().GetScene();
  TestViewer v;
  v.Set3DHandleMask(true, true, true);  // no handle yet: stored only
  auto* cube = new KVRObject(UIDBase::eCuboid);
  scene.Insert(cube);
  ASSERT_TRUE(scene.SetSelected(cube->GetUID()));
  ASSERT_NE(scene.GetHandle(), nullptr);
  struct Case {
    bool move, rotate, scale;
  };
  // One flag per case, because the two calls below take their arguments in different orders: move,
  // rotate, scale for the viewer, but rotate, scale, move for the handle. A swapped pair would go
  // unnoticed with all flags equal.
  const Case cases[] = {{true, false, false}, {false, true, false}, {false, false, true}};
  for (const Case& c : cases) {
    v.Set3DHandleMask(c.move, c.rotate, c.scale);
    KVRObject_Handle want;
    want.SetHandlePresence(c.rotate, c.scale, c.move);
    EXPECT_EQ(scene.GetHandle()->GetPresence(), want.GetPresence())
        << c.move << c.rotate << c.scale;
  }
  scene.SetSelected(0);
}

// A plane on selected 3-D points is turned to face the shown frame's camera: against a camera
// looking along +z and one looking along -z, exactly one of the two fitted planes must turn.
TEST(ViewerScene, APlaneFacesTheFramesCameraAndIsOneUndoStep) {
  Folder folder;
  load_sequence(folder, 1, 16, 12);
  Scene& scene = *controller().GetScene();
  std::vector<SharedPtr<FeaturePoint3D>> points;
  // The points span a plane with a normal along (-3, -2, 12) or its opposite. Its z part is
  // clearly not zero, so the facing test below has a definite answer for either camera direction.
  for (const auto& [x, y, z] : {std::tuple{0.0, 0.0, 10.0}, {4.0, 0.0, 11.0}, {0.0, 3.0, 10.5}}) {
    points.emplace_back();
    points.back().AllocNew(x, y, z, FeaturePoint3D::eCartesian);
  }
  // Plain pointers into the objects that points keeps alive.
  std::vector<const FeaturePoint3D*> markers;
  for (const auto& p : points) markers.push_back(p.GetPtr());
  // A ground grid an earlier test selected stays selected through every deselection (it cannot be
  // picked): this test's check that nothing stays selected starts from nothing selected.
  UIDManager::GetGlobalUIDManager()->SetSelectionState(scene.GetGroundGrid()->GetUID(), false);
  // The plane the scene fits on its own, from the points in the order the selection hands them to
  // the viewer: by identifier, which identifiers freed by earlier tests make unrelated to the
  // order they were made in here, and the fit depends on the order.
  controller().GetSelection().Deselect(true);
  for (const auto& p : points)
    UIDManager::GetGlobalUIDManager()->SetSelectionState(p->GetUID(), true);
  std::vector<const FeaturePoint3D*> selection_order;
  controller().GetSelection().GetMarkerList(selection_order);
  controller().GetSelection().Deselect(true);
  KVRObject* fitted = scene.AddSceneObject(Scene::ePlane, selection_order, 0xFF00FF00u);
  ASSERT_NE(fitted, nullptr);
  // A copy, since the object is deleted next. Left in the scene, the trial plane would be found by
  // the check after Undo().
  const vm::Matrix34 raw = fitted->GetTransPosMat();
  delete fitted;

  TestViewer v;
  controller().AddViewer(&v);
  ASSERT_EQ(v.SetFImage(frame(0)), 0);
  int turned = 0;
  for (double axis : {1.0, -1.0}) {
    // Half a turn about y takes the viewing direction from +z to -z.
    if (axis < 0.0) {
      vm::Matrix4 half;
      half.Identity();
      half.SetRotation(vm::Vector3(0.0, 1.0, 0.0), M_PI);
      frame(0)->GetCameraRef().ApplyTransform(half);
    }
    ASSERT_NEAR(frame(0)->GetCamera().A()[2], axis, 1e-12);
    // Objects another test left selected would join the fit: only these three may be chosen.
    controller().GetSelection().Deselect(true);
    for (const auto& p : points)
      UIDManager::GetGlobalUIDManager()->SetSelectionState(p->GetUID(), true);
    std::vector<const FeaturePoint3D*> chosen;
    controller().GetSelection().GetMarkerList(chosen);
    // The selection comes in identifier order, the markers in creation order, so both are sorted
    // to compare them as sets.
    std::sort(chosen.begin(), chosen.end());
    std::vector<const FeaturePoint3D*> ours = markers;
    std::sort(ours.begin(), ours.end());
    ASSERT_EQ(chosen, ours) << axis;
    // Cleared so that the save flag and the repaints seen below can be put down to
    // AddSceneObject().
    controller().SetNeedSave(false);
    v.repaints = 0;
    v.AddSceneObject(Scene::ePlane);
    KVRObject* plane = scene.GetChildrenBegin();
    ASSERT_TRUE(plane != nullptr && plane->IsUser3DObject()) << axis;
    const vm::Matrix34& m = plane->GetTransPosMat();
    const bool away = raw(2, 2) * axis > 0.0;  // the fitted normal points along the view
    turned += away;
    // A turned plane has its second and third axes negated, which is half a turn about its first
    // axis: the matrix stays a rotation, and the position in column 3 does not move.
    for (unsigned i = 0; i < 3; ++i) {
      EXPECT_EQ(m(i, 0), raw(i, 0)) << axis;
      EXPECT_EQ(m(i, 1), away ? -raw(i, 1) : raw(i, 1)) << axis;
      EXPECT_EQ(m(i, 2), away ? -raw(i, 2) : raw(i, 2)) << axis;
      EXPECT_EQ(m(i, 3), raw(i, 3)) << axis;
    }
    EXPECT_LT(m(2, 2) * axis, 0.0) << "faces the camera " << axis;
    EXPECT_FALSE(UIDManager::GetGlobalUIDManager()->IsAnythingSelected());
    EXPECT_TRUE(controller().GetNeedSave());
    EXPECT_GE(v.repaints, 1);

    // One undo step, which takes the plane out again.
    uic::UndoMgr::GetStack().Undo();
    EXPECT_FALSE(has_user_object(*controller().GetCTracker())) << axis;
  }
  // The sign of raw(2, 2) is the same in both rounds while axis changes sign, so the product is
  // positive once. With raw(2, 2) = 0.96, the plane turns for axis 1 and stays for axis -1.
  EXPECT_EQ(turned, 1);
  // The undone commands hold their planes; they go before the identifier manager does at exit.
  uic::UndoMgr::ClearStack();
}

}  // namespace
