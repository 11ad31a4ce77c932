// User areas of the stand-in host: attaching, canvases and drawing, input and the pointer, the
// host clock and its timers, pop-up menus and pointers, and the script actions that play them.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "host/HostFixture.h"
#include "program/HostScript.h"
#include "sdk/GeDialog.h"
#include "sdk/GeResource.h"
#include "sdk/GeUserArea.h"
#include "sdk/HostApi.h"
#include "sdk/HostControl.h"

namespace {

constexpr long kLayoutId = 600;
constexpr std::uint32_t kGrey = 0x5A5A5A;  // host colour 1000

// An area that records what the host calls.
class RecordingArea : public GeUserArea {
 public:
  bool Init() override {
    calls.push_back("Init");
    return true;
  }
  void Sized(int w, int h) override {
    calls.push_back("Sized " + std::to_string(w) + " " + std::to_string(h));
  }
  void DrawMsg(int x1, int y1, int x2, int y2, const BaseContainer&) override {
    calls.push_back("DrawMsg " + std::to_string(x1) + " " + std::to_string(y1) + " " +
                    std::to_string(x2) + " " + std::to_string(y2));
  }
  bool InputEvent(const BaseContainer& msg) override {
    inputs.push_back(msg);
    if (drag_loop) {
      // Polls as a drag loop does, until the button is released.
      for (int i = 0; i < 100; ++i) {
        BaseContainer s;
        if (!GetInputState(BFM_INPUT_MOUSE, msg.GetLong(BFM_INPUT_CHANNEL), s)) break;
        polled.push_back(s);
        if (s.GetLong(BFM_INPUT_VALUE) == 0) break;
      }
    }
    return take_input;
  }
  void Timer(const BaseContainer&) override {
    fired.push_back(host::Now());
    if (post_on_timer) SpecialEventAdd(1, 2, static_cast<unsigned long long>(host::Now()));
  }
  bool CoreMessage(long id, const BaseContainer&) override {
    core.push_back(id);
    return true;
  }

  std::vector<std::string> calls;
  std::vector<BaseContainer> inputs, polled;
  std::vector<long long> fired;
  std::vector<long> core;
  bool drag_loop = false, take_input = true, post_on_timer = false;
};

class AreaDialog : public GeDialog {
 public:
  bool CreateLayout() override { return LoadDialogResource(kLayoutId); }
  bool Message(const BaseContainer& msg, BaseContainer&) override {
    messages.push_back(msg);
    return true;
  }
  void Timer(const BaseContainer&) override { fired.push_back(host::Now()); }
  bool CoreMessage(long id, const BaseContainer& msg) override {
    events.push_back(reinterpret_cast<std::uintptr_t>(msg.GetVoid(BFM_CORE_PAR2)));
    (void)id;
    return true;
  }
  std::vector<BaseContainer> messages;
  std::vector<long long> fired;
  std::vector<unsigned long long> events;
};

class HostUserArea : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    m_folder.Write("res/strings/strings.txt", "1 x\n");
    m_folder.Write("res/dialogs/600.dlg", "1 user\n2 user\n3 number\n");
    host::SetPluginPath(m_folder.Path());
    ASSERT_TRUE(m_res.Init());
  }
  TempPluginFolder m_folder;
  GeResource m_res;
};

