// The real module and a test module loaded as the host loads them: one copy of host state, only
// the entry points exported, the command registered and run, and the host program's scripts.

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/HostFixture.h"
#include "program/HostScript.h"
#include "program/ModuleLoader.h"
#include "sdk/HostApi.h"

namespace {

constexpr long kCamsolvId = 1027701;

class HostModule : public HostTest {};

TEST_F(HostModule, TheModuleExportsOnlyItsEntryPoints) {
  host::ModuleLoader loader;
  ASSERT_TRUE(loader.Load(CAMSOLV_MODULE)) << loader.Error();
  void* module = dlopen(CAMSOLV_MODULE, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(dlsym(module, "PluginStart"), nullptr);
  // Project code inside the module and inside the SDK stays private to each: no symbol of the log
  // or of the dialog binds across.
  for (const char* name : {"_ZN7logging7MessageENS_11MessageTypeEPKcz", "_ZN10MainDialogC1Ev",
                           "_ZN3uic10Controller11GetInstanceEv"})
    EXPECT_EQ(dlsym(module, name), nullptr) << name;
  EXPECT_NE(dlsym(RTLD_DEFAULT, "_Z15SpecialEventAddlyy"), nullptr);  // the SDK's interface is
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "_ZN9ReadImageC1EPKc"), nullptr);     // its codecs are not
  dlclose(module);
}

TEST_F(HostModule, APostFromTheModuleArrivesOnTheHostsPump) {
  host::ModuleLoader loader;
  ASSERT_TRUE(loader.Load(CAMSOLV_TEST_MODULE)) << loader.Error();
  ASSERT_TRUE(loader.Start());
  host::RegisteredCommand* c = host::FindCommand(4242);
  ASSERT_NE(c, nullptr);  // registered into the host's own registry
  ASSERT_TRUE(c->data->Execute(GetActiveDocument()));
  EXPECT_EQ(host::PendingEvents(), 1u);  // queued in the host's queue
  EXPECT_EQ(host::Pump(), 1);
  const auto console = host::GetConsole();
  ASSERT_EQ(console.size(), 1u);
  EXPECT_EQ(console[0], "core 4242 0x7 0x8");
  loader.End();
  EXPECT_TRUE(host::GetCommands().empty());
  EXPECT_TRUE(host::GetOpenDialogs().empty());  // the window went with its command
}

TEST_F(HostModule, VersionDecidesRegistration) {
  struct Case {
    long version;
    std::size_t commands;
    std::size_t messages;
  };
  for (const Case& c : {Case{10500, 1, 0}, Case{10499, 0, 1}}) {
    host::Reset();
    host::SetVersion(c.version);
    host::ModuleLoader loader;
    ASSERT_TRUE(loader.Load(CAMSOLV_MODULE)) << loader.Error();
    EXPECT_TRUE(loader.Start()) << c.version;
    EXPECT_TRUE(loader.InitResult());
    EXPECT_EQ(host::GetCommands().size(), c.commands) << c.version;
    EXPECT_EQ(host::GetDialogLog().size(), c.messages) << c.version;
    if (c.messages) {
      EXPECT_EQ(host::GetDialogLog()[0].rfind("message: Camsolv needs", 0), 0u);
    }
    loader.End();
  }
}

TEST_F(HostModule, RunningTheCommandOpensTheDialogWithItsLayout) {
  host::ModuleLoader loader;
  ASSERT_TRUE(loader.Load(CAMSOLV_MODULE));
  ASSERT_TRUE(loader.Start());
  host::RegisteredCommand* c = host::FindCommand(kCamsolvId);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->name, "Camsolv");
  ASSERT_NE(c->icon, nullptr);
  EXPECT_EQ(c->icon->GetBw(), 32);
  ASSERT_TRUE(c->data->Execute(GetActiveDocument()));
  const auto open = host::GetOpenDialogs();
  ASSERT_EQ(open.size(), 1u);
  const host::DialogState& s = open[0]->GetHostState();
  EXPECT_EQ(s.type, 20);
  EXPECT_EQ(s.plugin_id, kCamsolvId);
  EXPECT_EQ(host::ShowGadget(*open[0], 10117), "1000");
  EXPECT_EQ(host::ShowGadget(*open[0], 10056), "undist");
  host::QueueAnswer(true);
  EXPECT_TRUE(host::CloseDialog(*open[0]));
  loader.End();
}

TEST_F(HostModule, WithoutTheIconNothingIsRegisteredAndWithoutResTheInitFails) {
  TempPluginFolder folder;
  const std::string copy = folder.Path() + "/Camsolv.so";
  std::filesystem::copy_file(CAMSOLV_MODULE, copy);
  {
    host::ModuleLoader loader;
    ASSERT_TRUE(loader.Load(copy)) << loader.Error();
    EXPECT_TRUE(loader.Start());
    EXPECT_FALSE(loader.InitResult());  // no res/
    EXPECT_TRUE(host::GetCommands().empty());
    loader.End();
  }
}

