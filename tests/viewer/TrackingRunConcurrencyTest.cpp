// Tracking runs on their thread over a short rendered sequence. The 2-D steps track the images with
// the pool's optical-flow correlator; the estimation steps are those of a test reconstruction whose
// hooks record what the thread asked for, so nothing here depends on the solver's accuracy.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "model/LogCapture.h"
#include "viewer/CameraTrackingCmd.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoMgr.h"

namespace {

using uic::MetaCTracker;

constexpr int kFinished = MetaCTracker::eTrackingFinished;
constexpr int kReset = MetaCTracker::eResetTracking;
constexpr int kChanged = MetaCTracker::eDataChanged;
constexpr int kScene = MetaCTracker::eUpdateScene;

// A reconstruction that records the steps the thread runs. Its first frame gives it one 3-D point,
// so every pass leaves a solution the manager can store.
class HookedMap : public TestFeatureMap {
 public:
  bool Init(const SharedPtr<FeatureImage>& frame) override {
    const bool ok = FeatureMap::Init(frame);
    AddFPoint3D(new_point3d());
    return ok;
  }
  // Fails at frame fail_at; reports each estimated frame as a real reconstruction does.
  bool CameraEstimation() override {
    const long frame = GetCurrentFImage()->GetIndex();
    if (frame == fail_at) return false;
    estimated.push_back(frame);
    if (m_callback) m_callback->UpdateVisualisation(Callback::eCameraEstimation, frame);
    return true;
  }
  bool FinalEstimation() override {
    ++finals;
    return true;
  }
  bool Refinement() override {
    ++refinements;
    return true;
  }

  long fail_at = -1;
  std::vector<long> estimated;
  int finals = 0;
  int refinements = 0;
};

// An undo command that does nothing: shows whether the stack was cleared.
class MarkerCmd : public uic::Command {
 public:
  void CreateCommand() override {}
  void Undo() override {}
  void Redo() override {}
};

// The rendered sequence loaded into a test tracker whose current map is the hooked one.
struct LoadedRun {
  explicit LoadedRun(unsigned frames = 8) : sequence(frames) {
    map.AllocNew();
    tracker.SetFeatureMap(map);
    EXPECT_EQ(tracker.SetSequence(sequence.List()), 0);
    Configure([](MetaCTracker::Settings&) {});
  }
  // Default settings changed by `change`, with a motion constraint that keeps the hooked map.
  void Configure(const std::function<void(MetaCTracker::Settings&)>& change) {
    MetaCTracker::Settings settings;
    settings.m_motionConstraint = 2;
    change(settings);
    tracker.SetSettings(settings);
  }
  std::vector<long> LockedFrames() const {
    std::vector<long> locked;
    for (const auto& frame : tracker.GetFeatureImageList())
      if (frame->GetBitMaskValue(FeatureImage::eLocked)) locked.push_back(frame->GetIndex());
    return locked;
  }
  size_t Solutions() const { return tracker.GetSolutions().size(); }