TEST_F(HostUserArea, AttachingSizesDrawsAndFollowsTheWindow) {
  AreaDialog d;
  RecordingArea a, b;
  host::SetUserAreaSize(d, 2, 40, 30);  // before the window opens
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, 5));
  EXPECT_FALSE(d.AttachUserArea(a, 3));  // not a user gadget
  EXPECT_FALSE(d.AttachUserArea(a, 9));  // not in the layout
  ASSERT_TRUE(d.AttachUserArea(a, 1, USERAREA_COREMESSAGE));
  ASSERT_TRUE(d.AttachUserArea(b, 2));
  EXPECT_EQ(a.calls, (std::vector<std::string>{"Init", "Sized 320 240", "DrawMsg 0 0 319 239"}));
  EXPECT_EQ(b.calls.at(1), "Sized 40 30");
  EXPECT_EQ(host::FindUserArea(d, 1), &a);
  EXPECT_EQ(host::GetCanvasPixel(b, 39, 29), kGrey);  // a new canvas is the panel's grey
  EXPECT_EQ(host::GetCanvasPixel(b, 40, 29), 0u);
  // The default layout: left to right, 16 pixels apart.
  EXPECT_EQ(a.GetHostState().origin_x, 16);
  EXPECT_EQ(b.GetHostState().origin_x, 16 + 320 + 16);
  EXPECT_EQ(b.GetHostState().origin_y, 16);

  // A resize: Sized and one redraw on the next round.
  a.calls.clear();
  ASSERT_TRUE(host::SetUserAreaSize(d, 1, 64, 48));
  EXPECT_FALSE(host::SetUserAreaSize(d, 1, 0, 48));
  host::Pump();
  EXPECT_EQ(a.calls, (std::vector<std::string>{"Sized 64 48", "DrawMsg 0 0 63 47"}));

  // Only areas attached for them get core messages.
  SpecialEventAdd(7, 1, 2);
  host::Pump();
  EXPECT_EQ(a.core, std::vector<long>{7});
  EXPECT_TRUE(b.core.empty());

  // Closing detaches: no redraw, no input.
  d.Close();
  EXPECT_EQ(host::FindUserArea(d, 1), nullptr);
  a.Redraw();
  const long draws = host::GetDrawCount(a);
  host::Pump();
  EXPECT_EQ(host::GetDrawCount(a), draws);
  EXPECT_FALSE(host::UserClick(d, 1, 1, 1));
}

TEST_F(HostUserArea, EitherSideMayDieFirst) {
  auto* d = new AreaDialog();
  ASSERT_TRUE(d->Open(DLG_TYPE_ASYNC, 5));
  {
    RecordingArea a;
    ASSERT_TRUE(d->AttachUserArea(a, 1));
    a.Redraw();
  }  // the area goes while its redraw is queued
  EXPECT_EQ(host::FindUserArea(*d, 1), nullptr);
  host::Pump();
  RecordingArea b;
  ASSERT_TRUE(d->AttachUserArea(b, 2));
  delete d;
  EXPECT_EQ(b.GetHostState().dialog, nullptr);
  b.Redraw();
  host::Pump();
  EXPECT_EQ(host::GetDrawCount(b), 1);  // the attaching one only
}

TEST_F(HostUserArea, RedrawsBeforeARoundAreOneDrawMsg) {
  AreaDialog d;
  RecordingArea a;
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, 5));
  ASSERT_TRUE(d.AttachUserArea(a, 1));
  EXPECT_EQ(host::GetDrawCount(a), 1);
  a.Redraw(false);
  a.Redraw(false);
  EXPECT_EQ(host::Pump(), 1);
  EXPECT_EQ(host::GetDrawCount(a), 2);
  EXPECT_EQ(host::Pump(), 0);
}

// An area that draws what the test asks for.
class PaintArea : public GeUserArea {};

