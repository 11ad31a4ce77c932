// The main dialog's frame: construction, layout, menus, defaults, closing and destruction.

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "core/Logging.h"
#include "core/Preferences.h"
#include "core/ProductInfo.h"
#include "core/TaskServer.h"
#include "plugin/MainDialog.h"
#include "plugin/PluginFixture.h"
#include "plugin/PluginIds.h"
#include "plugin/Tracker.h"
#include "viewer/Controller.h"

namespace {

// Drives a dialog against a simulated host and reads the outcome back from the host's records:
// gadgets, menu tree, console lines and the log of questions asked. The construction and
// destruction tests make the dialog themselves; tests that need it open go through Open(), which
// hands out a reference while the fixture keeps ownership. An answer has to be queued before the
// close that asks for it. Teardown destroys the dialog first and only then runs the base fixture's
// teardown.
class MainDialogTest : public PluginTest {
 protected:
  void TearDown() override {
    m_dialog.reset();
    PluginTest::TearDown();
  }
  MainDialog& Open() {
    // The new dialog is constructed before the assignment destroys an earlier one, so a second
    // call within one test has two dialogs alive for a moment.
    m_dialog = std::make_unique<MainDialog>();
    // Has to be a non-fatal check: the ASSERT macros return without a value, which does not
    // compile in a function returning a reference.
    EXPECT_TRUE(m_dialog->Open(DLG_TYPE_ASYNC, ID_CAMSOLV));
    return *m_dialog;
  }
  std::unique_ptr<MainDialog> m_dialog;
};

// Matches a part of a single console line; a text that runs over two lines is not found.
bool console_has(const std::string& text) {
  const auto lines = host::GetConsole();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST_F(MainDialogTest, ConstructionSetsUpPoolProductLogAndTracker) {
  // All four bits go on first, so the checks below show that construction clears 1, 4 and 8 and
  // leaves 2 set.
  uic::Preferences::SetEnableMask(1 | 4 | 8 | 2, true);
  m_dialog = std::make_unique<MainDialog>();
  const long processors = static_cast<long>(std::thread::hardware_concurrency());
  // One thread per processor, held between 1 and 4: 2 processors give 2, 16 give 4, and the 0 that
  // hardware_concurrency() returns when it cannot tell gives 1.
  EXPECT_EQ(js::GlobalTaskServer.GetNumThreads(), std::clamp(processors, 1L, 4L));
  EXPECT_EQ(product_info_data.m_product_name, "Camsolv");
  EXPECT_EQ(product_info_data.m_version_major, 1u);
  EXPECT_EQ(product_info_data.m_version_minor, 2u);
  EXPECT_EQ(product_info_data.m_version_patch, 0u);
  EXPECT_EQ(product_info_data.m_state, 3);
  EXPECT_EQ(logging::GetNotifyLevel(), 6);
  EXPECT_FALSE(uic::Preferences::GetEnable(1));
  EXPECT_FALSE(uic::Preferences::GetEnable(4));
  EXPECT_FALSE(uic::Preferences::GetEnable(8));
  EXPECT_TRUE(uic::Preferences::GetEnable(2));
  const auto console = host::GetConsole();
  EXPECT_NE(std::find(console.begin(), console.end(), GeLoadString(10240).GetStd()), console.end());
  EXPECT_TRUE(console_has("Cinema 4D version num.: 10500"));
  EXPECT_TRUE(console_has("Cinema 4D version type: 0"));
  logging::Message(logging::Warning, "MainDialogTest::Log: from a worker %d", 7);
  EXPECT_TRUE(console_has("from a worker 7"));  // log lines are console lines
  uic::MetaCTracker* tracker = uic::Controller::GetInstance()->GetCTracker();
  ASSERT_NE(tracker, nullptr);
  EXPECT_NE(dynamic_cast<uic::Tracker*>(tracker), nullptr);
  // A second dialog registers its own tracker in place of the first.
  MainDialog second;
  // Only the addresses are compared; the old tracker is not dereferenced once the second dialog
  // has registered its own. The local dialog dies at the end of the test body, before the
  // fixture's one.
  EXPECT_NE(uic::Controller::GetInstance()->GetCTracker(), tracker);
}

TEST_F(MainDialogTest, DestructionPutsTheDefaultSinkBackAndStopsThePool) {
  m_dialog = std::make_unique<MainDialog>();
  m_dialog.reset();
  // Counted after the destruction, so lines the destructor itself may write do not disturb the
  // comparison.
  const auto before = host::GetConsole().size();
  logging::Message(logging::Warning, "MainDialogTest::Log: after the dialog");
  EXPECT_EQ(host::GetConsole().size(), before);  // the dialog's sink is gone
  EXPECT_LE(js::GlobalTaskServer.GetNumThreads(), 1);
}

// The expected content of one sub-menu: the string resource of its title and its entries in order.
struct MenuRow {
  long title;
  std::vector<long> entries;  // 0 separator, negative host command
};

TEST_F(MainDialogTest, LayoutBuildsTheSixSubMenus) {
  MainDialog& d = Open();
  const MenuRow rows[] = {
      {10156, {20002, 0, 20003, 20004, 20005, 0, -12097}},
      {10157, {20007, 20008, 0, 20009, 0, 20010}},
      {10168, {20011, 20012, 20013}},
      {10158,
       {20021, 20022, 20040, 20027, 20029, 20039, 20025, 0,     20032, 20041, 20024, 20023, 20026,
        20031, 20028, 0,     20037, 20034, 20033, 20035, 20038, 0,     20019, 20020, 20036}},
      {10159, {20014, 20015, 0, 20017, 20016, 0, 20018}},
      {10160, {20000}},
  };
  const auto& menu = d.GetHostState().menu;
  // Fatal, because the loop below indexes rows by the menu's size and a longer menu would read
  // past the table.
  ASSERT_EQ(menu.size(), std::size(rows));
  EXPECT_TRUE(d.GetHostState().menu_finished);
  for (std::size_t i = 0; i < menu.size(); ++i) {
    EXPECT_EQ(menu[i].text, GeLoadString(rows[i].title).GetStd()) << i;
    std::vector<long> got;
    // Folds each entry into one number so a whole sub-menu compares as a vector, order and
    // separators included. A host command is negated: id 12097 becomes -12097 and cannot be
    // mistaken for a plugin entry.
    for (const auto& e : menu[i].children)
      got.push_back(e.kind == host::MenuEntry::kSeparator ? 0
                    : e.kind == host::MenuEntry::kCommand ? -e.id
                                                          : e.id);
    EXPECT_EQ(got, rows[i].entries) << "sub-menu " << rows[i].title;
  }
  // The loop compares entries by id only, so the labels are sampled here on the first entry of the
  // first sub-menu and the last one of the fourth.
  EXPECT_EQ(host::FindMenuEntry(d, 20002)->text, GeLoadString(10161).GetStd());
  EXPECT_EQ(host::FindMenuEntry(d, 20036)->text, GeLoadString(10194).GetStd());
}

TEST_F(MainDialogTest, MenuStateZeroLeavesOnlyLoading) {
  MainDialog& d = Open();
  // No state has been set yet, so these are the gadgets as opening leaves them.
  for (long id :
       {10007, 10005, 10009, 10006, 10008, 10015, 10049, 10076, 10022, 10060, 10088, 10109, 10147})
    EXPECT_FALSE(host::FindGadget(d, id)->enabled) << id;
  EXPECT_TRUE(host::FindGadget(d, 10014)->enabled);  // load
  d.SetMenuState(MainDialog::eTrackingRuns);
  EXPECT_FALSE(host::FindGadget(d, 10015)->enabled);
  EXPECT_TRUE(host::FindGadget(d, 10022)->enabled);  // the tracking page, to stop a run
  d.SetMenuState(MainDialog::eSequenceIdle);
  // The same list as above without 10022 and 10147, about which nothing is claimed for this state.
  for (long id : {10007, 10005, 10009, 10006, 10008, 10015, 10049, 10076, 10060, 10088, 10109})
    EXPECT_TRUE(host::FindGadget(d, id)->enabled) << id;
  // A value outside the handled states must leave the gadgets as the previous state set them, so
  // 10015 stays enabled from the idle state.
  d.SetMenuState(static_cast<MainDialog::MenuState>(7));  // nothing
  EXPECT_TRUE(host::FindGadget(d, 10015)->enabled);
}

struct RealDefault {
  long id;
  double value, min, max, step;
  long format;
};

// Shared by the first opening and the reopening. A fatal failure in here returns from this helper
// only; the calling test carries on.
void expect_defaults(const MainDialog& d) {
  const double deg = 0.017453292519943295;
  // Angles are in radians and percentages are fractions. Field 10033, for example, starts at 2 *
  // atan(0.36), about 0.691 or 39.6 degrees, and runs from 1 to 160 degrees.
  const RealDefault reals[] = {
      {10117, 1000, 10, 3000, 1, FORMAT_LONG},
      {10021, 25, 0, 300, 1, FORMAT_LONG},
      {10051, 0, -0.2, 0.2, 0.001, FORMAT_REAL},
      {10098, 1, 0, 1, 0.05, FORMAT_PERCENT},
      {10084, 1, 0, 1, 0.05, FORMAT_PERCENT},
      {10116, 0, -1e308, 1e308, 1, FORMAT_FRAMES},
      {10005, 0, 0, 0, 1, FORMAT_FRAMES},
      {10009, 0, 0, 0, 1, FORMAT_FRAMES},
      {10007, 0, 0, 0, 1, FORMAT_FRAMES},
      {10034, 50, 1, 1000, 1, FORMAT_REAL},
      {10033, 2 * std::atan(18.0 / 50.0), deg, 160 * deg, deg, FORMAT_DEGREE},
      {10040, 1000, 300, 1500, 100, FORMAT_LONG},
      {10047, 5, 1, 100, 1, FORMAT_LONG},
      {10093, 1, 0.01, 10000, 10, FORMAT_METER},
      {10099, 0, -1e308, 1e308, 1, FORMAT_METER},
      {10104, 0, -1e308, 1e308, 0.01, FORMAT_REAL},
      {10107, 0, -1e308, 1e308, deg, FORMAT_DEGREE},
  };
  for (const RealDefault& r : reals) {
    const host::Gadget* g = host::FindGadget(d, r.id);
    ASSERT_NE(g, nullptr) << r.id;
    // Fields with a whole-number or frame format hold a real value too, so the type is the same
    // for the entire table.
    EXPECT_EQ(g->value.GetType(), GeData::kReal) << r.id;
    EXPECT_NEAR(g->value.GetReal(), r.value, 1e-12) << r.id;
    // Limits and step are compared exactly, unlike the value, so the table has to produce the
    // identical double.
    EXPECT_EQ(g->min, r.min) << r.id;
    EXPECT_EQ(g->max, r.max) << r.id;
    EXPECT_EQ(g->step, r.step) << r.id;
    EXPECT_EQ(g->format, r.format) << r.id;
  }
  // Check boxes, texts, choices and colours are compared in the textual form ShowGadget gives
  // them, which lets one table cover them all.
  const std::pair<long, std::string> shown[] = {
      {10056, "undist"},
      {10111, "on"},
      {10112, "on"},
      {10113, "on"},
      {10114, "on"},
      {10115, "off"},
      {10121, "off"},
      {10020, "off"},
      {10025, "on"},
      {10026, "on"},
      {10027, "on"},
      {10018, "0"},
      {10043, "0"},
      {10044, "0"},
      {10092, "0"},
      {10118, "(0.2, 0.7, 0.7)"},
      {10120, "(0.7, 0.7, 0.5)"},
      {10097, "(0.7, 0.1, 0)"},
      {10083, "(0, 0.1, 1)"},
      {10095, GeLoadString(10219).GetStd()},
      {10080, GeLoadString(10219).GetStd()},
  };
  for (const auto& [id, text] : shown) EXPECT_EQ(host::ShowGadget(d, id), text) << id;
  for (long id : {10017, 10019, 10032, 10094, 10122, 10079, 10064})
    EXPECT_FALSE(host::FindGadget(d, id)->enabled) << id;
  EXPECT_FALSE(d.IsPlaying());
  EXPECT_EQ(d.GetPlayStep(), 1);
}

TEST_F(MainDialogTest, DefaultsAreWrittenAndComeBackOnReopening) {
  MainDialog& d = Open();
  expect_defaults(d);
  // Both edits differ from the defaults (1000 and "undist"), and 1200 lies inside the field's 300
  // to 1500. The same object is reopened, so the defaults have to be written by opening, not just
  // by construction.
  ASSERT_TRUE(host::UserSetGadget(d, 10040, GeData(1200.0)));
  ASSERT_TRUE(host::UserSetGadget(d, 10056, GeData(String("mine"))));
  host::QueueAnswer(true);
  ASSERT_TRUE(host::CloseDialog(d));
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, ID_CAMSOLV));
  expect_defaults(d);
}

