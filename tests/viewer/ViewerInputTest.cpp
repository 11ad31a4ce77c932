// The viewer driven as the display area drives it: key codes, presses, moves, releases and wheel
// steps at window pixels, over the viewer sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/UIDManager.h"
#include "model/VertexObject.h"
#include "render/KVRElementRender_PointSelect.h"
#include "render/KVRObject.h"
#include "render/KVRObject_Handle.h"
#include "viewer/ImageViewFixture.h"
#include "viewer/SceneObjectTransformCmd.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoMgr.h"

namespace {

using namespace image_view_test;
using uic::ViewerBase;

UIDManager& uids() { return *UIDManager::GetGlobalUIDManager(); }

// Draw flags for SetFlags. The mask and line tests set the matching one before they pick, and the
// vertex drag and shape drawing tests do the same.
constexpr unsigned kMasks = 0x2000;
constexpr unsigned kLines = 0x8000;
constexpr unsigned kAnchors = 0x4000;

// One input event. Keys: 'k' press of code a, 'u' an event without modifiers. Mouse: 'p' press,
// 'm' move, 'r' release of button a at (x, y); 'w' a wheel step of button a.
struct Ev {
  // The kind decides which fields Run reads: 'k' uses only a, 'u' uses none, 'w' uses a alone, and
  // the three mouse kinds use a, x and y. Unused fields can stay at their zero defaults, as in
  // {'w', 4}.
  char kind;
  int a = 0;
  long x = 0, y = 0;
};

// The image view of the sample with the cursor calls recorded (-1 a reset) and repaints counted;
// with draw off a repaint only counts, so pending scene-view input stays readable.
class InputViewer : public ProbeViewer {
 public:
  using ViewerBase::m_currentObserverView;
  using ViewerBase::m_handlePart;
  using ViewerBase::m_lassoPoints;
  using ViewerBase::m_lastKey;
  using ViewerBase::m_renderContext;
  using ViewerBase::m_stateFlags;

  // The call is recorded and not passed to the base class, so the list holds exactly what the
  // viewer asked for, in order. ResetCursor shares the list, which lets a test check the order of
  // changes and resets together.
  void ChangeCursor(CursorType type) override { cursors.push_back(type); }
  void ResetCursor() override { cursors.push_back(-1); }
  // The count rises before the draw check, so repaint requests are still counted in tests that
  // switch drawing off.
  void Repaint() override {
    ++repaints;
    if (draw) ProbeViewer::Repaint();
  }
  // Writes straight into the top entry of the view option stack, so the stack must not be empty.
  // It changes the mode without sending an input event.
  void SetMode(unsigned mode) { m_viewOptions.top().m_viewingMode = mode; }

  void Run(std::initializer_list<Ev> events) {
    for (const Ev& e : events) {
      // Only mouse and wheel events use this narrowed value. Key codes must go through e.a,
      // because a code such as 0x1000 does not fit in a byte and would become 0 here.
      const auto b = static_cast<unsigned char>(e.a);
      switch (e.kind) {
        case 'k':
          KeyPressEvent(e.a);
          break;
        // The release carries code 0, so one 'u' lifts all modifiers at once, however many were
        // pressed. Tests use it to start a case with a clean key state.
        case 'u':
          KeyReleaseEvent(0);
          break;
        case 'p':
          MouseClickEvent(b, e.x, e.y);
          break;
        case 'm':
          MouseMoveEvent(b, e.x, e.y);
          break;
        case 'r':
          MouseReleaseEvent(b, e.x, e.y);
          break;
        case 'w':
          MouseWheelEvent(b, 0, 0);
          break;
        default:
          // Marks the test as failed but lets the remaining events run, so a mistyped kind cannot
          // pass unnoticed.
          ADD_FAILURE() << "unknown event " << e.kind;
      }
    }
  }
  // A left click (press and release) at (x, y).
  void Click(long x, long y) { Run({{'p', 1, x, y}, {'r', 1, x, y}}); }

  std::vector<int> cursors;
  int repaints = 0;
  bool draw = true;
};

// Add-point requests, recorded.
class AddPoints : public HasSlots {
 public:
  explicit AddPoints(ViewerBase& v) { v.m_addPointSignal.connect(this, &AddPoints::On); }
  // Keeps only the requested position. The image and the tracker are ignored, and no point is
  // created, so a request leaves the frame's points as they were.
  void On(double x, double y, FeatureImage*, CameraTrackingManager*) { at.emplace_back(x, y); }
  std::vector<std::pair<double, double>> at;
};

// Records the type of each message the viewer sends, in order, so a test can check that a message
// came once and not merely that it came.
class Messages : public HasSlots {
 public:
  explicit Messages(ViewerBase& v) { v.m_messageSignal.connect(this, &Messages::On); }
  void On(const ViewerBase&, ViewerBase::MessageType type) { types.push_back(type); }
  int Count(int type) const {
    int n = 0;
    // The comparison yields 0 or 1, so adding it counts the matches.
    for (int t : types) n += t == type;
    return n;
  }
  std::vector<int> types;
};

// Elements as a list, for comparisons and messages.
std::vector<double> flat(const vm::Matrix3& m) {
  std::vector<double> e;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) e.push_back(m(i, j));
  return e;
}
std::vector<double> flat(const vm::Vector3& v) { return {v[0], v[1], v[2]}; }
// One inner list per vector, so a comparison also fails when the number of vertices differs, not
// only when a coordinate does.
std::vector<std::vector<double>> flat(const std::vector<vm::Vector3>& list) {
  std::vector<std::vector<double>> e;
  for (const vm::Vector3& v : list) e.push_back(flat(v));
  return e;
}

// Commands on the undo side of the global stack.
int undo_depth() {
  uic::UndoStack& stack = uic::UndoMgr::GetStack();
  int n = 0;
  for (; stack.GetNextUndoCommand() != nullptr; ++n) stack.Undo();
  for (int i = 0; i < n; ++i) stack.Redo();
  return n;
}

