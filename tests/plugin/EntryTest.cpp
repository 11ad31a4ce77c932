// The module's entry points and its command.

#include <cstdint>
#include <string>

#include "core/Preferences.h"

#include "plugin/Camsolv.h"
#include "plugin/PluginFixture.h"
#include "plugin/PluginIds.h"

namespace {

class PluginEntry : public PluginTest {};

TEST_F(PluginEntry, HostVersionDecidesRegistration) {
  struct Case {
    long version;
    std::size_t commands;
    const char* message;
  };
  // The order of the cases matters: 10500 is the lowest version here that registers, 10499 is
  // refused with a message, and 12000 comes last so that its command is still registered for the
  // checks after the loop.
  for (const Case& c :
       {Case{10500, 1, nullptr}, Case{10499, 0, "message: "}, Case{12000, 1, nullptr}}) {
    // Without this the command of the round before would still be counted, and 10499 would find 1
    // instead of 0.
    host::DeleteCommands();
    host::SetVersion(c.version);
    const auto shown = host::GetDialogLog().size();
    EXPECT_TRUE(PluginStart()) << c.version;
    EXPECT_EQ(host::GetCommands().size(), c.commands) << c.version;
    // The member is tested for null alone; the text expected in the log is built from string
    // 10220, so a changed resource string does not break the case.
    if (c.message) {
      ASSERT_EQ(host::GetDialogLog().size(), shown + 1);
      EXPECT_EQ(host::GetDialogLog().back(), "message: " + GeLoadString(10220).GetStd());
    } else {
      EXPECT_EQ(host::GetDialogLog().size(), shown);
    }
  }
  const host::RegisteredCommand* c = host::FindCommand(ID_CAMSOLV);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->name, "Camsolv");
  EXPECT_EQ(c->info, 0);
  EXPECT_EQ(c->help, "");
  ASSERT_NE(c->icon, nullptr);
  EXPECT_EQ(c->icon->GetBw(), 32);
}

TEST_F(PluginEntry, WithoutTheIconStartSucceedsAndRegistersNothing) {
  TempResCopy res;
  std::filesystem::remove(res.Path() + "/res/icon.tif");
  // The path has to be set before message 1, which loads the resources from it.
  host::SetPluginPath(res.Path());
  EXPECT_TRUE(PluginMessage(1, nullptr));
  EXPECT_TRUE(PluginStart());
  EXPECT_TRUE(host::GetCommands().empty());
  // The bitmap of the failed load was freed (the leak checker of the sanitizer build sees it).
}

TEST_F(PluginEntry, MessagesAnswerByIdAndResourcesFailWithoutRes) {
  const struct {
    long id;
    bool result;
  } cases[] = {{0, true},     {1, true},   {1001, true}, {1002, false},
               {1003, false}, {-1, false}, {2, false}};
  for (const auto& c : cases) EXPECT_EQ(PluginMessage(c.id, nullptr), c.result) << c.id;
  TempResCopy empty;
  std::filesystem::remove_all(empty.Path() + "/res");
  // With the folder's res/ gone, loading fails and also drops the strings loaded before, so 10220
  // reads as empty. The module's own path is put back at the end and loads again.
  host::SetPluginPath(empty.Path());
  EXPECT_FALSE(PluginMessage(1, nullptr));
  EXPECT_EQ(GeLoadString(10220).GetStd(), "");  // nothing left active
  host::SetPluginPath(CAMSOLV_MODULE_DIR);
  EXPECT_TRUE(PluginMessage(1, nullptr));
}

std::string g_reports;
// The handler is a plain function pointer and cannot carry state, hence the global. The semicolon
// closes each report, so a handler called twice would leave "segfault at 0x10;segfault at 0x10;"
// and fail the comparison.
void host_crash_handler(char* report) { g_reports += std::string(report) + ";"; }

TEST_F(PluginEntry, CrashHandlerPassesTheReportToTheHostsHandlerOnce) {
  SetCrashHandler(host_crash_handler);
  g_reports.clear();
  ASSERT_TRUE(PluginStart());
  EXPECT_NE(GetCrashHandler(), host_crash_handler);  // ours is in front
  host::Crash("segfault at 0x10");
  EXPECT_EQ(g_reports, "segfault at 0x10;");
  host::DeleteCommands();
  ASSERT_TRUE(PluginStart());  // started again: the chain must not point at itself
  host::Crash("again");
  EXPECT_EQ(g_reports, "segfault at 0x10;again;");
}

TEST_F(PluginEntry, CommandOpensTheDialogNonModalAndRestoresLayouts) {
  Camsolv command;
  EXPECT_EQ(command.GetState(nullptr), 0x40000000);
  EXPECT_EQ(command.GetState(GetActiveDocument()), 0x40000000);
  ASSERT_TRUE(command.Execute(GetActiveDocument()));
  // A reference into the dialog's state, not a copy: the checks after RestoreLayout read the
  // values that call wrote.
  const host::DialogState& s = command.GetDialog().GetHostState();
  EXPECT_EQ(std::vector<long>({s.type, s.plugin_id, s.x, s.y, s.width, s.height, s.sub_id}),
            std::vector<long>({20, ID_CAMSOLV, -1, -1, 0, 0, 0}));
  EXPECT_TRUE(command.Execute(nullptr));  // again: the same window
  EXPECT_EQ(host::GetOpenDialogs().size(), 1u);
  command.GetDialog().Close();
  ASSERT_TRUE(command.RestoreLayout(nullptr));
  EXPECT_TRUE(s.restored);
  EXPECT_EQ(s.plugin_id, ID_CAMSOLV);
  command.GetDialog().Close();
}

TEST_F(PluginEntry, TheHostsPreferenceDecidesWhetherTrackingShowsFramesWhenTheCommandRuns) {
  // (preference set, value): frames shown after the command ran. None set keeps the default.
  const struct {
    bool set;
    long value;
    int shown;
  } cases[] = {{false, 0, 1}, {true, 0, 0}, {true, 1, 1}, {true, 7, 1}};
  std::uint8_t& live = uic::Preferences::GetGlobalParams()->m_live_update;
  for (const auto& c : cases) {
    host::Reset();
    // The flag is global and outlives a round. Starting from 1 lets the first case show that an
    // unset preference leaves it alone, and the last that 7 is stored as 1.
    live = 1;
    if (c.set) host::SetPluginPreference(ID_CAMSOLV, PREF_SHOW_PROCESSED_FRAMES, c.value);
    // Another plug-in's page, or another key of ours, is not this preference.
    host::SetPluginPreference(ID_CAMSOLV + 1, PREF_SHOW_PROCESSED_FRAMES, 0);
    host::SetPluginPreference(ID_CAMSOLV, PREF_SHOW_PROCESSED_FRAMES + 1, 0);
    Camsolv command;
    ASSERT_TRUE(command.Execute(GetActiveDocument()));
    EXPECT_EQ(live, c.shown) << c.set << " " << c.value;
    command.GetDialog().Close();
  }
}

}  // namespace
