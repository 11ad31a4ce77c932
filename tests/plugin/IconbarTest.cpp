// The two icon strips: clicks with their group rules and events, the dialog's setters, context
// help on the host clock, what they draw, damaged resources, and the strips inside the main
// dialog.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Logging.h"
#include "core/LoggingOutputFunction.h"
#include "plugin/MainDialog.h"
#include "plugin/PluginFixture.h"
#include "plugin/PluginIds.h"
#include "plugin/Toolbar.h"
#include "plugin/Topbar.h"
#include "sdk/GeUserArea.h"
#include "sdk/HostApi.h"
#include "sdk/HostControl.h"

namespace {

constexpr long kTopGadget = 10003;
constexpr long kSideGadget = 10011;
constexpr std::uint32_t kGrey = 0x5A5A5A;  // the host's colour 1000

// The log lines written while it is installed.
class LogLines : public LoggingOutputFunction {
 public:
  LogLines() {
    logging::SetLoggingLevel(logging::Debug);
    logging::SetOutputFunction(this);
  }
  ~LogLines() override { logging::RemoveOutputFunction(this); }
  void PrintMessage(SharedPtr<LoggingMessage>& message) override {
    lines.push_back(message->GetMessage());
  }
  int Count(const std::string& text) const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }
  std::vector<std::string> lines;
};

// A window with both strips on the main layout's user gadgets, recording the plug-in's events.
class StripDialog : public GeDialog {
 public:
  StripDialog() {
    host::SetUserAreaSize(*this, kTopGadget, 48, 320);
    host::SetUserAreaOrigin(*this, kTopGadget, 20, 60);
    host::SetUserAreaSize(*this, kSideGadget, 320, 32);
    host::SetUserAreaOrigin(*this, kSideGadget, 100, 20);
  }
  bool CreateLayout() override {
    return LoadDialogResource(10001) && AttachUserArea(top, kTopGadget, USERAREA_COREMESSAGE) &&
           AttachUserArea(side, kSideGadget, USERAREA_COREMESSAGE);
  }
  bool CoreMessage(long id, const BaseContainer& msg) override {
    if (id == ID_CAMSOLV)
      events.emplace_back(reinterpret_cast<std::uintptr_t>(msg.GetVoid(BFM_CORE_PAR1)),
                          reinterpret_cast<std::uintptr_t>(msg.GetVoid(BFM_CORE_PAR2)));
    return true;
  }
  std::vector<unsigned long long> Types() const {
    std::vector<unsigned long long> t;
    for (const auto& e : events) t.push_back(e.first);
    return t;
  }
  std::vector<int> TopStates() const {
    std::vector<int> s;
    for (int i = 0; i < 8; ++i) s.push_back(top.GetEnabled(static_cast<TopbarIcon>(i)));
    return s;
  }

  Topbar top;
  Toolbar side;
  std::vector<std::pair<unsigned long long, unsigned long long>> events;  // type, value
};

class Iconbar : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    host::SetManualClock(true);  // timers only when a test moves the clock
    m_dialog = std::make_unique<StripDialog>();
    ASSERT_TRUE(m_dialog->Open(DLG_TYPE_ASYNC, ID_CAMSOLV));
  }
  void TearDown() override {
    m_dialog.reset();
    PluginTest::TearDown();
  }
  // A click in the middle of top icon i (i may be off the strip).
  void ClickTop(int i) { ASSERT_TRUE(host::UserClick(*m_dialog, kTopGadget, 16, 32 * i + 16)); }
  void ClickSide(long x) { ASSERT_TRUE(host::UserClick(*m_dialog, kSideGadget, x, 16)); }

  std::unique_ptr<StripDialog> m_dialog;
};

