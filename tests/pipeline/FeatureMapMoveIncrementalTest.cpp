// The incremental free-move reconstruction: key-frame search positions, the pair, the extension
// frame by frame, the end of a pass, the adjuster choice, the bundle-update modes, a user stop and
// the 2-D projection state.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "model/LogCapture.h"
#include "optim/ModelRKFPoint3DSparse.h"
#include "optim/OptimizerSparseLM_RTKFPoint3D.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/FreeMovePass.h"
#include "pipeline/RecordingCallback.h"

namespace {

using State = FeatureMapMove::StateMachine;

// The per-frame steps for one more frame.
bool step(FeatureMapMove& map, const SharedPtr<FeatureImage>& frame) {
  map.AppendFeatureImage(frame);
  map.OutlierElimination();
  return map.CameraEstimation();
}

std::vector<SharedPtr<FeatureImage>> first_frames(const FreeMovePass& pass, unsigned n) {
  return {pass.frames.begin(), pass.frames.begin() + n};
}

std::vector<long> indices(const std::vector<SharedPtr<FeatureImage>>& frames) {
  std::vector<long> out;
  for (const auto& f : frames) out.push_back(f->GetIndex());
  return out;
}

std::vector<long> range(long first, long last) {
  std::vector<long> out;
  for (long i = first; i <= last; ++i) out.push_back(i);
  return out;
}

long count_lines(const LogCapture& log, const std::string& prefix) {
  return std::count_if(log.lines.begin(), log.lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

FeatureMapMove::Parameter manual_keys(unsigned long first, unsigned long second) {
  FeatureMapMove::Parameter p;
  p.m_keyframe_param.m_method = KeyFrameSelect::manual;
  p.m_keyframe_param.m_first_keyframe = first;
  p.m_keyframe_param.m_second_keyframe = second;
  return p;
}

TEST(FeatureMapMoveIncremental, SearchPositionsFollowTheRecord) {
  FreeMovePass pass(FreeMovePass::Short(8));
  {
    FeatureMapMove map;
    equip(map, 0.3);
    map.Init(pass.frames[0]);
    EXPECT_TRUE(step(map, pass.frames[1]));
    EXPECT_EQ(map.GetFirstKeyFrame(), 0u);
    EXPECT_EQ(map.GetSecondKeyFrame(), 1u);
    const auto& protocol = map.GetKeyFrameSelect().GetProtocol();
    ASSERT_EQ(protocol.size(), 1u);
    EXPECT_EQ(protocol[0].m_first_image.GetPtr(), pass.frames[0].GetPtr());
    EXPECT_EQ(protocol[0].m_second_image.GetPtr(), pass.frames[1].GetPtr());
  }
  // Manual keys 5 and 8: no search before the newest position passes 5; then the selector finds
  // key 8 beyond the frames.
  FeatureMapMove map;
  equip(map, 0.3);
  map.SetParameter(manual_keys(5, 8));
  map.Init(pass.frames[0]);
  for (unsigned f = 1; f < 6; ++f) {
    LogCapture log;
    EXPECT_TRUE(step(map, pass.frames[f]));
    EXPECT_EQ(count_lines(log, "Debug: FMapMove::SearchKeyFrame: method"), 0) << f;
    if (f == 5) {
      EXPECT_TRUE(log.Has("Debug: FeatureMapMove::IncrementalBundleAdjust: key 1 >= keyframe "
                          "counter (5 < 5), key frame search in the next image"));
    }
  }
  LogCapture log;
  EXPECT_TRUE(step(map, pass.frames[6]));
  EXPECT_TRUE(log.Has("Debug: FMapMove::SearchKeyFrame: method 0"));
  EXPECT_TRUE(log.Has("Debug: FeatureMapMove::IncrementalBundleAdjust: Couldn't find valid "
                      "keyframe (5, 6), maybe the next image (wrong para)"));
  EXPECT_EQ(map.GetStateMachine().m_state, State::eInitializationState);
}

TEST(FeatureMapMoveIncremental, PairWithSixPointsFails) {
  FreeMovePass pass(FreeMovePass::Short(3, 20));
  // Tracks whose first point still observes a point of an earlier reconstruction are not
  // triangulated again: 6 of the 20 remain.
  unsigned spanning = 0;
  for (const auto& track : pass.tracks)
    if (track.size() == 3 && ++spanning > 6) track[0]->SetFeaturePoint3D(new_point3d(0.0, 0.0, 10.0));
  ASSERT_GT(spanning, 7u);
  FeatureMapMove map;
  equip(map, 0.3);
  map.SetParameter(manual_keys(0, 2));
  map.Init(pass.frames[0]);
  EXPECT_TRUE(step(map, pass.frames[1]));
  LogCapture log;
  EXPECT_FALSE(step(map, pass.frames[2]));
  EXPECT_TRUE(log.Has("Warning: bundle adjustment of cameras failed (3D points 6 < 7)"));
  EXPECT_EQ(map.GetStateMachine().m_state, State::eInitializationState);
  EXPECT_EQ(indices(map.GetIncrementalFImageList()), (std::vector<long>{0, 2}));
}

TEST(FeatureMapMoveIncremental, FramesBetweenTheKeysGoBeforeTheSecondKey) {
  FreeMovePass pass(FreeMovePass::Short(8));
  FeatureMapMove map;
  equip(map, 0.3);
  map.SetParameter(manual_keys(2, 5));
  map.Init(pass.frames[0]);
  for (unsigned f = 1; f <= 5; ++f) EXPECT_TRUE(step(map, pass.frames[f])) << f;
  EXPECT_EQ(map.GetStateMachine().m_state, State::e3DProjectionState);
  EXPECT_EQ(indices(map.GetIncrementalFImageList()), range(2, 5));
  for (unsigned f = 6; f < 8; ++f) {
    LogCapture log;
    EXPECT_TRUE(step(map, pass.frames[f]));
    EXPECT_EQ(count_lines(log, "Info: incremential bundle adjustment to increasing frame no."), 1);
    EXPECT_TRUE(log.Has("Info: incremential bundle adjustment to increasing frame no. " +
                        std::to_string(f)));
  }
  EXPECT_EQ(indices(map.GetIncrementalFImageList()), range(2, 7));
  // The frames before the first key join after the pass, in frame order.
  map.SetParameter(FeatureMapMove::Parameter());
  EXPECT_TRUE(map.FinalEstimation());
  EXPECT_EQ(indices(map.GetIncrementalFImageList()), range(0, 7));
}

// A pass whose indices are not its positions (frame step 2, starting at 100): the frames before
// the first key position are resectioned backwards all the same.
TEST(FeatureMapMoveIncremental, ReverseResectioningComparesPositions) {
  FreeMovePass pass(FreeMovePass::Short(6));
  for (unsigned f = 0; f < pass.frames.size(); ++f) pass.frames[f]->SetIndex(100 + 2 * f);
  FeatureMapMove map;
  equip(map, 0.3);
  map.SetParameter(manual_keys(2, 4));
  run_pass(map, pass.frames);
  ASSERT_EQ(map.GetStateMachine().m_state, State::e3DProjectionState);
  EXPECT_EQ(indices(map.GetIncrementalFImageList()), (std::vector<long>{104, 106, 108, 110}));
  EXPECT_TRUE(map.FinalEstimation());
  EXPECT_EQ(indices(map.GetIncrementalFImageList()),
            (std::vector<long>{100, 102, 104, 106, 108, 110}));
}

// The search starts at position 3, and the pair is only forced by the final estimation: the
// frames before it are resectioned backwards once it exists, and stay.
TEST(FeatureMapMoveIncremental, FramesBeforeAPairForcedAtTheEndJoinToo) {
  FreeMovePass pass(FreeMovePass::Short(8));
  FeatureMapMove map;
  equip(map, 0.3);
  FeatureMapMove::Parameter p;
  p.m_keyframe_param.m_first_keyframe = 3;
  map.SetParameter(p);
  run_pass(map, pass.frames);
  ASSERT_EQ(map.GetStateMachine().m_state, State::eInitializationState);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(map.FinalEstimation());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("HHHHHHHHH keys 3 7\n"),
            std::string::npos);
  EXPECT_EQ(indices(map.GetIncrementalFImageList()), range(0, 7));
  const PassErrors e(map.GetIncrementalFImageList(), pass.truth);
  EXPECT_LT(e.centre_rms, 1e-3 * pass.s.travel);
}

TEST(FeatureMapMoveIncremental, EndOfPassForcesThePairOfFirstKeyAndNewestFrame) {
  FreeMovePass pass(FreeMovePass::Short(6));
  FeatureMapMove map;
  equip(map, 0.3);
  run_pass(map, pass.frames);
  // Exact tracks all support the fundamental matrix, which the default criterion never takes.
  ASSERT_EQ(map.GetStateMachine().m_state, State::eInitializationState);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(map.IncrementalBundleAdjust(true));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("HHHHHHHHH keys 0 5\n"), std::string::npos);
  EXPECT_EQ(map.GetStateMachine().m_state, State::e3DProjectionState);
  EXPECT_EQ(indices(map.GetIncrementalFImageList()), range(0, 5));
  EXPECT_GE(map.GetFPoint3DList().size(), 7u);
  // The forced manual method does not stay with the selector.
  EXPECT_EQ(map.GetKeyFrameSelect().GetParameter().m_method, KeyFrameSelect::gric);
}

// All tracks end before frame 5: the search from frame 0 finds too few correspondences.
TEST(FeatureMapMoveIncremental, NoCommonTracksLeadToTheTwoDimensionalState) {
  FreeMovePass pass(FreeMovePass::Short(8));
  for (const auto& p : pass.frames[5]->GetFPointList()) {
    if (p->GetPreviousCorrespondence().IsNull()) continue;
    p->GetPreviousCorrespondence()->GetFirstFPoint()->SetNextCorrespondence({});
    p->SetPreviousCorrespondence({});
  }
  {
    // At the end of a pass the widest pair shares no track: a narrower candidate of the frames
    // that share them starts the reconstruction (there was none, as after a fade-out).
    FeatureMapMove map;
    equip(map, 0.3);
    run_pass(map, first_frames(pass, 5));
    map.AppendFeatureImage(pass.frames[5]);
    EXPECT_TRUE(map.IncrementalBundleAdjust(true));
    EXPECT_EQ(map.GetStateMachine().m_state, State::e3DProjectionState);
    EXPECT_FALSE(map.GetFPoint3DList().empty());
  }
  FeatureMapMove map;
  equip(map, 0.3);
  run_pass(map, first_frames(pass, 6));
  EXPECT_EQ(map.GetStateMachine().m_state, State::e2DProjectionState);
  EXPECT_EQ(map.GetFirstKeyFrame(), 5u);
  for (unsigned f = 6; f < 8; ++f) {
    LogCapture log;
    EXPECT_TRUE(step(map, pass.frames[f]));
    EXPECT_TRUE(log.Has("Info: ****** 2DProjectionState ********"));
    EXPECT_TRUE(log.Has("Warning: todo:e2DProjectionState"));
    EXPECT_EQ(count_lines(log, "Debug: FMapMove::SearchKeyFrame"), 0);
  }
  EXPECT_EQ(map.GetStateMachine().m_state, State::e2DProjectionState);
  EXPECT_TRUE(map.GetIncrementalFImageList().empty());
  // Nothing to finish: no point, no camera changed.
  const PerspectiveCamera before = pass.frames[7]->GetCamera();
  EXPECT_TRUE(map.FinalEstimation());
  EXPECT_TRUE(map.GetFPoint3DList().empty());
  EXPECT_EQ(pass.frames[7]->GetCamera().C()[0], before.C()[0]);
}

TEST(FeatureMapMoveIncremental, MethodChoosesTheAdjuster) {
  struct Case {
    int method, focal, principal;
    bool ok;
    const char* adjuster;  // "interleave", "sparse", "subset"
  };
  const Case cases[] = {
      {0, 1, 0, true, "subset"},  {0, 0, 0, true, "interleave"}, {3, 1, 0, true, "sparse"},
      {3, 0, 0, true, "sparse"},  {2, 0, 2, true, "sparse"},     {5, 2, 0, true, "sparse"},
      {1, 1, 0, false, nullptr},  {6, 1, 0, false, nullptr},
  };
  FreeMovePass pass(FreeMovePass::Short(2, 20));
  for (const Case& c : cases) {
    TestFeatureMapMove map;
    equip(map, 0.3);
    FeatureMapMove::Parameter p;
    p.m_optMethod = c.method;
    p.m_focal_mode = c.focal;
    p.m_principal_mode = c.principal;
    p.m_ba_iterations = 7;
    map.SetParameter(p);
    map.Init(pass.frames[0]);
    map.AppendFeatureImage(pass.frames[1]);
    LogCapture log;
    EXPECT_EQ(map.IncrementalBundleAdjust(false), c.ok) << c.method;
    EXPECT_EQ(map.GetStateMachine().m_state, State::eInitializationState);
    if (!c.ok) {
      EXPECT_TRUE(log.Has("Warning:  Wrong m_parameter.m_optMethod!")) << c.method;
      EXPECT_EQ(map.GetCurrentBundleAdjuster(), nullptr);
      continue;
    }
    const BundleAdjuster* expected =
        std::string(c.adjuster) == "interleave"
            ? static_cast<const BundleAdjuster*>(&map.GetBundleAdjusterInterleave())
        : std::string(c.adjuster) == "subset"
            ? static_cast<const BundleAdjuster*>(&map.GetBundleAdjusterSubset())
            : &map.GetBundleAdjusterSparse();
    EXPECT_EQ(map.GetCurrentBundleAdjuster(), expected) << c.method << " " << c.focal;
    const BundleAdjusterSparse::Parameter& sparse = map.GetBundleAdjusterSparse().GetParameter();
    EXPECT_EQ(sparse.m_camera_mask.GetBitMask() & 0xE, 0u);
    EXPECT_EQ(sparse.m_camera_mask.GetBitMaskValue(SPARSE_PROJECTIVE_CAMERA),
              c.focal != 0 || c.principal != 0);
    EXPECT_EQ(sparse.m_iterations, c.method == 0 ? -1 : 7);
    const auto& interleave = map.m_ba_interleave.GetParameter();
    EXPECT_FALSE(interleave.m_est_focal);
    EXPECT_FALSE(interleave.m_est_principal_point);
  }
}

// The subset adjuster runs on the sparse adjuster's record: projective, focal length fixed.
TEST(FeatureMapMoveIncremental, SubsetAdjusterTakesTheSparseRecord) {
  FreeMovePass pass(FreeMovePass::Short(5, 40));
  FeatureMapMove map;
  equip(map, 0.3);
  FeatureMapMove::Parameter p;
  p.m_optMethod = FeatureMapMove::Parameter::eInterleave;
  map.SetParameter(p);
  run_pass(map, pass.frames);
  EXPECT_TRUE(map.IncrementalBundleAdjust(true));
  ASSERT_EQ(map.GetCurrentBundleAdjuster(), &map.GetBundleAdjusterSubset());
  const BitMask& mask = map.GetBundleAdjusterSubset().GetParameter().m_camera_mask;
  EXPECT_TRUE(mask.GetBitMaskValue(SPARSE_PROJECTIVE_CAMERA));
  EXPECT_FALSE(mask.GetBitMaskValue(SPARSE_ESTIMATE_FOCAL));
}

// BundleAdjust on a list of bare frames without an adjuster: "failed" tells an adjustment that
// ran from one that was skipped.
struct UpdateModeFixture {
  explicit UpdateModeFixture(int mode, unsigned frames) {
    FeatureMapMove::Parameter p;
    p.m_bundle_update = mode;
    map.SetParameter(p);
    for (unsigned f = 0; f < frames; ++f) map.m_incremental_list.push_back(make_frame(&manager, f));
  }
  // "skip" or "adjust" for each of n calls.
  std::vector<std::string> Run(unsigned n) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < n; ++i) {
      LogCapture log;
      EXPECT_TRUE(map.BundleAdjust());
      const bool skipped = log.Has("Info: incremental bundle adjust skipped");
      const bool adjusted = log.Has("Info: incremental bundle adjust failed");
      EXPECT_NE(skipped, adjusted);
      out.push_back(skipped ? "skip" : "adjust");
    }
    return out;
  }
  CameraTrackingManager manager;
  TestFeatureMapMove map;
};