TEST_F(MainDialogTest, AskCloseFollowsTheAnswer) {
  MainDialog& d = Open();
  host::QueueAnswer(false);
  EXPECT_FALSE(host::CloseDialog(d));
  EXPECT_TRUE(d.IsOpen());
  host::QueueAnswer(true);
  EXPECT_TRUE(host::CloseDialog(d));
  EXPECT_FALSE(d.IsOpen());
  const auto log = host::GetDialogLog();
  ASSERT_EQ(log.size(), 2u);
  const std::string question = MainDialog::ReplaceLB(GeLoadString(10232)).GetStd();
  // The expected text is built with the dialog's own ReplaceLB, so the comparisons below would
  // also match if no marker were replaced; this check rules that out.
  EXPECT_NE(question.find('\n'), std::string::npos);  // the resource's marker became a break
  EXPECT_EQ(log[0], "question: " + question + " -> no");
  EXPECT_EQ(log[1], "question: " + question + " -> yes");
}

TEST_F(MainDialogTest, ReplaceLBTurnsEveryMarkerIntoALineBreak) {
  // Covers repeated, adjacent and lone markers. Two adjacent ones give two breaks, and a marker
  // lacking its last letter stays as text.
  const std::pair<const char*, const char*> cases[] = {
      {"no marker", "no marker"},     {"aLINEBREAKbLINEBREAKc", "a\nb\nc"},
      {"LINEBREAKLINEBREAK", "\n\n"}, {"LINEBREAK", "\n"},
      {"LINEBREA", "LINEBREA"},       {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MainDialog::ReplaceLB(String(in)).GetStd(), out);
}

TEST_F(MainDialogTest, SensitivityFieldShowsTheLogScale) {
  MainDialog& d = Open();
  // The pairs lie on 0.5 - 0.1 * ln(s / 100): s = 100 gives 0.5, a factor e more gives 0.4, a
  // factor e squared less gives 0.7.
  const std::pair<double, double> cases[] = {
      {100, 0.5}, {100 * std::exp(1.0), 0.4}, {100 / std::exp(2.0), 0.7}};
  for (const auto& [s, v] : cases) {
    d.SetEditFPoint2DSensitivity(s);
    double got = -1;
    ASSERT_TRUE(d.GetReal(10042, got));
    EXPECT_NEAR(got, v, 1e-12) << s;
  }
  d.SetEditMinFPoint2DDistance(12.5);
  EXPECT_EQ(host::FindGadget(d, 10041)->max, 200);
  d.SetEditLocatorPos(1, 2, 3);
  EXPECT_FALSE(host::FindGadget(d, 10074)->enabled);
  EXPECT_EQ(host::ShowGadget(d, 10075), "3");
}

}  // namespace