// The pool's masks and lines: vertex positions at frame 0, selection marks.
std::string dump_pool() {
  std::ostringstream out;
  const VertexObjectPool& pool = controller().GetCTracker()->GetVertexObjectPoolRef();
  auto add = [&](const VertexObject& o) {
    out << o.GetName() << ":";
    std::vector<vm::Vector3> positions;
    o.GetVertexPositions(&positions, 0);
    for (const vm::Vector3& p : positions) out << " " << p[0] << "," << p[1];
    out << "\n";
  };
  for (const auto& m : pool.GetPolygonMaskList()) add(m);
  for (const auto& l : pool.GetLineStripList()) add(l);
  return out.str();
}

// Selected objects of a type, by id.
std::vector<unsigned> selected(UIDBase::ObjectType type) {
  std::vector<UIDBase*> list;
  uids().GetSelectionList(list, type);
  std::vector<unsigned> ids;
  for (const UIDBase* o : list) ids.push_back(o->GetUID());
  return ids;
}

// Takes the list by value, so sorting leaves the caller's list as it was.
std::vector<unsigned> sorted(std::vector<unsigned> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<unsigned> ids_of(const VertexObject& o) {
  std::vector<unsigned> ids;
  for (const Vertex& v : o.GetVertexList()) ids.push_back(v.GetUID());
  return ids;
}

// The sample loaded, frame 0 shown at zoom 1 with only the points drawn, nothing selected and an
// empty undo stack.
class ViewerInput : public ::testing::Test {
 protected:
  // The undo stack and the selection are global and outlive a single test, so both are emptied
  // before the new sample is loaded. The frame is chosen before Show, and the drawing comes last
  // so that it uses the flags just set.
  ViewerInput() {
    uic::UndoMgr::ClearStack();
    controller().GetSelection().Deselect(true);
    sample = std::make_unique<LoadedSample>();
    controller().SetCurrentFrame(0, true);
    v.Show(0);
    v.SetFlags(kPoints);
    v.Draw();
  }
  // The destructor body runs before the members are destroyed, so commands and selection are
  // dropped while the sample and the viewer still exist.
  ~ViewerInput() override {
    uic::UndoMgr::ClearStack();
    controller().GetSelection().Deselect(true);
  }
  // The image the viewer shows at the moment. It is dereferenced without a check, so a frame must
  // have been shown first, which the constructor does.
  FeatureImage& Frame() { return *v.GetFImage(); }
  VertexObjectPool& Pool() { return controller().GetCTracker()->GetVertexObjectPoolRef(); }
  const SharedPtr<FeaturePoint2D>& Blob(int i, int j) { return sample->objects.Point(i, j, 0); }
  // Adds a point to the shown frame at image coordinates. The order of calls matters to the
  // picking tests, where the point added earlier wins a tie.
  SharedPtr<FeaturePoint2D> AddPoint(double x, double y) {
    SharedPtr<FeaturePoint2D> p;
    p.AllocNew(&Frame(), x, y);
    Frame().AddFeature(p);
    return p;
  }

  // Declared before the viewer and therefore destroyed after it. The viewer is built while this
  // pointer is still null, since the sample is only loaded in the constructor body.
  std::unique_ptr<LoadedSample> sample;
  InputViewer v;
};

TEST_F(ViewerInput, KeyStateRecordsModifiersAndPlacesPointsWithCtrlInLocatorMode) {
  struct Case {
    ViewerBase::EditMode mode;
    std::vector<int> keys;  // pressed in turn
    int code;
    std::vector<int> cursors;
  };
  // The mode decides whether 0x1000 asks for cursor 10, while the key code is recorded in either
  // mode. The last case goes from 0x200 to 0x1200, which holds both bits, and the recorded code is
  // the whole new value.
  const Case cases[] = {
      {ViewerBase::eEditLocator, {0x1000}, 0x1000, {10}},
      {ViewerBase::eEditNone, {0x1000}, 0x1000, {}},
      {ViewerBase::eEditLocator, {0x1000, 0x1000}, 0x1000, {10}},  // a repeat acts once
      {ViewerBase::eEditNone, {0x200, 0x1200}, 0x1200, {}},
  };
  for (const Case& c : cases) {
    // The release clears the code left by the previous case; otherwise the same key would count as
    // a repeat. The cursor list is emptied only after this and the mode change, so it holds just
    // what the key presses cause.
    v.Run({{'u'}});
    v.SetEditMode(c.mode);
    v.cursors.clear();
    for (int k : c.keys) v.KeyPressEvent(k);
    EXPECT_EQ(v.m_lastKey, c.code);
    EXPECT_EQ(v.cursors, c.cursors) << "mode " << c.mode;
  }
  // The last case left 0x1200 pressed, so Shift and Ctrl read as held and Alt does not.
  EXPECT_TRUE(v.ShiftKeyPressed());
  EXPECT_TRUE(v.ControlKeyPressed());
  EXPECT_FALSE(v.AltKeyPressed());
  const int repaints = v.repaints;
  // Lifting the keys must reset the cursor and repaint exactly once. The list was empty after the
  // last case, so the -1 can only come from this release.
  v.Run({{'u'}});
  EXPECT_EQ(v.m_lastKey, 0);
  EXPECT_EQ(v.cursors.back(), -1);
  EXPECT_EQ(v.repaints, repaints + 1);
}

TEST_F(ViewerInput, ClickPicksWithinFiveWindowPixelsTheNearestEarliestPoint) {
  const SharedPtr<FeaturePoint2D> a = AddPoint(30.0, 100.0);
  struct Case {
    double zoom, dx;
    long hits;
  };
  // The tolerance is 5 / zoom image units and the test strict.
  for (const Case& c : {Case{2.0, 2.4, 1}, Case{2.0, 2.5, 0}, Case{1.0, 4.9, 1}, Case{1.0, 5.0, 0},
                        Case{1.0, -4.9, 1}}) {
    v.SetView(c.zoom, 0, 0);
    ViewerBase::RectangleVB click;
    // Init with one position makes a rectangle without extent, which is how a click is told from a
    // dragged rectangle. At zoom 2 the limit is 5 / 2 = 2.5, so 2.4 hits and 2.5 misses.
    click.Init(30.0 + c.dx, 100.0);
    EXPECT_EQ(v.SelectFPoint2D(click, false), c.hits) << c.zoom << " " << c.dx;
  }
  EXPECT_TRUE(selected(UIDBase::eFeaturePoint2D).empty()) << "select false only counts";

  v.SetView(1.0, 0, 0);
  const SharedPtr<FeaturePoint2D> b = AddPoint(34.0, 100.0);
  ViewerBase::RectangleVB click;
  click.Init(32.0, 100.0);  // a tie: the earlier point wins
  EXPECT_EQ(v.SelectFPoint2D(click, true), 1);
  EXPECT_EQ(selected(UIDBase::eFeaturePoint2D), std::vector<unsigned>{a->GetUID()});
  // The distance is about 1.4 to b and 3.2 to a. Both are within the tolerance of 5, yet the count
  // is 1 because a click takes just the nearest. Selecting b adds to the selection and does not
  // replace it.
  click.Init(33.0, 101.0);  // nearer to b; a stays selected
  EXPECT_EQ(v.SelectFPoint2D(click, true), 1);
  EXPECT_TRUE(a->GetSelectionState());
  EXPECT_TRUE(b->GetSelectionState());
}

TEST_F(ViewerInput, RectangleSelectionRespectsDrawFlagsWhileTheQueryTakesEveryPoint) {
  // Row 0 of frame 0: automatic blobs at x 20, 50, 80, 140 and the manual one at 110 (y 35).
  ViewerBase::RectangleVB row;
  row.x0 = 0.0, row.y0 = 30.0, row.x1 = 160.0, row.y1 = 40.0;
  std::vector<const UIDBase*> all;
  // The flags are still those of the fixture, and the query returns automatic and manual points
  // alike.
  EXPECT_EQ(v.GetFPoint2DWithinRectangle(&all, row), 5);
  struct Case {
    unsigned flags;
    long count;
    bool manual;
  };
  // 0x200 admits the automatic points, 0x400 the manual one and 0x600 both, giving 4, 1 and 5.
  // Blob (3, 0) is the manual point, so its selection state follows the second flag.
  for (const Case& c : {Case{0x200, 4, false}, Case{0x400, 1, true}, Case{0x600, 5, true}}) {
    controller().GetSelection().Deselect(true);
    v.SetFlags(c.flags);
    // Counting first and selecting second must give the same number, so the count does not depend
    // on whether the selection is changed.
    EXPECT_EQ(v.SelectFPoint2D(row, false), c.count) << std::hex << c.flags;
    EXPECT_EQ(v.SelectFPoint2D(row, true), c.count);
    EXPECT_EQ(Blob(3, 0)->GetSelectionState(), c.manual);
  }
}

TEST_F(ViewerInput, MasksAreTakenWholeByTheSmallestAroundTheClick) {
  v.SetFlags(kMasks);
  const PolygonMask& quad = *sample->objects.mask;  // (60, 52) (96, 50) (100, 72) (62, 70)
  PolygonMask outer;
  outer.SetImageIndexRange(0, 5);
  for (const auto& p : {vm::Vector3(50, 40, 0), vm::Vector3(120, 40, 0), vm::Vector3(120, 90, 0),
                        vm::Vector3(50, 90, 0)})
    outer.AddVertex(p, 0);
  Pool().AppendPolyMask(outer);

  // The position lies inside both masks. The quad covers the smaller area, so all its vertices and
  // the mask itself are selected while the outer one stays untouched.
  v.Click(80, 62);
  EXPECT_EQ(selected(UIDBase::eVertex), sorted(ids_of(quad)));
  EXPECT_TRUE(quad.GetSelectionState());
  EXPECT_FALSE(Pool().GetPolygonMaskList().back().GetSelectionState());

  // A dragged rectangle that hits no vertex takes the mask under its first corner.
  std::vector<const UIDBase*> found;
  ViewerBase::RectangleVB drag;
  // The corners run backwards, from (58, 48) to (55, 45). The first corner is inside the outer
  // mask but left of the quad, whose smallest x is 60. The result lists the four vertices and then
  // the mask, which the returned count leaves out.
  drag.x0 = 58, drag.y0 = 48, drag.x1 = 55, drag.y1 = 45;
  EXPECT_EQ(v.GetPolygonVerticesWithinRectangle(&found, drag), 4);
  EXPECT_EQ(found.back(), &Pool().GetPolygonMaskList().back());
  found.clear();

  // A pending vertex nearer the click than a mask's vertex does not survive the reduction.
  v.AppendMaskPoint(vm::Vector3(60.6, 52.6, 0));
  ViewerBase::RectangleVB click;
  click.Init(60.5, 52.5);
  EXPECT_EQ(v.GetPolygonVerticesWithinRectangle(&found, click), 1);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->GetUID(), quad.GetVertexList().front().GetUID());
  EXPECT_EQ(found[1], &quad);

  // While a mask is drawn only its pending vertices count.
  v.SetStateFlags(ViewerBase::eStatePolygonMask, true);
  found.clear();
  click.Init(80, 62);
  EXPECT_EQ(v.GetPolygonVerticesWithinRectangle(&found, click), 0);
  click.Init(60.5, 52.5);
  EXPECT_EQ(v.GetPolygonVerticesWithinRectangle(&found, click), 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->GetUID(), v.PendingMask().front().GetUID());
}