TEST(FeatureMapMoveIncremental, BundleUpdateModes) {
  using V = std::vector<std::string>;
  {
    // 25 frames after the start: a tenth is 2, so two frames skip and the third adjusts.
    UpdateModeFixture a(FeatureMapMove::Parameter::eAdaptivLimit, 27);
    a.map.m_adaptiv_start = 2;
    EXPECT_EQ(a.Run(6), (V{"skip", "skip", "adjust", "skip", "skip", "adjust"}));
  }
  {
    UpdateModeFixture a(FeatureMapMove::Parameter::eAdaptivLimit, 9);
    EXPECT_EQ(a.Run(3), (V{"adjust", "adjust", "adjust"}));
    a.map.m_adaptiv_start = 8;  // one frame after the start
    EXPECT_EQ(a.Run(1), (V{"skip"}));
  }
  for (int mode : {0, 1}) {
    UpdateModeFixture a(mode, 4);
    EXPECT_EQ(a.Run(2), (V{"adjust", "adjust"})) << mode;
  }
  for (int mode : {2, 4, 5}) {  // 2: the last update created no point
    UpdateModeFixture a(mode, 4);
    EXPECT_EQ(a.Run(1), (V{"skip"})) << mode;
  }
  UpdateModeFixture unknown(7, 4);
  LogCapture log;
  EXPECT_TRUE(unknown.map.BundleAdjust());
  EXPECT_TRUE(log.Has("Warning: unknown bundle update 7 (skip bundle adjustment)"));
  EXPECT_TRUE(log.Has("Info: incremental bundle adjust skipped"));
}

