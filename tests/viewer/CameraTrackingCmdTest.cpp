#include "viewer/CameraTrackingCmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/FixedMatrix.h"
#include "core/UIDManager.h"
#include "model/LogCapture.h"
#include "viewer/SceneDeleteFPoint3DCmd.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoStack.h"

namespace {

// Everything the command records or restores: cameras, the reconstruction's point list, the 3-D
// point of every 2-D point and the support mask of every track link (frame by frame, in list
// order).
struct Reconstruction {
  std::vector<PerspectiveCamera> cameras;
  std::vector<const FeaturePoint3D*> points;
  std::vector<const FeaturePoint3D*> links;
  std::vector<unsigned> support;
};

Reconstruction capture(const uic::MetaCTracker& tracker) {
  Reconstruction r;
  for (const auto& frame : tracker.GetFeatureImageList()) {
    r.cameras.emplace_back();
    r.cameras.back().SetCamera(frame->GetCamera(), false);
    for (const auto& p : frame->GetFPointList()) {
      r.links.push_back(p->GetFeaturePoint3D().GetPtr());
      if (!p->GetNextCorrespondence().IsNull())
        r.support.push_back(p->GetNextCorrespondence()->GetSupportMask());
    }
  }
  for (const auto& p : tracker.GetFeatureMap()->GetFPoint3DList()) r.points.push_back(p.GetPtr());
  return r;
}

void expect_same(const Reconstruction& a, const Reconstruction& b, const char* what) {
  EXPECT_EQ(a.points, b.points) << what;
  EXPECT_EQ(a.links, b.links) << what;
  EXPECT_EQ(a.support, b.support) << what;
  ASSERT_EQ(a.cameras.size(), b.cameras.size()) << what;
  for (size_t i = 0; i < a.cameras.size(); ++i) {
    for (unsigned k = 0; k < 3; ++k) {
      EXPECT_EQ(a.cameras[i].C()[k], b.cameras[i].C()[k]) << what << " camera " << i;
      EXPECT_EQ(a.cameras[i].A()[k], b.cameras[i].A()[k]) << what << " camera " << i;
      EXPECT_EQ(a.cameras[i].H()[k], b.cameras[i].H()[k]) << what << " camera " << i;
      EXPECT_EQ(a.cameras[i].V()[k], b.cameras[i].V()[k]) << what << " camera " << i;
    }
  }
}

vm::Matrix4 translation(double x, double y, double z) {
  vm::Matrix4 m;
  m.Identity();
  m.SetTranslation(vm::Vector3(x, y, z));
  return m;
}

// Four frames with two tracks through all of them, each observing one 3-D point.
struct SolvedTracks : TrackerWithFrames {
  SolvedTracks() : TrackerWithFrames(4) {
    for (int t = 0; t < 2; ++t) {
      tracks.push_back(make_track(Frames(0, 3)));
      map->AddFPoint3D(new_point3d(t, 0.0, 5.0));
      for (const auto& p : tracks.back()) p->SetFeaturePoint3D(map->GetFPoint3DList().back());
    }
  }

  // What a run would leave: moved cameras, new 3-D points observed by parts of the tracks, and
  // links found consistent with a free move (one of them found an outlier).
  void Solve() {
    tracker.ApplyTransform(translation(1.0, 2.0, 3.0));
    tracker.ClearAllFeaturePointsAndResetFeatureMap(2);
    for (const auto& track : tracks)
      for (size_t i = 0; i + 1 < track.size(); ++i)
        track[i]->GetNextCorrespondence()->SetSupport(FCORR_SUPPORT_FREEMOVE, true);
    tracks[1][0]->GetNextCorrespondence()->SetSupport(0, true);
    for (int t = 0; t < 2; ++t) {
      map->AddFPoint3D(new_point3d(t, 1.0, 7.0));
      for (int i = t; i < 4; ++i) tracks[t][i]->SetFeaturePoint3D(map->GetFPoint3DList().back());
    }
    map->AddFPoint3D(new_point3d(9.0, 9.0, 9.0));
  }