TEST_F(ViewerInput, VerticesAtEqualDistanceGoToTheEarlierMade) {
  v.SetFlags(kMasks);
  for (double x : {18.0, 22.0}) {  // either side of the click at (20, 100)
    PolygonMask mask;
    mask.SetImageIndexRange(0, 5);
    // The third vertex points away from the click, to x 8 or x 32, so neither triangle contains
    // (20, 100). The two vertices at y 100 are each 2 pixels away, which leaves only the tie to
    // decide.
    for (const auto& p : {vm::Vector3(x, 100, 0), vm::Vector3(x, 118, 0),
                          vm::Vector3(x + (x < 20 ? -10 : 10), 118, 0)})
      mask.AddVertex(p, 0);
    Pool().AppendPolyMask(mask);
  }
  // The tie goes to the smaller identifier: the earlier made while none is handed out again, but
  // identifiers released by earlier tests are, so either mask's vertex may hold it.
  const unsigned a =
      std::prev(Pool().GetPolygonMaskList().end(), 2)->GetVertexList().front().GetUID();
  const unsigned b = Pool().GetPolygonMaskList().back().GetVertexList().front().GetUID();
  v.Click(20, 100);
  EXPECT_EQ(selected(UIDBase::eVertex), std::vector<unsigned>{std::min(a, b)});
}

