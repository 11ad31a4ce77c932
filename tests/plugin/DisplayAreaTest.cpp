/*
 * Drives a display area inside a simulated host and checks what comes out of it: canvas pixels,
 * console lines, pointer changes, pop-up menus, undo steps and member values. Tests put input in
 * through queued pointer states, queued pop-up choices and input messages. Drawing goes in stages:
 * pixels written to the draw buffer reach the bitmap with UpdateDrawBitmap and the canvas once
 * host::Pump has run. Some tests use the area of the main dialog, others a probe area in a second
 * window, which OpenProbe must open before its coordinates or canvas mean anything. The scene
 * tests add 3-D points to the tracker and share one global undo stack, which is cleared around
 * them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/HasSlots.h"
#include "core/UIDManager.h"
#include "model/LogCapture.h"
#include "model/Scene.h"
#include "model/TrackingFixture.h"
#include "plugin/DisplayArea.h"
#include "plugin/PluginFixture.h"
#include "render/KVRObject_FeaturePoints.h"
#include "sdk/BaseBitmap.h"
#include "viewer/UndoMgr.h"
#include "viewer/UpdateRect.h"

namespace {

// The display area with its protected state in reach.
class ProbeArea : public DisplayArea {
 public:
  ProbeArea() : DisplayArea(nullptr) {}
  int LastKey() const { return m_lastKey; }
  int Button() const { return m_button; }
  int OffsetX() const { return m_imageOffsetX; }
  int OffsetY() const { return m_imageOffsetY; }
  int Dragging() const { return m_dragging; }
  const vm::Vector3& InputTranslation() const { return m_input.m_trans; }
  bool Magnify(int width, int height) { return DrawMagnifier(width, height); }
  // Writes the members directly, so a zoom key can be tested from an exact starting zoom without
  // any mouse input first. The position is held in 16 bits, so keep it within that range.
  void SetZoomAt(double zoom, int mouse_x, int mouse_y) {
    m_zoom = zoom;
    m_mouseX = static_cast<std::int16_t>(mouse_x);
    m_mouseY = static_cast<std::int16_t>(mouse_y);
  }
  // Puts the area in the state of a drag under way at this point, without running the drag loop.
  // The magnifier tests depend on it, since enabling the zoom alone leaves the canvas plain.
  void SetDrag(int x, int y) {
    m_last_x = x;
    m_last_y = y;
    m_dragging = 1;
  }
};

// A window of the main layout with a probe area on gadget 10004.
class ProbeDialog : public GeDialog {
 public:
  // The && keeps the order: the gadget comes from the dialog resource, so the area is attached
  // only after that has loaded.
  bool CreateLayout() override {
    return LoadDialogResource(10001, nullptr, 0) && AttachUserArea(area, 10004);
  }
  ProbeArea area;
};

class Receiver : public HasSlots {
 public:
  void Align() { ++aligned; }
  int aligned = 0;
};

// Finds the text anywhere in a line of the whole console, not just in lines added since the last
// step. A text that an earlier step could have logged too proves nothing, so pick one particular
// to the step.
bool logged(const std::string& text) {
  for (const std::string& line : host::GetConsole())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Counts through pointers into the test, so the test can read the results without holding on to
// the command it pushed. Only Undo and Redo touch the counters, which matters because the stack is
// cleared in TearDown, after the test's locals are gone.
class CountingCommand : public uic::Command {
 public:
  explicit CountingCommand(int* undone, int* redone) : m_undone(undone), m_redone(redone) {}
  void CreateCommand() override {}
  void Undo() override { ++*m_undone; }
  void Redo() override { ++*m_redone; }

 private:
  int* m_undone;
  int* m_redone;
};

// The main dialog open; m_probe a second area in a window of its own.
class DisplayAreaTest : public DialogTest {
 protected:
  // The base goes first because it provides the dialog whose area is taken here.
  void SetUp() override {
    DialogTest::SetUp();
    m_area = &Dialog().GetDisplayArea();
  }
  // The undo stack is static and would carry its commands into the next test. It is emptied while
  // the dialog still exists, before the base tears that down.
  void TearDown() override {
    uic::UndoMgr::ClearStack();
    DialogTest::TearDown();
  }
  // The size is set before Open so that the area starts out with it, and Pump then lets the host
  // deliver what opening has queued. A failed ASSERT leaves only this function, not the test that
  // called it.
  void OpenProbe(int width = 320, int height = 240) {
    host::SetUserAreaSize(m_probe, 10004, width, height);
    ASSERT_TRUE(m_probe.Open(DLG_TYPE_ASYNC, 0));
    host::Pump();
  }
  ProbeArea& Probe() { return m_probe.area; }
  long OriginX() { return Probe().GetHostState().origin_x; }
  long OriginY() { return Probe().GetHostState().origin_y; }
  // A pointer state at area coordinates with a button channel held (0: none).
  void Queue(long x, long y, long channel) {
    host::PointerState s;
    // Host positions include the area's origin, which is added here so that tests can count from
    // the area's own corner. The origin is read at the call, so open the probe first.
    s.x = x + OriginX();
    s.y = y + OriginY();
    s.channel = channel;
    host::QueuePointer(s);
  }
  // A press with value 1, shifted by the origin as in Queue. It is only the first event of a drag;
  // the states that follow come from the queue.
  BaseContainer Mouse(long channel, long x, long y, long q = 0) {
    return host::InputMessage(BFM_INPUT_MOUSE, channel, q, 1, x + OriginX(), y + OriginY());
  }

  DisplayArea* m_area = nullptr;
  ProbeDialog m_probe;
};

TEST_F(DisplayAreaTest, SizedFollowsTheAreaAndTheCopyDropsAlpha) {
  EXPECT_EQ(m_area->GetDrawBitmap()->GetBw(), 320);
  EXPECT_EQ(m_area->GetDrawBitmap()->GetBh(), 240);
  ASSERT_TRUE(host::SetUserAreaSize(Dialog(), 10004, 800, 450));
  EXPECT_TRUE(logged("DisplayArea::Sized: 800 x 450, fimage is null"));
  EXPECT_EQ(m_area->GetDrawBitmap()->GetBw(), 800);
  EXPECT_EQ(m_area->GetDrawBitmap()->GetBh(), 450);
  // Fetched after the resize, to have the new dimensions. This copy shares its pixels with the
  // area: what is written through GetLine is what UpdateDrawBitmap picks up.
  const ArrayMap<unsigned int> buffer = m_area->GetDrawBuffer();
  ASSERT_EQ(buffer.GetWidth(), 800u);
  ASSERT_EQ(buffer.GetHeight(), 450u);

  // Pixels with alpha and distinct channels; the canvas must show them without the alpha byte.
  for (unsigned y = 0; y < 450; ++y)
    for (unsigned x = 0; x < 800; ++x) buffer.GetLine(y)[x] = 0xA0000000u | (x << 12) | (y << 1);
  // With the logo on, the area paints grey and the logo instead of the buffer.
  m_area->EnableDrawLogo(false);
  m_area->UpdateDrawBitmap();
  host::Pump();
  // At x 5, y 7 the buffer holds 0xA000500E and the canvas must show 0x00500E. The y part stays
  // below 12 bits (449 * 2 is 898), so it never runs into x and each position has its own colour.
  for (unsigned y = 0; y < 450; y += 7)
    for (unsigned x = 0; x < 800; x += 5)
      ASSERT_EQ(host::GetCanvasPixel(*m_area, x, y), buffer.GetLine(y)[x] & 0xFFFFFFu)
          << x << "," << y;
}

TEST_F(DisplayAreaTest, RepaintAreaCopiesTheRectangleGrownByMarginAndRadius) {
  const ArrayMap<unsigned int> buffer = m_area->GetDrawBuffer();
  auto fill = [&](unsigned int v) {
    for (unsigned y = 0; y < buffer.GetHeight(); ++y)
      for (unsigned x = 0; x < buffer.GetWidth(); ++x) buffer.GetLine(y)[x] = v;
  };
  // Each side grows by 5, the 3 given to Init plus the 2 given to RepaintArea, and is then cut to
  // the 320 x 240 area. In the third case x runs from 300 - 5 = 295 to 318 + 5 = 323, cut to 320.
  struct Case {
    int x0, y0, x1, y1;      // the rectangle's box
    int ex0, ey0, ex1, ey1;  // the copied pixels, ends excluded
  } cases[] = {{10, 10, 20, 15, 5, 5, 25, 20},
               {1, 2, 4, 3, 0, 0, 9, 8},
               {300, 230, 318, 238, 295, 225, 320, 240}};
  for (const Case& c : cases) {
    // The first colour fills the whole bitmap. The second goes into the buffer only, so it can
    // reach the bitmap through nothing but RepaintArea.
    fill(0x00123456u);
    m_area->UpdateDrawBitmap();
    fill(0x00ABCDEFu);  // what the copy picks up outside what the viewer redraws
    uic::UpdateRect rect;
    rect.Init(c.x0, c.y0, 3);
    rect.Update(c.x1, c.y1);
    m_area->RepaintArea(rect, 2);
    const BaseBitmap& bitmap = *m_area->GetDrawBitmap();
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        std::uint16_t r, g, b;
        bitmap.GetPixel(x, y, &r, &g, &b);
        // Tests for the first colour rather than the second, because the viewer may redraw part of
        // the rectangle itself. A pixel that has lost the first colour was copied; one that kept
        // it was not.
        const bool old = r == 0x12 && g == 0x34 && b == 0x56;
        const bool inside = x >= c.ex0 && x < c.ex1 && y >= c.ey0 && y < c.ey1;
        ASSERT_EQ(old, !inside) << x << "," << y << " of case " << c.x0;
      }
  }
}

TEST_F(DisplayAreaTest, LogoOnGreyAndItsWarnings) {
  ASSERT_TRUE(m_area->IsDrawingLogo());
  host::Pump();
  BaseBitmap* logo = BaseBitmap::Alloc();
  ASSERT_EQ(logo->Init(Filename(std::string(CAMSOLV_MODULE_DIR) + "/res/camsolv.tif")), IMAGE_OK);
  // The logo sits at the lower left, one pixel further down than its height asks for, so its last
  // row is cut off. A logo 100 high would start at row 141 and show its rows 0 to 98.
  const long top = 240 - logo->GetBh() + 1;
  EXPECT_EQ(host::GetCanvasPixel(*m_area, 319, 0), 0x333333u);
  EXPECT_EQ(host::GetCanvasPixel(*m_area, 319, top - 1), 0x333333u);
  for (long y = top; y < 240; y += 3)
    for (long x = 0; x < logo->GetBw(); x += 3) {
      std::uint16_t r, g, b;
      logo->GetPixel(x, y - top, &r, &g, &b);
      ASSERT_EQ(host::GetCanvasPixel(*m_area, x, y), (std::uint32_t(r) << 16) | (g << 8) | b)
          << x << "," << y;
    }
  BaseBitmap::Free(logo);

  // A failed load leaves no logo at all, not the previous one: the next paint logs its own warning
  // and fills the area with grey alone.
  m_area->SetLogoBitmap(String("missing.tif"));
  EXPECT_TRUE(logged("loading logo image file failed."));
  m_area->Redraw();
  host::Pump();
  EXPECT_TRUE(logged("DisplayArea::DrawMsg: logo bitmap not set"));
  for (int y = 0; y < 240; y += 11)
    for (int x = 0; x < 320; x += 13) ASSERT_EQ(host::GetCanvasPixel(*m_area, x, y), 0x333333u);
}

TEST_F(DisplayAreaTest, QualifiersBecomeModifierCodesAndWheelSteps) {
  OpenProbe();
  // Codes of qualifiers held together are combined by or: 0x200 and 0x1000 give 0x1200. The last
  // case shows that a key without qualifiers resets the code instead of keeping the one before.
  const struct {
    long q, code;
  } cases[] = {{QSHIFT, 0x200},  {QCTRL, 0x1000},          {QALT, 0x800},
               {QQUAL4, 0x2000}, {QSHIFT | QCTRL, 0x1200}, {0, 0}};
  for (const auto& c : cases) {
    EXPECT_TRUE(Probe().InputEvent(host::InputMessage(BFM_INPUT_KEYBOARD, 'A', c.q, 1, 0, 0)));
    EXPECT_EQ(Probe().LastKey(), c.code) << c.q;
  }
  EXPECT_FALSE(Probe().InputEvent(BaseContainer(42)));
  // The sign of the value picks the wheel button: 1 gives button 5 and -1 gives button 4. The same
  // channel number from the keyboard device is not a mouse event and returns 0.
  EXPECT_EQ(Probe().ProcessMouseEvents(Mouse(BFM_INPUT_MOUSEWHEEL, 0, 0)), 1);
  EXPECT_EQ(Probe().Button(), 5);
  EXPECT_EQ(Probe().ProcessMouseEvents(host::InputMessage(BFM_INPUT_MOUSE, 100, 0, -1, 0, 0)), 1);
  EXPECT_EQ(Probe().Button(), 4);
  EXPECT_EQ(Probe().ProcessMouseEvents(host::InputMessage(BFM_INPUT_KEYBOARD, 100, 0, 1, 0, 0)), 0);
}

TEST_F(DisplayAreaTest, CursorsMapToHostPointers) {
  // Types 1, 4 and 10 have pointers of their own. Types 3 and 5 both end at pointer 2 and also
  // make a show call, so their log has two lines, in this order.
  const struct {
    int type;
    std::vector<std::string> log;
  } cases[] = {{1, {"pointer 16"}},
               {4, {"pointer 18"}},
               {10, {"pointer 4"}},
               {3, {"pointer 2", "show 2"}},
               {5, {"pointer 2", "show 2"}}};
  for (const auto& c : cases) {
    // The log keeps growing, so only the lines after this position belong to the current cursor.
    const std::size_t before = host::GetPointerLog().size();
    m_area->ChangeCursor(static_cast<uic::Cursor::CursorType>(c.type));
    const std::vector<std::string> log = host::GetPointerLog();
    EXPECT_EQ(std::vector<std::string>(log.begin() + before, log.end()), c.log) << c.type;
  }
  m_area->ResetCursor();
  EXPECT_EQ(host::GetPointerLog().back(), "pointer 2");
}

TEST_F(DisplayAreaTest, RightButtonPopupEntriesAndActions) {
  // Choice 0 closes the menu without an action, so this click only records the entries.
  host::QueuePopupChoice(0);
  ASSERT_TRUE(host::UserClick(Dialog(), 10004, 40, 30, BFM_INPUT_MOUSERIGHT));
  ASSERT_EQ(host::GetPopups().size(), 1u);
  const host::PopupRecord menu = host::GetPopups()[0];
  // The ids and labels run in parallel, in the order of the menu. An id of 0 stands between groups
  // and has no label to compare.
  const long ids[] = {900003, 900002, 900001, 0, 900004, 0, 900006, 900007, 0, 900000, 0, 900005};
  const long labels[] = {10171, 10170, 10169, 0, 10172, 0, 10166, 10167, 0, 10173, 0, 10198};
  ASSERT_EQ(menu.entries.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(menu.entries[i].first, ids[i]) << i;
    if (ids[i]) {
      EXPECT_EQ(menu.entries[i].second, GeLoadString(labels[i]).GetStd()) << i;
    }
  }
  EXPECT_EQ(menu.flags, 72);
  EXPECT_TRUE(logged("DisplayArea::ProcessMouseEvents: user_area_popup:"));

  Receiver receiver;
  m_area->m_align_signal.connect(&receiver, &Receiver::Align);
  int undone = 0, redone = 0;
  // Entry 900006 has to undo this command before 900007 can redo it, so the order of the choices
  // below matters.
  uic::UndoMgr::PushCommand(new CountingCommand(&undone, &redone));
  for (long choice : {900004L, 900006L, 900007L}) {
    // Each click uses up one queued choice, so it is queued anew right before the click.
    host::QueuePopupChoice(choice);
    ASSERT_TRUE(host::UserClick(Dialog(), 10004, 40, 30, BFM_INPUT_MOUSERIGHT));
  }
  EXPECT_EQ(receiver.aligned, 1);
  EXPECT_EQ(undone, 1);
  EXPECT_EQ(redone, 1);

  // Reset view: the observer goes back to its start.
  const double distance = m_area->GetObserverView().GetDistance();
  // Moves the observer away first; otherwise the reset would have nothing to show.
  m_area->GetObserverView().SetDistance(distance + 50.0);
  host::QueuePopupChoice(900005);
  ASSERT_TRUE(host::UserClick(Dialog(), 10004, 40, 30, BFM_INPUT_MOUSERIGHT));
  EXPECT_DOUBLE_EQ(m_area->GetObserverView().GetDistance(), distance);

  // With Shift the right button is an ordinary click: no pop-up.
  ASSERT_TRUE(host::UserClick(Dialog(), 10004, 40, 30, BFM_INPUT_MOUSERIGHT, QSHIFT));
  // Five menus so far: one closed without a choice, three from the loop and one for the reset. The
  // click with Shift must not add a sixth.
  EXPECT_EQ(host::GetPopups().size(), 5u);
  EXPECT_TRUE(logged("DisplayArea::ProcessMouseEvents: mouse button 3, (x,y) 40,30"));

  // Without a screen position the user is told, and the menu still opens.
  host::FailLocal2Screen(true);
  host::QueuePopupChoice(0);
  ASSERT_TRUE(host::UserClick(Dialog(), 10004, 40, 30, BFM_INPUT_MOUSERIGHT));
  EXPECT_EQ(host::GetPopups().size(), 6u);
  EXPECT_EQ(Messages().back(), "Couldn't convert to local coordinates");
}

TEST_F(DisplayAreaTest, DragLoopPollsTheHeldButtonAndEndsOnRelease) {
  OpenProbe();
  // A click without a move.
  EXPECT_EQ(Probe().ProcessMouseEvents(Mouse(BFM_INPUT_MOUSELEFT, 10, 10)), 0);
  // Holding still sends no moves.
  Queue(10, 10, BFM_INPUT_MOUSELEFT);
  Queue(10, 10, BFM_INPUT_MOUSELEFT);
  // The result is 1 once a held state has been polled, even one at the same place. The plain click
  // above, with nothing queued, gives 0.
  EXPECT_EQ(Probe().ProcessMouseEvents(Mouse(BFM_INPUT_MOUSELEFT, 10, 10)), 1);
  EXPECT_EQ(host::QueuedPointerStates(), 0u);

  // Leaving to the left releases and ends the drag; the states after it stay unread.
  Queue(20, 20, BFM_INPUT_MOUSELEFT);
  Queue(-3, 20, BFM_INPUT_MOUSELEFT);
  Queue(30, 20, BFM_INPUT_MOUSELEFT);
  EXPECT_EQ(Probe().ProcessMouseEvents(Mouse(BFM_INPUT_MOUSELEFT, 10, 10)), 1);
  // Of the three states, (20, 20) and (-3, 20) were read. The one at (30, 20) is left because x
  // below 0 had already ended the drag.
  EXPECT_EQ(host::QueuedPointerStates(), 1u);
  EXPECT_EQ(Probe().Dragging(), 0);
  // Empties the queue, or the middle-button drag below would read the leftover state first. Each
  // poll takes one state off, which is what ends this loop.
  while (host::QueuedPointerStates()) {
    BaseContainer s;
    Probe().GetInputState(BFM_INPUT_MOUSE, 1, s);
  }

  // The middle button polls its own channel and pans the image as button 2.
  const int ox = Probe().OffsetX(), oy = Probe().OffsetY();
  Queue(60, 45, BFM_INPUT_MOUSEMIDDLE);
  Queue(70, 40, BFM_INPUT_MOUSEMIDDLE);
  EXPECT_EQ(Probe().ProcessMouseEvents(Mouse(BFM_INPUT_MOUSEMIDDLE, 50, 50)), 1);
  // The offsets follow the pointer from the press at (50, 50) over both states to (70, 40): 20 to
  // the right and 10 up.
  EXPECT_EQ(Probe().OffsetX() - ox, 20);
  EXPECT_EQ(Probe().OffsetY() - oy, -10);
  EXPECT_EQ(Probe().Dragging(), 0);
}

TEST_F(DisplayAreaTest, MagnifierEnlargesAroundThePointerCutAtTheEdges) {
  OpenProbe();
  Probe().EnableDrawLogo(false);
  const ArrayMap<unsigned int> buffer = Probe().GetDrawBuffer();
  // Every pixel tells its own position.
  for (unsigned y = 0; y < 240; ++y)
    for (unsigned x = 0; x < 320; ++x) buffer.GetLine(y)[x] = (x << 12) | y;
  Probe().UpdateDrawBitmap();
  Probe().SetZoomEnabled(1);
  host::Pump();
  // On before any drag: the canvas is the plain bitmap.
  EXPECT_EQ(host::GetCanvasPixel(Probe(), 99, 99), (99u << 12) | 99u);

  // At the corner: source (0, 0, 50, 50) into target (0, 0, 100, 100).
  Probe().SetDrag(0, 0);
  // A pointer at (0, 0) would put the 100 x 100 source at -50 to 50 and the 200 x 200 target at
  // -100 to 100. Cutting both at 0 keeps the scale of two, so canvas pixel (6, 9) shows buffer
  // pixel (3, 4).
  Probe().Redraw();
  host::Pump();
  for (int y = 0; y < 100; y += 3)
    for (int x = 0; x < 100; x += 3)
      ASSERT_EQ(host::GetCanvasPixel(Probe(), x, y), (std::uint32_t(x / 2) << 12) | (y / 2));
  // The first pixel diagonally past the target still shows the plain bitmap.
  EXPECT_EQ(host::GetCanvasPixel(Probe(), 100, 100), (100u << 12) | 100u);

  // Mid-area: the 100 x 100 source around the pointer into the 200 x 200 square centred on it.
  Probe().SetDrag(160, 120);
  Probe().Redraw();
  host::Pump();
  // The target starts at (60, 20) and the source at (110, 70). Canvas pixel (74, 34) lies 14 into
  // the target, so it shows buffer pixel (117, 77).
  for (int y = 20; y < 220; y += 7)
    for (int x = 60; x < 260; x += 7)
      ASSERT_EQ(host::GetCanvasPixel(Probe(), x, y),
                (std::uint32_t(110 + (x - 60) / 2) << 12) | (70 + (y - 20) / 2));
  EXPECT_TRUE(logged("DisplayArea::DrawMsg: 160 120 160 120"));
}

TEST_F(DisplayAreaTest, NoMagnifierWhereNothingOfItIsLeft) {
  // A 150 x 240 area: within it the cut square keeps a positive size; with the pointer dragged
  // past the right or bottom edge the cut sizes go to zero or below and nothing is drawn.
  OpenProbe(150, 240);
  Probe().EnableDrawLogo(false);
  const ArrayMap<unsigned int> buffer = Probe().GetDrawBuffer();
  for (unsigned y = 0; y < 240; ++y)
    for (unsigned x = 0; x < 150; ++x) buffer.GetLine(y)[x] = (x << 12) | y;
  Probe().UpdateDrawBitmap();
  Probe().SetZoomEnabled(1);
  // With the same geometry as above, a pointer at x 149 leaves a source from 99 to 150, 51 wide,
  // and a target from 49, 101 wide. At x 250 the target would start at 150, width 0, and the
  // source at 200, width -50. Downwards, y 340 does the same against the height of 240.
  const struct {
    int x, y;
    bool drawn;
  } cases[] = {{0, 0, true},      {75, 120, true},  {149, 239, true}, {250, 120, false},
               {300, 120, false}, {75, 340, false}, {400, 500, false}};
  for (const auto& c : cases) {
    Probe().SetDrag(c.x, c.y);
    // The direct call checks the returned value; the repaint after it checks that a refused
    // magnifier leaves the canvas as the plain bitmap.
    EXPECT_EQ(Probe().Magnify(150, 240), c.drawn) << c.x << "," << c.y;
    Probe().Redraw();
    host::Pump();
    if (!c.drawn) {
      for (int y = 0; y < 240; y += 5)
        for (int x = 0; x < 150; x += 5)
          ASSERT_EQ(host::GetCanvasPixel(Probe(), x, y), (std::uint32_t(x) << 12) | y) << c.x;
    }
  }
}

// Keeps the types in order of arrival, so a test can check both which messages came and how many.
// They are stored as int to compare with plain numbers.
class MessageReceiver : public HasSlots {
 public:
  void Message(const uic::ViewerBase&, uic::ViewerBase::MessageType type) {
    messages.push_back(type);
  }
  std::vector<int> messages;
};

TEST_F(DisplayAreaTest, KeysMoveZoomAddAndStepTheDrawFlags) {
  OpenProbe();
  ProbeArea& a = Probe();
  auto key = [&](long code) {
    return a.ProcessKeyEvents(host::InputMessage(BFM_INPUT_KEYBOARD, code, 0, 1, 0, 0));
  };
  uic::ViewOptions::Parameter p = a.GetViewOptionsParameter();
  // Clears the bits that D (0x4C) and F (0xA00) step through, so both sequences start from zero
  // whatever the defaults are. The other flags stay as they were.
  p.m_drawFlags = BitMask(p.m_drawFlags.GetBitMask() & ~0xA4Cu);
  a.SetViewOptionsParameter(p);

  // Image view without a frame: 20-pixel steps.
  const struct {
    long code;
    int dx, dy;
  } arrows[] = {{61824, 0, -20}, {61825, 0, 20}, {61826, -20, 0}, {61827, 20, 0}};
  for (const auto& c : arrows) {
    const int x = a.OffsetX(), y = a.OffsetY();
    EXPECT_EQ(key(c.code), 0);
    EXPECT_EQ(a.OffsetX() - x, c.dx) << c.code;
    EXPECT_EQ(a.OffsetY() - y, c.dy) << c.code;
  }
  const double zoom = a.GetZoom();
  EXPECT_EQ(key('-'), 0);
  EXPECT_LT(a.GetZoom(), zoom);
  // Plus has to undo minus; the tolerance leaves room for rounding only.
  EXPECT_EQ(key('+'), 0);
  EXPECT_NEAR(a.GetZoom(), zoom, 1e-9);

  // D counts the bits 0x4C through; F steps 0xA00 and announces it.
  MessageReceiver receiver;
  a.m_messageSignal.connect(&receiver, &MessageReceiver::Message);
  // Bits 0x4, 0x8 and 0x40 act as the three digits of a binary number, with the bits between them
  // skipped. So 0xC (011) is followed by 0x40 (100), and 0x4C (111) wraps to 0.
  const unsigned steps[] = {0x4, 0x8, 0xC, 0x40, 0x44, 0x48, 0x4C, 0};
  for (unsigned expected : steps) {
    EXPECT_EQ(key('D'), 0);
    EXPECT_EQ(a.GetViewOptionsParameter().m_drawFlags.GetBitMask() & 0x4Cu, expected);
  }
  EXPECT_EQ(key('F'), 0);
  EXPECT_EQ(a.GetViewOptionsParameter().m_drawFlags.GetBitMask() & 0xA00u, 0x200u);
  EXPECT_EQ(receiver.messages, std::vector<int>{3});

  // Scene view: the observer moves by 1 and + shortens the distance by (200 + d) / 40.
  p = a.GetViewOptionsParameter();
  p.m_viewingMode = uic::ViewOptions::eSceneView;
  a.SetViewOptionsParameter(p);
  EXPECT_EQ(key('F'), 0);
  // In the scene view F sends no message, so the count stays at the one from the image view.
  EXPECT_EQ(receiver.messages.size(), 1u);
  const vm::Vector3 t = a.InputTranslation();
  key(61827);
  key(61825);
  key(61825);
  EXPECT_DOUBLE_EQ(a.InputTranslation()[0] - t[0], 1.0);
  EXPECT_DOUBLE_EQ(a.InputTranslation()[1] - t[1], 2.0);
  const double d = a.GetObserverView().GetDistance();
  EXPECT_EQ(key('+'), 0);
  // The step grows with the distance: from 200 it would be 400 / 40 = 10, giving 190. It has to be
  // worked out from the distance before the key.
  EXPECT_DOUBLE_EQ(a.GetObserverView().GetDistance(), d - (200.0 + d) / 40.0);
  EXPECT_EQ(key(61823), 0);
  EXPECT_TRUE(logged("DisplayArea::ProcessKeyEvents: del pressed"));
}

TEST_F(DisplayAreaTest, KeysReachTheAreaThroughTheDialog) {
  // The key is sent once to the dialog itself (gadget 0) and once to the area's gadget. Both must
  // arrive, and exactly once each, so the offset grows by 20 and then to 40 in all.
  const int x = m_area->GetImageOffsetX();
  ASSERT_TRUE(host::UserKey(Dialog(), 0, 61827));
  EXPECT_EQ(m_area->GetImageOffsetX() - x, 20);
  ASSERT_TRUE(host::UserKey(Dialog(), 10004, 61827));
  EXPECT_EQ(m_area->GetImageOffsetX() - x, 40);
}

TEST_F(DisplayAreaTest, KeysStepAFullHdFrameByItsWidth) {
  OpenProbe();
  ProbeArea& a = Probe();
  auto key = [&](long code) {
    return a.ProcessKeyEvents(host::InputMessage(BFM_INPUT_KEYBOARD, code, 0, 1, 0, 0));
  };
  SharedPtr<FeatureImage> frame = make_frame(nullptr, 0);
  // The step is taken from the camera's image size, so this must be set before the arrow keys are
  // sent.
  frame->GetCameraRef().SetImageSize(1920, 1080);
  a.SetFImage(frame);
  ASSERT_FALSE(a.GetFImage().IsNull());

  // 0.03f * 1920 is 57.6 in single precision: the step is 57.
  const struct {
    // The vertical step comes from the width as well: 3 per cent of the height of 1080 would give
    // 32, not 57.
    long code;
    int dx, dy;
  } arrows[] = {{61824, 0, -57}, {61825, 0, 57}, {61826, -57, 0}, {61827, 57, 0}};
  for (const auto& c : arrows) {
    const int x = a.OffsetX(), y = a.OffsetY();
    EXPECT_EQ(key(c.code), 0);
    EXPECT_EQ(a.OffsetX() - x, c.dx) << c.code;
    EXPECT_EQ(a.OffsetY() - y, c.dy) << c.code;
  }

  // From zoom 1 neither step lands within half a step of a whole or reciprocal whole zoom, so
  // no snapping applies and the factors show unchanged.
  a.SetZoomAt(1.0, 0, 0);
  EXPECT_EQ(key('+'), 0);
  EXPECT_DOUBLE_EQ(a.GetZoom(), 1.12225341796875);
  // Back to 1, so that minus is measured from the same start as plus and not from its result.
  a.SetZoomAt(1.0, 0, 0);
  EXPECT_EQ(key('-'), 0);
  // This is the reciprocal of the factor for plus, which is why the two keys cancel out.
  EXPECT_DOUBLE_EQ(a.GetZoom(), 0.8910643389351172);
}

// Selected 3-D points of the tracker's reconstruction, as the user picks them.
class SceneObjectKeysTest : public DisplayAreaTest {
 protected:
  // The four points are not in one plane: the first three give z = 5 + y / 2, which would put the
  // fourth at 6 instead of 7. The undo stack is cleared last, so that UndoDepth counts only the
  // steps of the test itself.
  void SetUp() override {
    DisplayAreaTest::SetUp();
    for (const vm::Vector3& v :
         {vm::Vector3(0, 0, 5), vm::Vector3(2, 0, 5), vm::Vector3(0, 2, 6), vm::Vector3(2, 2, 7)}) {
      m_points.push_back(new_point3d(v[0], v[1], v[2]));
      m_tracker->GetFeatureMap()->AddFPoint3D(m_points.back());
    }
    uic::UndoMgr::ClearStack();
  }
  // The selection lives in the global UID manager, not in the area, so the keys and the pop-up
  // find it there without being handed the points.
  void SelectPoints() {
    for (const auto& p : m_points)
      UIDManager::GetGlobalUIDManager()->SetSelectionState(p->GetUID(), true);
  }
  static Scene& TheScene() { return *uic::Controller::GetInstance()->GetScene(); }
  // Looks at the head of the scene's list, where a newly added object appears. A missing object
  // and a missing name both give an empty string.
  static std::string FirstName() {
    const KVRObject* o = TheScene().GetChildrenBegin();
    return o && o->GetName() ? o->GetName() : "";
  }
  // Counts by undoing until nothing is left and then redoing the same number, so two commands mean
  // two undos and two redos. The scene really changes on the way, so the count is right only if
  // the commands restore what they undo. Commands that were already undone before the call stay
  // undone.
  static int UndoDepth() {
    uic::UndoStack& stack = uic::UndoMgr::GetStack();
    int n = 0;
    for (; stack.GetNextUndoCommand() != nullptr; ++n) stack.Undo();
    for (int i = 0; i < n; ++i) stack.Redo();
    return n;
  }
  // True when the area returns 0, the value it gives for the keys tested here.
  bool Key(long code) {
    return m_area->ProcessKeyEvents(host::InputMessage(BFM_INPUT_KEYBOARD, code, 0, 1, 0, 0)) == 0;
  }
  // The choice has to be queued before the click, because the menu opens and is answered while the
  // click is being handled.
  bool Popup(long choice) {
    host::QueuePopupChoice(choice);
    return host::UserClick(Dialog(), 10004, 40, 30, BFM_INPUT_MOUSERIGHT);
  }

  // Holding the points here lets a test still look at them after the scene has deleted them.
  std::vector<SharedPtr<FeaturePoint3D>> m_points;
};

TEST_F(SceneObjectKeysTest, KeysAndPopupAddMeshPlaneAndCone) {
  const struct {
    long key, entry;
    const char* prefix;  // the new object's name
  } cases[] = {
      {'M', 900001, "TriangleMesh_"}, {'P', 900002, "ApproxPlane_"}, {'S', 900003, "Cone_"}};
  // Runs on across both loops: three objects, each made by key and by pop-up, end at six steps. An
  // action that pushed no command or two would break the count at its own round.
  int depth = 0;
  for (const auto& c : cases) {
    for (bool by_key : {true, false}) {
      // Selected anew each round, so that no round depends on what the previous action left
      // selected.
      SelectPoints();
      const KVRObject* before = TheScene().GetChildrenBegin();
      if (by_key) {
        ASSERT_TRUE(Key(c.key));
      } else {
        ASSERT_TRUE(Popup(c.entry));
      }
      ASSERT_NE(TheScene().GetChildrenBegin(), before) << c.prefix << by_key;
      EXPECT_EQ(FirstName().rfind(c.prefix, 0), 0u) << FirstName();
      EXPECT_EQ(UndoDepth(), ++depth) << c.prefix << by_key;
    }
  }
  // One undo takes the last object away again.
  const KVRObject* last = TheScene().GetChildrenBegin();
  uic::UndoMgr::GetStack().Undo();
  EXPECT_NE(TheScene().GetChildrenBegin(), last);
}

TEST_F(SceneObjectKeysTest, PopupDeletesTheSelectedPoints) {
  // The point cloud shows the reconstruction's points, as a repaint sets it; only points the view
  // shows are deleted: show every kind.
  TheScene().SetFPoints3D(m_tracker->GetFeatureMap()->GetFPoint3DList());
  ASSERT_NE(TheScene().GetPointCloud(), nullptr);
  TheScene().GetPointCloud()->SetViewFlags(BitMask(~0u));
  SelectPoints();
  ASSERT_TRUE(Popup(900000));
  EXPECT_TRUE(logged("Controller::DeleteSelection: 3d feature points"));
  // Deleting only sets a flag on the point. The object lives on, which is how the undo below can
  // bring it back by clearing the flag.
  for (const auto& p : m_points) EXPECT_TRUE(p->GetBitMaskValue(Scene::kFP3DDeleted));
  EXPECT_EQ(UndoDepth(), 1);
  uic::UndoMgr::GetStack().Undo();
  for (const auto& p : m_points) EXPECT_FALSE(p->GetBitMaskValue(Scene::kFP3DDeleted));
}

// Keys before the dialog ever set up a tracker: there is no scene to act on.
TEST_F(PluginTest, DisplayAreaKeysWithoutSceneChangeNothing) {
  // The controller is shared by the whole process, so a tracker set up by an earlier test would
  // still be there and provide the scene this test must do without.
  if (uic::Controller::GetInstance()->GetCTracker() != nullptr)
    GTEST_SKIP() << "needs a process of its own";
  ProbeArea a;
  const uic::ViewOptions::Parameter p = a.GetViewOptionsParameter();
  const int x = a.OffsetX(), y = a.OffsetY();
  const double zoom = a.GetZoom();
  LogCapture log;
  // Right arrow, '+', 'D' and 'M': one key each for moving, zooming, the draw flags and adding an
  // object, matching the four values compared at the end.
  const long codes[] = {61827, 43, 68, 77};
  for (long code : codes) {
    EXPECT_EQ(a.ProcessKeyEvents(host::InputMessage(BFM_INPUT_KEYBOARD, code, 0, 1, 0, 0)), 0);
    // Identical consecutive lines are folded: keep the warnings apart.
    logging::Message(logging::Warning, "Test: separator");
  }
  // Warnings are logged without their "Class::Method: " part; the handling stops before its own
  // trace line.
  EXPECT_EQ(log.Count("Warning: scene not set"), 4);
  EXPECT_FALSE(log.Has("DisplayArea::ProcessKeyEvents:"));
  EXPECT_EQ(a.OffsetX(), x);
  EXPECT_EQ(a.OffsetY(), y);
  EXPECT_EQ(a.GetZoom(), zoom);
  EXPECT_EQ(a.GetViewOptionsParameter().m_drawFlags.GetBitMask(), p.m_drawFlags.GetBitMask());
  EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), nullptr);
}

}  // namespace
