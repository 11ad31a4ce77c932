// A window that has worked behaves as a new one. Sessions of a user's steps (runs of every kind,
// on the whole shot and on part of it, a stopped run, undo, settings, track removal) end with
// opening a project; the run that follows gives what it gives in a new window on that project: the
// same messages, points, final error, solved cameras and the points an insert would make. Loading
// and tracking again and again keeps the tracking objects alive to those of one project.
//
// Before, opening kept the algorithms and reconstructions a run had worked in (settings, the spare
// reconstruction holding the last result) and the stored solutions, which held every earlier
// frame and point: a used window solved the opened project differently, and each load-and-track
// cycle kept the last sequence's tracking data in memory.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/UIDManager.h"
#include "pipeline/FeatureMap.h"
#include "plugin/ShotDialogFixture.h"
#include "plugin/Tracker.h"
#include "synth/SyntheticSequence.h"

namespace {

class UsedWindow : public ShotDialogTest {
 protected:
  // What a run gives that a user sees or inserts.
  struct RunResult {
    std::vector<std::string> said;  // the messages of the run
    unsigned points = 0;            // valid 3-D points
    double error = -1;              // final error, pixels
    int solved = 0;                 // frames whose camera an insert keys
    std::vector<double> inserted;   // the insert's points, x y z after each other
  };

  // The steps of a session.
  enum Step {
    kAll,          // all steps on the range
    kTracks,       // the 2-D tracks alone
    kCameraPart,   // the camera and the refinement on frames 2 to 7
    kRefine,       // the refinement alone
    kStopped,      // all steps, stopped at frame 4
    kUndo,         // undo of the last step
    kCheck,        // consistency check full affine (10044 = 3)
    kRotation,     // rotation motion
    kZoom,         // variable focal length
    kKeyFrames,    // manual key frames 3 and 8
    kShortTracks,  // removes the tracks of up to 6 frames
  };

  static constexpr const char* kStepNames[] = {"all",  "tracks",   "camera on 2-7", "refine",
                                    "stop", "undo",     "check 3",       "rotation",
                                    "zoom", "keys 3/8", "short tracks"};

  void SetUp() override {
    ShotDialogTest::SetUp();
    WriteShot(SmallShot(10));
  }

  void Load() { LoadShot(10); }
  // The range 2 to 7.
  void Part() {
    Set(10005, 2);
    Set(10009, 7);
  }
  void Open(const std::string& name) {
    if (m_tracker->GetNumImages() > 0) host::QueueAnswer(true);
    host::QueueFile(Out(name));
    ASSERT_TRUE(Dialog().OpenProject()) << name;
  }

  // Ticks the step boxes (1 the 2-D tracks, 2 the camera, 4 the refinement) and presses start;
  // with stop_at >= 0 the run is stopped as it reports that frame. Returns once the run is over.
  RunResult Run(unsigned boxes, long stop_at = -1) {
    for (unsigned i = 0; i < 3; ++i) Set(10025 + i, (boxes >> i) & 1u);
    host::SetEventObserver([this, stop_at](long id, unsigned long long type,
                                           unsigned long long payload) {
      if (id == ID_CAMSOLV && type == eDesiredFrame && stop_at >= 0 &&
          uic::Tracker::ReadDesiredFrame(reinterpret_cast<const void*>(payload)) >= stop_at)
        m_tracker->StopTracking();
    });
    const std::size_t seen = Messages().size();
    EXPECT_TRUE(host::UserPress(Dialog(), 10023));
    WaitForRunEnd();
    host::SetEventObserver(nullptr);
    RunResult r;
    const std::vector<std::string> all = Messages();
    r.said.assign(all.begin() + static_cast<long>(seen), all.end());
    const SharedPtr<FeatureMap> map = m_tracker->GetFeatureMap();
    if (!map.IsNull()) {
      r.points = map->GetNumFPoint3D();
      r.error = map->GetFinalRMSE();
    }
    MainDialog::TrackingData data;
    if (Dialog().GetTrackingData(&data) > 0) {
      for (const auto& c : data.m_cameras) r.solved += c.m_solved ? 1 : 0;
      for (const auto& p : data.m_points) r.inserted.insert(r.inserted.end(), {p[0], p[1], p[2]});
    }
    return r;
  }