TEST_F(ViewerInput, AReferenceLineIsTakenWholeWithinTenPixels) {
  v.SetFlags(kLines);
  const LineStrip& line = *sample->objects.line;  // (4, 40) (80, 36) (156, 44)
  // Perpendicular offsets from the first segment's midpoint (42, 38).
  const double c = 76.0 / std::sqrt(76.0 * 76.0 + 16.0);
  struct Case {
    double distance;
    long hits;
  };
  // A hit returns all three vertices although the click is near none of them, and the line itself
  // follows as the last entry.
  for (const Case& k : {Case{9.9, 3}, Case{10.01, 0}}) {
    std::vector<const UIDBase*> found;
    ViewerBase::RectangleVB click;
    click.Init(42.0 + k.distance * 4.0 / 76.0 * c, 38.0 + k.distance * c);
    EXPECT_EQ(v.GetReferenceLineVerticesWithinRectangle(&found, click), k.hits) << k.distance;
    if (k.hits > 0) {
      EXPECT_EQ(found.back(), &line);
    }
  }
  v.SetStateFlags(ViewerBase::eStateReferenceLine, true);
  std::vector<const UIDBase*> found;
  ViewerBase::RectangleVB click;
  // Only about 2 pixels from the line, so it would hit if no reference line were being drawn. In
  // that state existing lines are not offered.
  click.Init(42.0, 40.0);
  EXPECT_EQ(v.GetReferenceLineVerticesWithinRectangle(&found, click), 0);
}

TEST_F(ViewerInput, CircleBrushCountsNewSelectionsAndErasesWithShift) {
  v.SetFlags(0x200);
  EXPECT_EQ(v.CircleSelectFPoint2D(20.0, 35.0, 5.0), 1);
  EXPECT_TRUE(Blob(0, 0)->GetSelectionState());
  EXPECT_EQ(v.CircleSelectFPoint2D(21.0, 35.0, 5.0), 0);  // already selected
  // With Shift held the brush deselects, and the return value counts the points it took out of the
  // selection.
  v.KeyPressEvent(0x200);
  EXPECT_EQ(v.CircleSelectFPoint2D(20.0, 35.0, 5.0), 1);
  EXPECT_FALSE(Blob(0, 0)->GetSelectionState());

  // Through the mouse: press, moves and release paint and count only points under the brush.
  v.Run({{'u'}});
  v.SetSelectionTool(ViewerBase::eToolCircle);
  // The stroke runs along y 35 from x 35 to x 60. It passes over blob (1, 0) at x 50 but stays 15
  // pixels from the blob at 20 and 20 from the one at 80, so only one point is painted.
  v.Run({{'p', 1, 35, 35}, {'m', 1, 45, 35}, {'m', 1, 60, 35}, {'r', 1, 60, 35}});
  EXPECT_EQ(selected(UIDBase::eFeaturePoint2D), std::vector<unsigned>{Blob(1, 0)->GetUID()});
  v.KeyPressEvent(0x200);
  v.Run({{'p', 1, 50, 35}, {'r', 1, 50, 35}});
  EXPECT_TRUE(selected(UIDBase::eFeaturePoint2D).empty());
}

TEST_F(ViewerInput, LassoSelectsTheAutomaticPointsInsideTheDraggedOutline) {
  v.SetSelectionTool(ViewerBase::eToolLasso);
  // Around blobs (0, 0) at (20, 35) and the manual (3, 0) at (110, 35); (1, 0) at (50, 35) is out.
  const auto lasso = [&] {
    // Between x 30 and 90 the outline covers only the strip from y 45 to 50, so it passes below
    // the blobs at 50 and 80 on y 35. The press, six moves and the release give the eight points
    // checked later.
    v.Run({{'p', 1, 5, 25},
           {'m', 1, 30, 25},
           {'m', 1, 30, 45},
           {'m', 1, 90, 45},
           {'m', 1, 90, 25},
           {'m', 1, 125, 25},
           {'m', 1, 125, 50},
           {'r', 1, 5, 50}});
  };
  lasso();
  EXPECT_EQ(selected(UIDBase::eFeaturePoint2D), std::vector<unsigned>{Blob(0, 0)->GetUID()});
  ASSERT_EQ(v.m_lassoPoints.size(), 8u);
  // Pick coordinates: window minus the overlay origin.
  EXPECT_EQ(v.m_lassoPoints.front()[0], 5 - v.GetOverlayOriginX());
  EXPECT_EQ(v.m_lassoPoints.back()[1], 50 - v.GetOverlayOriginY());

  // With only manual points drawn the lasso selects nothing, not even the manual point inside it.
  // The automatic point from the first lasso is dropped as well, so a new lasso replaces the
  // selection.
  v.SetFlags(0x400);
  lasso();
  EXPECT_TRUE(selected(UIDBase::eFeaturePoint2D).empty());

  v.SetFlags(kPoints);
  // The click is right on blob (0, 0), so the empty result shows that the lasso tool does not fall
  // back to picking a point.
  v.Run({{'p', 1, 20, 35}, {'r', 1, 20, 35}});  // two points: no outline
  EXPECT_TRUE(selected(UIDBase::eFeaturePoint2D).empty());
}

TEST_F(ViewerInput, MiddleAndRightDragsPanAndZoomTheImage) {
  struct Case {
    int key, button, dx, dy;
    int offset_x, offset_y;
    double zoom;
  };
  // The middle button pans, and so does the right button with 0x200. The right button with 0x800
  // zooms by the vertical distance, 10 pixels giving 1.1, and the offsets then change as part of
  // the zoom. The right button without a key does nothing.
  for (const Case& c : {Case{0, 2, 5, -3, 5, -3, 1.0}, Case{0x800, 3, 0, 10, -5, -6, 1.1},
                        Case{0x200, 3, -4, 2, -4, 2, 1.0}, Case{0, 3, 7, 7, 0, 0, 1.0}}) {
    // Shows the frame anew for each case, since the expected offsets and zoom are counted from the
    // initial view and not from the previous drag.
    v.Show(0);
    v.Run({{'u'}});
    if (c.key != 0) v.KeyPressEvent(c.key);
    v.Run({{'p', c.button, 50, 50},
           {'m', c.button, 50 + c.dx, 50 + c.dy},
           {'r', c.button, 50 + c.dx, 50 + c.dy}});
    EXPECT_EQ(v.GetImageOffsetX(), c.offset_x) << "key " << c.key << " button " << c.button;
    EXPECT_EQ(v.GetImageOffsetY(), c.offset_y);
    EXPECT_DOUBLE_EQ(v.GetZoom(), c.zoom);
  }
  v.Show(0);
  v.Run({{'u'}, {'w', 4}});
  EXPECT_DOUBLE_EQ(v.GetZoom(), 1.1);
}

