// The dialog at work over the viewer sample, as a user plays it: load, track, each workflow tab,
// three view entries, five playback ticks on the manual clock, a snapshot per tab, close. The
// transcript, with the viewer's draw flags after each step, is compared; the snapshots stay in the
// build's snapshots folder for a person to look at.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "image/SequenceFiles.h"
#include "plugin/MainDialog.h"
#include "plugin/MainJobSample.h"
#include "plugin/PluginFixture.h"
#include "program/HostScript.h"
#include "synth/SyntheticSequence.h"
#include "viewer/Controller.h"
#include "viewer/ViewerBase.h"

namespace {

namespace fs = std::filesystem;

class MainDialogViewJob : public PluginTest {
 protected:
  // Runs one part of the script, then writes the viewer's draw flags into the transcript.
  void Step(const std::string& script) {
    std::istringstream in(script);
    ASSERT_TRUE(m_runner.Run(in)) << m_transcript.str();
    const auto* dialog = dynamic_cast<MainDialog*>(host::GetOpenDialogs().back());
    ASSERT_NE(dialog, nullptr);
    const uic::ViewOptions::Parameter& p =
        const_cast<MainDialog*>(dialog)->GetDisplayArea().GetViewOptionsParameter();
    char text[64];
    std::snprintf(text, sizeof text, "  flags 0x%X mode %u\n", p.m_drawFlags.GetBitMask(),
                  p.m_viewingMode);
    m_transcript << text;
  }

  std::ostringstream m_transcript;
  host::HostScript m_runner{m_transcript};
};

TEST_F(MainDialogViewJob, TrackThenEveryTabViewEntriesAndPlayback) {
  ASSERT_TRUE(PluginStart());
  sequence_files::Folder folder;
  ASSERT_TRUE(write_main_job_sample(folder, m_runner));
  fs::create_directories(CAMSOLV_SNAPSHOT_DIR);
  m_runner.Define("SNAP", CAMSOLV_SNAPSHOT_DIR);

  Step(
      "open 1027701\n"
      "size 10011 224 32\n"
      "size 10004 320 240\n"
      "answer file ${IMAGE}\n"
      "press 20002\n"
      "press 10023\n"
      "wait-new 10146 100% 600000\n");
  // The seven workflow icons; the load icon, active from the start, comes last.
  for (int icon : {1, 2, 3, 4, 5, 6, 0}) {
    const std::string x = std::to_string(icon * 32 + 10);
    const std::string tab = std::to_string(icon);
    Step("click 10011 " + x + " 10\n" + "pump\n" + "print 10012\n" +
         "snapshot all ${SNAP}/view-tab" + tab + ".png\n");
  }
  // Three view entries: the frame image off, the scene view, its ground grid off.
  Step("press 20021\n");
  Step("press 20015\n");
  Step("press 20033\n");
  // Playback at 25 frames per second: five ticks of 40 ms.
  Step(
      "press 20014\n"
      "set 10021 25\n"
      "press 10142\n"
      "advance 200\n"
      "print 10007\n"
      "press 10142\n"
      "print 10142\n");
  std::istringstream closing("answer yes\nclose\n");
  ASSERT_TRUE(m_runner.Run(closing)) << m_transcript.str();

  // After the solve the tracking tab shows its filter without the tracking layers (0xE00,
  // 0xA000, 0x10) and with the scene in the image and the 3-D points (0x2, 0x4C); each tab then
  // shows its kind's flags; a view entry lasts until the next tab change.
  const std::string snap = std::string("> snapshot all ") + CAMSOLV_SNAPSHOT_DIR + "/view-tab";
  struct Tab {
    int icon;
    long gadget;
    const char* flags;
  };
  const Tab tabs[] = {{1, 10076, "0x2001"},    {2, 10049, "0x8101"},    {3, 10022, "0x1F000CF"},
                      {4, 10088, "0x1F000CF"}, {5, 10060, "0x1704843"}, {6, 10109, "0x1F000CF"},
                      {0, 10013, "0x1F000CF"}};
  std::string expected = "> wait-new 10146 100% 600000\n  flags 0x1F000CF mode 0\n";
  for (const Tab& t : tabs)
    expected += "> click 10011 " + std::to_string(t.icon * 32 + 10) + " 10\n> pump\n" +
                "> print 10012\n  10012 = " + std::to_string(t.gadget) + "\n" + snap +
                std::to_string(t.icon) + ".png\n  flags " + t.flags + " mode 0\n";
  expected +=
      "> press 20021\n  flags 0x1F000CE mode 0\n"
      "> press 20015\n  flags 0x1F000CE mode 1\n"
      "> press 20033\n  flags 0xF000CE mode 1\n"
      "> press 20014\n> set 10021 25\n> press 10142\n> advance 200\n"
      "> print 10007\n  10007 = 5\n"
      "> press 10142\n> print 10142\n  10142 = >\n  flags 0xF000CE mode 0\n"
      "> answer yes\n> close\n  closed\n";
  const std::string all = m_transcript.str();
  const auto from = all.find("> wait-new");
  ASSERT_NE(from, std::string::npos) << all;
  EXPECT_EQ(all.substr(from), expected);
  for (int icon = 0; icon < 7; ++icon) {
    const std::string name =
        std::string(CAMSOLV_SNAPSHOT_DIR) + "/view-tab" + std::to_string(icon) + ".png";
    BaseBitmap* shot = BaseBitmap::Alloc();
    EXPECT_EQ(shot->Init(Filename(name.c_str())), IMAGE_OK) << name;
    BaseBitmap::Free(shot);
  }
}

}  // namespace