TEST_F(HostUserArea, DrawingIsClippedAndBitmapsScaleByNearestNeighbour) {
  AreaDialog d;
  PaintArea a;
  host::SetUserAreaSize(d, 1, 8, 6);
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, 5));
  ASSERT_TRUE(d.AttachUserArea(a, 1));
  auto row = [&](int y) {
    std::string s;
    for (int x = 0; x < 8; ++x) {
      const std::uint32_t p = host::GetCanvasPixel(a, x, y);
      s += p == kGrey ? '.' : p == 0xFF0000 ? 'R' : p == 0x000000 ? 'K' : p == 0x0000FF ? 'B' : '?';
    }
    return s;
  };
  a.DrawSetPen(Vector{1.0, 0.0, 0.0});
  a.DrawRectangle(9, 1, 6, 2);  // corners in any order, cut at the right edge
  a.DrawSetPen(Vector{0.0, 0.0, 0.0});
  a.DrawLine(-3, 5, 20, 5);  // clipped on both sides
  a.DrawLine(0, 0, 2, 2);
  EXPECT_EQ(row(0), "K.......");
  EXPECT_EQ(row(1), ".K....RR");
  EXPECT_EQ(row(2), "..K...RR");
  EXPECT_EQ(row(5), "KKKKKKKK");

  // A 2 x 2 bitmap: red, blue / blue, red; its top-left 2 x 1 drawn twice enlarged at (1, 3),
  // running off the bottom.
  BaseBitmap* bmp = BaseBitmap::Alloc();
  ASSERT_EQ(bmp->Init(2, 2, 32), IMAGE_OK);
  bmp->SetPixel(0, 0, 255, 0, 0);
  bmp->SetPixel(1, 0, 0, 0, 255);
  bmp->SetPixel(0, 1, 0, 0, 255);
  bmp->SetPixel(1, 1, 255, 0, 0);
  a.DrawSetPen(COLOR_PANEL_GREY);
  a.DrawRectangle(0, 0, 7, 5);
  a.DrawBitmap(bmp, 1, 3, 4, 4, 0, 0, 2, 1, 256);
  EXPECT_EQ(row(3), ".RRBB...");
  EXPECT_EQ(row(4), ".RRBB...");
  // Source beyond the bitmap is skipped; nothing is drawn for a null or empty bitmap or a size not
  // above 0.
  a.DrawBitmap(bmp, 6, 0, 2, 2, 1, 1, 2, 2, 256);
  EXPECT_EQ(row(0), "......R.");
  BaseBitmap* empty = BaseBitmap::Alloc();
  struct Call {
    const BaseBitmap* b;
    int w, h, sw, sh;
  };
  for (const Call& c : {Call{nullptr, 2, 2, 2, 2}, Call{empty, 2, 2, 2, 2}, Call{bmp, 0, 2, 2, 2},
                        Call{bmp, 2, -1, 2, 2}, Call{bmp, 2, 2, 0, 2}, Call{bmp, 2, 2, 2, -3}}) {
    a.DrawBitmap(c.b, 0, 0, c.w, c.h, 0, 0, c.sw, c.sh, 256);
    EXPECT_EQ(row(0), "......R.") << c.w << " " << c.h << " " << c.sw << " " << c.sh;
  }
  // Extreme coordinates stay cheap and harmless; a very long line still crosses the canvas.
  a.DrawLine(-2000000000, -2000000000, 2000000000, -1999999999);
  EXPECT_EQ(row(0), "......R.");
  a.DrawSetPen(Vector{0.0, 0.0, 1.0});
  a.DrawLine(-2000000000, 1, 2000000000, 1);
  EXPECT_EQ(row(1), "BBBBBBBB");
  a.DrawLine(6, -2000000000, 6, 2000000000);
  EXPECT_EQ(row(5), ".RRBB.B.");
  a.DrawBitmap(bmp, 2000000000, 2000000000, 2000000000, 2000000000, 0, 0, 2, 2, 256);
  BaseBitmap::Free(bmp);
  BaseBitmap::Free(empty);
}

