#include "viewer/CameraTrackingCmd.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/FixedMatrix.h"
#include "model/LogCapture.h"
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

TEST(CameraTrackingCmd, SizeCountsCamerasPointsAndLinks) {
  SolvedTracks scene;
  uic::UndoStack stack;
  auto* cmd = new uic::CameraTrackingCmd(scene.tracker, scene.tracker);
  EXPECT_EQ(cmd->GetCommandSize(), 112u + 24u);  // nothing recorded before the push
  ASSERT_TRUE(stack.Push(cmd));
  // 4 cameras, 2 points observed 8 times, 6 track links.
  EXPECT_EQ(cmd->GetCommandSize(), 112u + 200u * 4 + 8u * 2 + 16u * 8 + 6u + 24u);
}

TEST(CameraTrackingCmd, UndoRestoresTheRecordedRunAndRedoSwapsBack) {
  SolvedTracks scene;
  TrackerListener listener(scene.tracker);
  uic::UndoStack stack;
  const Reconstruction before = capture(scene.tracker);
  stack.Push(new uic::CameraTrackingCmd(scene.tracker, scene.tracker));
  scene.Solve();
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
TEST(CameraTrackingCmd, RunWithoutPointsRestoresCamerasAndSupport) {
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
  EXPECT_EQ(cmd->GetCommandSize(), 136u + 200u * 3 + 2u);

  scene.tracker.ApplyTransform(translation(0.0, 0.0, 4.0));
  track[0]->GetNextCorrespondence()->SetSupport(0, true);
  track[1]->GetNextCorrespondence()->SetSupport(FCORR_SUPPORT_FREEMOVE, true);
  scene.map->AddFPoint3D(new_point3d());
  for (const auto& p : track) p->SetFeaturePoint3D(scene.map->GetFPoint3DList()[0]);
  const Reconstruction solved = capture(scene.tracker);
  ASSERT_NE(solved.cameras[2].C()[2], before.cameras[2].C()[2]);

  stack.Undo();
  expect_same(capture(scene.tracker), before, "after undo");
  EXPECT_EQ(capture(scene.tracker).support, (std::vector<unsigned>{33, 1}));
  EXPECT_EQ(listener.messages, std::vector<int>{uic::MetaCTracker::eSolutionRestored});
  stack.Redo();
  expect_same(capture(scene.tracker), solved, "after redo");
}

// Bits recorded for other links are not given to the present ones by position.
TEST(CameraTrackingCmd, ChangedTracksKeepTheirSupport) {
  TrackerWithFrames scene(3);
  std::vector<SharedPtr<FeaturePoint2D>> track = make_track(scene.Frames(0, 2));
  const Reconstruction before = capture(scene.tracker);
  uic::UndoStack stack;
  stack.Push(new uic::CameraTrackingCmd(scene.tracker, scene.tracker));
  scene.tracker.ApplyTransform(translation(0.0, 0.0, 4.0));
  // The tracks are made again: as many links, other objects (the old points are held, so that no
  // new point takes the address of an old one).
  const std::vector<SharedPtr<FeaturePoint2D>> old = track;
  scene.tracker.ClearAllFeaturePointsAndResetFeatureMap(0x14);
  track = make_track(scene.Frames(0, 2));
  for (const auto& p : {track[0], track[1]})
    p->GetNextCorrespondence()->SetSupport(FCORR_SUPPORT_FREEMOVE, true);
  LogCapture log;
  stack.Undo();
  EXPECT_TRUE(log.Has("Warning: the tracks changed since the solution was recorded, their support "
                      "bits are left as they are"));
  const Reconstruction undone = capture(scene.tracker);
  EXPECT_EQ(undone.support, (std::vector<unsigned>{65, 65}));
  EXPECT_EQ(undone.cameras[2].C()[2], before.cameras[2].C()[2]);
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