  RenderedSequence sequence;
  TestTracker tracker;
  SharedPtr<HookedMap> map;
};

// Lines that contain the text.
int count(const LogCapture& log, const std::string& text) {
  return static_cast<int>(std::count_if(log.lines.begin(), log.lines.end(), [&](const auto& l) {
    return l.find(text) != std::string::npos;
  }));
}

// Lines that are the text.
int count_exact(const LogCapture& log, const std::string& line) {
  return static_cast<int>(std::count(log.lines.begin(), log.lines.end(), line));
}

TEST(TrackingRunConcurrency, SingleFrameRangeOnlyFinishes) {
  LoadedRun r;
  r.tracker.SetEndFrame(0);
  r.tracker.TrackAll();
  r.tracker.WaitForEnd();
  EXPECT_EQ(r.tracker.Drain(), std::vector<int>{kFinished});
  EXPECT_EQ(r.Solutions(), 0u);
  EXPECT_TRUE(r.map->estimated.empty());
  EXPECT_FALSE(r.tracker.IsTracking());
}

TEST(TrackingRunConcurrency, MissingMapCameraOrStepEndsTheRunAtOnce) {
  struct Case {
    const char* warning;
    std::function<void(LoadedRun&)> prepare;
    void (MetaCTracker::*run)();
  };
  const Case cases[] = {
      {"Warning: feature map not set",
       [](LoadedRun& r) { r.tracker.SetFeatureMap(SharedPtr<FeatureMap>()); },
       &MetaCTracker::TrackFPoints2D},
      // A refinement keeps the cameras, so the missing initial camera stays missing.
      {"Warning: initial camera not set", [](LoadedRun& r) { r.tracker.SetInitCamera(nullptr); },
       &MetaCTracker::Refinement},
      {"Warning: step size 0", [](LoadedRun& r) { r.tracker.SetFrameStep(0); },
       &MetaCTracker::TrackAll},
      {"Warning: step size -2", [](LoadedRun& r) { r.tracker.SetFrameStep(-2); },
       &MetaCTracker::TrackFPoints2D},
  };
  for (const Case& c : cases) {
    LoadedRun r(3);
    c.prepare(r);
    LogCapture log;
    (r.tracker.*c.run)();
    r.tracker.WaitForEnd();
    EXPECT_EQ(count_exact(log, c.warning), 1) << c.warning;
    EXPECT_EQ(r.tracker.Drain(), std::vector<int>{kFinished}) << c.warning;
    EXPECT_EQ(r.Solutions(), 0u) << c.warning;
    EXPECT_TRUE(r.LockedFrames().empty()) << c.warning;
  }
}

TEST(TrackingRunConcurrency, TwoWay2DRunTracksBothWaysAndCleansUp) {
  LoadedRun r;
  r.Configure([](MetaCTracker::Settings& s) { s.m_trackingDirection = 2; });
  LogCapture log;
  r.tracker.TrackFPoints2D();
  r.tracker.WaitForEnd();
  EXPECT_EQ(r.tracker.Drain(), std::vector<int>{kFinished});
  EXPECT_EQ(r.Solutions(), 2u);  // one per pass
  EXPECT_EQ(count(log, "features to track reverse"), 1);
  EXPECT_EQ(count(log, "clear to track tag of"), 1);
  EXPECT_EQ(r.map->GetFeatureImageList().size(), 8u);  // the reverse pass walked all frames
  EXPECT_TRUE(r.LockedFrames().empty());
  EXPECT_EQ(r.tracker.GetCameraTrackingPool().m_correlator->GetBitMask(), 0u);
  long tracked = 0;
  for (const auto& frame : r.tracker.GetFeatureImageList()) {
    for (const auto& p : frame->GetFPointList()) {
      EXPECT_FALSE(p->GetBitMaskValue(FeaturePoint2D::eTagged));
      tracked += !p->GetNextCorrespondence().IsNull();
    }
  }
  EXPECT_GT(tracked, 0);
  ASSERT_EQ(r.tracker.progress.size(), 14u);  // 7 matched frames a pass
  EXPECT_TRUE(std::is_sorted(r.tracker.progress.begin(), r.tracker.progress.end()));
  EXPECT_LE(r.tracker.progress.back(), 0.99);
  EXPECT_EQ(r.tracker.shown.size(), 14u);
}

TEST(TrackingRunConcurrency, StopInTheForwardPassSkipsTheReversePass) {
  LoadedRun r;
  r.Configure([](MetaCTracker::Settings& s) { s.m_trackingDirection = 2; });
  r.tracker.stop_at_report = 3;  // after frame 3 was matched
  LogCapture log;
  r.tracker.TrackFPoints2D();
  r.tracker.WaitForEnd();
  EXPECT_EQ(r.tracker.Drain(), (std::vector<int>{kFinished, kReset, kChanged}));
  EXPECT_EQ(r.Solutions(), 1u);
  EXPECT_EQ(r.map->GetFeatureImageList().size(), 4u);
  EXPECT_EQ(count(log, "features to track reverse"), 0);
  EXPECT_EQ(count(log, "clear to track tag of"), 1);  // the skipped pass's post function
  EXPECT_TRUE(r.LockedFrames().empty());
  EXPECT_FALSE(r.tracker.IsTracking());
}

TEST(TrackingRunConcurrency, StopInACameraPassStillRunsTheFinalEstimation) {
  LoadedRun r;
  r.tracker.stop_at_report = 2;  // after frame 2 was estimated
  r.tracker.TrackCamera();
  r.tracker.WaitForEnd();
  EXPECT_EQ(r.tracker.Drain(), (std::vector<int>{kScene, kFinished, kReset, kChanged}));
  EXPECT_EQ(r.map->estimated, (std::vector<long>{1, 2}));
  EXPECT_EQ(r.map->finals, 1);
  EXPECT_EQ(r.map->refinements, 0);
  EXPECT_EQ(r.Solutions(), 1u);
  EXPECT_TRUE(r.LockedFrames().empty());
}

TEST(TrackingRunConcurrency, AFailingFrameEndsItsWalkButNotThePass) {
  LoadedRun r;
  r.map->fail_at = 3;
  LogCapture log;
  r.tracker.TrackCamera();
  r.tracker.WaitForEnd();
  EXPECT_EQ(r.tracker.Drain(), (std::vector<int>{kScene, kFinished}));
  EXPECT_TRUE(log.Has(
      "Warning: tracking steps (mask) 120 failed for image 3 with message \"camera estimation "
      "failed\""));
  EXPECT_EQ(r.map->estimated, (std::vector<long>{1, 2}));
  EXPECT_TRUE(r.LockedFrames().empty());
  EXPECT_EQ(r.map->finals, 1);
  EXPECT_EQ(r.map->refinements, 1);
  EXPECT_EQ(r.Solutions(), 1u);
}

TEST(TrackingRunConcurrency, RefinementOnlyWalksNoFrameAndKeepsTheUndoStackBelowItsStep) {
  LoadedRun r;
  r.map->AddFPoint3D(new_point3d());
  auto* marker = new MarkerCmd;
  uic::UndoMgr::PushCommand(marker);
  r.tracker.Refinement();
  r.tracker.WaitForEnd();
  EXPECT_EQ(r.tracker.Drain(), std::vector<int>{kFinished});
  EXPECT_TRUE(r.map->estimated.empty());
  EXPECT_TRUE(r.map->GetFeatureImageList().empty());
  EXPECT_EQ(r.map->finals, 0);
  EXPECT_EQ(r.map->refinements, 1);
  EXPECT_EQ(r.Solutions(), 1u);
  // The refinement is one more undo step on the steps before it.
  EXPECT_NE(dynamic_cast<const uic::CameraTrackingCmd*>(uic::UndoMgr::GetNextCommand(false)),
            nullptr);
  uic::UndoMgr::GetStack().Undo();
  EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), marker);
  uic::UndoMgr::ClearStack();
}