TEST_F(Iconbar, TopClicksFollowTheGroupRules) {
  struct Case {
    std::vector<int> clicks;
    std::vector<int> states;  // icons 0 to 7 afterwards
    std::vector<unsigned long long> events;
    const char* log;  // a line the clicks write, or ""
    bool redraw;
  };
  const Case cases[] = {
      {{0}, {1, 0, 0, 0, 0, 0, 1, 0}, {}, "Topbar::ToggleIcon: icon 0 already enabled", false},
      {{1}, {0, 1, 0, 0, 0, 0, 1, 0}, {3}, "Topbar::ToggleIcon: state after toggle  : 0 1", true},
      {{1, 0}, {1, 0, 0, 0, 0, 0, 1, 0}, {3, 3}, "", true},
      {{2, 3},
       {1, 0, 0, 1, 0, 0, 1, 0},
       {4, 4},
       "Topbar::ToggleIcon: too many active icons, resetting group",
       true},
      {{3, 3}, {1, 0, 0, 0, 0, 0, 1, 0}, {4, 4}, "Topbar::ToggleIcon: disabling icon 3", true},
      {{5, 5}, {1, 0, 0, 0, 0, 0, 1, 0}, {5, 5}, "", true},
      {{5}, {1, 0, 0, 0, 0, 1, 1, 0}, {5}, "", true},
      {{7}, {1, 0, 0, 0, 0, 0, 0, 1}, {6}, "", true},
      {{6}, {1, 0, 0, 0, 0, 0, 1, 0}, {}, "Topbar::ToggleIcon: icon 6 already enabled", false},
      {{8}, {1, 0, 0, 0, 0, 0, 1, 0}, {}, "Topbar::ToggleIcon: state before toggle : 1 0", false},
      // 32 pixels or more above the strip: no icon, as below the last one.
      {{-2}, {1, 0, 0, 0, 0, 0, 1, 0}, {}, "Topbar::ProcessMouseEvents: icon clicked: -1", false},
  };
  for (const Case& c : cases) {
    m_dialog = std::make_unique<StripDialog>();
    ASSERT_TRUE(m_dialog->Open(DLG_TYPE_ASYNC, ID_CAMSOLV));
    LogLines log;
    const long draws = host::GetDrawCount(m_dialog->top);
    for (int i : c.clicks) {
      ClickTop(i);
      host::Pump();
    }
    const std::string what = "clicks " + std::to_string(c.clicks.front()) + "...";
    EXPECT_EQ(m_dialog->TopStates(), c.states) << what;
    EXPECT_EQ(m_dialog->Types(), c.events) << what;
    for (const auto& e : m_dialog->events) EXPECT_EQ(e.second, 0u) << what;
    if (*c.log) {
      EXPECT_EQ(log.Count(c.log), 1) << what << ": " << c.log;
    }
    EXPECT_EQ(host::GetDrawCount(m_dialog->top) > draws, c.redraw) << what;
  }
}

TEST_F(Iconbar, WorkflowClicksMakeOneIconActive) {
  struct Case {
    long x;  // of the click, strip pixels
    int index;
    std::vector<unsigned long long> events;
  };
  const Case cases[] = {
      {5, 0, {}},            // load is active already
      {32 + 5, 1, {7}},      // polygon
      {7 * 32 + 5, 0, {7}},  // right of the seventh icon: no change, still the event
      {-20, 0, {}},          // up to 31 pixels before the edge is icon 0
      {-40, 0, {7}},         // further: no icon, no change (never icon -1)
      {6 * 32 + 31, 6, {7}},
  };
  for (const Case& c : cases) {
    m_dialog = std::make_unique<StripDialog>();
    ASSERT_TRUE(m_dialog->Open(DLG_TYPE_ASYNC, ID_CAMSOLV));
    ClickSide(c.x);
    host::Pump();
    EXPECT_EQ(m_dialog->side.GetIndex(), c.index) << c.x;
    EXPECT_EQ(m_dialog->Types(), c.events) << c.x;
  }
}