TEST_F(HostUserArea, PointerStatesDragClickAndCoordinates) {
  AreaDialog d;
  RecordingArea a;
  host::SetUserAreaOrigin(d, 1, 100, 200);
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, 5));
  ASSERT_TRUE(d.AttachUserArea(a, 1));
  a.drag_loop = true;

  // A drag of five positions: five states with the button held, then released at the last.
  ASSERT_TRUE(
      host::UserDrag(d, 1, {{1, 1}, {2, 1}, {3, 2}, {3, 2}, {9, 4}}, BFM_INPUT_MOUSERIGHT, QSHIFT));
  ASSERT_EQ(a.inputs.size(), 1u);
  EXPECT_EQ(a.inputs[0].GetLong(BFM_INPUT_X), 101);
  EXPECT_EQ(a.inputs[0].GetLong(BFM_INPUT_CHANNEL), BFM_INPUT_MOUSERIGHT);
  EXPECT_EQ(a.inputs[0].GetLong(BFM_INPUT_QUALIFIER), QSHIFT);
  ASSERT_EQ(a.polled.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.polled[i].GetLong(BFM_INPUT_VALUE), 1) << i;
  EXPECT_EQ(a.polled[5].GetLong(BFM_INPUT_VALUE), 0);
  EXPECT_EQ(a.polled[5].GetLong(BFM_INPUT_X), 109);
  EXPECT_EQ(a.polled[5].GetLong(BFM_INPUT_Y), 204);
  // A poll for another button sees it up; the queue never refills by itself.
  BaseContainer s;
  ASSERT_TRUE(a.GetInputState(BFM_INPUT_MOUSE, BFM_INPUT_MOUSELEFT, s));
  EXPECT_EQ(s.GetLong(BFM_INPUT_VALUE), 0);
  EXPECT_FALSE(a.GetInputState(12345, 1, s));

  // A click: its message, then the button is up where it was.
  a.polled.clear();
  ASSERT_TRUE(host::UserClick(d, 1, 5, 7));
  ASSERT_EQ(a.polled.size(), 1u);
  EXPECT_EQ(a.polled[0].GetLong(BFM_INPUT_VALUE), 0);
  EXPECT_EQ(a.polled[0].GetLong(BFM_INPUT_X), 105);
  EXPECT_EQ(a.polled[0].GetLong(BFM_INPUT_Y), 207);

  long x = 105, y = 207;
  ASSERT_TRUE(a.Global2Local(&x, &y));
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 7);
  ASSERT_TRUE(a.Local2Screen(&x, &y));
  EXPECT_EQ(x, 105);
  host::FailLocal2Screen(true);
  EXPECT_FALSE(a.Local2Screen(&x, &y));
  EXPECT_EQ(x, 105);  // untouched

  // Wheel and hover.
  a.drag_loop = false;
  ASSERT_TRUE(host::UserWheel(d, 1, 3, 3, -1));
  EXPECT_EQ(a.inputs.back().GetLong(BFM_INPUT_CHANNEL), BFM_INPUT_MOUSEWHEEL);
  EXPECT_EQ(a.inputs.back().GetLong(BFM_INPUT_VALUE), -1);
  ASSERT_TRUE(host::UserHover(d, 1, -31, 2));
  EXPECT_EQ(host::GetPointer().x, 69);
  EXPECT_EQ(host::GetPointer().channel, 0);
}

TEST_F(HostUserArea, KeysGoToTheAreaAndWhatItLeavesToTheDialog) {
  AreaDialog d;
  RecordingArea a;
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, 5));
  ASSERT_TRUE(d.AttachUserArea(a, 1));
  ASSERT_TRUE(host::UserKey(d, 1, 'E'));
  EXPECT_EQ(a.inputs.size(), 1u);
  EXPECT_TRUE(d.messages.empty());  // the area took it
  a.take_input = false;
  ASSERT_TRUE(host::UserKey(d, 1, 'Z', QCTRL));
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_EQ(d.messages[0].GetId(), BFM_INPUT);
  EXPECT_EQ(d.messages[0].GetLong(BFM_INPUT_DEVICE), BFM_INPUT_KEYBOARD);
  EXPECT_EQ(d.messages[0].GetLong(BFM_INPUT_CHANNEL), 'Z');
  EXPECT_EQ(d.messages[0].GetLong(BFM_INPUT_QUALIFIER), QCTRL);
  ASSERT_TRUE(host::UserKey(d, 0, 'Y'));  // to the dialog alone
  EXPECT_EQ(a.inputs.size(), 2u);
  EXPECT_EQ(d.messages.size(), 2u);
  // A mouse message the area leaves is not the dialog's.
  ASSERT_TRUE(host::UserClick(d, 1, 1, 1));
  EXPECT_EQ(d.messages.size(), 2u);
  EXPECT_FALSE(host::UserKey(d, 2, 'E'));  // no area on that gadget
}

