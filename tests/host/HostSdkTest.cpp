// The stand-in host's SDK: values, resources, dialogs, menus, questions and the console.

#include <string>

#include "host/HostFixture.h"
#include "sdk/BaseBitmap.h"
#include "sdk/BaseContainer.h"
#include "sdk/CommandData.h"
#include "sdk/GeDialog.h"
#include "sdk/GeResource.h"
#include "sdk/HostApi.h"

namespace {

// Plays both sides of the host: SDK calls as a plug-in makes them, and host:: calls in place of
// the user. Value and bitmap tests need no set-up. Dialog tests need resource files, the plug-in
// path, a successful GeResource::Init and then Open, in that order; their fixture does all but the
// last. A recording dialog counts its callbacks, so a test can act as the user and then read what
// reached the plug-in.
TEST(HostString, FindDeleteInsertStayInsideTheText) {
  String s("aLINEBREAKb");
  long at = -1;
  ASSERT_TRUE(s.FindFirst(String("LINEBREAK"), &at));
  EXPECT_EQ(at, 1);
  // The match begins at 1, so a search from 2 misses it. A start beyond the end, as in the next
  // check, finds nothing either.
  EXPECT_FALSE(s.FindFirst(String("LINEBREAK"), &at, 2));
  EXPECT_FALSE(s.FindFirst(String("x"), &at, 99));
  // The word is nine characters long, so deleting from 1 leaves "ab" and the line break goes
  // between the two letters.
  s.Delete(1, 9);
  s.Insert(1, String("\n"));
  EXPECT_EQ(s.GetStd(), "a\nb");
  s.Delete(10, 3);  // outside: nothing
  // A position past the end appends instead of being refused.
  s.Insert(99, String("!"));
  EXPECT_EQ(s.GetStd(), "a\nb!");
  char small[3];
  // Three bytes hold two characters and the terminator, so the text is cut after the line break.
  s.GetCString(small, sizeof small);
  EXPECT_STREQ(small, "a\n");
}

TEST(HostFilename, JoinsSuffixesAndFolders) {
  Filename f("/plug");
  f += Filename("res");
  // Joining leaves one slash between the parts, whether or not the right-hand side brings its own.
  f += Filename("/icon.tif");
  EXPECT_STREQ(f.GetCString8(), "/plug/res/icon.tif");
  // Suffixes compare without regard to case.
  EXPECT_TRUE(f.CheckSuffix(String("TIF")));
  EXPECT_FALSE(f.CheckSuffix(String("tpj")));
  EXPECT_STREQ(f.GetDirectory().GetCString8(), "/plug/res");
  EXPECT_STREQ(f.GetFile().GetCString8(), "icon.tif");
  f.SetSuffix(String("png"));
  EXPECT_STREQ(f.GetCString8(), "/plug/res/icon.png");
  Filename plain("a.b/name");
  EXPECT_FALSE(plain.CheckSuffix(String("b/name")));  // a dot in a folder is no suffix
  // With no suffix in the last part the new one is appended; "/plug/res/icon.tif" above had one,
  // and it was replaced.
  plain.SetSuffix(String("tpj"));
  EXPECT_STREQ(plain.GetCString8(), "a.b/name.tpj");
  EXPECT_FALSE(Filename().Content());
}

TEST(HostContainer, TypedValuesAndDefaults) {
  BaseContainer c(5);
  int target = 0;
  c.SetVoid(BFM_CORE_PAR2, &target);
  c.SetReal(1, 2.6);
  c.SetString(2, String("x"));
  EXPECT_EQ(c.GetId(), 5);
  EXPECT_EQ(c.GetVoid(BFM_CORE_PAR2), &target);
  EXPECT_EQ(c.GetVoid(BFM_CORE_PAR1), nullptr);
  EXPECT_EQ(c.GetLong(1), 3);  // reals round
  EXPECT_EQ(c.GetLong(9, -4), -4);
  EXPECT_EQ(c.GetString(2).GetStd(), "x");
  EXPECT_EQ(c.GetReal(2), 0.0);  // a text is no number
  // A real too large for a long is held at the largest long; a plain cast would be undefined here.
  EXPECT_EQ(GeData(1e300).GetLong(), std::numeric_limits<long>::max());
}

TEST(HostBitmap, InitReportsMissingAndUndecodableFiles) {
  TempPluginFolder folder;
  folder.Write("junk.tif", "not an image");
  BaseBitmap* b = BaseBitmap::Alloc();
  ASSERT_NE(b, nullptr);
  // A missing file and a file that cannot be decoded give different codes, and after these
  // failures the bitmap has no width.
  EXPECT_EQ(b->Init(Filename((folder.Path() + "/none.tif").c_str())), IMAGE_NOTEXISTING);
  EXPECT_EQ(b->Init(Filename((folder.Path() + "/junk.tif").c_str())), IMAGE_WRONGTYPE);
  EXPECT_EQ(b->GetBw(), 0);
  EXPECT_EQ(b->Init(0, 5), IMAGE_NOMEM);
  ASSERT_EQ(b->Init(4, 3, 32, 0), IMAGE_OK);
  // The last valid pixel of a 4 by 3 bitmap. 300 is held at 255 and -5 at 0, while 20 passes
  // unchanged.
  b->SetPixel(3, 2, 300, 20, -5);  // clamped
  b->SetPixel(4, 0, 1, 1, 1);      // outside: ignored
  std::uint16_t r, g, bl;
  b->GetPixel(3, 2, &r, &g, &bl);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 20);
  EXPECT_EQ(bl, 0);
  BaseBitmap::Free(b);
  EXPECT_EQ(b, nullptr);
}