TEST_F(Iconbar, SettersChangeStateWithoutEvents) {
  StripDialog& d = *m_dialog;
  LogLines log;
  d.top.PressIcon(eTopRotate);  // as a click
  d.top.EnableIcon(eTopRotate);
  EXPECT_EQ(d.top.GetEnabled(eTopRotate), 1);
  d.top.EnableIcon(eTopScale);
  EXPECT_EQ(d.TopStates(), (std::vector<int>{1, 0, 0, 0, 1, 0, 1, 0}));
  EXPECT_EQ(log.Count("Topbar::EnableIcon: too many active icons, resetting group"), 2);
  d.top.EnableIcon(eTopFree);
  d.top.EnableIcon(eTop3D);
  d.top.EnableIcon(static_cast<TopbarIcon>(8));
  d.top.EnableIcon(static_cast<TopbarIcon>(-1));
  EXPECT_EQ(d.TopStates(), (std::vector<int>{0, 1, 0, 0, 1, 0, 0, 1}));
  EXPECT_EQ(d.top.GetEnabled(static_cast<TopbarIcon>(8)), 0);
  EXPECT_EQ(d.top.GetEnabled(static_cast<TopbarIcon>(-1)), 0);

  d.side.EnableIcon(eToolSceneManip);
  EXPECT_EQ(d.side.GetIndex(), 4);
  for (int bad : {7, -1, 1000}) {
    d.side.EnableIcon(static_cast<ToolbarIcon>(bad));
    EXPECT_EQ(d.side.GetIndex(), 4) << bad;
    EXPECT_EQ(log.Count("Warning: no icon " + std::to_string(bad)), 1);
  }
  host::Pump();
  EXPECT_EQ(d.Types(), std::vector<unsigned long long>{4});  // the press alone
}

TEST_F(Iconbar, OnlyInputMessagesAndOnlyTheLeftButtonClick) {
  StripDialog& d = *m_dialog;
  BaseContainer other(12345);
  EXPECT_FALSE(d.top.InputEvent(other));
  // Right button, middle button, wheel and keys are taken but change nothing.
  const long x = d.top.GetHostState().origin_x + 5, y = d.top.GetHostState().origin_y + 40;
  for (const auto& [device, channel] :
       std::vector<std::pair<long, long>>{{BFM_INPUT_MOUSE, BFM_INPUT_MOUSERIGHT},
                                          {BFM_INPUT_MOUSE, BFM_INPUT_MOUSEMIDDLE},
                                          {BFM_INPUT_MOUSE, BFM_INPUT_MOUSEWHEEL},
                                          {BFM_INPUT_KEYBOARD, BFM_INPUT_MOUSELEFT}}) {
    const BaseContainer msg = host::InputMessage(device, channel, 0, 1, x, y);
    EXPECT_TRUE(d.top.InputEvent(msg)) << channel;
    EXPECT_EQ(d.top.ProcessMouseEvents(msg), 0);
  }
  EXPECT_EQ(d.top.GetEnabled(eTopFree), 0);
  const BaseContainer left = host::InputMessage(BFM_INPUT_MOUSE, BFM_INPUT_MOUSELEFT, 0, 1, x, y);
  EXPECT_EQ(d.top.ProcessMouseEvents(left), 0);
  EXPECT_EQ(d.top.GetEnabled(eTopFree), 1);
}

TEST_F(Iconbar, HelpFollowsThePointerOntoAnotherIcon) {
  StripDialog& d = *m_dialog;
  struct Step {
    long gadget, x, y;
    std::vector<unsigned long long> help;  // string ids posted meanwhile
  };
  const Step steps[] = {
      {kSideGadget, 5, 5, {10212}},       // load
      {kSideGadget, 37, 5, {10216}},      // on to polygon: one event
      {kSideGadget, 60, 20, {}},          // resting on it
      {kSideGadget, 330, 5, {}},          // off the strip
      {kSideGadget, 40, 5, {}},           // back on polygon: nothing new
      {kSideGadget, 32 * 6 + 2, 33, {}},  // below the strip
      {kTopGadget, 5, -31, {10204}},      // 31 pixels above the top strip: icon 0
      {kTopGadget, 5, -32, {}},           // a pixel further: no icon
      {kTopGadget, 47, 7 * 32, {10211}},  // 3d
      {kTopGadget, 48, 7 * 32, {}},       // right of the strip
  };
  for (const Step& s : steps) {
    d.events.clear();
    ASSERT_TRUE(host::UserHover(d, s.gadget, s.x, s.y));
    for (int t = 0; t < 3; ++t) host::AdvanceClock(100);
    std::vector<unsigned long long> help;
    for (const auto& e : d.events) {
      EXPECT_EQ(e.first, static_cast<unsigned long long>(eHelpText));
      help.push_back(e.second);
    }
    EXPECT_EQ(help, s.help) << s.gadget << " " << s.x << " " << s.y;
  }
}

