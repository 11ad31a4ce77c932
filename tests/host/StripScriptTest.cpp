// The host program plays the user on the main dialog's icon strips: clicks, the pointer's rest on
// the host clock, pixels and a snapshot of the window.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/HostFixture.h"
#include "sdk/BaseBitmap.h"

namespace {

// Runs the host program on a script in a temporary folder (${DIR}); the exit status.
int run_script(const TempPluginFolder& folder, const std::string& script, std::string* transcript) {
  folder.Write("script.txt", script);
  const std::string command = std::string(CAMSOLV_HOST_PROGRAM) + " --define DIR=" + folder.Path() +
                              " " + CAMSOLV_MODULE + " " + folder.Path() + "/script.txt";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return -1;
  std::array<char, 512> buffer;
  transcript->clear();
  while (fgets(buffer.data(), buffer.size(), out)) *transcript += buffer.data();
  const int status = pclose(out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HostProgramStrips, ClicksHelpPixelsAndASnapshot) {
  TempPluginFolder folder;
  std::string transcript;
  const int status = run_script(folder,
                                "open 1027701\n"
                                "advance 0\n"
                                "size 10003 32 320\n"
                                "size 10011 224 32\n"
                                "origin 10003 16 64\n"
                                "origin 10011 64 16\n"
                                "show 10010\n"
                                "# tools: free, rotate on and off, below the last icon\n"
                                "click 10003 10 42\n"
                                "click 10003 10 106\n"
                                "click 10003 10 106\n"
                                "click 10003 10 300\n"
                                "# workflow: distortion\n"
                                "click 10011 74 10\n"
                                "hover 10011 40 5\n"
                                "advance 100\n"
                                "hover 10003 5 -31\n"
                                "advance 100\n"
                                "advance 500\n"
                                "pixel 10003 0 0\n"
                                "pixel 10003 5 300\n"
                                "snapshot all ${DIR}/strips.png\n"
                                "answer yes\n"
                                "close\n",
                                &transcript);
  EXPECT_EQ(status, 0) << transcript;
  // Below the eighth icon the strip shows its background, bottom-aligned: area row 300 is the
  // background's row 300 - (320 - its height).
  BaseBitmap* back = BaseBitmap::Alloc();
  ASSERT_EQ(back->Init(Filename(CAMSOLV_RES_DIR "/vellomar_menuback.png")), IMAGE_OK);
  std::uint16_t r, g, b;
  back->GetPixel(5, 300 - (320 - back->GetBh()), &r, &g, &b);
  BaseBitmap::Free(back);
  const std::string background =
      std::to_string(r) + ", " + std::to_string(g) + ", " + std::to_string(b);
  EXPECT_EQ(transcript,
            "resources: true\n"
            "start: true\n"
            "command 1027701: Camsolv\n"
            "> open 1027701\n"
            "  Execute: true\n"
            "> advance 0\n"
            "> size 10003 32 320\n"
            "> size 10011 224 32\n"
            "> origin 10003 16 64\n"
            "> origin 10011 64 16\n"
            "> show 10010\n"
            "  10010: \n"
            "> click 10003 10 42\n"
            "> click 10003 10 106\n"
            "> click 10003 10 106\n"
            "> click 10003 10 300\n"
            "> click 10011 74 10\n"
            "> hover 10011 40 5\n"
            "> advance 100\n"
            "  10010: Polygon masks\n"
            "> hover 10003 5 -31\n"
            "> advance 100\n"
            "  10010: Rectangle selection\n"
            "> advance 500\n"
            "> pixel 10003 0 0\n"
            "  pixel 10003 0 0 = (0, 0, 0)\n"
            "> pixel 10003 5 300\n"
            "  pixel 10003 5 300 = (" +
                background +
                ")\n"
                "> snapshot all " +
                folder.Path() +
                "/strips.png\n"
                "> answer yes\n"
                "> close\n"
                "  closed\n"
                "done\n");
  BaseBitmap* shot = BaseBitmap::Alloc();
  ASSERT_EQ(shot->Init(Filename((folder.Path() + "/strips.png").c_str())), IMAGE_OK);
  // Both strips, the display area (320 x 240 at 16, 16) and the margin: x 0 to 16 + 320 + 16,
  // y 0 to 64 + 320 + 16.
  EXPECT_EQ(shot->GetBw(), 352);
  EXPECT_EQ(shot->GetBh(), 400);
  BaseBitmap::Free(shot);
}

// A message the script expects does not end it: the script goes on after it, and the dialog is
// usable (a field takes a value). A message it expected and did not get, or another one, fails it.
TEST(HostProgramScript, ExpectedMessagesLetTheScriptGoOn) {
  const struct {
    const char* name;
    const char* lines;
    int status;
    const char* shown;  // a line the transcript holds
  } cases[] = {
      {"the refusal expected",
       "expect \"Load a sequence\"\npress 20004\nset 10040 1200\nprint 10040\n", 0,
       "  as expected: Load a sequence or a project\n> set 10040 1200\n> print 10040\n"
       "  10040 = 1200\n"},
      {"expected before answers, for the action after them",
       "expect \"Load a sequence\"\nanswer yes\npress 20004\n", 0,
       "  as expected: Load a sequence or a project\n"},
      {"expected and not said", "expect \"Load a sequence\"\nset 10040 1200\nprint 10040\n", 1,
       "FAILED: the dialog did not say \"Load a sequence\"\n"},
      {"another message", "expect saved\npress 20004\n", 1,
       "FAILED: the dialog said: Load a sequence or a project\n"},
      {"nothing to expect it of", "print 10117\nexpect saved\n", 1,
       "FAILED: expect \"saved\" has no action after it\n"},
  };
  for (const auto& c : cases) {
    TempPluginFolder folder;
    std::string transcript;
    const std::string script =
        std::string("open 1027701\n") + c.lines + (c.status == 0 ? "answer yes\nclose\n" : "");
    EXPECT_EQ(run_script(folder, script, &transcript), c.status) << c.name << "\n" << transcript;
    EXPECT_NE(transcript.find(c.shown), std::string::npos) << c.name << "\n" << transcript;
  }
}

}  // namespace