TEST(TrackingRunConcurrency, DefaultEndOfRunJoinsTheThread) {
  LoadedRun r;
  r.tracker.TrackCamera();
  // The base's end of run, as a user interface that handles the queue itself calls it: the
  // handler joins the ended thread.
  while (!r.tracker.delivered) std::this_thread::yield();
  TrackerListener listener(r.tracker);
  MetaCTracker::TrackingMsgHandler(&r.tracker);
  EXPECT_FALSE(r.tracker.HasTrackingThread());
  EXPECT_EQ(listener.messages, std::vector<int>{kChanged});  // from the scene update
}

TEST(TrackingRunConcurrency, ACameraRunCanBeUndone) {
  LoadedRun r(4);
  // A reconstruction as an earlier run left it: a track over all frames observing a 3-D point.
  const auto track = make_track(r.tracker.GetFeatureImageList());
  r.map->AddFPoint3D(new_point3d(1.0, 2.0, 3.0));
  const SharedPtr<FeaturePoint3D> before = r.map->GetFPoint3DList().back();
  for (const auto& p : track) p->SetFeaturePoint3D(before);
  r.tracker.GetFeatureImageList()[2]->GetCameraRef().SetPosition(vm::Vector3(5, 6, 7));

  r.tracker.TrackCamera();
  r.tracker.WaitForEnd();
  ASSERT_NE(uic::UndoMgr::GetNextCommand(false), nullptr);
  EXPECT_NE(r.map->GetFPoint3DList().back().GetPtr(), before.GetPtr());
  EXPECT_TRUE(track[1]->GetFeaturePoint3D().IsNull());

  uic::UndoMgr::GetStack().Undo();
  ASSERT_EQ(r.map->GetFPoint3DList().size(), 1u);
  EXPECT_EQ(r.map->GetFPoint3DList()[0].GetPtr(), before.GetPtr());
  for (const auto& p : track) EXPECT_EQ(p->GetFeaturePoint3D().GetPtr(), before.GetPtr());
  EXPECT_EQ(r.tracker.GetFeatureImageList()[2]->GetCamera().C()[1], 6.0);
  uic::UndoMgr::ClearStack();
}