TEST_F(ViewerInput, CtrlClickInLocatorModeAsksForOnePointOnlyOnEmptyImage) {
  AddPoints requests(v);
  v.SetEditMode(ViewerBase::eEditLocator);
  v.KeyPressEvent(0x1000);
  // The click consists of a press and a release, but only one request may come out of it.
  v.Click(30, 100);
  ASSERT_EQ(requests.at.size(), 1u);
  EXPECT_EQ(requests.at[0], std::make_pair(30.0, 100.0));

  // One pixel from the blob, so the click selects it even with Ctrl held and the number of
  // requests stays at 1.
  v.Click(21, 35);  // on blob (0, 0)
  EXPECT_EQ(requests.at.size(), 1u);
  EXPECT_EQ(selected(UIDBase::eFeaturePoint2D), std::vector<unsigned>{Blob(0, 0)->GetUID()});
}

TEST_F(ViewerInput, DraggingSelectedPointsMovesOnlyManualOnesWithoutUndo) {
  // Zoom 2: the manual blob (3, 0) at (110, 35) lies at window (70.5, 50.5).
  v.SetView(2.0, -150, -20);
  v.Draw();
  controller().GetSelection().Deselect(true);
  select(*Blob(3, 0), true);
  select(*Blob(0, 0), true);
  // A copy of the position taken before the drag, so the later comparison would notice a move.
  const vm::Vector2 automatic = *Blob(0, 0);
  // The pointer travels 4 window pixels in two moves. At zoom 2 that is 2 image units, which takes
  // x from 110 to 112.
  v.Run({{'p', 1, 70, 50}, {'m', 1, 72, 50}, {'m', 1, 74, 50}, {'r', 1, 74, 50}});
  EXPECT_DOUBLE_EQ((*Blob(3, 0))[0], 112.0);
  EXPECT_DOUBLE_EQ((*Blob(3, 0))[1], 35.0);
  EXPECT_TRUE(Blob(3, 0)->GetBitMaskValue(FeaturePoint2D::eKeyPoint));
  EXPECT_TRUE(Blob(3, 0)->IsManual());
  EXPECT_EQ((*Blob(0, 0))[0], automatic[0]);
  EXPECT_EQ((*Blob(0, 0))[1], automatic[1]);
  EXPECT_EQ(undo_depth(), 0);
}

TEST_F(ViewerInput, AVertexDragPushesOneCommandEvenWhenThePointerComesBack) {
  v.SetFlags(kMasks);
  const std::string before = dump_pool();
  v.Click(60, 52);  // the quad's first vertex
  ASSERT_EQ(selected(UIDBase::eVertex).size(), 1u);
  // The second move returns to the starting position and the drag then goes on. The release must
  // still push one command covering the whole drag from (60, 52) to (62, 54), not one for each
  // move.
  v.Run({{'p', 1, 60, 52}, {'m', 1, 63, 52}, {'m', 1, 60, 52}, {'m', 1, 62, 54}, {'r', 1, 62, 54}});
  EXPECT_EQ(undo_depth(), 1);
  std::vector<vm::Vector3> moved;
  Pool().GetPolygonMaskList().front().GetVertexPositions(&moved, 0);
  EXPECT_EQ(flat(moved.front()), flat(vm::Vector3(62, 54, 0)));
  uic::UndoMgr::GetStack().Undo();
  EXPECT_EQ(dump_pool(), before);
  uic::UndoMgr::GetStack().Redo();
  EXPECT_NE(dump_pool(), before);
}

TEST_F(ViewerInput, MaskInputAddsRemovesAndClosesOnTheFirstVertex) {
  v.SetFlags(kMasks);
  v.NewPolygonMask();
  const size_t masks = Pool().GetPolygonMaskList().size();
  v.Click(10, 100);
  v.Click(30, 100);
  v.Click(30, 115);
  EXPECT_EQ(v.PendingMask().size(), 3u);
  // With Ctrl held a click removes the last pending vertex wherever it lands; (140, 100) is far
  // from all three.
  v.KeyPressEvent(0x1000);
  for (size_t left : {2u, 1u, 1u}) {  // never the first
    v.Click(140, 100);
    EXPECT_EQ(v.PendingMask().size(), left);
  }
  v.Run({{'u'}});
  v.Click(30, 100);
  v.Click(30, 115);
  // Adding and removing pending vertices leaves no commands. Only closing the mask pushes one, so
  // a single undo removes the finished mask.
  EXPECT_EQ(undo_depth(), 0);
  // On the first vertex with three pending, this closes the mask and adds no fourth corner, as the
  // corner list below confirms.
  v.Click(10, 100);
  EXPECT_FALSE(v.GetStateFlags(ViewerBase::eStatePolygonMask));
  ASSERT_EQ(Pool().GetPolygonMaskList().size(), masks + 1);
  std::vector<vm::Vector3> corners;
  Pool().GetPolygonMaskList().back().GetVertexPositions(&corners, 0);
  EXPECT_EQ(flat(corners),
            flat({vm::Vector3(10, 100, 0), vm::Vector3(30, 100, 0), vm::Vector3(30, 115, 0)}));
  EXPECT_EQ(undo_depth(), 1);
  uic::UndoMgr::GetStack().Undo();
  EXPECT_EQ(Pool().GetPolygonMaskList().size(), masks);
}