  std::vector<std::vector<SharedPtr<FeaturePoint2D>>> tracks;
};

// Each run's undo, as recorded before the run (false) and as kept after it (true): only what the
// run changed.
class RunUndo : public testing::TestWithParam<bool> {
 protected:
  void Settle(uic::UndoStack& stack) {
    if (GetParam()) {
      ASSERT_TRUE(stack.SettleNewest());
    }
  }
};
INSTANTIATE_TEST_SUITE_P(CameraTrackingCmd, RunUndo, testing::Bool());

TEST(CameraTrackingCmd, SizeCountsWhatItRecords) {
  SolvedTracks scene;
  uic::UndoStack stack;
  auto* cmd = new uic::CameraTrackingCmd(scene.tracker, scene.tracker);
  EXPECT_EQ(cmd->GetCommandSize(), 112u + 24u);  // nothing recorded before the push
  ASSERT_TRUE(stack.Push(cmd));
  EXPECT_GT(cmd->GetCommandSize(), 112u + 24u + 8u * 8) << "every point is recorded";
  // Nothing changed: the frames' identities and the reconstruction's point list are all it keeps.
  ASSERT_TRUE(stack.SettleNewest());
  EXPECT_EQ(cmd->GetCommandSize(), 112u + 12u * 4 + 8u * 2 + 24u);
}

TEST_P(RunUndo, UndoRestoresTheRecordedRunAndRedoSwapsBack) {
  SolvedTracks scene;
  TrackerListener listener(scene.tracker);
  uic::UndoStack stack;
  const Reconstruction before = capture(scene.tracker);
  stack.Push(new uic::CameraTrackingCmd(scene.tracker, scene.tracker));
  scene.Solve();
  Settle(stack);
  const Reconstruction solved = capture(scene.tracker);
  ASSERT_NE(solved.cameras[0].C()[0], before.cameras[0].C()[0]);

  stack.Undo();
  expect_same(capture(scene.tracker), before, "after undo");
  EXPECT_EQ(listener.messages, std::vector<int>{uic::MetaCTracker::eSolutionRestored});

  stack.Redo();
  expect_same(capture(scene.tracker), solved, "after redo");
  EXPECT_EQ(listener.messages.size(), 2u);
  stack.Undo();
  expect_same(capture(scene.tracker), before, "after the second undo");
}

// A solve of tracks that have no reconstruction yet: undo brings back the cameras and the links'
// support as the tracking left them, redo the solved ones.
TEST_P(RunUndo, RunWithoutPointsRestoresCamerasAndSupport) {
  TrackerWithFrames scene(3);
  TrackerListener listener(scene.tracker);
  std::vector<SharedPtr<FeaturePoint2D>> track = make_track(scene.Frames(0, 2));
  track[0]->GetNextCorrespondence()->SetSupport(FCORR_SUPPORT_ROTATION, true);  // mask 33
  const Reconstruction before = capture(scene.tracker);
  LogCapture log;
  uic::UndoStack stack;
  auto* cmd = new uic::CameraTrackingCmd(scene.tracker, scene.tracker);
  stack.Push(cmd);
  EXPECT_TRUE(log.Has("Notice: empty list of 3D points"));

  scene.tracker.ApplyTransform(translation(0.0, 0.0, 4.0));
  track[0]->GetNextCorrespondence()->SetSupport(0, true);
  track[1]->GetNextCorrespondence()->SetSupport(FCORR_SUPPORT_FREEMOVE, true);
  scene.map->AddFPoint3D(new_point3d());
  for (const auto& p : track) p->SetFeaturePoint3D(scene.map->GetFPoint3DList()[0]);
  Settle(stack);
  const Reconstruction solved = capture(scene.tracker);
  ASSERT_NE(solved.cameras[2].C()[2], before.cameras[2].C()[2]);

  stack.Undo();
  expect_same(capture(scene.tracker), before, "after undo");
  EXPECT_EQ(capture(scene.tracker).support, (std::vector<unsigned>{33, 1}));
  EXPECT_EQ(listener.messages, std::vector<int>{uic::MetaCTracker::eSolutionRestored});
  stack.Redo();
  expect_same(capture(scene.tracker), solved, "after redo");
}

// A 2-D run replaces the tracks: undo puts the old points back into their frames with their links,
// flags and support, redo the new ones.
TEST_P(RunUndo, UndoBringsBackReplacedTracks) {
  TrackerWithFrames scene(3);
  const std::vector<SharedPtr<FeaturePoint2D>> old = make_track(scene.Frames(0, 2));
  old[0]->GetNextCorrespondence()->SetSupport(FCORR_SUPPORT_FREEMOVE, true);
  old[1]->SetBitMaskValue(FeaturePoint2D::eBaseFeature, true);
  uic::UndoStack stack;
  stack.Push(new uic::CameraTrackingCmd(scene.tracker, scene.tracker));
  scene.tracker.ClearAllFeaturePointsAndResetFeatureMap(0x16);
  const std::vector<SharedPtr<FeaturePoint2D>> made = make_track(scene.Frames(0, 2));
  Settle(stack);
  const auto points_of = [&] {
    std::vector<const FeaturePoint2D*> points;
    for (const auto& frame : scene.tracker.GetFeatureImageList())
      for (const auto& p : frame->GetFPointList()) points.push_back(p.GetPtr());
    return points;
  };
  const auto track_of = [](const std::vector<SharedPtr<FeaturePoint2D>>& t) {
    std::vector<const FeaturePoint2D*> points;
    for (const auto& p : t) points.push_back(p.GetPtr());
    return points;
  };

  stack.Undo();
  EXPECT_EQ(points_of(), track_of(old));
  for (size_t i = 0; i + 1 < old.size(); ++i)
    EXPECT_EQ(old[i]->GetNextCorrespondence()->GetSecondFPoint().GetPtr(), old[i + 1].GetPtr());
  EXPECT_EQ(old[0]->GetNextCorrespondence()->GetSupportMask(), 65u);
  EXPECT_TRUE(old[1]->IsBaseFeature());
  EXPECT_TRUE(made[0]->GetNextCorrespondence().IsNull()) << "the new track is cut again";

  stack.Redo();
  EXPECT_EQ(points_of(), track_of(made));
  EXPECT_EQ(made[0]->GetNextCorrespondence()->GetSecondFPoint().GetPtr(), made[1].GetPtr());
  EXPECT_TRUE(old[0]->GetNextCorrespondence().IsNull());
}

// A run makes another reconstruction current and fills it: undo makes the one before current
// again, with the frames it held (a save marks no frame unsolved), redo the run's.
TEST_P(RunUndo, UndoGivesBackTheReconstructionAndItsFrames) {
  SolvedTracks scene;
  for (int i = 0; i < 4; ++i) scene.map->AppendFrame(scene.Frame(i));
  scene.map->SetFinalRMSE(0.25);
  uic::UndoStack stack;
  stack.Push(new uic::CameraTrackingCmd(scene.tracker, scene.tracker));
  SharedPtr<TestFeatureMap> run;
  run.AllocNew();
  scene.tracker.SetFeatureMap(run);
  scene.tracker.ClearAllFeaturePointsAndResetFeatureMap(2);
  run->AppendFrame(scene.Frame(0));
  run->SetFinalRMSE(3.0);
  Settle(stack);

  stack.Undo();
  ASSERT_EQ(scene.tracker.GetFeatureMap().GetPtr(), scene.map.GetPtr());
  EXPECT_EQ(scene.map->GetFeatureImageList().size(), 4u);
  EXPECT_EQ(scene.map->GetSolvedFImageList().size(), 4u);
  EXPECT_EQ(scene.map->GetFinalRMSE(), 0.25);
  EXPECT_EQ(scene.tracks[0][0]->GetFeaturePoint3D().GetPtr(),
            scene.map->GetFPoint3DList()[0].GetPtr());
  stack.Redo();
  EXPECT_EQ(scene.tracker.GetFeatureMap().GetPtr(), run.GetPtr());
  EXPECT_EQ(run->GetFeatureImageList().size(), 1u);
  EXPECT_EQ(run->GetFinalRMSE(), 3.0);
  EXPECT_TRUE(scene.tracks[0][0]->GetFeaturePoint3D().IsNull());
}

// A refinement moves the points and cameras in place: undo puts their values back.
TEST_P(RunUndo, UndoPutsBackMovedPoints) {
  SolvedTracks scene;
  FeaturePoint3D& p = *scene.map->GetFPoint3DList()[1];
  const double x = p[0];
  uic::UndoStack stack;
  stack.Push(new uic::CameraTrackingCmd(scene.tracker, scene.tracker));
  p[0] = x + 1.0;
  p.SetBitMaskValue(32, true);
  Settle(stack);
  stack.Undo();
  EXPECT_EQ(p[0], x);
  EXPECT_FALSE(p.GetBitMaskValue(32));
  stack.Redo();
  EXPECT_EQ(p[0], x + 1.0);
}

TEST(CameraTrackingCmd, ChangedFrameCountChangesNothing) {
  SolvedTracks scene;
  TrackerListener listener(scene.tracker);
  uic::UndoStack stack;
  stack.Push(new uic::CameraTrackingCmd(scene.tracker, scene.tracker));
  scene.Solve();
  scene.tracker.AddFImage(make_frame(&scene.tracker, 4));
  const Reconstruction solved = capture(scene.tracker);
  LogCapture log;
  stack.Undo();
  EXPECT_TRUE(log.Has("Warning: different no of images (5) and cameras (4)"));
  expect_same(capture(scene.tracker), solved, "after a refused undo");
  EXPECT_TRUE(listener.messages.empty());
}

TEST(CameraTrackingCmd, MissingManagerOrMapIsLogged) {
  LogCapture log;
  uic::CameraTrackingCmd orphan(nullptr, nullptr);
  orphan.CreateCommand();
  orphan.Undo();
  EXPECT_TRUE(log.Has("Warning: CameraTrackingCmd:CreateCommand: camera tracking manager not set"));
  EXPECT_TRUE(log.Has("Warning: camera tracking manager not set"));

  TrackerWithFrames scene(2);
  scene.tracker.SetFeatureMap(SharedPtr<FeatureMap>());
  uic::CameraTrackingCmd no_map(scene.tracker, scene.tracker);
  no_map.CreateCommand();
  no_map.Undo();
  EXPECT_TRUE(log.Has("Warning: feature map not set"));
  EXPECT_EQ(no_map.GetCommandSize(), 136u);
}

}  // namespace