// Runs the host program on a script; returns its exit status and fills the transcript (and the
// console lines when asked).
int run_host(const std::string& script, std::string* transcript, const std::string& options = "",
             std::string* console = nullptr) {
  TempPluginFolder folder;
  folder.Write("script.txt", script);
  const std::string command = std::string(CAMSOLV_HOST_PROGRAM) + " " + options + " --console " +
                              folder.Path() + "/console.txt " + CAMSOLV_MODULE + " " +
                              folder.Path() + "/script.txt";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return -1;
  std::array<char, 512> buffer;
  transcript->clear();
  while (fgets(buffer.data(), buffer.size(), out)) *transcript += buffer.data();
  const int status = pclose(out);
  if (console) {
    std::ifstream in(folder.Path() + "/console.txt");
    *console = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HostProgram, AScriptOpensSetsPrintsAndCloses) {
  std::string transcript, console;
  const int status = run_host(
      "# the user's session\n"
      "open 1027701\n"
      "print 10040\n"
      "show 10021\n"
      "set 10021 30\n"
      "set 10040 1200\n"
      "print 10040\n"
      "print 10007\n"
      "\n"
      "answer no\n"
      "close\n"
      "answer yes\n"
      "close\n",
      &transcript, "", &console);
  EXPECT_EQ(status, 0) << transcript;
  EXPECT_EQ(transcript,
            "resources: true\n"
            "start: true\n"
            "command 1027701: Camsolv\n"
            "> open 1027701\n"
            "  Execute: true\n"
            "> print 10040\n"
            "  10040 = 1000\n"
            "> show 10021\n"
            "  10021: 25\n"
            "> set 10021 30\n"
            "  10021: 30\n"
            "> set 10040 1200\n"
            "> print 10040\n"
            "  10040 = 1200\n"
            "> print 10007\n"
            "  10007 = 0 (disabled)\n"
            "> answer no\n"
            "> close\n"
            "  stays open\n"
            "> answer yes\n"
            "> close\n"
            "  closed\n"
            "done\n");
  // The console got the dialog's banner and its log lines.
  EXPECT_NE(console.find("Camsolv 1.2.0 - camera tracking\n"), std::string::npos) << console;
  EXPECT_NE(console.find("Cinema 4D version num.: 10500"), std::string::npos) << console;
}

TEST(HostProgram, FailuresStopTheScriptWithANonZeroStatus) {
  struct Case {
    const char* script;
    const char* failure;
  };
  const Case cases[] = {
      {"open 1027701\nclose\n", "FAILED: unanswered question: Close Camsolv?\n"},
      {"open 1027701\nwait 10010 done 20\n", "FAILED: timeout: 10010 shows \"\"\n"},
      {"open 1027701\nset 10007 3\n", "FAILED: gadget 10007 is disabled\n"},
      {"open 99\n", "FAILED: no command 99\n"},
      {"print 10117\n", "FAILED: no dialog is open\n"},
      {"open 1027701\njump\n", "FAILED: unknown action jump\n"},
      // A message the action makes the dialog show stops the script there: track with nothing
      // loaded.
      {"open 1027701\npress 10023\nprint 10117\n",
       "> press 10023\n  message: Load a sequence or a project\n"
       "FAILED: the dialog said: Load a sequence or a project\n"},
      {"open 1027701\nwait 10010 \"never shown\" 20\n", "FAILED: timeout: 10010 shows \"\"\n"},
      {"open 1027701\nwait 10010 \"never shown 20\n",
       "FAILED: wait: the text's \" is not closed\n"},
      // A wait on a stall gives up only when nothing shown changed for its time, and says so.
      {"open 1027701\nshow 10021\nwait-new 10010 done stall 20\n",
       "FAILED: stalled: nothing shown changed for 0.02 s; 10010 shows \"\"\n"},
      {"open 1027701\nwait 10010 done later\n",
       "FAILED: wait: later is neither ms nor stall <ms>\n"},
      {"preference 1027701 1\n", "FAILED: preference <plug-in id> <key> <value>\n"},
      {"preference 1027701 1 off\n", "FAILED: preference <plug-in id> <key> <value>\n"},
      {"preference 1027701 1 0 0\n", "FAILED: preference <plug-in id> <key> <value>\n"},
  };
  for (const Case& c : cases) {
    std::string transcript;
    EXPECT_EQ(run_host(c.script, &transcript), 1) << c.script;
    EXPECT_NE(transcript.find(c.failure), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("stopped\n"), std::string::npos) << transcript;
  }
}

TEST(HostProgram, VariablesLimitsAndWaitingForANewValue) {
  std::string transcript;
  EXPECT_EQ(run_host("open 1027701\n"
                     "set 10040 ${BIG}\n"
                     "print 10040\n"
                     "wait-new 10040 1500 20\n"
                     "set 10021 30\n"
                     "wait 10040 1500 20\n"
                     "wait-new 10040 1500 20\n",
                     &transcript, "--define BIG=5000"),
            1);
  // A typed number stays within the field's limits (300..1500); the set of 10021 came after the
  // last write of 10040, so only the plain wait sees it.
  EXPECT_NE(transcript.find("> print 10040\n  10040 = 1500\n> wait-new 10040 1500 20\n> set"),
            std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("> wait 10040 1500 20\n> wait-new 10040 1500 20\n"
                            "FAILED: timeout: 10040 shows \"1500\"\n"),
            std::string::npos)
      << transcript;

  // A text with blanks is waited for in double quotes.
  EXPECT_EQ(
      run_host("open 1027701\nset 10056 two words\nwait-new 10056 \"two words\" 20\n", &transcript),
      0)
      << transcript;

  EXPECT_EQ(run_host("open 1027701\nprint ${NOPE}\n", &transcript, "--define BIG=1"), 1);
  EXPECT_NE(transcript.find("FAILED: undefined variable NOPE\n"), std::string::npos) << transcript;
}

TEST(HostProgram, AnOldHostRegistersNothing) {
  std::string transcript;
  EXPECT_EQ(run_host("open 1027701\n", &transcript, "--version 10499"), 1);
  EXPECT_NE(transcript.find("  message: Camsolv needs Cinema 4D 10.5"), std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("FAILED: no command 1027701"), std::string::npos) << transcript;
}

}  // namespace
