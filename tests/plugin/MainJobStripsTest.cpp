// The main job's script as the user plays it, then clicks on both icon strips, the pointer's rest
// for context help and a snapshot of each strip and of the window. The strips' part of the
// transcript is compared; the snapshots stay in the build's snapshots folder for a person to look
// at.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "image/SequenceFiles.h"
#include "plugin/MainDialog.h"
#include "plugin/MainJobSample.h"
#include "plugin/PluginFixture.h"
#include "program/HostScript.h"
#include "sdk/HostControl.h"
#include "synth/SyntheticSequence.h"

namespace {

namespace fs = std::filesystem;

const char* const kStrips =
    "# The strips as a window shows them: clicks on both, help, pixels and snapshots.\n"
    "advance 0\n"
    "size 10003 32 320\n"
    "origin 10003 16 64\n"
    "size 10011 224 32\n"
    "origin 10011 64 16\n"
    "click 10003 10 74\n"
    "click 10003 10 170\n"
    "click 10003 10 234\n"
    "click 10003 10 -40\n"
    "click 10011 106 10\n"
    "click 10011 250 10\n"
    "hover 10011 138 5\n"
    "advance 100\n"
    "print 10010\n"
    "pixel 10003 0 0\n"
    "pixel 10011 0 0\n"
    "snapshot 10003 ${SNAP}/main-topbar.png\n"
    "snapshot 10011 ${SNAP}/main-toolbar.png\n"
    "snapshot all ${SNAP}/main-window.png\n";

class MainJobStrips : public PluginTest {};

TEST_F(MainJobStrips, TheJobThenBothStripsAndTheirSnapshots) {
  ASSERT_TRUE(PluginStart());
  sequence_files::Folder folder;
  std::ostringstream transcript;
  host::HostScript runner(transcript);
  ASSERT_TRUE(write_main_job_sample(folder, runner));
  fs::create_directories(CAMSOLV_SNAPSHOT_DIR);
  runner.Define("SNAP", CAMSOLV_SNAPSHOT_DIR);

  // The bundled script with the strips' part before its closing.
  std::string script, closing_lines;
  ASSERT_TRUE(split_main_job(kStrips, script, closing_lines));
  std::istringstream in(script);
  ASSERT_TRUE(runner.Run(in)) << transcript.str();

  // What the clicks did: translate and 3d on, the tracking tab active; fixview went off again when
  // the tab changed (only the scene tab keeps a fixed view); the click above the top strip and
  // the one right of the workflow icons changed nothing.
  ASSERT_FALSE(host::GetOpenDialogs().empty());
  auto* dialog = dynamic_cast<MainDialog*>(host::GetOpenDialogs().back());
  ASSERT_NE(dialog, nullptr);
  const Topbar& top = dialog->GetTopbar();
  EXPECT_EQ(top.GetEnabled(eTopTranslate), 1);
  EXPECT_EQ(top.GetEnabled(eTopFixView), 0);
  EXPECT_EQ(top.GetEnabled(eTop3D), 1);
  EXPECT_EQ(top.GetEnabled(eTop2D), 0);
  EXPECT_EQ(top.GetEnabled(eTopRectangle), 1);
  EXPECT_EQ(dialog->GetToolbar().GetIndex(), static_cast<int>(eToolTracking));

  std::istringstream rest(closing_lines);
  ASSERT_TRUE(runner.Run(rest)) << transcript.str();

  // The workflow strip's corner is the load icon's, now off.
  BaseBitmap* load_off = BaseBitmap::Alloc();
  ASSERT_EQ(load_off->Init(Filename(CAMSOLV_MODULE_DIR "/res/icon_load_off.tif")), IMAGE_OK);
  std::uint16_t r, g, b;
  load_off->GetPixel(0, 0, &r, &g, &b);
  BaseBitmap::Free(load_off);
  const std::string corner =
      std::to_string(r) + ", " + std::to_string(g) + ", " + std::to_string(b);

  const std::string all = transcript.str();
  const auto from = all.find("> advance 0\n");
  ASSERT_NE(from, std::string::npos) << all;
  const std::string snap = CAMSOLV_SNAPSHOT_DIR;
  EXPECT_EQ(all.substr(from),
            "> advance 0\n"
            "> size 10003 32 320\n"
            "> origin 10003 16 64\n"
            "> size 10011 224 32\n"
            "> origin 10011 64 16\n"
            "> click 10003 10 74\n"
            "> click 10003 10 170\n"
            "> click 10003 10 234\n"
            "> click 10003 10 -40\n"
            "> click 10011 106 10\n"
            "> click 10011 250 10\n"
            "> hover 10011 138 5\n"
            "> advance 100\n"
            "  10010: Scene objects and ground grid\n"  // the job's script watches the status line
            "> print 10010\n"
            "  10010 = Scene objects and ground grid\n"
            "> pixel 10003 0 0\n"
            "  pixel 10003 0 0 = (0, 0, 0)\n"
            "> pixel 10011 0 0\n"
            "  pixel 10011 0 0 = (" +
                corner +
                ")\n"
                "> snapshot 10003 " +
                snap +
                "/main-topbar.png\n"
                "> snapshot 10011 " +
                snap +
                "/main-toolbar.png\n"
                "> snapshot all " +
                snap +
                "/main-window.png\n"
                "> answer yes\n"
                "> close\n"
                "  closed\n");

  for (const char* name : {"main-topbar.png", "main-toolbar.png", "main-window.png"}) {
    BaseBitmap* shot = BaseBitmap::Alloc();
    EXPECT_EQ(shot->Init(Filename((snap + "/" + name).c_str())), IMAGE_OK) << name;
    BaseBitmap::Free(shot);
  }
}

}  // namespace