// Large-RMSE mode: the newest frame's error is exactly 0.5 px (one observation off by half a
// pixel in x and y, through a camera whose projection is exact in floating point).
TEST(FeatureMapMoveIncremental, LargeRmseModeAdjustsAtTheLimit) {
  for (float limit : {0.5f, 0.50001f}) {
    UpdateModeFixture a(FeatureMapMove::Parameter::eLargeRMSE, 1);
    FeatureMapMove::Parameter p = a.map.GetParameter();
    p.m_large_rmse = limit;
    a.map.SetParameter(p);
    const auto& frame = a.map.m_incremental_list.back();
    frame->GetCameraRef().SetCamera(vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 1),
                                    vm::Vector3(1000, 0, 0), vm::Vector3(0, 1000, 0), 1920, 1080,
                                    0.0, 0.01, 0.01, 0.0, PerspectiveCamera::RD_DIM_MM,
                                    RD_Factor_Poly3);
    const auto X = new_point3d(0.5, 0.5, 2.0);
    double x, y;
    frame->GetCamera().ProjectPCS(*X, x, y);
    add_point(frame, x + 0.5, y + 0.5)->SetFeaturePoint3D(X);
    ASSERT_EQ(FeatureMapMove::GetRMSE({frame}, true, false), 0.5);
    EXPECT_EQ(a.Run(1), (std::vector<std::string>{limit == 0.5f ? "adjust" : "skip"})) << limit;
  }
}