TEST_F(HostUserArea, TimersRunOnTheManualClockInTimeOrder) {
  AreaDialog d;
  RecordingArea a;
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, 5));
  ASSERT_TRUE(d.AttachUserArea(a, 1));
  host::SetManualClock(true);
  const long long start = host::Now();
  a.SetTimer(100);
  a.post_on_timer = true;
  d.SetTimer(150);
  host::AdvanceClock(350);
  EXPECT_EQ(host::Now(), start + 350);
  EXPECT_EQ(a.fired, (std::vector<long long>{start + 100, start + 200, start + 300}));
  EXPECT_EQ(d.fired, (std::vector<long long>{start + 150, start + 300}));
  // Each event reached the dialog on the round after the timer that posted it.
  EXPECT_EQ(d.events,
            (std::vector<unsigned long long>{static_cast<unsigned long long>(start + 100),
                                             static_cast<unsigned long long>(start + 200),
                                             static_cast<unsigned long long>(start + 300)}));
  // Pumping does not move the manual clock; stopping stops.
  host::Pump();
  EXPECT_EQ(a.fired.size(), 3u);
  a.SetTimer(0);
  host::AdvanceClock(1000);
  EXPECT_EQ(a.fired.size(), 3u);
  EXPECT_EQ(d.fired.size(), 9u);
  // A detached area's timer waits.
  a.SetTimer(100);
  d.Close();
  host::AdvanceClock(500);
  EXPECT_EQ(a.fired.size(), 3u);
}

TEST_F(HostUserArea, PopupsTakeQueuedChoicesAndPointersAreRecorded) {
  BaseContainer entries;
  entries.InsData(900003, String("Mesh"));
  entries.InsData(900002, String("Plane"));
  entries.InsData(0, String());
  entries.InsData(900000, String("Delete"));
  entries.InsData(0, String());
  host::QueuePopupChoice(900002);
  host::QueuePopupChoice(0);
  host::QueuePopupChoice(4);  // not in the menu
  long result = -1;
  EXPECT_EQ(ShowPopupMenu(nullptr, 10, 20, entries, 72, &result), 900002);
  EXPECT_EQ(result, 900002);
  EXPECT_EQ(ShowPopupMenu(nullptr, 10, 20, entries, 72), 0);
  EXPECT_TRUE(host::TakeUnanswered().empty());
  EXPECT_EQ(ShowPopupMenu(nullptr, 10, 20, entries, 72), 0);
  EXPECT_EQ(host::TakeUnanswered(), std::vector<std::string>{"popup: no entry 4"});
  EXPECT_EQ(ShowPopupMenu(nullptr, 1, 2, entries, 72), 0);
  EXPECT_EQ(host::TakeUnanswered(), std::vector<std::string>{"popup: Mesh"});
  const auto popups = host::GetPopups();
  ASSERT_EQ(popups.size(), 4u);
  EXPECT_EQ(popups[0].flags, 72);
  EXPECT_EQ(popups[0].y, 20);
  const std::vector<std::pair<long, std::string>> expected = {
      {900003, "Mesh"}, {900002, "Plane"}, {0, ""}, {900000, "Delete"}, {0, ""}};
  EXPECT_EQ(popups[0].entries, expected);  // insertion order, separators kept
  EXPECT_EQ(entries.GetString(900000).GetStd(), "Delete");

  GeSetMousePointer(16);
  GeShowMouse(2);
  EXPECT_EQ(host::GetPointerLog(), (std::vector<std::string>{"pointer 16", "show 2"}));
}