TEST(HostBitmap, DecodesThePluginIcon) {
  BaseBitmap* b = BaseBitmap::Alloc();
  ASSERT_EQ(b->Init(Filename(CAMSOLV_RES_DIR "/icon.tif")), IMAGE_OK);
  EXPECT_EQ(b->GetBw(), 32);
  EXPECT_EQ(b->GetBh(), 32);
  std::uint16_t r, g, bl;
  b->GetPixel(0, 0, &r, &g, &bl);  // the blue corner
  EXPECT_EQ(r, 0x30);
  EXPECT_EQ(g, 0x70);
  EXPECT_EQ(bl, 0xC0);
  b->GetPixel(16, 16, &r, &g, &bl);  // the white disc
  // With channels of at most 255, the sum reaches 765 only if all three are full.
  EXPECT_EQ(r + g + bl, 3 * 255);
  BaseBitmap::Free(b);
}

const char* kStrings = "# comment\n100 Hello LINEBREAK world\n101 \n";
// Each line gives a gadget's id and kind; the text gadget also names string 100 as its label. The
// dialog tests rely on these ids.
const char* kLayout = "7 number\n8 check\n9 text 100\n10 edit\n11 button\n";

class HostResource : public HostTest {};

TEST_F(HostResource, InitReadsStringsAndLayoutsOrFailsWhole) {
  TempPluginFolder folder;
  host::SetPluginPath(folder.Path());
  GeResource res;
  EXPECT_FALSE(res.Init());  // no res/
  EXPECT_EQ(GeLoadString(100).GetStd(), "");
  folder.Write("res/strings/strings.txt", kStrings);
  folder.Write("res/dialogs/500.dlg", kLayout);
  ASSERT_TRUE(res.Init());
  EXPECT_EQ(GeLoadString(100).GetStd(), "Hello LINEBREAK world");
  EXPECT_EQ(GeLoadString(101).GetStd(), "");
  EXPECT_EQ(GeLoadString(102).GetStd(), "");
  ASSERT_NE(res.GetLayout(500), nullptr);
  EXPECT_EQ(res.GetLayout(500)->size(), 5u);
  folder.Write("res/dialogs/501.dlg", "x number\n");
  // Init reads all layouts again, so one bad file fails the whole load although 500 is still good.
  // The earlier load is not kept either: no resource is active afterwards.
  EXPECT_FALSE(res.Init());  // a bad layout line
  EXPECT_EQ(GeResource::GetActive(), nullptr);
}