TEST_F(ViewerInput, AReferenceLineTakesTwoReleasesAndReportsOnce) {
  v.SetFlags(kLines);
  Messages messages(v);
  v.NewReferenceLine();
  const size_t lines = Pool().GetLineStripList().size();
  // The first release only stores an end. The second completes the line, adds it to the pool,
  // sends the message and pushes one command.
  v.Click(10, 20);
  EXPECT_EQ(v.PendingLine().size(), 1u);
  EXPECT_EQ(messages.Count(ViewerBase::eMsgReferenceLineDone), 0);
  v.Click(60, 20);
  EXPECT_EQ(messages.Count(ViewerBase::eMsgReferenceLineDone), 1);
  ASSERT_EQ(Pool().GetLineStripList().size(), lines + 1);
  std::vector<vm::Vector3> ends;
  Pool().GetLineStripList().back().GetVertexPositions(&ends, 0);
  EXPECT_EQ(flat(ends), flat({vm::Vector3(10, 20, 0), vm::Vector3(60, 20, 0)}));
  EXPECT_EQ(undo_depth(), 1);
  // The new line is drawn: its middle is no longer the background.
  v.Draw();
  EXPECT_NE(v.At(35, 20), background());
}

TEST_F(ViewerInput, SceneViewNavigatesTheObserver) {
  v.SetMode(uic::ViewOptions::eSceneView);
  // A repaint would use up the pending rotation and translation before the test could read them.
  v.draw = false;
  ViewerBase::XInput& input = v.GetInput();
  struct Case {
    unsigned observer;
    int key, button;
    vm::Vector3 rot, trans;
  };
  const double d = 200.0;
  // The drag is 5 right and 3 up. A turn puts -3 on x and 5 on y, a roll with 0x1000 puts -3 on z,
  // and a shift scales by distance times 0.001, so 200 gives 1 and -0.6. With observer 1 a plain
  // middle drag does nothing, while the shift still works.
  for (const Case& c :
       {Case{1, 0, 2, {0, 0, 0}, {0, 0, 0}}, Case{0, 0, 2, {-3, 5, 0}, {0, 0, 0}},
        Case{1, 0x200, 2, {0, 0, 0}, {5 * d * 0.001, -3 * d * 0.001, 0}},
        Case{0, 0x1000, 3, {0, 0, -3}, {0, 0, 0}}, Case{0, 0, 3, {0, 0, 0}, {0, 0, 0}},
        Case{0, 0x800, 3, {-3, 5, 0}, {0, 0, 0}}}) {
    input.ResetDeltas();
    v.m_currentObserverView = c.observer;
    v.GetObserverView().SetDistance(d);
    v.Run({{'u'}});
    if (c.key != 0) v.KeyPressEvent(c.key);
    v.Run({{'p', c.button, 50, 50}, {'m', c.button, 55, 47}});
    // Read before the button is released, so these are the deltas of the move itself.
    EXPECT_EQ(flat(input.m_rot), flat(c.rot)) << c.observer << " " << c.key << " " << c.button;
    EXPECT_EQ(flat(input.m_trans), flat(c.trans));
    v.Run({{'r', c.button, 55, 47}});
  }
  struct Wheel {
    int key, button;
    double distance;
  };
  // Button 4 brings the observer nearer and 5 moves it away, by 10 from a distance of 200, or by
  // 55 with 0x1000 held. The distance is set anew for each step so the changes do not add up.
  for (const Wheel& w :
       {Wheel{0, 4, 190}, Wheel{0, 5, 210}, Wheel{0x1000, 4, 145}, Wheel{0x1000, 5, 255}}) {
    v.Run({{'u'}});
    if (w.key != 0) v.KeyPressEvent(w.key);
    v.GetObserverView().SetDistance(200.0);
    v.Run({{'w', w.button}});
    EXPECT_DOUBLE_EQ(v.GetObserverView().GetDistance(), w.distance);
  }
}

TEST_F(ViewerInput, AGroundGridDragIsCommittedAtTheNextSceneDrawing) {
  v.SetMode(uic::ViewOptions::eSceneView);
  // Keeps the repaints caused by the drag from drawing the scene, which would commit the move
  // before the flag is checked. The explicit Draw further down does the commit.
  v.draw = false;
  v.SetSceneManipMode(ViewerBase::eManipGroundGrid);
  v.Run({{'p', 2, 50, 50}, {'m', 2, 58, 50}});
  EXPECT_FALSE(v.GetCommitSceneMove());
  v.Run({{'r', 2, 58, 50}});
  EXPECT_TRUE(v.GetCommitSceneMove());
  EXPECT_EQ(undo_depth(), 0);
  v.Draw();
  EXPECT_FALSE(v.GetCommitSceneMove());
  EXPECT_EQ(undo_depth(), 1);
}

// While a run holds the tracker, a left drag changes nothing, a middle drag pans and the wheel
// zooms.
TEST(ViewerInputConcurrency, OnlyPanAndZoomWhileTracking) {
  uic::UndoMgr::ClearStack();
  auto* tracker = new TestTracker();
  controller().SetCTracker(tracker);
  ASSERT_EQ(controller().SetSequence(ViewerSample::List(sample_folder())), 0);
  ViewerSample::Objects objects;
  std::string error;
  ASSERT_TRUE(ViewerSample::Populate(*tracker, &objects, error)) << error;
  InputViewer v;
  v.Show(0);
  v.SetFlags(kPoints);
  v.Draw();

  // Shared with the run's thread: it sets entered once it is running and then waits for release.
  // This holds the tracker in its tracking state for as long as the test needs.
  std::atomic<bool> release{false}, entered{false};
  tracker->on_thread_start = [&] {
    entered = true;
    while (!release) std::this_thread::yield();
  };
  tracker->TrackCamera();
  // Bounds the wait, so a thread that never starts leads to a failed check after 20 seconds and
  // not to an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!entered && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(tracker->IsTracking());

  // Starts on blob (0, 0) and would select it if no run were active.
  v.Run({{'p', 1, 20, 35}, {'m', 1, 30, 45}, {'r', 1, 30, 45}});
  EXPECT_TRUE(selected(UIDBase::eFeaturePoint2D).empty());
  EXPECT_EQ(v.GetImageOffsetX(), 0);
  v.Run({{'p', 2, 50, 50}, {'m', 2, 55, 47}, {'r', 2, 55, 47}});
  EXPECT_EQ(v.GetImageOffsetX(), 5);
  EXPECT_EQ(v.GetImageOffsetY(), -3);
  v.Run({{'w', 4}});
  EXPECT_DOUBLE_EQ(v.GetZoom(), 1.1);
  // Stopped, the run's thread still works until it is joined: the flag is down, the same holds.
  tracker->StopTracking();
  ASSERT_FALSE(tracker->IsTracking());
  v.Run({{'p', 1, 20, 35}, {'m', 1, 30, 45}, {'r', 1, 30, 45}});
  EXPECT_TRUE(selected(UIDBase::eFeaturePoint2D).empty());

  // Must come before WaitForEnd, because the thread loops until it sees this and the wait would
  // never return. The callback is removed afterwards since it refers to local variables of this
  // test.
  release = true;
  tracker->WaitForEnd();
  tracker->on_thread_start = nullptr;
  uic::UndoMgr::ClearStack();
}