TEST_F(HostUserArea, SnapshotsReadBackAsTheCanvas) {
  AreaDialog d;
  PaintArea a, b;
  host::SetUserAreaSize(d, 1, 5, 4);
  host::SetUserAreaSize(d, 2, 3, 3);
  host::SetUserAreaOrigin(d, 2, 40, 30);
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, 5));
  ASSERT_TRUE(d.AttachUserArea(a, 1));
  ASSERT_TRUE(d.AttachUserArea(b, 2));
  a.DrawSetPen(Vector{0.2, 0.4, 1.0});
  a.DrawLine(0, 3, 4, 0);
  b.DrawSetPen(Vector{1.0, 1.0, 0.0});
  b.DrawRectangle(1, 1, 1, 1);
  const std::string one = m_folder.Path() + "/one.png", all = m_folder.Path() + "/all.png";
  ASSERT_TRUE(host::SaveAreaPng(a, one));
  ASSERT_TRUE(host::SaveWindowPng(d, all));
  EXPECT_FALSE(host::SaveAreaPng(a, m_folder.Path() + "/no/such/folder.png"));
  BaseBitmap* read = BaseBitmap::Alloc();
  ASSERT_EQ(read->Init(Filename(one.c_str())), IMAGE_OK);
  ASSERT_EQ(read->GetBw(), 5);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      std::uint16_t r, g, bl;
      read->GetPixel(x, y, &r, &g, &bl);
      EXPECT_EQ(static_cast<std::uint32_t>(r << 16 | g << 8 | bl), host::GetCanvasPixel(a, x, y));
    }
  // The window: both areas at their origins, a margin of 16 around them.
  ASSERT_EQ(read->Init(Filename(all.c_str())), IMAGE_OK);
  EXPECT_EQ(read->GetBw(), 59);  // x from 16 - 16 to 40 + 3 + 16
  EXPECT_EQ(read->GetBh(), 49);  // y from 16 - 16 to 30 + 3 + 16
  std::uint16_t r, g, bl;
  read->GetPixel(41, 31, &r, &g, &bl);
  EXPECT_EQ(r + g + bl, 2 * 255);  // b's yellow pixel
  BaseBitmap::Free(read);
}

TEST_F(HostUserArea, ScriptActionsPlayTheUser) {
  AreaDialog d;
  RecordingArea a;
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, 5));
  ASSERT_TRUE(d.AttachUserArea(a, 1));
  a.drag_loop = true;
  std::ostringstream transcript;
  host::HostScript runner(transcript);
  const std::string snapshot = m_folder.Path() + "/area.png";
  std::istringstream script(
      "size 1 10 8\n"
      "origin 1 50 60\n"
      "click 1 3 4 right shift ctrl\n"
      "drag 1 1 1 2 2 3 3\n"
      "wheel 1 2 2 1\n"
      "hover 1 -31 0\n"
      "key Z ctrl\n"
      "key 69 in 1\n"
      "advance 250\n"
      "pixel 1 9 7\n"
      "popup 5\n"
      "popup none\n"
      "snapshot 1 " +
      snapshot + "\n");
  ASSERT_TRUE(runner.Run(script)) << transcript.str();
  EXPECT_NE(transcript.str().find("> pixel 1 9 7\n  pixel 1 9 7 = (90, 90, 90)\n"),
            std::string::npos)
      << transcript.str();
  ASSERT_EQ(a.inputs.size(), 4u);
  EXPECT_EQ(a.inputs[0].GetLong(BFM_INPUT_X), 53);
  EXPECT_EQ(a.inputs[0].GetLong(BFM_INPUT_CHANNEL), BFM_INPUT_MOUSERIGHT);
  EXPECT_EQ(a.inputs[0].GetLong(BFM_INPUT_QUALIFIER), QSHIFT | QCTRL);
  EXPECT_EQ(a.inputs[1].GetLong(BFM_INPUT_Y), 61);
  EXPECT_EQ(a.inputs[2].GetLong(BFM_INPUT_VALUE), 1);
  EXPECT_EQ(a.inputs[3].GetLong(BFM_INPUT_DEVICE), BFM_INPUT_KEYBOARD);
  EXPECT_EQ(a.inputs[3].GetLong(BFM_INPUT_CHANNEL), 69);
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_EQ(d.messages[0].GetLong(BFM_INPUT_CHANNEL), 'Z');
  EXPECT_EQ(host::GetPointer().x, 19);
  EXPECT_TRUE(host::IsManualClock());
  BaseBitmap* read = BaseBitmap::Alloc();
  EXPECT_EQ(read->Init(Filename(snapshot.c_str())), IMAGE_OK);
  EXPECT_EQ(read->GetBw(), 10);
  BaseBitmap::Free(read);

  struct Case {
    const char* line;
    const char* failure;
  };
  for (const Case& c :
       {Case{"click 2 1 1", "no user area 2"}, Case{"drag 1 1", "drag <gadget>"},
        Case{"click 1 1 1 sideways", "unknown word sideways"},
        Case{"pixel 1 10 0", "pixel outside the area"}, Case{"popup 0", "popup <entry id>"},
        Case{"key 90 hyper", "unknown key"}, Case{"snapshot 1", "snapshot <gadget>|all <file>"},
        Case{"size 1 0 5", "bad size"}, Case{"advance -1", "advance needs"}}) {
    std::ostringstream out;
    host::HostScript failing(out);
    std::istringstream line(std::string(c.line) + "\n");
    EXPECT_FALSE(failing.Run(line)) << c.line;
    EXPECT_NE(out.str().find(std::string("FAILED: ") + c.failure), std::string::npos) << out.str();
  }
}

