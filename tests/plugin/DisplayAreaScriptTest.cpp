/*
 * Runs the sample's main job through a host script with display area actions added before its
 * closing lines, then checks the area, its pictures and the transcript. The script is run in two
 * parts on one runner: the first leaves the dialog open so that its display area can be examined
 * directly, the second closes it. Both parts write to one transcript, whose end is compared as a
 * whole.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/MainDialog.h"
#include "plugin/MainJobSample.h"
#include "plugin/PluginFixture.h"
#include "program/HostScript.h"
#include "sdk/HostControl.h"
#include "synth/SyntheticSequence.h"
#include "viewer/DrawBufferPng.h"

namespace {

namespace fs = std::filesystem;

// After the main job, before its closing: the display area sized, a middle-button pan, a wheel
// step, the pop-up's "reset view", a pixel and a snapshot of the area.
const char* const kArea =
    "size 10004 320 240\n"
    "drag 10004 100 100 120 110 140 120 middle\n"
    "wheel 10004 160 120 1\n"
    "popup 900005\n"
    "click 10004 50 50 right\n"
    "snapshot 10004 ${SNAP}/display-area.png\n";

class DisplayAreaScript : public PluginTest {};

TEST_F(DisplayAreaScript, TheJobThenPanWheelPopupAndSnapshots) {
  ASSERT_TRUE(PluginStart());
  sequence_files::Folder folder;
  std::ostringstream transcript;
  host::HostScript runner(transcript);
  ASSERT_TRUE(write_main_job_sample(folder, runner));
  fs::create_directories(CAMSOLV_SNAPSHOT_DIR);
  // Defined before the script runs, because the snapshot line in kArea names its file through
  // ${SNAP}.
  runner.Define("SNAP", CAMSOLV_SNAPSHOT_DIR);

  std::string script, closing_lines;
  ASSERT_TRUE(split_main_job(kArea, script, closing_lines));
  std::istringstream in(script);
  ASSERT_TRUE(runner.Run(in)) << transcript.str();

  ASSERT_FALSE(host::GetOpenDialogs().empty());
  auto* dialog = dynamic_cast<MainDialog*>(host::GetOpenDialogs().back());
  ASSERT_NE(dialog, nullptr);
  DisplayArea& area = dialog->GetDisplayArea();
  EXPECT_FALSE(area.IsDrawingLogo());
  ASSERT_FALSE(area.GetFImage().IsNull());
  // The popup line comes before the right click in kArea: it sets the answer that the menu opened
  // by the click takes.
  EXPECT_EQ(host::GetPopups().back().result, 900005);

  // The tracked frame, then the 3-D view, as the draw buffer holds them.
  const std::string snap = CAMSOLV_SNAPSHOT_DIR;
  area.Repaint();
  ASSERT_EQ(uic::write_draw_buffer_png(area.GetDrawBuffer(), (snap + "/display-frame.png").c_str()),
            0);
  // Changes a copy of the current options, so only the viewing mode differs between the two
  // pictures.
  uic::ViewOptions::Parameter p = area.GetViewOptionsParameter();
  p.m_viewingMode = uic::ViewOptions::eSceneView;
  area.SetViewOptionsParameter(p);
  ASSERT_EQ(uic::write_draw_buffer_png(area.GetDrawBuffer(), (snap + "/display-scene.png").c_str()),
            0);
  // The script's snapshot wrote display-area.png, the calls above the other two; each must have
  // the 320 by 240 of the size line.
  for (const char* name : {"/display-frame.png", "/display-scene.png", "/display-area.png"}) {
    BaseBitmap* shot = BaseBitmap::Alloc();
    ASSERT_EQ(shot->Init(Filename((snap + name).c_str())), IMAGE_OK) << name;
    EXPECT_EQ(shot->GetBw(), 320);
    EXPECT_EQ(shot->GetBh(), 240);
    BaseBitmap::Free(shot);
  }

  // Runs last: its close line ends the dialog that the area reference belongs to.
  std::istringstream rest(closing_lines);
  ASSERT_TRUE(runner.Run(rest)) << transcript.str();

  // The status line follows the strips' hover timer, which runs on the host's real clock here.
  std::string all;
  std::istringstream printed(transcript.str());
  // rfind from position 0 matches only at the start of a line, so 10010 elsewhere in a line does
  // not drop it.
  for (std::string line; std::getline(printed, line);)
    if (line.rfind("  10010: ", 0) != 0) all += line + "\n";
  // Skips the main job's own output; from here to the end one additional line, such as a message,
  // fails the comparison.
  const auto from = all.find("> size 10004 320 240\n");
  ASSERT_NE(from, std::string::npos) << all;
  EXPECT_EQ(all.substr(from),
            "> size 10004 320 240\n"
            "> drag 10004 100 100 120 110 140 120 middle\n"
            "> wheel 10004 160 120 1\n"
            "> popup 900005\n"
            "> click 10004 50 50 right\n"
            "> snapshot 10004 " +
                snap + "/display-area.png\n" +
                "> answer yes\n"
                "> close\n"
                "  closed\n");
}

}  // namespace