// A camera at the origin looking along +z with focal length f in pixels.
vm::Matrix34 pinhole(double f) { return vm::Matrix34(f, 0, 0, 0, 0, f, 0, 0, 0, 0, 1, 0); }

TEST(PerformHandleAction, ScalesTurnsAndMovesAlongTheScreen) {
  KVRObject object(UIDBase::eCuboid);
  object.SetPosition(vm::Vector3(0, 0, 10));
  const vm::Matrix34 P = pinhole(100.0);

  // Part 13 scales all axes alike by 1.01 per pixel, so 10 pixels give 1.01 to the power 10, about
  // 1.104622.
  uic::PerformHandleAction(&object, P, 13, 10.0, 0.0);
  EXPECT_NEAR(object.GetTransform()(0, 0), 1.104622, 1e-6);
  EXPECT_NEAR(object.GetTransform()(2, 2), 1.104622, 1e-6);

  object.SetTransform(vm::Matrix3(1, 0, 0, 0, 1, 0, 0, 0, 1));
  // Numbers just outside the parts 1 to 19 must change neither the transform nor the position.
  for (unsigned part : {0u, 20u}) {
    uic::PerformHandleAction(&object, P, part, 10.0, 5.0);
    EXPECT_EQ(flat(object.GetTransform()), flat(vm::Matrix3(1, 0, 0, 0, 1, 0, 0, 0, 1)));
    EXPECT_EQ(flat(object.GetPosition()), flat(vm::Vector3(0, 0, 10)));
  }

  // Move along x, parallel to the screen: the projected origin follows the pointer.
  uic::PerformHandleAction(&object, P, 14, 10.0, 0.0);
  const vm::Vector3 p = object.GetPosition();
  EXPECT_NEAR(100.0 * p[0] / p[2], 10.0, 1.0);

  // A turn about x by 0.01 rad per pixel across the axis's screen direction.
  object.SetPosition(vm::Vector3(0, 0, 10));
  uic::PerformHandleAction(&object, P, 1, 0.0, 10.0);
  const vm::Matrix3 T = object.GetTransform();
  // 10 pixels at 0.01 give 0.1 rad. The absolute value leaves the direction of the turn open; the
  // axis itself and the position must stay put.
  EXPECT_NEAR(std::fabs(std::atan2(T(2, 1), T(1, 1))), 0.1, 1e-4);
  EXPECT_NEAR(T(0, 0), 1.0, 1e-12);
  EXPECT_EQ(flat(object.GetPosition()), flat(vm::Vector3(0, 0, 10)));
}

TEST(PerformHandleAction, AnObjectScaledToZeroIsLeftAsItIs) {
  KVRObject object(UIDBase::eCuboid);
  object.SetPosition(vm::Vector3(1, 2, 10));
  const vm::Matrix3 zero(0, 0, 0, 0, 0, 0, 0, 0, 0);
  object.SetTransform(zero);
  // Goes through all parts. The exact comparison would also catch a division by the zero scale,
  // since a NaN never equals the expected number.
  for (unsigned part = 1; part < 20; ++part) {
    uic::PerformHandleAction(&object, pinhole(100.0), part, 7.0, -3.0);
    EXPECT_EQ(flat(object.GetTransform()), flat(zero)) << "part " << part;
    EXPECT_EQ(flat(object.GetPosition()), flat(vm::Vector3(1, 2, 10))) << "part " << part;
  }
}

TEST_F(ViewerInput, AHandleDragPushesOneTransformCommandThatUndoRestores) {
  v.SetMode(uic::ViewOptions::eSceneView);
  v.SetFlags(0);
  v.Draw();  // the projection the handle works with
  v.draw = false;
  Scene& scene = *controller().GetScene();
  auto* cube = new KVRObject(UIDBase::eCuboid);
  scene.Insert(cube);
  cube->SetPosition(vm::Vector3(1, 2, 3));
  ASSERT_TRUE(scene.SetSelected(cube->GetUID()));
  const vm::Matrix3 before = cube->GetTransform();
  v.Run({{'p', 1, 5, 5}});
  v.m_handlePart = 13;  // as a press on the uniform-scale box picks it
  // The pointer goes 10 pixels right, back, and right again. The steps multiply to a net 10
  // pixels, so the scale ends at 1.01 to the power 10 with nothing left over from the detour.
  v.Run({{'m', 1, 15, 5}, {'m', 1, 5, 5}, {'m', 1, 15, 5}});
  EXPECT_NEAR(cube->GetTransform()(0, 0), std::pow(1.01, 10.0), 1e-9);
  v.Run({{'r', 1, 15, 5}});
  EXPECT_EQ(v.m_handlePart, 0u);
  EXPECT_EQ(undo_depth(), 1);
  uic::UndoMgr::GetStack().Undo();
  EXPECT_EQ(flat(cube->GetTransform()), flat(before));
  EXPECT_EQ(flat(cube->GetPosition()), flat(vm::Vector3(1, 2, 3)));
}