// A wait on a stall gives up only when nothing shown changed for its span: each change starts the
// span again, however long the work goes on. A wait with a limit gives up at the limit. The
// script's clock here moves 100 ms a look and the gadget changes at each look while work moves on.
TEST_F(HostUserArea, AStallWaitGoesOnWhileWhatItShowsChanges) {
  AreaDialog d;
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, 5));
  ASSERT_TRUE(d.SetLong(3, 999));
  const std::string done = host::ShowGadget(d, 3);
  struct Case {
    const char* wait;
    int moves;            // looks at which the gadget takes a new value, then `done`
    const char* failure;  // nullptr: the wait ends at `done`
  };
  const Case cases[] = {
      // 40 looks (4 s) of work, a span of 0.25 s: the span starts again at every change.
      {"wait 3 DONE stall 250", 40, nullptr},
      {"wait-new 3 DONE stall 250", 40, nullptr},
      // Work that stops moving is a stall.
      {"wait 3 DONE stall 250", -5, "FAILED: stalled: nothing shown changed for 0.25 s"},
      // A limit is a limit, moving or not.
      {"wait 3 DONE 1000", 40, "FAILED: timeout: 3 shows"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(d.SetLong(3, 0));
    std::ostringstream transcript;
    host::HostScript runner(transcript);
    auto now = std::chrono::steady_clock::time_point();
    int looks = 0;
    runner.SetClock([&] {
      now += std::chrono::milliseconds(100);
      ++looks;
      const int moves = c.moves < 0 ? -c.moves : c.moves;
      if (looks <= moves)
        d.SetLong(3, looks);
      else if (c.moves > 0 && looks == moves + 1)
        d.SetLong(3, 999);
      return now;
    });
    std::string line = c.wait;
    line.replace(line.find("DONE"), 4, done);
    std::istringstream script(line + "\n");
    const bool ran = runner.Run(script);
    EXPECT_EQ(ran, c.failure == nullptr) << c.wait << "\n" << transcript.str();
    if (c.failure)
      EXPECT_NE(transcript.str().find(c.failure), std::string::npos) << transcript.str();
  }
}