// The pixels of one area against an image, over a rectangle.
void expect_image(const GeUserArea& area, int x0, int y0, const BaseBitmap& image, int ix0, int iy0,
                  int w, int h, const std::string& what) {
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint16_t r, g, b;
      image.GetPixel(ix0 + x, iy0 + y, &r, &g, &b);
      const std::uint32_t want = static_cast<std::uint32_t>(r) << 16 | g << 8 | b;
      if (host::GetCanvasPixel(area, x0 + x, y0 + y) != want && wrong++ < 3)
        ADD_FAILURE() << what << " at " << x0 + x << ", " << y0 + y;
    }
}

BaseBitmap* load_res(const std::string& name) {
  BaseBitmap* b = BaseBitmap::Alloc();
  EXPECT_EQ(b->Init(Filename((std::string(CAMSOLV_MODULE_DIR) + "/res/" + name).c_str())), IMAGE_OK)
      << name;
  return b;
}

TEST_F(Iconbar, StripsShowTheirIconsFramesAndBackground) {
  StripDialog& d = *m_dialog;
  d.top.PressIcon(eTopScale);
  host::Pump();
  const char* top_words[] = {"rectangle", "free",    "translate", "rotate",
                             "scale",     "fixview", "2d",        "3d"};
  const int top_on[] = {1, 0, 0, 0, 1, 0, 1, 0};
  for (int i = 0; i < 8; ++i) {
    BaseBitmap* icon =
        load_res(std::string("icon_") + top_words[i] + (top_on[i] ? "_on.tif" : "_off.tif"));
    ASSERT_EQ(icon->GetBw(), 32);
    // Inside the frame lines the cell is the image's top-left 32 x 32.
    expect_image(d.top, 1, 32 * i + 1, *icon, 1, 1, 30, 30, top_words[i]);
    BaseBitmap::Free(icon);
  }
  // Frames of the groups 0-1, 2-4, 5, 6-7: sides over all rows, a line at each group's ends.
  for (int y = 0; y < 256; ++y) {
    EXPECT_EQ(host::GetCanvasPixel(d.top, 0, y), 0u) << y;
    EXPECT_EQ(host::GetCanvasPixel(d.top, 31, y), 0u) << y;
  }
  for (int y : {0, 63, 64, 159, 160, 191, 192, 255})
    for (int x = 0; x < 32; ++x) EXPECT_EQ(host::GetCanvasPixel(d.top, x, y), 0u) << x << ", " << y;
  EXPECT_NE(host::GetCanvasPixel(d.top, 15, 31), 0u);  // between icons of one group: no line
  // The background's foot on the area's foot, over the grey fill.
  BaseBitmap* back = load_res("vellomar_menuback.png");
  const int bh = static_cast<int>(back->GetBh());
  ASSERT_EQ(back->GetBw(), 32);
  ASSERT_GT(bh, 64);
  expect_image(d.top, 0, 256, *back, 0, bh - 64, 32, 64, "background");
  BaseBitmap::Free(back);
  for (int y = 0; y < 320; y += 7)
    for (int x = 32; x < 48; ++x) EXPECT_EQ(host::GetCanvasPixel(d.top, x, y), kGrey);

  const char* side_words[] = {"load",       "polygon", "distortion", "tracking",
                              "scenemanip", "locator", "import"};
  for (int i = 0; i < 7; ++i) {
    BaseBitmap* icon =
        load_res(std::string("icon_") + side_words[i] + (i == 0 ? "_on.tif" : "_off.tif"));
    expect_image(d.side, 32 * i, 0, *icon, 0, 0, 32, 32, side_words[i]);
    BaseBitmap::Free(icon);
  }
  for (int x = 224; x < 320; x += 5) EXPECT_EQ(host::GetCanvasPixel(d.side, x, 10), kGrey);
  // On and off images differ, so the state shows.
  BaseBitmap* on = load_res("icon_load_on.tif");
  BaseBitmap* off = load_res("icon_load_off.tif");
  std::uint16_t r1, g1, b1, r2, g2, b2;
  on->GetPixel(16, 8, &r1, &g1, &b1);
  off->GetPixel(16, 8, &r2, &g2, &b2);
  EXPECT_GT(std::abs(r1 - r2) + std::abs(g1 - g2) + std::abs(b1 - b2), 100);
  BaseBitmap::Free(on);
  BaseBitmap::Free(off);
}

