#pragma once

// The main dialog on the generated sample the bundled main job's script runs on (16 frames of
// 320x240, its camera moving freely), loaded as a user loads it, with the steps a user takes
// after it: choose a range, track (or stop a run early), save and reopen the project.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/BitMask.h"
#include "pipeline/FeatureMap.h"
#include "plugin/MainJobSample.h"
#include "plugin/PluginFixture.h"
#include "plugin/PluginIds.h"
#include "plugin/Tracker.h"
#include "program/HostScript.h"

class SampleDialogTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    ASSERT_TRUE(write_main_job_sample(m_folder, m_runner));
    host::QueueFile(m_folder.Path("sample/") + SyntheticSequence::FileName("frame", 1));
    ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
    ASSERT_EQ(Dialog().GetNumImages(), 16);
  }

  void Range(double start, double end) {
    ASSERT_TRUE(host::UserSetGadget(Dialog(), 10005, GeData(start)));
    ASSERT_TRUE(host::UserSetGadget(Dialog(), 10009, GeData(end)));
  }
  // The step boxes: 1 the 2-D tracks, 2 the camera, 4 the refinement.
  void Boxes(unsigned steps) {
    for (unsigned i = 0; i < 3; ++i)
      ASSERT_TRUE(host::UserSetGadget(Dialog(), 10025 + i, GeData((steps >> i) & 1u ? 1L : 0L)));
  }

  // Presses start with the boxes as they are; with stop_after >= 0 the run is stopped as it
  // reports that frame. Returns once the run is over and its end handled (at once when nothing
  // started).
  void Track(long stop_after = -1) {
    host::SetEventObserver(
        [this, stop_after](long id, unsigned long long type, unsigned long long payload) {
          if (id == ID_CAMSOLV && type == eDesiredFrame && stop_after >= 0 &&
              uic::Tracker::ReadDesiredFrame(reinterpret_cast<const void*>(payload)) >= stop_after)
            m_tracker->StopTracking();
        });
    ASSERT_TRUE(host::UserPress(Dialog(), 10023));
    WaitForRunEnd();
    host::SetEventObserver(nullptr);
  }

  // Saves the project under out/name (asking for the name once) and opens it in a new session.
  void SaveAndReopen(const std::string& name) {
    host::QueueFile(m_folder.Path("out/") + name);
    ASSERT_TRUE(Dialog().SaveProject());
    NewSession();
    host::QueueFile(m_folder.Path("out/") + name);
    ASSERT_TRUE(Dialog().OpenProject());
  }

  // The frames the reconstruction holds, by sequence index, and the last one's focal length.
  std::vector<long> Reconstructed(double* focal) const {
    std::vector<long> frames;
    for (const auto& f : m_tracker->GetFeatureMap()->GetFeatureImageList()) {
      frames.push_back(f->GetIndex());
      *focal = f->GetCamera().FocalLength();
    }
    return frames;
  }

  sequence_files::Folder m_folder;
  std::ostringstream m_transcript;
  host::HostScript m_runner{m_transcript};
};