// The first solve of 2-D tracks: no 3-D points before it, yet its undo brings back the cameras and
// the links' support as the tracking left them.
TEST(TrackingRunConcurrency, AFirstCameraRunCanBeUndone) {
  LoadedRun r(4);
  r.Configure([](MetaCTracker::Settings& s) { s.m_outlierElimination = true; });
  const auto track = make_track(r.tracker.GetFeatureImageList());
  track[1]->GetNextCorrespondence()->SetSupport(FCORR_SUPPORT_ROTATION, true);  // mask 33
  r.tracker.GetFeatureImageList()[2]->GetCameraRef().SetPosition(vm::Vector3(5, 6, 7));

  r.tracker.TrackCamera();
  r.tracker.WaitForEnd();
  ASSERT_NE(uic::UndoMgr::GetNextCommand(false), nullptr);
  ASSERT_EQ(track[1]->GetNextCorrespondence()->GetSupportMask(), 0u);  // the run's reset
  ASSERT_NE(r.tracker.GetFeatureImageList()[2]->GetCamera().C()[1], 6.0);

  uic::UndoMgr::GetStack().Undo();
  EXPECT_TRUE(r.map->GetFPoint3DList().empty());
  EXPECT_EQ(r.tracker.GetFeatureImageList()[2]->GetCamera().C()[1], 6.0);
  EXPECT_EQ(track[0]->GetNextCorrespondence()->GetSupportMask(), 1u);
  EXPECT_EQ(track[1]->GetNextCorrespondence()->GetSupportMask(), 33u);
  uic::UndoMgr::ClearStack();
}

// A camera run waits at its start; meanwhile other runs and the undo of the run are refused.
TEST(TrackingRunConcurrency, NothingInterferesWithARunningRun) {
  LoadedRun r(3);
  const auto track = make_track(r.tracker.GetFeatureImageList());
  r.map->AddFPoint3D(new_point3d());
  for (const auto& p : track) p->SetFeaturePoint3D(r.map->GetFPoint3DList().back());
  std::atomic<bool> release{false};
  std::atomic<bool> entered{false};
  r.tracker.on_thread_start = [&] {
    entered = true;
    while (!release) std::this_thread::yield();
  };
  r.tracker.TrackCamera();
  while (!entered) std::this_thread::yield();
  {
    LogCapture log;
    r.tracker.TrackAll();
    r.tracker.Refinement();
    uic::UndoMgr::GetStack().Undo();
    EXPECT_TRUE(log.Has("Warning: tracking in progress, ignored"));  // the later ones fold
  }
  EXPECT_TRUE(track[0]->GetFeaturePoint3D().IsNull());  // as the run's reset left it
  release = true;
  r.tracker.WaitForEnd();
  r.tracker.on_thread_start = nullptr;
  ASSERT_EQ(r.tracker.started_passes.size(), 1u);  // still the camera run's
  EXPECT_EQ(r.tracker.started_passes[0].m_steps.GetBitMask(), 120u);
  uic::UndoMgr::ClearStack();
}

}  // namespace