// Strips that do not get all their icons.
struct ShortTopbar : Topbar {
  ShortTopbar() : Topbar(7) {}
};
struct ShortToolbar : Toolbar {
  ShortToolbar() : Toolbar(6) {}
};

TEST_F(Iconbar, DamagedResourcesAreLoggedAndTheStripStillWorks) {
  {
    // A missing image: one line for it, and the cell shows what is under it.
    TempResCopy res;
    std::filesystem::remove(res.Path() + "/res/icon_free_off.tif");
    host::SetPluginPath(res.Path());
    LogLines log;
    StripDialog d;
    EXPECT_EQ(log.Count("loading image file failed."), 1);
    ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, ID_CAMSOLV));
    EXPECT_EQ(host::GetCanvasPixel(d.top, 16, 32 + 16), kGrey);
    EXPECT_NE(host::GetCanvasPixel(d.top, 16, 16), kGrey);
    host::SetPluginPath(CAMSOLV_MODULE_DIR);
  }
  {
    // Bitmaps that cannot be allocated: null images are drawn as nothing.
    LogLines log;
    // The log folds a line equal to the one before it.
    logging::Message(logging::Warning, "IconbarTest: bitmaps that cannot be allocated");
    host::FailBitmapAllocationsAfter(1);  // the background only
    StripDialog d;
    host::FailBitmapAllocationsAfter(-1);
    EXPECT_GE(log.Count("loading image file failed."), 1);
    ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, ID_CAMSOLV));
    ClickTop(1);
    ClickSide(40);
    host::Pump();
    EXPECT_EQ(d.Types(), (std::vector<unsigned long long>{3, 7}));
    EXPECT_EQ(host::GetCanvasPixel(d.top, 16, 16), kGrey);
    EXPECT_EQ(host::GetCanvasPixel(d.top, 0, 16), 0u);  // the frames still
    EXPECT_EQ(host::GetCanvasPixel(d.side, 16, 16), kGrey);
  }
  {
    LogLines log;
    ShortTopbar top;
    ShortToolbar side;
    // Warnings drop their "Class::Method: " prefix.
    EXPECT_EQ(log.Count("Warning: bad no. of icons 7"), 1);
    EXPECT_EQ(log.Count("Warning: bad no. of icons 6"), 1);
    EXPECT_EQ(top.GetHostState().timer_ms, 0);  // no timer
    EXPECT_EQ(side.GetHostState().timer_ms, 0);
    EXPECT_EQ(top.GetEnabled(eTopRectangle), 0);  // no initial states
    EXPECT_EQ(side.GetIndex(), -1);
    top.PressIcon(eTop3D);  // beyond its seven icons
    top.EnableIcon(eTop3D);
    side.ToggleIcon(6);
    EXPECT_EQ(top.GetEnabled(eTop3D), 0);
    EXPECT_EQ(top.GetEnabled(eTop2D), 0);  // the group rule touched only icons it has
    EXPECT_EQ(side.GetIndex(), -1);
    side.ToggleIcon(5);
    EXPECT_EQ(side.GetIndex(), 5);
    EXPECT_EQ(host::PendingEvents(), 2u);  // the workflow strip's two events
  }
}

