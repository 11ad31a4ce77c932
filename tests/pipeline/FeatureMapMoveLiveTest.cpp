// The live free-move reconstruction step by step: its defaults and the pool's instance, the steps
// the manager calls, the adjuster set-up and windows, the state machine, and the resectioning with
// its projection outlier test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "model/LogCapture.h"
#include "optim/ModelRKFPoint3DSparse.h"
#include "pipeline/CameraTrackingPool.h"
#include "pipeline/FeatureMapMoveLive.h"
#include "pipeline/FreeMoveLiveMap.h"
#include "pipeline/FreeMovePass.h"
#include "pipeline/FreeMoveScene.h"
#include "pipeline/RecordingCallback.h"

namespace {

using State = FeatureMapMoveLive::StateMachine;

long count_lines(const LogCapture& log, const std::string& line) {
  return std::count(log.lines.begin(), log.lines.end(), line);
}

std::vector<long> indices(const std::vector<SharedPtr<FeatureImage>>& frames) {
  std::vector<long> out;
  for (const auto& f : frames) out.push_back(f->GetIndex());
  return out;
}

// An exact pass of n frames (the true focal length known) with the map initialised on its first
// frame and the next `appended` frames appended, no step run.
struct ShortPass {
  explicit ShortPass(unsigned n, unsigned appended = 0, unsigned points = 80)
      : pass([&] {
          FreeMovePass::Settings s = FreeMovePass::Short(n, points);
          s.focal_factor = 1.0;
          return s;
        }()) {
    equip(map, 0.3);
    map.Init(pass.frames[0]);
    for (unsigned f = 1; f <= appended; ++f) map.AppendFeatureImage(pass.frames[f]);
  }
  // The per-frame steps for frame f.
  bool Step(unsigned f) {
    map.AppendFeatureImage(pass.frames[f]);
    map.OutlierElimination();
    return map.CameraEstimation();
  }
  void ManualKeys(unsigned long first, unsigned long second) {
    KeyFrameSelect::Parameter k = map.Selector().GetParameter();
    k.m_method = KeyFrameSelect::manual;
    k.m_first_keyframe = first;
    k.m_second_keyframe = second;
    map.Selector().SetParameter(k);
  }
  // The tracks that start in the first frame and span at least `length` frames.
  std::vector<std::vector<SharedPtr<FeaturePoint2D>>> FromFirstFrame(std::size_t length) const {
    std::vector<std::vector<SharedPtr<FeaturePoint2D>>> out;
    for (const auto& t : pass.tracks)
      if (t.front()->GetFeatureImage() == pass.frames[0].GetPtr() && t.size() >= length)
        out.push_back(t);
    return out;
  }
  FreeMovePass pass;
  TestFeatureMapMoveLive map;
};

TEST(FeatureMapMoveLive, DefaultsAndTheStepsThatDoNothing) {
  const FeatureMapMoveLive::Settings s;
  EXPECT_EQ(s.m_estimationStrategy, 0);
  EXPECT_EQ(s.m_optMethod, 3);
  EXPECT_EQ(s.m_bundleUpdateMethod, 5);
  EXPECT_EQ(s.m_minTrackLength, 3u);
  EXPECT_EQ(s.m_focalMode, 0);
  EXPECT_EQ(s.m_principalPointMode, 0);
  EXPECT_EQ(s.m_manualBundleUpdateCount, 10);
  EXPECT_EQ(s.m_sparseIterations, -1);
  EXPECT_FALSE(s.m_guidedResectioning);
  EXPECT_EQ(s.m_guidedResectioningMaxDistance, 5.0f);

  TestFeatureMapMoveLive map;
  EXPECT_EQ(map.GetStateMachine().m_state, State::eInitializationState);
  EXPECT_EQ(map.GetBundleAdjuster(), nullptr);
  EXPECT_EQ(map.GetMaxStdDev(), 0.0);
  EXPECT_EQ(map.GetEstimationMethod(), FeatureMap::eFreeMove);
  // Before any Init: the end-of-pass steps succeed, the error of no frames is 1e20 squared.
  EXPECT_TRUE(map.FinalEstimation());
  EXPECT_TRUE(map.Refinement());
  map.CalcFinalRMSE();
  EXPECT_EQ(map.GetFinalRMSE(), 1e10);
  EXPECT_EQ(FeatureMapMoveLive::GetMSE({}, true, false), 1e20);
  LogCapture log;
  EXPECT_FALSE(map.CameraEstimation());
  EXPECT_TRUE(log.Has("Warning: no. of images 0 < 2"));
  EXPECT_FALSE(map.OutlierElimination());
  EXPECT_TRUE(log.Has("Warning: outlier detector not set"));
}

TEST(CameraTrackingPool, HoldsALiveReconstructionItNeverSelects) {
  CameraTrackingPool pool;
  ASSERT_FALSE(pool.m_fmap_move_live.IsNull());
  EXPECT_EQ(ref_count(pool.m_fmap_move_live.GetPtr()), 1);
  EXPECT_EQ(pool.GetFMap().GetPtr(), pool.m_fmap_move.GetPtr());
  // Its settings are its own: the pool copies no record into it.
  CameraTrackingPool other;
  FeatureMapMoveLive::Settings s;
  s.m_optMethod = 0;
  other.m_fmap_move_live->SetSettings(s);
  pool.CopyParameter(other);
  EXPECT_EQ(pool.m_fmap_move_live->GetSettings().m_optMethod, 3);
}

TEST(FeatureMapMoveLive, InitStartsAFreshReconstruction) {
  ShortPass p(4, 3);
  p.map.m_stateMachine.m_state = State::e3DProjectionState;
  p.map.m_incrementalList = p.pass.frames;
  p.map.m_keyFrame1 = 2;
  p.map.m_adaptiveSkipCounter = 4;
  p.map.m_keyPairSpansFrames = true;
  // A 3-D point left on the first frame's links by an earlier pass.
  SharedPtr<FeaturePoint3D> X;
  X.AllocNew(1.0, 2.0, 3.0, FeaturePoint3D::eCartesian);
  const auto& first = p.pass.tracks[0];
  first[1]->SetFeaturePoint3D(X);
  first[1]->GetPreviousCorrespondence()->SetSupport(FCORR_SUPPORT_FREEMOVE, true);
  LogCapture log;
  ASSERT_TRUE(p.map.Init(p.pass.frames[1]));
  EXPECT_TRUE(first[1]->GetFeaturePoint3D().IsNull());
  EXPECT_FALSE(first[1]->GetPreviousCorrespondence()->GetSupport(FCORR_SUPPORT_FREEMOVE));
  EXPECT_EQ(p.map.GetStateMachine().m_state, State::eInitializationState);
  EXPECT_TRUE(p.map.GetIncrementalFImageList().empty());
  EXPECT_EQ(p.map.m_keyFrame1, 0u);
  EXPECT_EQ(p.map.m_adaptiveSkipCounter, 0u);
  EXPECT_FALSE(p.map.m_keyPairSpansFrames);
  EXPECT_EQ(p.map.GetMaxStdDev(), 0.3);  // the consensus's standard deviation
}

TEST(FeatureMapMoveLive, OutlierEliminationNeedsSevenLinksAndKeepsManualPoints) {
  {
    ShortPass p(2, 1);
    // Six links to the first frame remain.
    const auto tracks = p.FromFirstFrame(2);
    for (std::size_t t = 6; t < tracks.size(); ++t) {
      tracks[t][0]->SetNextCorrespondence(SharedPtr<FeatureCorrespondence>());
      tracks[t][1]->SetPreviousCorrespondence(SharedPtr<FeatureCorrespondence>());
    }
    LogCapture log;
    EXPECT_FALSE(p.map.OutlierElimination());
    EXPECT_TRUE(log.Has("Warning: image 1: no. of correspondences 6 < 7"));
    for (std::size_t t = 0; t < 6; ++t)
      EXPECT_EQ(tracks[t][1]->GetPreviousCorrespondence()->GetSupportMask(), 0x1u);
  }
  ShortPass p(2, 1);
  const auto tracks = p.FromFirstFrame(2);
  // A hand-placed point far off its track, across the (horizontal) epipolar lines of the sideways
  // motion: the consensus rejects it, the step takes it back. Another one stays rejected.
  const auto& manual = tracks[3][1];
  manual->SetY(manual->GetY() + 40.0);
  manual->SetManual(true);
  const auto& outlier = tracks[4][1];
  outlier->SetY(outlier->GetY() + 40.0);
  RecordingCallback callback;
  p.map.SetCallback(&callback);
  LogCapture log;
  ASSERT_TRUE(p.map.OutlierElimination());
  EXPECT_TRUE(manual->GetPreviousCorrespondence()->GetSupport(FCORR_SUPPORT_TRUE));
  EXPECT_FALSE(outlier->GetPreviousCorrespondence()->GetSupport(FCORR_SUPPORT_TRUE));
  EXPECT_TRUE(
      log.Has("Info: overwrite support (FCORR_SUPPORT_TRUE) for 1 of 1 manual feature "
              "points"));
  const auto& statistics = p.pass.frames[1]->GetStatisticsData();
  EXPECT_EQ(statistics.m_outliers_fmatrix, 2);
  EXPECT_EQ(statistics.m_inliers_fmatrix + statistics.m_outliers_fmatrix,
            static_cast<int>(tracks.size()));
  EXPECT_EQ(callback.reports,
            (std::vector<std::pair<int, long>>{{Callback::eOutlierElimination, 1}}));
}

// Adjuster set-up at the start of a step, by method and intrinsic modes.
TEST(FeatureMapMoveLive, AdjusterSetUpFollowsTheMethod) {
  struct Case {
    int method, focal, principal;
    int chosen;  // 0 none (step fails), 1 interleaved, 2 sparse, 3 subset
  };
  const Case cases[] = {{3, 0, 0, 2}, {2, 1, 0, 2}, {5, 0, 1, 2}, {0, 0, 0, 1},
                        {0, 1, 0, 3}, {1, 0, 0, 0}, {6, 0, 0, 0}, {-1, 0, 0, 0}};
  for (const Case& c : cases) {
    ShortPass p(3, 1);
    FeatureMapMoveLive::Settings s;
    s.m_optMethod = c.method;
    s.m_focalMode = c.focal;
    s.m_principalPointMode = c.principal;
    s.m_sparseIterations = 17;
    p.map.SetSettings(s);
    LogCapture log;
    const bool done = p.map.IncrementalBundleAdjust(false);
    const BundleAdjuster* expected[] = {nullptr, &p.map.m_bundleAdjusterInterleave,
                                        &p.map.m_bundleAdjusterSparse,
                                        &p.map.m_bundleAdjusterSubset};
    EXPECT_EQ(p.map.GetBundleAdjuster(), expected[c.chosen]) << "method " << c.method;
    EXPECT_EQ(done, c.chosen != 0) << "method " << c.method;
    EXPECT_EQ(log.Has("Warning:  Wrong m_parameter.m_optMethod!"), c.chosen == 0);
    const bool projective = c.focal != 0 || c.principal != 0;
    EXPECT_TRUE(log.Has(std::string("Debug: FeatureMapMoveLive::IncrementalBundleAdjust: "
                                    "estimate_projective = ") +
                        (projective ? "true" : "false")));
    // Pose-only cameras in every case; projective ones when an intrinsic is unknown.
    const BitMask& mask = p.map.m_bundleAdjusterSparse.GetParameter().m_camera_mask;
    EXPECT_FALSE(mask.GetBitMaskValue(SPARSE_ESTIMATE_FOCAL | SPARSE_ESTIMATE_PRINCIPAL_X |
                                      SPARSE_ESTIMATE_PRINCIPAL_Y));
    EXPECT_EQ(mask.GetBitMaskValue(SPARSE_PROJECTIVE_CAMERA), projective);
    EXPECT_FALSE(p.map.m_bundleAdjusterInterleave.GetParameter().m_est_focal);
    if (c.chosen == 2) {
      EXPECT_EQ(p.map.m_bundleAdjusterSparse.GetParameter().m_iterations, 17);
    }
  }
}

// The windows of the bundle-update methods: (method, incremental frames, adaptive start) and what
// the successive calls do.
TEST(FeatureMapMoveLive, BundleWindowsFollowTheUpdateMethod) {
  struct Case {
    int method;
    unsigned frames;
    std::vector<unsigned long> counters;  // after each call (adaptive method)
    std::vector<bool> skipped;
  };
  const Case cases[] = {
      {3, 25, {1, 2, 0}, {true, true, false}},  // skip length 2
      {3, 9, {0, 0}, {false, false}},           // skip length 0
      {3, 1, {0}, {true}},                      // too short: no window at all
      {2, 5, {0}, {true}},                      // no chain from the last update
      {5, 5, {0}, {true}},
      {4, 5, {0}, {true}},
  };
  CameraTrackingManager manager;
  for (const Case& c : cases) {
    TestFeatureMapMoveLive map;
    FeatureMapMoveLive::Settings s;
    s.m_bundleUpdateMethod = c.method;
    map.SetSettings(s);
    map.SetUpBundleAdjuster(false);
    for (unsigned f = 0; f < c.frames; ++f)
      map.m_incrementalList.push_back(make_frame(&manager, f));
    for (std::size_t k = 0; k < c.skipped.size(); ++k) {
      LogCapture log;
      EXPECT_TRUE(map.BundleAdjust());
      EXPECT_EQ(log.Has("Info: incremental bundle adjust skipped"), c.skipped[k])
          << "method " << c.method << " frames " << c.frames << " call " << k;
      EXPECT_EQ(map.m_adaptiveSkipCounter, c.counters[k]) << "frames " << c.frames << " call " << k;
      const bool window_line =
          std::any_of(log.lines.begin(), log.lines.end(), [](const std::string& l) {
            return l.find("eAdaptivLimit: tmp_incre_list.size=") != std::string::npos;
          });
      EXPECT_EQ(window_line, c.method == 3 && c.frames >= 2) << "frames " << c.frames;
    }
  }
}

// After a pair of the 2-D projection state at frame-list position 7 the incremental list holds
// the frames from the key on: the adaptive window counts those (3, so it adjusts), not the list's
// length minus the key's position (which would skip until the list held 9 frames).
TEST(FeatureMapMoveLive, AdaptiveWindowCountsFromTheFirstKey) {
  CameraTrackingManager manager;
  TestFeatureMapMoveLive map;
  FeatureMapMoveLive::Settings s;
  s.m_bundleUpdateMethod = FeatureMapMoveLive::Settings::eAdaptivLimit;
  map.SetSettings(s);
  map.SetUpBundleAdjuster(false);
  for (unsigned f = 0; f < 12; ++f) map.Frames().push_back(make_frame(&manager, f));
  for (unsigned f = 8; f <= 10; ++f) map.m_incrementalList.push_back(map.Frames()[f]);
  map.m_adaptiveStartIndex = 7;
  LogCapture log;
  EXPECT_TRUE(map.BundleAdjust());
  EXPECT_FALSE(log.Has("Info: incremental bundle adjust skipped"));
  EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(), [](const std::string& l) {
    return l.find("eAdaptivLimit: tmp_incre_list.size=3, ba_size=3, skip_length=0") !=
           std::string::npos;
  }));
}

