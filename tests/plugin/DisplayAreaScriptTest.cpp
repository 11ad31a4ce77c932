#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/MainDialog.h"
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
  SyntheticSequence::Options options;
  options.width = 320;
  options.height = 240;
  options.frames = 16;
  options.threads = 2;
  SyntheticSequence sample(options);
  std::string error;
  ASSERT_TRUE(sample.Write(folder.Path("sample"), "frame", error)) << error;
  fs::create_directories(folder.Path("undistorted"));
  fs::create_directories(folder.Path("out"));
  fs::create_directories(CAMSOLV_SNAPSHOT_DIR);

  std::ostringstream transcript;
  host::HostScript runner(transcript);
  runner.Define("IMAGE", folder.Path("sample/") +
                             SyntheticSequence::FileName("frame", options.first_file_index));
  runner.Define("OUT", folder.Path("out"));
  runner.Define("UNDIST", folder.Path("undistorted"));
  runner.Define("SNAP", CAMSOLV_SNAPSHOT_DIR);

  std::ifstream file(CAMSOLV_MAIN_JOB_SCRIPT);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  const auto closing = std::find(lines.rbegin(), lines.rend(), "answer yes");
  ASSERT_NE(closing, lines.rend());
  const std::size_t split = static_cast<std::size_t>(lines.rend() - closing) - 1;
  std::string script;
  for (std::size_t i = 0; i < split; ++i) script += lines[i] + "\n";
  script += kArea;
  std::istringstream in(script);
  ASSERT_TRUE(runner.Run(in)) << transcript.str();

  ASSERT_FALSE(host::GetOpenDialogs().empty());
  auto* dialog = dynamic_cast<MainDialog*>(host::GetOpenDialogs().back());
  ASSERT_NE(dialog, nullptr);
  DisplayArea& area = dialog->GetDisplayArea();
  EXPECT_FALSE(area.IsDrawingLogo());
  ASSERT_FALSE(area.GetFImage().IsNull());
  EXPECT_EQ(host::GetPopups().back().result, 900005);

  // The tracked frame, then the 3-D view, as the draw buffer holds them.
  const std::string snap = CAMSOLV_SNAPSHOT_DIR;
  area.Repaint();
  ASSERT_EQ(uic::write_draw_buffer_png(area.GetDrawBuffer(), (snap + "/display-frame.png").c_str()),
            0);
  uic::ViewOptions::Parameter p = area.GetViewOptionsParameter();
  p.m_viewingMode = uic::ViewOptions::eSceneView;
  area.SetViewOptionsParameter(p);
  ASSERT_EQ(uic::write_draw_buffer_png(area.GetDrawBuffer(), (snap + "/display-scene.png").c_str()),
            0);
  for (const char* name : {"/display-frame.png", "/display-scene.png", "/display-area.png"}) {
    BaseBitmap* shot = BaseBitmap::Alloc();
    ASSERT_EQ(shot->Init(Filename((snap + name).c_str())), IMAGE_OK) << name;
    EXPECT_EQ(shot->GetBw(), 320);
    EXPECT_EQ(shot->GetBh(), 240);
    BaseBitmap::Free(shot);
  }

  std::string closing_lines;
  for (std::size_t i = split; i < lines.size(); ++i) closing_lines += lines[i] + "\n";
  std::istringstream rest(closing_lines);
  ASSERT_TRUE(runner.Run(rest)) << transcript.str();

  // The status line follows the strips' hover timer, which runs on the host's real clock here.
  std::string all;
  std::istringstream printed(transcript.str());
  for (std::string line; std::getline(printed, line);)
    if (line.rfind("  10010: ", 0) != 0) all += line + "\n";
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