namespace {

// A shot as the 2-D tracking leaves it, without images: `frames` frames of w x h pixels, about
// `per_frame` points in each, on tracks of `length` frames that start staggered, every link
// trusted by the tracking (support 1).
struct TrackedShot : TrackerWithFrames {
  TrackedShot(int frames, unsigned w, unsigned h, int per_frame, int length)
      : TrackerWithFrames(frames) {
    for (int i = 0; i < frames; ++i) Frame(i)->GetCameraRef().SetImageSize(w, h);
    const int starts = per_frame / length;  // tracks starting in each frame
    for (int first = 1 - length; first < frames; ++first)
      for (int k = 0; k < starts; ++k) {
        std::vector<SharedPtr<FeaturePoint2D>> track;
        for (int i = std::max(first, 0); i < std::min(first + length, frames); ++i) {
          track.push_back(add_point(Frame(i), k % w, k / w));
          if (track.size() > 1) link(track[track.size() - 2], track.back())->SetSupport(1, true);
        }
        if (track.size() > 1) tracks.push_back(std::move(track));
      }
  }

  // What a camera run leaves: every camera placed, a 3-D point for each track seen by all of its
  // points but for one track in 20 (an outlier), the links of the seen tracks consistent with a
  // free move, the others untrusted.
  void Solve(double shift) {
    for (int i = 0; i < tracker.GetNumImages(); ++i)
      Frame(i)->GetCameraRef().SetPosition(vm::Vector3(shift, 0.1 * i, 0.0));
    tracker.ClearAllFeaturePointsAndResetFeatureMap(2 | 64);
    for (size_t t = 0; t < tracks.size(); ++t) {
      const bool seen = t % 20 != 0;
      if (seen) map->AddFPoint3D(new_point3d(shift, static_cast<double>(t), 5.0));
      for (size_t i = 0; i < tracks[t].size(); ++i) {
        if (seen) tracks[t][i]->SetFeaturePoint3D(map->GetFPoint3DList().back());
        if (i + 1 < tracks[t].size() && seen)
          tracks[t][i]->GetNextCorrespondence()->SetSupport(FCORR_SUPPORT_FREEMOVE, true);
      }
    }
  }