TEST(FeatureMapMoveLive, ManualKeysDeferTheSearchUntilTheSecondKeyArrives) {
  ShortPass p(8);
  p.ManualKeys(5, 3);
  LogCapture log;
  for (unsigned f = 1; f <= 3; ++f) EXPECT_TRUE(p.Step(f)) << f;
  EXPECT_TRUE(
      log.Has("Debug: FeatureMapMoveLive::IncrementalBundleAdjust: key 1 >= keyframe "
              "counter (3 < 3), key frame search in the next image"));
  EXPECT_EQ(p.map.m_keyFrame1, 3u);
  EXPECT_EQ(p.map.GetStateMachine().m_state, State::eInitializationState);
  EXPECT_TRUE(p.map.GetIncrementalFImageList().empty());
}

// A pair at frames 0 and 4 (the newest): the frames between go before the second key, each frame
// after the first key is resectioned and adjusted once; afterwards each step adds the newest.
TEST(FeatureMapMoveLive, PairThenFramesBetweenTheKeysThenOneFramePerStep) {
  ShortPass p(7);
  p.ManualKeys(0, 4);
  FeatureMapMoveLive::Settings s;
  s.m_bundleUpdateMethod = 0;
  p.map.SetSettings(s);
  for (unsigned f = 1; f <= 3; ++f) ASSERT_TRUE(p.Step(f)) << f;
  EXPECT_TRUE(p.map.GetIncrementalFImageList().empty());
  {
    LogCapture log;
    ASSERT_TRUE(p.Step(4));
    EXPECT_EQ(indices(p.map.GetIncrementalFImageList()), (std::vector<long>{0, 1, 2, 3, 4}));
    EXPECT_EQ(count_lines(log, "Info: begin incremental bundle adjustment"), 4);
    EXPECT_EQ(count_lines(log, "Info: incremental bundle adjust succeeded"), 4);
    EXPECT_TRUE(log.Has("Info: bundle adjust between keyframes succeed "));
  }
  EXPECT_EQ(p.map.GetStateMachine().m_state, State::e3DProjectionState);
  EXPECT_GE(p.map.GetFPoint3DList().size(), 7u);
  RecordingCallback callback;
  p.map.SetCallback(&callback);
  p.pass.frames[5]->SetBitMaskValue(FeatureImage::eLocked, true);
  LogCapture log;
  ASSERT_TRUE(p.Step(5));
  ASSERT_TRUE(p.Step(6));
  // Each step reports both of its stages and releases the frame it estimated.
  EXPECT_EQ(callback.reports,
            (std::vector<std::pair<int, long>>{{Callback::eOutlierElimination, 5},
                                               {Callback::eCameraEstimation, 5},
                                               {Callback::eOutlierElimination, 6},
                                               {Callback::eCameraEstimation, 6}}));
  EXPECT_FALSE(p.pass.frames[5]->GetBitMaskValue(FeatureImage::eLocked));
  EXPECT_EQ(indices(p.map.GetIncrementalFImageList()), (std::vector<long>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(count_lines(log, "Info: image 5"), 1);
  EXPECT_EQ(count_lines(log, "Info: image 6"), 1);
  EXPECT_EQ(count_lines(log, "Info: image 4"), 0);
  // Noiseless: every camera on the true path, up to the pair's gauge.
  std::vector<PerspectiveCamera> estimated, truth;
  for (const auto& f : p.map.GetIncrementalFImageList()) {
    estimated.push_back(f->GetCamera());
    truth.push_back(p.pass.truth[f->GetIndex()]);
  }
  const CameraSimilarity sim(estimated, truth);
  for (std::size_t i = 0; i < estimated.size(); ++i) {
    EXPECT_LT(sim.AngleDeg(estimated[i], truth[i]), 1e-3) << i;
    vm::Vector3 d;
    d.Sub(sim.Apply(estimated[i].C()), truth[i].C());
    EXPECT_LT(std::sqrt(d * d), 1e-3) << i;
  }
}

// In the 2-D projection state a pair at frames 7 and 10 leaves only the second key in the list;
// the next step resections the frames between, the key and the newest frame.
TEST(FeatureMapMoveLive, PairOfTheTwoDProjectionStateSpanningFrames) {
  ShortPass p(12, 10);
  p.ManualKeys(7, 10);
  p.map.m_stateMachine.m_state = State::e2DProjectionState;
  p.map.m_keyFrame1 = 7;
  {
    LogCapture log;
    ASSERT_TRUE(p.map.IncrementalBundleAdjust(false));
    EXPECT_TRUE(log.Has("Warning: todo:e2DProjectionState"));
  }
  EXPECT_EQ(p.map.GetStateMachine().m_state, State::e3DProjectionState);
  EXPECT_EQ(indices(p.map.GetIncrementalFImageList()), (std::vector<long>{10}));
  EXPECT_TRUE(p.map.m_keyPairSpansFrames);
  EXPECT_EQ(p.map.m_adaptiveStartIndex, 7u);
  EXPECT_GE(p.map.GetFPoint3DList().size(), 7u);
  LogCapture log;
  ASSERT_TRUE(p.Step(11));
  EXPECT_EQ(indices(p.map.GetIncrementalFImageList()), (std::vector<long>{8, 9, 10, 11}));
  EXPECT_FALSE(p.map.m_keyPairSpansFrames);
  for (long f : {8, 9, 10, 11})
    EXPECT_EQ(count_lines(log, "Info: image " + std::to_string(f)), 1) << f;
}

TEST(FeatureMapMoveLive, PairOfTheTwoDProjectionStateOnNeighbours) {
  ShortPass p(10, 8);
  p.ManualKeys(7, 8);
  p.map.m_stateMachine.m_state = State::e2DProjectionState;
  p.map.m_keyFrame1 = 7;
  ASSERT_TRUE(p.map.IncrementalBundleAdjust(false));
  EXPECT_FALSE(p.map.m_keyPairSpansFrames);
  EXPECT_EQ(indices(p.map.GetIncrementalFImageList()), (std::vector<long>{8}));
  ASSERT_TRUE(p.Step(9));
  EXPECT_EQ(indices(p.map.GetIncrementalFImageList()), (std::vector<long>{8, 9}));
}

struct LiveResection : TrackResectionScene<TestFeatureMapMoveLive> {
  using TrackResectionScene::TrackResectionScene;
  bool Resection(bool projective = false) { return map.ForwardCameraResectioning(1, projective); }
};

double centre_error(const PerspectiveCamera& a, const PerspectiveCamera& b) {
  vm::Vector3 d;
  d.Sub(a.C(), b.C());
  return std::sqrt(d * d);
}

TEST(FeatureMapMoveLiveResection, NeedsSixCarriedPointsAndAPredecessor) {
  for (unsigned n : {6u, 5u}) {
    LiveResection r(n, 0.0);
    LogCapture log;
    const bool done = r.Resection();
    EXPECT_EQ(done, n == 6) << n;
    if (n == 6) {
      EXPECT_LT(centre_error(r.current->GetCamera(), r.truth), 1e-4);
    } else {
      EXPECT_TRUE(
          log.Has("Warning: incremental bundle adjustment to increasing frame no. of 3D "
                  "points 5 < 6"));
      EXPECT_EQ(centre_error(r.current->GetCamera(), r.start), 0.0);
    }
  }
  LiveResection r;
  LogCapture log;
  EXPECT_FALSE(r.map.ForwardCameraResectioning(0, false));
  EXPECT_TRUE(
      log.Has("Debug: FeatureMapMoveLive::ForwardCameraResectioning: try to access image "
              "before 0"));
}

// Planted outliers 10 to 30 px off: their links lose bits 64 and 1 and their points the 3-D point;
// the pose comes from the rest, within what 0.3 px of noise on 80 points allows.
TEST(FeatureMapMoveLiveResection, ProjectionTestCutsPlantedOutliers) {
  LiveResection r;
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> length(10.0, 30.0), angle(0.0, 2.0 * M_PI);
  for (int i = 0; i < 20; ++i) {
    const double l = length(rng), a = angle(rng);
    r.new_points[i]->SetX(r.new_points[i]->GetX() + l * std::cos(a));
    r.new_points[i]->SetY(r.new_points[i]->GetY() + l * std::sin(a));
  }
  // A point marked invalid keeps its link's trust but loses its 3-D point.
  r.points3d[20]->SetBitMaskValue(2, true);
  r.new_points[20]->SetX(r.new_points[20]->GetX() + 25.0);
  ASSERT_TRUE(r.Resection());
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(r.links[i]->GetSupportMask(), 0u) << i;
    EXPECT_TRUE(r.new_points[i]->GetFeaturePoint3D().IsNull()) << i;
  }
  EXPECT_TRUE(r.links[20]->GetSupport(FCORR_SUPPORT_TRUE));
  EXPECT_TRUE(r.new_points[20]->GetFeaturePoint3D().IsNull());
  int kept = 0;
  for (int i = 21; i < 100; ++i) kept += r.links[i]->GetSupportMask() == 0x41;
  EXPECT_GE(kept, 76);
  const auto& statistics = r.current->GetStatisticsData();
  EXPECT_EQ(statistics.m_inliers_projection + statistics.m_outliers_projection, 100);
  EXPECT_GE(statistics.m_outliers_projection, 21);
  // 0.5 px at 1000 px focal on 79 points 5-15 m deep: centre within a centimetre, axes within
  // a few hundredths of a degree.
  EXPECT_LT(centre_error(r.current->GetCamera(), r.truth), 0.01);
  EXPECT_NEAR(r.current->GetCamera().A() * r.truth.A(), 1.0, 1e-7);
  EXPECT_NEAR(r.current->GetCamera().FocalLength(), r.start.FocalLength(), 1e-12);
}

TEST(FeatureMapMoveLiveResection, SphericalPointsAreNotCarried) {
  LiveResection r(10, 0.0);
  for (int i = 0; i < 5; ++i) r.points3d[i]->SetCoordSystemType(FeaturePoint3D::eSpherical);
  LogCapture log;
  EXPECT_FALSE(r.Resection());
  EXPECT_TRUE(r.new_points[0]->GetFeaturePoint3D().IsNull());
  EXPECT_FALSE(r.new_points[5]->GetFeaturePoint3D().IsNull());
  EXPECT_TRUE(
      log.Has("Warning: incremental bundle adjustment to increasing frame no. of 3D "
              "points 5 < 6"));
}

// Guided resectioning joins a track starting in the frame to the one that ended in its
// predecessor when the ended track's point projects strictly within the distance.
TEST(FeatureMapMoveLiveResection, GuidedResectioningJoinsBrokenTracksWithinTheDistance) {
  struct Case {
    double offset;  // pixels between the new point and the projection
    int merged;
  };
  for (const Case c : {Case{4.99, 1}, Case{5.0, 0}}) {
    LiveResection r(40, 0.0);
    FeatureMapMoveLive::Settings s;
    s.m_guidedResectioning = true;
    r.map.SetSettings(s);
    // The last track breaks: its new point starts a track of its own.
    const auto q = r.links.back()->GetFirstFPoint();
    const auto p = r.new_points.back();
    q->SetNextCorrespondence(SharedPtr<FeatureCorrespondence>());
    p->SetPreviousCorrespondence(SharedPtr<FeatureCorrespondence>());
    p->SetX(p->GetX() + c.offset);
    LogCapture log;
    ASSERT_TRUE(r.Resection());
    const std::string line =
        "Info: guided resectioning: frame 1, 1 feature tracks ended, 1 "
        "tracks started, " +
        std::to_string(c.merged) + " tracks merged";
    EXPECT_TRUE(log.Has(line)) << c.offset;
    EXPECT_EQ(p->GetFeaturePoint3D().GetPtr(), c.merged ? r.points3d.back().GetPtr() : nullptr)
        << c.offset;
    if (c.merged) {
      ASSERT_FALSE(p->GetPreviousCorrespondence().IsNull());
      EXPECT_EQ(p->GetPreviousCorrespondence().GetPtr(), q->GetNextCorrespondence().GetPtr());
      EXPECT_EQ(p->GetPreviousCorrespondence()->GetSupportMask(), 0x41u);
      // The refinement ran again with the joined point, which then ended nothing more.
      EXPECT_EQ(count_lines(log, "Info: resectioning of camera 1 succeed"), 2);
    }
  }
}

TEST(FeatureMapMoveLiveResection, ProjectiveResectionOfAFrame) {
  LiveResection r(100, 0.0);
  ASSERT_TRUE(r.Resection(true));
  double x, y, tx, ty;
  for (int i = 0; i < 100; i += 9) {
    r.current->GetCamera().ProjectPCS(*r.points3d[i], x, y);
    r.truth.ProjectPCS(*r.points3d[i], tx, ty);
    EXPECT_NEAR(x, tx, 1e-3) << i;
    EXPECT_NEAR(y, ty, 1e-3) << i;
  }
}

}  // namespace