// The strips inside the main dialog.
class MainDialogStrips : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    host::SetManualClock(true);
    m_dialog = std::make_unique<MainDialog>();
    host::SetUserAreaSize(*m_dialog, kTopGadget, 32, 320);
    host::SetUserAreaSize(*m_dialog, kSideGadget, 256, 32);
    host::SetEventObserver([this](long id, unsigned long long p1, unsigned long long p2) {
      if (id == ID_CAMSOLV) m_posted.emplace_back(p1, p2);
    });
    ASSERT_TRUE(m_dialog->Open(DLG_TYPE_ASYNC, ID_CAMSOLV));
  }
  void TearDown() override {
    host::SetEventObserver(nullptr);
    m_dialog.reset();
    PluginTest::TearDown();
  }
  std::unique_ptr<MainDialog> m_dialog;
  std::vector<std::pair<unsigned long long, unsigned long long>> m_posted;
};

TEST_F(MainDialogStrips, TheLayoutAttachesBothStripsWithTheirDefaults) {
  MainDialog& d = *m_dialog;
  EXPECT_EQ(host::FindUserArea(d, kTopGadget), &d.GetTopbar());
  EXPECT_EQ(host::FindUserArea(d, kSideGadget), &d.GetToolbar());
  EXPECT_EQ(d.GetToolbar().GetIndex(), 0);
  EXPECT_EQ(d.GetTopbar().GetEnabled(eTop2D), 1);
  EXPECT_EQ(d.GetTopbar().GetEnabled(eTopRectangle), 1);

  // A click on each strip posts its event, which the dialog takes on the next round.
  ASSERT_TRUE(host::UserClick(d, kTopGadget, 10, 32 + 10));
  ASSERT_TRUE(host::UserClick(d, kSideGadget, 3 * 32 + 10, 10));
  ASSERT_TRUE(host::UserClick(d, kTopGadget, 10, 8 * 32 + 10));  // below the eighth
  EXPECT_EQ(m_posted, (std::vector<std::pair<unsigned long long, unsigned long long>>{
                          {eSelectionTool, 0}, {eWorkflowTab, 0}}));
  host::Pump();
  EXPECT_EQ(d.GetToolbar().GetIndex(), 3);
  // The new tab starts with the rectangle selection: the dialog pressed it, which posted its event.
  EXPECT_EQ(d.GetTopbar().GetEnabled(eTopFree), 0);
  EXPECT_EQ(d.GetTopbar().GetEnabled(eTopRectangle), 1);
  EXPECT_EQ(host::PendingEvents(), 1u);
  host::Pump();
  EXPECT_EQ(host::PendingEvents(), 0u);

  // The defaults come back with the next opening; the strips are attached again.
  host::QueueAnswer(true);
  ASSERT_TRUE(host::CloseDialog(d));
  EXPECT_EQ(host::FindUserArea(d, kTopGadget), nullptr);
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, ID_CAMSOLV));
  EXPECT_EQ(host::FindUserArea(d, kTopGadget), &d.GetTopbar());
  EXPECT_EQ(d.GetToolbar().GetIndex(), 0);
  EXPECT_EQ(d.GetTopbar().GetEnabled(eTop2D), 1);
}

TEST_F(MainDialogStrips, HelpReachesTheStatusLine) {
  MainDialog& d = *m_dialog;
  ASSERT_TRUE(host::UserHover(d, kSideGadget, 5, 5));
  host::AdvanceClock(100);
  ASSERT_TRUE(host::UserHover(d, kSideGadget, 37, 5));
  m_posted.clear();
  host::AdvanceClock(100);
  EXPECT_EQ(m_posted,
            (std::vector<std::pair<unsigned long long, unsigned long long>>{{eHelpText, 10216}}));
  EXPECT_EQ(host::ShowGadget(d, 10010), GeLoadString(10216).GetStd());
  host::AdvanceClock(500);
  EXPECT_EQ(m_posted.size(), 1u);
  ASSERT_TRUE(host::UserHover(d, kTopGadget, 3, 3 * 32 + 3));
  host::AdvanceClock(100);
  EXPECT_EQ(host::ShowGadget(d, 10010), GeLoadString(10207).GetStd());
}

}  // namespace