struct StopScope {
  explicit StopScope(const Callback* callback) {
    OptimizerSparseLM_RTKFPoint3D::gm_callback = callback;
  }
  ~StopScope() { OptimizerSparseLM_RTKFPoint3D::gm_callback = nullptr; }
};

TEST(FeatureMapMoveIncremental, StopDuringThePairAdjustmentKeepsThePair) {
  FreeMovePass pass(FreeMovePass::Short(6));
  FeatureMapMove map;
  equip(map, 0.3);
  map.SetParameter(manual_keys(0, 3));
  run_pass(map, first_frames(pass, 3));
  RecordingCallback stop;
  stop.stop = true;
  StopScope scope(&stop);
  LogCapture log;
  EXPECT_TRUE(step(map, pass.frames[3]));
  EXPECT_EQ(count_lines(log, "Info: stopped bundle adjust at iteration "), 1);
  EXPECT_TRUE(log.Has("Warning: bundle adjust between keyframes failed"));
  EXPECT_EQ(map.GetStateMachine().m_state, State::e3DProjectionState);
  EXPECT_EQ(indices(map.GetIncrementalFImageList()), range(0, 3));
}

TEST(FeatureMapMoveIncremental, CameraEstimationReportsTheFrame) {
  FreeMovePass pass(FreeMovePass::Short(2, 20));
  FeatureMapMove map;
  equip(map, 0.3);
  RecordingCallback callback;
  map.SetCallback(&callback);
  map.Init(pass.frames[0]);
  {
    LogCapture log;
    EXPECT_FALSE(map.CameraEstimation());
    EXPECT_TRUE(log.Has("Warning: no. of images 1 < 2"));
    EXPECT_TRUE(callback.reports.empty());
  }
  map.AppendFeatureImage(pass.frames[1]);
  pass.frames[1]->SetBitMaskValue(FeatureImage::eLocked, true);
  EXPECT_TRUE(map.CameraEstimation());
  EXPECT_FALSE(pass.frames[1]->GetBitMaskValue(FeatureImage::eLocked));
  ASSERT_FALSE(callback.reports.empty());
  EXPECT_EQ(callback.reports.back(), (std::pair<int, long>(Callback::eCameraEstimation, 1)));
}