// A wait on the end of work fails at once when the work ended with another word: one the wait
// names with `or` (on the gadget, since the action before it), or a message the dialog showed. It
// does not sit out its stall limit. The clock moves a second a look: a wait that missed the word
// would only fail after 600 looks, as stalled.
TEST_F(HostUserArea, AWaitFailsAtOnceOnAnotherEndWord) {
  AreaDialog d;
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, 5));
  const std::string writer_end =
      "stall 600000 or \"images was stopped.\" \"images failed.\" \"No images were written.\"";
  struct Case {
    const char* name;
    std::string wait;                // after "press 3", which starts the work
    std::vector<std::string> shown;  // the gadget at each look ("message: X" shows X too)
    const char* failure;             // nullptr: the wait ends
    const char* before = "";         // lines before the action
  };
  const Case cases[] = {
      {"stopped part-way",
       "wait-new 3 \"Images written (u).\" " + writer_end,
       {"Writing a1.png", "Writing a2.png", "Writing the images was stopped. 2 of 5 were written."},
       "FAILED: 3 shows \"Writing the images was stopped. 2 of 5 were written.\" instead of "
       "\"Images written (u).\""},
      {"failed, with a plain wait",
       "wait 3 \"Images written (u).\" " + writer_end,
       {"Writing a1.png", "Writing the images failed."},
       "FAILED: 3 shows \"Writing the images failed.\" instead of"},
      {"nothing written, with a limit",
       "wait-new 3 \"Images written (u).\" 900000 or \"No images\"",
       {"No images were written."},
       "FAILED: 3 shows \"No images were written.\""},
      {"the awaited end",
       "wait-new 3 \"Images written (u).\" " + writer_end,
       {"Writing a1.png", "Images written (u)."},
       nullptr},
      // An earlier run's end word, shown before the action, is not this run's end.
      {"an earlier end",
       "wait-new 3 \"Images written (u).\" " + writer_end,
       {"", "Writing a1.png", "Images written (u)."},
       nullptr},
      // A tracking run ends at 100 % with a message: another than the one awaited fails at once.
      {"a run's end with a message",
       "wait-new 3 100% stall 600000",
       {"40%", "message: No camera was solved."},
       "FAILED: the dialog said: No camera was solved."},
      {"a run's end with another message than the one expected",
       "wait-new 3 100% stall 600000",
       {"40%", "message: No camera was solved."},
       "FAILED: the dialog said: No camera was solved.",
       "expect \"The camera is solved\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(d.SetString(3, String("Writing the images was stopped. 1 of 5 were written.")));
    std::ostringstream transcript;
    host::HostScript runner(transcript);
    auto now = std::chrono::steady_clock::time_point();
    std::size_t looks = 0;
    runner.SetClock([&] {
      now += std::chrono::seconds(1);
      if (looks < c.shown.size() && !c.shown[looks].empty()) {
        const std::string& shown = c.shown[looks];
        if (shown.starts_with("message: ")) {
          d.SetString(3, String("100%"));
          MessageDialog(String(shown.substr(9).c_str()));
        } else {
          d.SetString(3, String(shown.c_str()));
        }
      }
      ++looks;
      return now;
    });
    std::istringstream script(c.before + ("press 3\n" + c.wait + "\n"));
    EXPECT_EQ(runner.Run(script), c.failure == nullptr) << transcript.str();
    if (c.failure) {
      EXPECT_NE(transcript.str().find(c.failure), std::string::npos) << transcript.str();
    }
    EXPECT_LE(looks, c.shown.size() + 2) << transcript.str();
  }

  // The other words are texts, at least one.
  for (const char* line : {"wait 3 x or", "wait 3 x stall 5 or \"\"", "wait 3 x stall 5 nor y"}) {
    std::ostringstream out;
    host::HostScript failing(out);
    std::istringstream script(std::string(line) + "\n");
    EXPECT_FALSE(failing.Run(script)) << line;
    EXPECT_NE(out.str().find("FAILED: wait: "), std::string::npos) << out.str();
  }
}

TEST_F(HostUserArea, AnUnansweredPopupFailsTheScript) {
  struct PopupArea : GeUserArea {
    bool InputEvent(const BaseContainer&) override {
      BaseContainer entries;
      entries.InsData(1, String("One"));
      ShowPopupMenu(nullptr, 0, 0, entries, 72);
      return true;
    }
  };
  AreaDialog d;
  PopupArea a;
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, 5));
  ASSERT_TRUE(d.AttachUserArea(a, 1));
  std::ostringstream transcript;
  host::HostScript runner(transcript);
  std::istringstream script("click 1 1 1 right\n");
  EXPECT_FALSE(runner.Run(script));
  EXPECT_NE(transcript.str().find("FAILED: unanswered popup: One"), std::string::npos);
}

}  // namespace