// A dialog that records its callbacks.
class RecordingDialog : public GeDialog {
 public:
  bool CreateLayout() override {
    ++layouts;
    return LoadDialogResource(500);
  }
  // True means the window stays open, so keep_open lets a test refuse a close.
  bool AskClose() override { return keep_open; }
  void DestroyWindow() override { ++destroyed; }
  bool Command(long id, const BaseContainer&) override {
    commands.push_back(id);
    return true;
  }
  void Timer(const BaseContainer&) override { ++timers; }

  int layouts = 0, destroyed = 0, timers = 0;
  bool keep_open = false;
  std::vector<long> commands;
};

class HostDialog : public HostTest {
 protected:
  void SetUp() override {
    // The base class resets the host first, so the path and resources below are set on the fresh
    // host.
    HostTest::SetUp();
    m_folder.Write("res/strings/strings.txt", kStrings);
    m_folder.Write("res/dialogs/500.dlg", kLayout);
    host::SetPluginPath(m_folder.Path());
    ASSERT_TRUE(m_res.Init());
  }
  TempPluginFolder m_folder;
  GeResource m_res;
};

TEST_F(HostDialog, OpenRecordsTheWindowAndBuildsTheLayout) {
  RecordingDialog d;
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, 77, -1, -1, 0, 0, 0));
  const host::DialogState& s = d.GetHostState();
  EXPECT_EQ(s.type, 20);
  EXPECT_EQ(s.plugin_id, 77);
  EXPECT_EQ(s.x, -1);
  EXPECT_EQ(s.width, 0);
  EXPECT_TRUE(d.Open(DLG_TYPE_ASYNC, 77));  // already open: no second layout
  EXPECT_EQ(d.layouts, 1);
  EXPECT_EQ(host::GetOpenDialogs().size(), 1u);
  // Gadget 9 refers to string 100. The word LINEBREAK comes through as it stands; neither the
  // resource nor the gadget replaces it.
  EXPECT_EQ(host::ShowGadget(d, 9), "Hello LINEBREAK world");  // a text shows its label
}

// A layout nests gadgets by indentation; a disabled group closes every gadget inside it, nested
// groups included, as a host's window does, while each keeps its own enabled state.
TEST_F(HostDialog, ADisabledGroupClosesTheGadgetsInIt) {
  m_folder.Write("res/dialogs/500.dlg",
                 "20 group\n  21 button\n  22 group\n    23 number\n  24 button\n25 button\n");
  // The file replaces the fixture's layout of the same number, so the resources have to be read
  // again before the dialog opens.
  ASSERT_TRUE(m_res.Init());
  RecordingDialog d;
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, 77));
  const struct {
    long disabled;
    std::vector<long> usable, closed;
  } cases[] = {{0, {20, 21, 22, 23, 24, 25}, {}},
               {20, {25}, {20, 21, 22, 23, 24}},
               {22, {20, 21, 24, 25}, {22, 23}},
               {23, {20, 21, 22, 24, 25}, {23}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disabled);
    // Sets all three switchable gadgets in each pass, so no case inherits the state of the one
    // before. The 0 in the first case matches no id and leaves everything enabled.
    for (long id : {20, 22, 23}) d.Enable(id, id != c.disabled);
    for (long id : c.usable) {
      EXPECT_TRUE(host::IsUsable(d, id)) << id;
      EXPECT_TRUE(host::UserPress(d, id)) << id;
    }
    for (long id : c.closed) {
      EXPECT_FALSE(host::IsUsable(d, id)) << id;
      EXPECT_FALSE(host::UserPress(d, id)) << id;
      EXPECT_FALSE(host::UserSetGadget(d, id, GeData(1.0))) << id;
    }
  }
}