  std::vector<std::vector<SharedPtr<FeaturePoint2D>>> tracks;
};

// Every value a run's undo gives back, point by point, as one sequence.
std::vector<double> state_of(const uic::MetaCTracker& tracker) {
  std::vector<double> s;
  for (const auto& frame : tracker.GetFeatureImageList()) {
    for (unsigned k = 0; k < 3; ++k) s.push_back(frame->GetCamera().C()[k]);
    s.push_back(frame->GetBitMask());
    for (const auto& p : frame->GetFPointList()) {
      s.push_back(static_cast<double>(reinterpret_cast<std::uintptr_t>(p.GetPtr())));
      s.push_back(
          static_cast<double>(reinterpret_cast<std::uintptr_t>(p->GetFeaturePoint3D().GetPtr())));
      s.push_back(p->GetBitMask());
      const auto& next = p->GetNextCorrespondence();
      s.push_back(next.IsNull() ? -1.0 : next->GetSupportMask());
    }
  }
  for (const auto& p : tracker.GetFeatureMap()->GetFPoint3DList())
    s.push_back(static_cast<double>(reinterpret_cast<std::uintptr_t>(p.GetPtr())));
  return s;
}

// A camera run's undo step on shots of real size keeps what the run changed, and fits the undo
// limit with room for the edits after it: a solve of tracked frames holds the cameras (one copy
// for the frames that shared one), no 3-D links (there were none) and the supports as their one
// common value. Undo gives the tracked state back exactly, redo the solve. A solve over a solve
// must keep the old reconstruction; where that does not fit, the step is dropped and the stack
// says so.
TEST(CameraTrackingCmd, RunUndoOnARealShotKeepsWhatTheRunChanged) {
  const struct {
    int frames;
    unsigned w, h;
    int per_frame, length;
  } shots[] = {{40, 640, 360, 1000, 20}, {300, 1920, 1080, 1000, 25}};
  for (const auto& shot : shots) {
    SCOPED_TRACE(std::to_string(shot.w) + "x" + std::to_string(shot.h) + " x " +
                 std::to_string(shot.frames));
    TrackedShot scene(shot.frames, shot.w, shot.h, shot.per_frame, shot.length);
    uic::UndoStack stack;
    const std::vector<double> tracked = state_of(scene.tracker);

    auto* cmd = new uic::CameraTrackingCmd(scene.tracker, scene.tracker);
    ASSERT_TRUE(stack.Push(cmd));
    const unsigned long whole = cmd->GetCommandSize();
    scene.Solve(1.0);
    ASSERT_TRUE(stack.SettleNewest());
    const unsigned long settled = cmd->GetCommandSize();
    std::printf(
        "[ size     ] %ux%u x %d frames, %zu tracks: whole state %lu bytes, the solve's "
        "undo step %lu bytes\n",
        shot.w, shot.h, shot.frames, scene.tracks.size(), whole, settled);
    EXPECT_LE(settled, uic::UndoStack::GetDefaultMemoryLimit() / 5);
    // An edit after it, deleting a few of the shot's 3-D points, has its own step.
    for (size_t i = 0; i < 5; ++i)
      UIDManager::GetGlobalUIDManager()->SetSelectionState(
          scene.map->GetFPoint3DList()[i]->GetUID(), true);
    EXPECT_TRUE(
        stack.Push(new uic::SceneDeleteFPoint3DCmd(&scene.tracker, &scene.tracker.GetSceneRef())));
    EXPECT_EQ(stack.GetUsedMemory(), settled + 48 + 16 * 5);
    UIDManager::GetGlobalUIDManager()->SetSelectionStateForAll(
        false, static_cast<UIDBase::ObjectType>(1), static_cast<UIDBase::ObjectType>(40));
    stack.Undo();  // on the redo side: the next push drops it
    // Undo and redo, and a solve over the solve, are shown on the smaller shot (quicker).
    if (shot.frames > 40) continue;
    const std::vector<double> solved = state_of(scene.tracker);
    stack.Undo();
    EXPECT_TRUE(state_of(scene.tracker) == tracked) << "undo";
    stack.Redo();
    EXPECT_TRUE(state_of(scene.tracker) == solved) << "redo";

    // A refinement moves every point in place: its step keeps each point's position and
    // covariance, and undo puts them back bit for bit.
    const auto positions = [&] {
      std::vector<double> v;
      for (const auto& p : scene.map->GetFPoint3DList())
        for (unsigned k = 0; k < 3; ++k) v.push_back((*p)[k]);
      for (const auto& p : scene.map->GetFPoint3DList())
        v.push_back(p->GetCoVarianceMatrix()(0, 1));
      return v;
    };
    const std::vector<double> placed = positions();
    auto* refine = new uic::CameraTrackingCmd(scene.tracker, scene.tracker);
    ASSERT_TRUE(stack.Push(refine));
    for (const auto& p : scene.map->GetFPoint3DList()) {
      (*p)[0] += 0.5;
      vm::Matrix3 c;
      for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j) c(i, j) = i == j ? 0.01 : 0.001;
      p->SetCoVarianceMatrix(c);
    }
    ASSERT_TRUE(stack.SettleNewest());
    const size_t points = scene.map->GetFPoint3DList().size();
    EXPECT_LE(refine->GetCommandSize(), 200 + 12 * shot.frames + 88 * points);
    std::printf("[ size     ] a refinement's undo step: %lu bytes for %zu points\n",
                refine->GetCommandSize(), points);
    stack.Undo();
    EXPECT_TRUE(positions() == placed) << "undo of the refinement";

    // A solve over the solve: the step is measured after the run, and dropped with a refusal
    // when it does not fit.
    auto* again = new uic::CameraTrackingCmd(scene.tracker, scene.tracker);
    stack.Clear();
    ASSERT_TRUE(stack.Push(again));
    SharedPtr<TestFeatureMap> other;
    other.AllocNew();
    scene.tracker.SetFeatureMap(other);
    scene.map = other;
    scene.Solve(2.0);
    const bool kept = stack.SettleNewest();
    uic::UndoStack::Refusal refusal;
    EXPECT_EQ(stack.TakeRefusal(&refusal), !kept);
    if (kept) {
      stack.Undo();
      EXPECT_TRUE(state_of(scene.tracker) == solved) << "undo of the second solve";
    } else {
      std::printf("[ size     ] a second solve's undo step: %lu bytes, refused\n", refusal.size);
      EXPECT_GT(refusal.size, uic::UndoStack::GetDefaultMemoryLimit());
      EXPECT_EQ(stack.GetNextUndoCommand(), nullptr);
    }
  }
}

}  // namespace