  void Do(Step step) {
    switch (step) {
      case kAll:
        Run(7);
        break;
      case kTracks:
        Run(1);
        break;
      case kCameraPart:
        Part();
        Run(6);
        break;
      case kRefine:
        Run(4);
        break;
      case kStopped:
        Run(7, 4);
        break;
      case kUndo:
        host::ChooseMenu(Dialog(), 20007);  // refused when there is nothing to undo
        break;
      case kCheck:
        Set(10044, 3);
        break;
      case kRotation:
        Set(10030, 1);
        break;
      case kZoom:
        Set(10031, 1);
        break;
      case kKeyFrames:
        Set(10036, 1);
        Set(10037, 3);
        Set(10038, 8);
        break;
      case kShortTracks:
        Set(10047, 6);
        ASSERT_TRUE(host::UserPress(Dialog(), 10048));
        break;
    }
  }

  static void ExpectSame(const RunResult& used, const RunResult& fresh) {
    EXPECT_EQ(used.said, fresh.said);
    EXPECT_EQ(used.points, fresh.points);
    EXPECT_EQ(used.error, fresh.error);
    EXPECT_EQ(used.solved, fresh.solved);
    EXPECT_EQ(used.inserted.size(), fresh.inserted.size());
    EXPECT_TRUE(used.inserted == fresh.inserted) << "the insert's points differ";
  }

};

// The sessions end with opening the project saved after the load and tracking it whole, or the one
// saved after that run and solving the camera on part of it.
TEST_F(UsedWindow, AnOpenedProjectRunsAsInANewWindow) {
  // The runs a new window gives on the two projects.
  Load();
  SaveAs("loaded.tpj");
  NewSession();
  Open("loaded.tpj");
  const RunResult whole = Run(7);
  ASSERT_GT(whole.solved, 0);
  SaveAs("tracked.tpj");
  NewSession();
  Open("tracked.tpj");
  Part();
  const RunResult part = Run(6);
  ASSERT_GT(part.solved, 0);

  const struct {
    std::vector<Step> steps;
    bool whole;  // then the loaded project tracked whole, else the tracked one's camera on 2-7
  } sessions[] = {
      {{kCheck, kAll, kCameraPart}, true},
      {{kRotation, kZoom, kAll, kUndo}, true},
      {{kKeyFrames, kStopped, kAll}, true},
      {{kTracks, kShortTracks, kCameraPart, kRefine, kUndo}, false},
  };
  for (const auto& s : sessions) {
    std::string name;
    for (Step step : s.steps) name += std::string(name.empty() ? "" : ", ") + kStepNames[step];
    SCOPED_TRACE(name + (s.whole ? "; open, all" : "; open tracked, camera on 2-7"));
    NewSession();
    Load();
    for (Step step : s.steps) Do(step);
    Open(s.whole ? "loaded.tpj" : "tracked.tpj");
    if (s.whole) {
      ExpectSame(Run(7), whole);
    } else {
      Part();
      ExpectSame(Run(6), part);
    }
  }
}

// The live tracking objects (frames, 2-D and 3-D points, which all hold an identifier) after each
// load-and-track cycle are those of one project: the earlier sequences' go with them.
TEST_F(UsedWindow, LoadAndTrackCyclesKeepTheLiveObjectsOfOneProject) {
  const auto live = [] {
    const UIDManager* ids = UIDManager::GetGlobalUIDManager();
    unsigned long n = 0;
    for (unsigned int id = 1; id < (1u << 22); ++id) n += ids->GetPointer(id) != nullptr;
    return n;
  };
  std::vector<unsigned long> counts;
  std::vector<std::size_t> solutions;
  for (int cycle = 0; cycle < 3; ++cycle) {
    Load();
    const RunResult r = Run(7);
    ASSERT_GT(r.solved, 0);
    counts.push_back(live());
    solutions.push_back(m_tracker->GetSolutions().size());
  }
  for (std::size_t k = 1; k < counts.size(); ++k) {
    EXPECT_EQ(counts[k], counts[0]) << "cycle " << k;
    EXPECT_EQ(solutions[k], solutions[0]) << "cycle " << k;
  }
}

}  // namespace