TEST_F(HostDialog, GadgetsHoldValuesLimitsAndFormats) {
  RecordingDialog d;
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, 77));
  double r = -1;
  long l = -1;
  bool b = true;
  String s("keep");
  EXPECT_FALSE(d.GetReal(7, r));  // empty: the caller changes nothing
  EXPECT_FALSE(d.GetBool(8, b));
  EXPECT_FALSE(d.GetString(10, s));
  EXPECT_EQ(r, -1);
  EXPECT_EQ(s.GetStd(), "keep");
  EXPECT_FALSE(d.SetReal(99, 1.0));  // not in the layout
  ASSERT_TRUE(d.SetReal(7, 0.456, 0, 1, 0.05, FORMAT_PERCENT));
  EXPECT_EQ(host::ShowGadget(d, 7), "46%");  // a percent field shows its fraction times 100
  const host::Gadget* g = host::FindGadget(d, 7);
  EXPECT_EQ(g->min, 0);
  EXPECT_EQ(g->max, 1);
  EXPECT_EQ(g->step, 0.05);
  EXPECT_EQ(g->format, FORMAT_PERCENT);
  ASSERT_TRUE(d.GetLong(7, l));
  EXPECT_EQ(l, 0);
  d.SetReal(7, 12.0, 0, 20, 1, FORMAT_FRAMES);
  EXPECT_EQ(host::ShowGadget(d, 7), "12");
  d.SetBool(8, true);
  EXPECT_EQ(host::ShowGadget(d, 8), "on");
  ASSERT_TRUE(d.GetBool(8, b));
  EXPECT_TRUE(b);
  EXPECT_FALSE(d.GetString(8, s));  // a number is no text
  d.Enable(8, false);
  EXPECT_FALSE(host::FindGadget(d, 8)->enabled);
  EXPECT_FALSE(host::UserSetGadget(d, 8, GeData(0L)));  // the user cannot change it
  EXPECT_TRUE(host::UserSetGadget(d, 10, GeData(String("typed"))));
  // Only the user's accepted change reaches Command. Values set by the dialog's own code, and the
  // refused change to gadget 8, leave no entry.
  EXPECT_EQ(d.commands, std::vector<long>({10}));
  ASSERT_TRUE(d.GetString(10, s));
  EXPECT_EQ(s.GetStd(), "typed");
}

TEST_F(HostDialog, MenusAreATreeWithStates) {
  RecordingDialog d;
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, 77));
  d.MenuFlushAll();
  d.MenuSubBegin(String("File"));
  d.MenuAddString(1, String("Load"));
  d.MenuAddSeparator();
  d.MenuSubBegin(String("Recent"));
  d.MenuAddString(2, String("a"));
  d.MenuSubEnd();
  d.MenuAddCommand(12097);
  d.MenuSubEnd();
  EXPECT_TRUE(d.MenuFinished());
  const auto& menu = d.GetHostState().menu;
  ASSERT_EQ(menu.size(), 1u);
  // Load, the separator, the Recent submenu and the command make four; the entry inside Recent
  // counts as a child of Recent, not of File.
  ASSERT_EQ(menu[0].children.size(), 4u);
  EXPECT_EQ(menu[0].children[1].kind, host::MenuEntry::kSeparator);
  EXPECT_EQ(menu[0].children[2].children[0].id, 2);
  EXPECT_EQ(menu[0].children[3].kind, host::MenuEntry::kCommand);
  EXPECT_FALSE(d.MenuInitString(3, false, false));  // no such entry
  // The first flag is the enabled state. The entry is found inside the submenu and disabled, so
  // the choice below is refused and only entry 1 reaches Command.
  EXPECT_TRUE(d.MenuInitString(2, false, true));
  EXPECT_FALSE(host::ChooseMenu(d, 2));  // disabled
  EXPECT_TRUE(host::ChooseMenu(d, 1));
  EXPECT_EQ(d.commands, std::vector<long>({1}));
}

TEST_F(HostDialog, CloseAsksFirstAndReopeningBuildsAgain) {
  RecordingDialog d;
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, 77));
  d.SetReal(7, 3.0);
  d.keep_open = true;
  // A refused close must stop before DestroyWindow, so the counter stays at 0 and the window
  // remains open.
  EXPECT_FALSE(host::CloseDialog(d));
  EXPECT_TRUE(d.IsOpen());
  EXPECT_EQ(d.destroyed, 0);
  d.keep_open = false;
  EXPECT_TRUE(host::CloseDialog(d));
  EXPECT_FALSE(d.IsOpen());
  EXPECT_EQ(d.destroyed, 1);
  EXPECT_TRUE(host::GetOpenDialogs().empty());
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, 77));
  EXPECT_EQ(d.layouts, 2);
  double r = 0;
  EXPECT_FALSE(d.GetReal(7, r));  // a new window starts empty
}

