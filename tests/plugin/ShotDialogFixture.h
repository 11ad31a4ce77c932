#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/SequenceFiles.h"
#include "plugin/PluginFixture.h"
#include "synth/SyntheticSequence.h"

// The main dialog with a rendered shot in m_folder/shot and a folder m_folder/out for the
// projects a test saves. The dialog's own runs track and solve it, so it is kept small.
class ShotDialogTest : public DialogTest {
 protected:
  // 240 x 180, supersampled twice: a free-move solve places its frames in seconds.
  static SyntheticSequence::Options SmallShot(int frames) {
    SyntheticSequence::Options options;
    options.width = 240;
    options.height = 180;
    options.frames = frames;
    options.supersampling = 2;
    options.threads = 2;
    return options;
  }
  void WriteShot(const SyntheticSequence::Options& options) {
    std::string error;
    ASSERT_TRUE(SyntheticSequence(options).Write(m_folder.Path("shot"), "frame", error)) << error;
    std::filesystem::create_directories(m_folder.Path("out"));
  }
  // Loads the shot as a user picks its first image, agreeing to drop what the window holds.
  void LoadShot(long frames) {
    if (m_tracker->GetNumImages() > 0) host::QueueAnswer(true);
    host::QueueFile(m_folder.Path("shot/") + SyntheticSequence::FileName("frame", 1));
    ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
    ASSERT_EQ(Dialog().GetNumImages(), frames);
  }
  // Ticks the step boxes (1 the 2-D tracks, 2 the camera, 4 the refinement), presses start and
  // returns the messages shown once the run (if any) is over.
  std::vector<std::string> RunSteps(unsigned boxes) {
    for (unsigned i = 0; i < 3; ++i) Set(10025 + i, (boxes >> i) & 1u);
    const std::size_t seen = Messages().size();
    EXPECT_TRUE(host::UserPress(Dialog(), 10023));
    WaitForRunEnd();
    const std::vector<std::string> all = Messages();
    return std::vector<std::string>(all.begin() + static_cast<long>(seen), all.end());
  }
  // Chooses the menu entry `id`, or presses the gadget where no entry has it.
  void Press(long id) {
    const bool pressed = host::FindMenuEntry(Dialog(), id) ? host::ChooseMenu(Dialog(), id)
                                                           : host::UserPress(Dialog(), id);
    ASSERT_TRUE(pressed) << id;
  }
  std::string Out(const std::string& name) const { return m_folder.Path("out/") + name; }
  void SaveAs(const std::string& name) {
    host::QueueFile(Out(name));
    ASSERT_TRUE(host::ChooseMenu(Dialog(), 20005));
  }

  sequence_files::Folder m_folder;
};