// The press finds the part through the pixels the handle was drawn with, not a preset part.
TEST_F(ViewerInput, AHandlePartPickedFromItsPixelsDragsAsTheHandleActionSays) {
  v.SetMode(uic::ViewOptions::eSceneView);
  v.SetFlags(0xA8);
  Scene& scene = *controller().GetScene();
  auto* cube = new KVRObject(UIDBase::eCuboid);
  scene.Insert(cube);
  ASSERT_TRUE(scene.SetSelected(cube->GetUID()));
  v.Set3DHandleMask(true, true, true);
  v.Draw();
  v.draw = false;
  const KVRObject_Handle* handle = scene.GetHandle();
  ASSERT_NE(handle, nullptr);
  // Taken after the drawing, so it is the projection the handle was drawn with. The same matrix
  // serves the pixel search and the direct call at the end.
  const vm::Matrix34 P = v.m_renderContext.GetPMat();
  const long W = static_cast<long>(v.GetWidth()), H = static_cast<long>(v.GetHeight());
  // The first pixel, row by row, on which the pick names a move arrow (or, failing that, any part).
  long px = -1, py = -1;
  int part = 0;
  for (long y = 0; y < H && part < 14; ++y)
    for (long x = 0; x < W && part < 14; ++x) {
      // The pick counts from the centre of the buffer, hence the half width and height taken off;
      // the mouse events below use plain window pixels.
      const int p = handle->GetPart(KVRPickObjectUID(P, scene, x - W / 2, y - H / 2));
      // The first part found is kept as a fallback, and only a part of 14 or more may replace it.
      // With parts 3, 5 and 14 met in that order, 3 is kept until 14 takes over and ends both
      // loops.
      if (p != 0 && (part == 0 || p >= 14)) part = p, px = x, py = y;
    }
  handle->ClearHighlight();
  ASSERT_NE(part, 0) << "the handle is not drawn";

  const vm::Matrix3 T0 = cube->GetTransform();
  const vm::Vector3 X0 = cube->GetPosition();
  v.Run({{'p', 1, px, py}});
  EXPECT_EQ(v.m_handlePart, static_cast<unsigned>(part));
  v.Run({{'m', 1, px + 6, py - 4}, {'r', 1, px + 6, py - 4}});
  const vm::Matrix3 T1 = cube->GetTransform();
  const vm::Vector3 X1 = cube->GetPosition();
  EXPECT_TRUE(flat(T1) != flat(T0) || flat(X1) != flat(X0)) << "part " << part;
  EXPECT_EQ(v.m_handlePart, 0u);
  ASSERT_EQ(undo_depth(), 1);
  EXPECT_NE(
      dynamic_cast<uic::SceneObjectTransformCmd*>(uic::UndoMgr::GetStack().GetNextUndoCommand()),
      nullptr);
  // Puts the cube back to its starting pose, which the direct call below needs in order to reach
  // the same result as the drag.
  uic::UndoMgr::GetStack().Undo();
  EXPECT_EQ(flat(cube->GetTransform()), flat(T0));
  EXPECT_EQ(flat(cube->GetPosition()), flat(X0));

  // The same step applied directly gives the same pose.
  uic::PerformHandleAction(cube, P, static_cast<unsigned>(part), 6.0, -4.0);
  EXPECT_EQ(flat(cube->GetTransform()), flat(T1));
  EXPECT_EQ(flat(cube->GetPosition()), flat(X1));
}

// With the view locked, a selection at release moves the anchor: a rectangle around a point with
// a 3-D point gives that position, a click on a point without one its track; the next drawing
// keeps the anchor at the buffer centre. A release that selects nothing leaves the anchor.
TEST_F(ViewerInput, ASelectionAtReleaseMovesTheLockAnchorWhichTheNextDrawingCentres) {
  v.SetStateFlags(ViewerBase::eStateLockView, true);
  const long W = static_cast<long>(v.GetWidth()), H = static_cast<long>(v.GetHeight());
  using Anchor = ViewerBase::LockViewAnchor;
  // A reference, so the checks below see each change of the anchor without fetching it again.
  const Anchor& anchor = v.GetLockViewAnchor();
  // Draws at zoom 2 and checks that the middle of the anchor's pixel lands in the middle of the
  // buffer. For ax 30 and a width of 160 the offset is 80 - 61 + 0.5, cut to 19. The view then
  // returns to zoom 1 without offset, so window and image pixels agree again for the next input.
  auto centred = [&](double ax, double ay, const char* what) {
    v.SetView(2.0, 0, 0);
    v.Draw();
    EXPECT_EQ(v.GetImageOffsetX(), static_cast<long>(0.5 * W - (ax + 0.5) * 2.0 + 0.5)) << what;
    EXPECT_EQ(v.GetImageOffsetY(), static_cast<long>(0.5 * H - (ay + 0.5) * 2.0 + 0.5)) << what;
    v.SetView(1.0, 0, 0);
  };

  v.Click(30, 100);
  EXPECT_TRUE(selected(UIDBase::eFeaturePoint2D).empty());
  EXPECT_EQ(anchor.GetMode(), Anchor::eNone);

  const SharedPtr<FeaturePoint2D> a = AddPoint(30.0, 100.0);
  SharedPtr<FeaturePoint3D> a3;
  a3.AllocNew(0.5, -0.25, 20.0, FeaturePoint3D::eCartesian);
  a->SetFeaturePoint3D(a3);
  v.Run({{'p', 1, 24, 94}, {'m', 1, 36, 106}, {'r', 1, 36, 106}});
  ASSERT_EQ(selected(UIDBase::eFeaturePoint2D), std::vector<unsigned>{a->GetUID()});
  ASSERT_EQ(anchor.GetMode(), Anchor::ePoint3D);
  EXPECT_EQ(flat(anchor.GetPosition()), flat(vm::Vector3(0.5, -0.25, 20.0)));
  double ax = 0.0, ay = 0.0;
  ASSERT_TRUE(anchor.GetLockImageCoord(&ax, &ay, Frame())) << "the sample camera sees the point";
  centred(ax, ay, "3-D point");

  // 12 pixels from the first point and so beyond the click tolerance of 5, which leaves b as the
  // only candidate. It has no 3-D point, so the anchor switches to the track.
  const SharedPtr<FeaturePoint2D> b = AddPoint(30.0, 112.0);
  v.Click(30, 112);
  ASSERT_EQ(selected(UIDBase::eFeaturePoint2D), std::vector<unsigned>{b->GetUID()});
  ASSERT_EQ(anchor.GetMode(), Anchor::eTrack2D);
  bool found = false;
  // Compares the objects and not their coordinates, so the track must contain this very point.
  for (const auto& p : anchor.GetTrack()) found |= p.GetPtr() == b.GetPtr();
  EXPECT_TRUE(found);
  centred(30.0, 112.0, "track");
}

}  // namespace