TEST_F(HostDialog, TimerFiresWhileSetAndOpen) {
  RecordingDialog d;
  ASSERT_TRUE(d.Open(DLG_TYPE_ASYNC, 77));
  d.SetTimer(1);
  // The timer fires from Pump, and how many rounds three calls take depends on the machine. Hence
  // the limit of 200 rounds and a check for at least three.
  for (int i = 0; i < 200 && d.timers < 3; ++i) {
    host::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(d.timers, 3);
  d.SetTimer(0);
  const int fired = d.timers;
  // Waits longer than the loop did between pumps, so a timer still running would fire in the next
  // one.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  host::Pump();
  EXPECT_EQ(d.timers, fired);
}

TEST_F(HostDialog, QuestionsAndFilesComeFromTheQueueNeverFromADefault) {
  host::QueueAnswer(true);
  host::QueueFile("/tmp/a.tpj");
  host::QueueFile("");
  EXPECT_TRUE(QuestionDialog(String("Sure?")));
  // Only one answer was queued, so the second question gets false and is noted as unanswered.
  EXPECT_FALSE(QuestionDialog(String("Again?")));  // unanswered
  Filename f;
  EXPECT_TRUE(f.FileSelect(0, 0));
  EXPECT_STREQ(f.GetCString8(), "/tmp/a.tpj");
  EXPECT_FALSE(f.FileSelect(0, 0));  // cancelled
  EXPECT_STREQ(f.GetCString8(), "/tmp/a.tpj");
  const String title("Pick");
  EXPECT_FALSE(f.FileSelect(0, 0, &title));  // unanswered
  // Taking the list also empties it, as the next check shows. A file request is noted under its
  // title.
  EXPECT_EQ(host::TakeUnanswered(), std::vector<std::string>({"question: Again?", "file: Pick"}));
  EXPECT_TRUE(host::TakeUnanswered().empty());
  MessageDialog(String("Hi"));
  const auto log = host::GetDialogLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "question: Sure? -> yes");
  EXPECT_EQ(log[3], "message: Hi");
}

TEST_F(HostTest, RegistryOwnsCommandsAndRefusesTakenIds) {
  struct Counted : CommandData {
    explicit Counted(int& n) : deleted(n) {}
    ~Counted() override { ++deleted; }
    int& deleted;
  };
  int deleted = 0;
  EXPECT_TRUE(RegisterCommandPlugin(5, String("A"), 0, nullptr, String(), new Counted(deleted)));
  // The id is taken, but the caller has already given the new command away, so the registry has to
  // delete it.
  EXPECT_FALSE(RegisterCommandPlugin(5, String("B"), 0, BaseBitmap::Alloc(), String(),
                                     new Counted(deleted)));
  EXPECT_EQ(deleted, 1);  // the refused one is not leaked
  ASSERT_EQ(host::GetCommands().size(), 1u);
  EXPECT_EQ(host::FindCommand(5)->name, "A");
  EXPECT_EQ(host::FindCommand(5)->data->GetState(nullptr), CMD_ENABLED);
  // Done here while the counter is still alive, since the command's destructor writes to it
  // through a reference.
  host::DeleteCommands();
  EXPECT_EQ(deleted, 2);
  EXPECT_TRUE(host::GetCommands().empty());
}

TEST_F(HostTest, VersionAndCrashHandlerSlot) {
  EXPECT_EQ(GetC4DVersion(), 10500);
  host::SetVersion(10499);
  host::SetVersionType(3);
  EXPECT_EQ(GetC4DVersion(), 10499);
  EXPECT_EQ(GeGetVersionType(), 3);
  // Static, because a lambda that serves as a plain function pointer cannot capture a local
  // variable.
  static std::string seen;
  SetCrashHandler([](char* report) { seen = report; });
  host::Crash("boom");
  EXPECT_EQ(seen, "boom");
  host::Reset();
  EXPECT_EQ(GetCrashHandler(), nullptr);
  host::Crash("ignored");  // no handler: nothing
  EXPECT_EQ(seen, "boom");
}

}  // namespace