// Ten frames of a camera turning in place, whose tracks last three frames, then a translation
// with long tracks: the turning frames go to the rotation map, then a pair starts the
// reconstruction.
TEST(FeatureMapMoveIncremental, TwoDimensionalStateHandsRotationsToTheSphereMap) {
  std::vector<PerspectiveCamera> path;
  for (unsigned f = 0; f < 16; ++f) {
    const double pan = std::min(f, 9u) * 1.0 * M_PI / 180.0;
    const double x = f > 9 ? 0.2 * (f - 9) : 0.0;
    path.push_back(make_camera(pan_tilt_roll(pan, 0.0, 0.0), vm::Vector3(x, 0.0, 0.0)));
  }
  FreeMovePass pass(FreeMovePass::Short(16), path);
  for (unsigned g = 0; g < 5; ++g)
    for (unsigned t = 0; t < 30; ++t) pass.AddTrack(pass.RandomPoint(path[2 * g + 1]), 2 * g, 2 * g + 3);
  for (unsigned t = 0; t < 80; ++t) pass.AddTrack(pass.RandomPoint(path[12]), 9, 16);

  TestFeatureMapMove map;
  equip(map, 0.3);
  FeatureMapMove::Parameter p;
  p.m_use_2d_projection_state = true;
  map.SetParameter(p);
  map.Init(pass.frames[0]);
  for (unsigned f = 1; f <= 10; ++f) EXPECT_TRUE(step(map, pass.frames[f])) << f;
  EXPECT_EQ(map.GetStateMachine().m_state, State::e2DProjectionState);
  EXPECT_EQ(indices(map.GetIncrementalFImageList()), range(0, 9));
  EXPECT_EQ(indices(map.GetSphereMap().GetFeatureImageList()), range(0, 9));
  for (unsigned f = 1; f <= 9; ++f)
    for (const auto& q : pass.frames[f]->GetFPointList()) {
      const auto& c = q->GetPreviousCorrespondence();
      if (!c.IsNull() && c->GetSupport(FCORR_SUPPORT_TRUE)) {
        EXPECT_TRUE(c->GetSupport(32)) << f;
      }
    }

  // The user names the pair (9, 12).
  p.m_keyframe_param = manual_keys(9, 12).m_keyframe_param;
  map.SetParameter(p);
  EXPECT_TRUE(step(map, pass.frames[11]));
  EXPECT_EQ(map.GetStateMachine().m_state, State::e2DProjectionState);
  EXPECT_TRUE(step(map, pass.frames[12]));
  EXPECT_EQ(map.GetStateMachine().m_state, State::e3DProjectionState);
  EXPECT_TRUE(map.GetInsertBeforeKeyFrame());
  EXPECT_EQ(map.m_adaptiv_start, 9u);
  std::vector<long> expected = range(0, 9);
  expected.push_back(12);
  EXPECT_EQ(indices(map.GetIncrementalFImageList()), expected);
  // The next frame resections the frames between the keys and puts them before the second.
  EXPECT_TRUE(step(map, pass.frames[13]));
  EXPECT_EQ(map.GetStateMachine().m_state, State::e3DProjectionState);
  EXPECT_FALSE(map.GetInsertBeforeKeyFrame());
  EXPECT_EQ(indices(map.GetIncrementalFImageList()), range(0, 13));
}

}  // namespace
