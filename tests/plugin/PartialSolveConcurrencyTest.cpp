// A shot solved in part (a run stopped early, a range widened after tracking, such a project
// reopened) goes into the host document with the solved cameras only: the others hold their
// starting guess, which the host would take for a camera at the origin.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/FeatureImage.h"
#include "pipeline/FeatureMap.h"
#include "plugin/MainJobSample.h"
#include "plugin/PluginFixture.h"
#include "plugin/PluginIds.h"
#include "plugin/Tracker.h"
#include "program/HostScript.h"
#include "sdk/BaseDocument.h"
#include "sdk/BaseObject.h"
#include "sdk/CTrack.h"

namespace {

class PartialSolveConcurrency : public DialogTest {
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

  // Tracks the range; with stop_after >= 0 the run is stopped as it reports that frame. Returns
  // once the run is over and its end handled.
  void Track(long stop_after) {
    host::SetEventObserver(
        [this, stop_after](long id, unsigned long long type, unsigned long long payload) {
          if (id == ID_CAMSOLV && type == eDesiredFrame && stop_after >= 0 &&
              uic::Tracker::ReadDesiredFrame(reinterpret_cast<const void*>(payload)) >= stop_after)
            m_tracker->StopTracking();
        });
    ASSERT_TRUE(host::UserPress(Dialog(), 10023));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (m_tracker->GetTrackingFlag() || m_tracker->HasTrackingThread()) {
      ASSERT_LT(std::chrono::steady_clock::now(), end);
      if (host::Pump() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 20; ++i) host::Pump();
    host::SetEventObserver(nullptr);
  }

  // The frames the run reconstructed, by sequence index, and their focal length.
  std::vector<long> Reconstructed(double* focal) const {
    std::vector<long> frames;
    for (const auto& f : m_tracker->GetFeatureMap()->GetFeatureImageList()) {
      frames.push_back(f->GetIndex());
      *focal = f->GetCamera().FocalLength();
    }
    return frames;
  }

  // Presses Insert into an empty document; the camera's position-x key frames and its focus.
  std::vector<long> Insert(double* focus) {
    host::Reset();  // an empty document and dialog log; the run's events were all delivered
    EXPECT_TRUE(host::UserPress(Dialog(), 10110));
    BaseDocument* doc = GetActiveDocument();
    const BaseObject* camera = doc->SearchObject(GeLoadString(10234));
    std::vector<long> keyed;
    if (!camera) return keyed;
    *focus = static_cast<const CameraObject*>(camera)->GetFocus();
    const long fps = doc->GetFps();
    for (int parameter : {ID_BASEOBJECT_POSITION, ID_BASEOBJECT_ROTATION}) {
      CTrack* track = camera->FindCTrack(
          DescID(DescLevel(parameter, DTYPE_VECTOR, 0), DescLevel(VECTOR_X, DTYPE_REAL, 0)));
      const CCurve* keys = track ? track->GetCurve(CC_CURVE, false) : nullptr;
      std::vector<long> frames;
      for (long i = 0; keys && i < keys->GetKeyCount(); ++i)
        frames.push_back(std::lround(keys->GetKey(i)->GetTime().Get() * fps));
      if (parameter == ID_BASEOBJECT_POSITION)
        keyed = frames;
      else
        EXPECT_EQ(frames, keyed);
    }
    return keyed;
  }

  sequence_files::Folder m_folder;
  std::ostringstream m_transcript;
  host::HostScript m_runner{m_transcript};
};

TEST_F(PartialSolveConcurrency, AWidenedRangeKeysTheTrackedFramesOnly) {
  Range(4, 11);
  Track(-1);
  ASSERT_TRUE(Messages().empty());
  double focal = 0, focus = 0;
  const std::vector<long> solved = Reconstructed(&focal);
  ASSERT_EQ(solved, (std::vector<long>{4, 5, 6, 7, 8, 9, 10, 11}));
  Range(0, 15);
  EXPECT_EQ(Insert(&focus), solved);
  EXPECT_NEAR(focus / focal, 1.0, 0.005);
  EXPECT_EQ(Messages(), std::vector<std::string>{"The camera was inserted without the frames "
                                                 "that have no solved camera: 0-3, 12-15."});
  // A range with no tracked frame inserts nothing, and says so.
  Range(12, 15);
  EXPECT_TRUE(Insert(&focus).empty());
  EXPECT_EQ(GetActiveDocument()->GetFirstObject(), nullptr);
  EXPECT_EQ(Messages(), std::vector<std::string>{"InsertObjects: no frame from 12 to 15 has a "
                                                 "solved camera, nothing was inserted"});
}

TEST_F(PartialSolveConcurrency, AStoppedRunKeysItsSolvedFramesAlsoAfterReopening) {
  Track(7);
  double focal = 0, focus = 0;
  const std::vector<long> solved = Reconstructed(&focal);
  ASSERT_GE(solved.size(), 3u);
  ASSERT_LT(solved.size(), 16u) << "the run ended before the stop";
  ASSERT_EQ(solved.front(), 0);
  const std::string told =
      "The camera was inserted without the frames that have no solved camera: " +
      std::to_string(solved.back() + 1) + (solved.back() + 1 < 15 ? "-15." : ".");
  EXPECT_EQ(Insert(&focus), solved);
  EXPECT_NEAR(focus / focal, 1.0, 0.005);
  EXPECT_EQ(Messages(), std::vector<std::string>{told});

  // The project file lists every frame as reconstructed: the frames' points tell the solved ones.
  host::QueueFile(m_folder.Path("out/half.tpj"));
  ASSERT_TRUE(Dialog().SaveProject());
  NewSession();
  host::QueueFile(m_folder.Path("out/half.tpj"));
  ASSERT_TRUE(Dialog().OpenProject());
  EXPECT_EQ(Insert(&focus), solved);
  EXPECT_NEAR(focus / focal, 1.0, 0.005);
  EXPECT_EQ(Messages(), std::vector<std::string>{told});
}

}  // namespace
