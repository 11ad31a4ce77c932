// Configuring the tracking pool for a run, and pruning short tracks.

#include "viewer/MetaCTracker.h"

#include <gtest/gtest.h>

#include <vector>

#include "model/LogCapture.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoMgr.h"

namespace {

using uic::MetaCTracker;

// A test tracker with four frames and a pool that holds both reconstructions. Its range is
// 0..0, so the runs' threads end at once and leave the configuration to look at.
struct Configured : TrackerWithFramesOf<TestTracker> {
  Configured() : TrackerWithFramesOf<TestTracker>(4) {
    CameraTrackingPool& pool = tracker.GetCameraTrackingPoolRef();
    if (pool.m_fmap_move.IsNull()) pool.m_fmap_move.AllocNew();
    tracker.InitCameras(nullptr);
  }
  void Start(void (MetaCTracker::*run)(),
             const std::function<void(MetaCTracker::Settings&)>& change) {
    MetaCTracker::Settings settings;
    change(settings);
    tracker.SetSettings(settings);
    (tracker.*run)();
    tracker.WaitForEnd();
  }
  CameraTrackingPool& Pool() { return tracker.GetCameraTrackingPoolRef(); }
};

TEST(MetaCTrackerConfigure, MotionConstraintChoosesTheStrategies) {
  Configured c;
  CameraTrackingPool& pool = c.Pool();
  struct Case {
    int motion;
    const SampleCalculator* calculator;
    const GuidedMatching* matcher;
    bool rotation;  // the map is the pool's rotation map, else its free-move map
    FeatureMap::EstimationMethod method;
  };
  // The rotation run first: the free-move run after it makes the free-move map current again.
  const Case cases[] = {
      {1, pool.m_sample_calculator_hmatrix.GetPtr(), pool.m_guided_matching_hmatrix.GetPtr(), true,
       FeatureMap::ePan},
      {0, pool.m_sample_calculator_fmatrix.GetPtr(), pool.m_guided_matching_fmatrix.GetPtr(), false,
       FeatureMap::eFreeMove},
      {7, pool.m_sample_calculator_fmatrix.GetPtr(), pool.m_guided_matching_fmatrix.GetPtr(), false,
       FeatureMap::eFreeMove},
  };
  for (const Case& k : cases) {
    const int configured = c.tracker.configured;
    const FeatureMap* before = k.rotation ? static_cast<FeatureMap*>(pool.m_fmap_sphere.GetPtr())
                                          : pool.m_fmap_move.GetPtr();
    c.Start(&MetaCTracker::TrackAll,
            [&](MetaCTracker::Settings& s) { s.m_motionConstraint = k.motion; });
    EXPECT_EQ(c.tracker.configured, configured + 1) << k.motion;
    EXPECT_EQ(pool.m_sample_calculator.GetPtr(), k.calculator) << k.motion;
    EXPECT_EQ(pool.m_guided_matching.GetPtr(), k.matcher) << k.motion;
    const SharedPtr<FeatureMap> map = c.tracker.GetFeatureMap();
    const FeatureMap* slot = k.rotation ? static_cast<FeatureMap*>(pool.m_fmap_sphere.GetPtr())
                                        : pool.m_fmap_move.GetPtr();
    ASSERT_EQ(map.GetPtr(), slot) << k.motion;
    EXPECT_EQ(map.GetPtr(), before) << k.motion << ": an empty reconstruction is run in";
    EXPECT_EQ(map->GetEstimationMethod(), k.method) << k.motion;
    EXPECT_EQ(map->GetCTrackMgr(), &c.tracker) << k.motion;
    EXPECT_EQ(map->GetCallback(), &c.tracker.GetCallback()) << k.motion;
    EXPECT_EQ(map->GetCorrelatorTemplate().GetPtr(), pool.m_correlator.GetPtr()) << k.motion;
    EXPECT_EQ(map->GetOutlierDetector().GetPtr(), pool.m_rand_sampling.GetPtr()) << k.motion;
    EXPECT_EQ(pool.m_outlier_detector.GetPtr(), pool.m_rand_sampling.GetPtr()) << k.motion;
    EXPECT_EQ(map->GetGuidedMatching().GetPtr(), k.matcher) << k.motion;
    EXPECT_EQ(map->GetEstimator().GetPtr(), pool.m_camera_estimator_ptrz.GetPtr()) << k.motion;
  }
}

TEST(MetaCTrackerConfigure, FocalConstraintSetsTheModeAndThePrior) {
  struct Case {
    int constraint;
    int mode;
    float prior;          // of the free-move parameters
    double camera_focal;  // 35 mm equivalent of every camera
  };
  const Case cases[] = {
      {4, FeatureMapMove::Parameter::eFixed, 80.0f, 80.0},
      {1, FeatureMapMove::Parameter::eConstant, -1.0f, 50.0},
      {0, FeatureMapMove::Parameter::eVariable, -1.0f, 50.0},
      {2, FeatureMapMove::Parameter::eVariable, 80.0f, 80.0},
      {3, FeatureMapMove::Parameter::eVariable, 80.0f, 80.0},
  };
  for (const Case& k : cases) {
    Configured c;
    c.tracker.SetInitFocalLength35mmEquivalent(35.0);
    c.Start(&MetaCTracker::TrackAll, [&](MetaCTracker::Settings& s) {
      s.m_focalConstraint = k.constraint;
      s.m_priorFocal35mm = 80.0f;
    });
    const FeatureMapMove::Parameter& p = c.Pool().m_fmap_move->GetParameter();
    EXPECT_EQ(p.m_focal_mode, k.mode) << k.constraint;
    EXPECT_EQ(p.GetPrivatePrior35mmEquivalentFocalLength(), k.prior) << k.constraint;
    EXPECT_NEAR(c.tracker.GetInitCamera()->GetFocalLength35mmEquivalent(), k.camera_focal, 1e-9);
    for (const auto& frame : c.tracker.GetFeatureImageList())
      EXPECT_NEAR(frame->GetCamera().GetFocalLength35mmEquivalent(), k.camera_focal, 1e-9)
          << k.constraint;
  }
}

// A rotation run holds the focal length the user gave: every camera starts with it, and the
// rotation solve neither estimates nor judges it. Before, the prior was not even given to a
// rotation run, and a still camera's solve was told to give the focal length it had been given.
TEST(MetaCTrackerConfigure, ARotationRunHoldsTheFocalLengthTheUserGave) {
  for (const int constraint : {4, 1}) {
    Configured c;
    c.tracker.SetInitFocalLength35mmEquivalent(35.0);
    c.Start(&MetaCTracker::TrackAll, [&](MetaCTracker::Settings& s) {
      s.m_motionConstraint = 1;
      s.m_focalConstraint = constraint;
      s.m_priorFocal35mm = 80.0f;
    });
    EXPECT_EQ(c.Pool().m_fmap_sphere->GetParameter().m_focal_given, constraint == 4);
    // A refinement keeps what its solve started from: a focal length typed since needs a new run.
    c.Start(&MetaCTracker::Refinement, [&](MetaCTracker::Settings& s) {
      s.m_motionConstraint = 1;
      s.m_focalConstraint = constraint == 4 ? 1 : 4;
    });
    EXPECT_EQ(c.Pool().m_fmap_sphere->GetParameter().m_focal_given, constraint == 4);
    for (const auto& frame : c.tracker.GetFeatureImageList())
      EXPECT_NEAR(frame->GetCamera().GetFocalLength35mmEquivalent(), constraint == 4 ? 80.0 : 50.0,
                  0.01)
          << constraint;
  }
}

TEST(MetaCTrackerConfigure, RefinementKeepsCamerasSceneAndFocal) {
  Configured c;
  c.tracker.SetInitFocalLength35mmEquivalent(35.0);
  c.tracker.GetFeatureImageList()[2]->GetCameraRef().SetPosition(vm::Vector3(1, 2, 3));
  c.tracker.GetSceneRef().Insert(new KVRObject(UIDBase::eCone));
  c.Start(&MetaCTracker::Refinement, [](MetaCTracker::Settings& s) {
    s.m_focalConstraint = 4;
    s.m_priorFocal35mm = 80.0f;
  });
  EXPECT_EQ(c.tracker.configured, 1);
  EXPECT_NEAR(c.tracker.GetInitCamera()->GetFocalLength35mmEquivalent(), 35.0, 1e-9);
  EXPECT_NEAR(c.tracker.GetCamera(1).GetFocalLength35mmEquivalent(), 35.0, 1e-9);
  EXPECT_EQ(c.tracker.GetCamera(2).C()[2], 3.0);
  EXPECT_TRUE(has_user_object(c.tracker));
  // The mode follows the constraint; the prior is only given to a new run.
  const FeatureMapMove::Parameter& p = c.Pool().m_fmap_move->GetParameter();
  EXPECT_EQ(p.m_focal_mode, FeatureMapMove::Parameter::eFixed);
  EXPECT_EQ(p.GetPrivatePrior35mmEquivalentFocalLength(), -1.0f);
}

TEST(MetaCTrackerConfigure, NewRunStartsFromFreshCamerasAndAnEmptyScene) {
  Configured c;
  c.tracker.GetFeatureImageList()[2]->GetCameraRef().SetPosition(vm::Vector3(1, 2, 3));
  c.tracker.GetSceneRef().Insert(new KVRObject(UIDBase::eCone));
  c.Start(&MetaCTracker::TrackFPoints2D, [](MetaCTracker::Settings&) {});
  EXPECT_EQ(c.tracker.GetCamera(2).C()[2], 0.0);
  EXPECT_FALSE(has_user_object(c.tracker));
}

// A run switches to the reconstruction of its motion before it resets what it rebuilds: the reset
// empties the map the run fills, and the solve before it (of the other motion) stays for its undo.
// A reconstruction that holds a result is left to the undo step; the run fills the other one of
// its kind.
TEST(MetaCTrackerConfigure, ARunSwitchesToItsReconstructionBeforeTheReset) {
  struct Case {
    const char* name;
    void (MetaCTracker::*run)();
    int motion;
  };
  const Case cases[] = {{"camera, rotation", &MetaCTracker::TrackCamera, 1},
                        {"2-D, rotation", &MetaCTracker::TrackFPoints2D, 1},
                        {"all, free move", &MetaCTracker::TrackAll, 0}};
  for (const Case& k : cases) {
    Configured c;
    CameraTrackingPool& pool = c.Pool();
    // A free-move solve of frames 0..3 is current; each reconstruction holds an older result.
    const SharedPtr<FeatureMap> solve = k.motion == 1 ? SharedPtr<FeatureMap>(pool.m_fmap_move)
                                                      : SharedPtr<FeatureMap>(pool.m_fmap_sphere);
    const SharedPtr<FeatureMap> chosen = k.motion == 1 ? SharedPtr<FeatureMap>(pool.m_fmap_sphere)
                                                       : SharedPtr<FeatureMap>(pool.m_fmap_move);
    for (const auto& map : {solve, chosen}) {
      for (int i = 0; i < 4; ++i) map->AppendFeatureImage(c.tracker.GetFeatureImageList()[i]);
      map->AddFPoint3D(new_point3d());
    }
    c.tracker.SetFeatureMap(solve);
    size_t run_frames = 99, solve_frames = 0;
    const FeatureMap* run_map = nullptr;
    c.tracker.on_start = [&] {
      run_map = c.tracker.GetFeatureMap().GetPtr();
      run_frames = run_map->GetFeatureImageList().size() + run_map->GetFPoint3DList().size();
      solve_frames = solve->GetFeatureImageList().size();
    };
    c.Start(k.run, [&](MetaCTracker::Settings& s) { s.m_motionConstraint = k.motion; });
    EXPECT_EQ(solve_frames, 4u) << k.name << ": the reset emptied the solve before the run";
    EXPECT_EQ(run_frames, 0u) << k.name;
    EXPECT_NE(run_map, solve.GetPtr()) << k.name;
    EXPECT_NE(run_map, chosen.GetPtr()) << k.name << ": the older result was run into";
    uic::UndoMgr::GetStack().Undo();
    EXPECT_EQ(c.tracker.GetFeatureMap().GetPtr(), solve.GetPtr()) << k.name;
    EXPECT_EQ(solve->GetFeatureImageList().size(), 4u) << k.name;
    EXPECT_EQ(chosen->GetFeatureImageList().size(), 4u) << k.name;
    uic::UndoMgr::ClearStack();
  }
}

TEST(MetaCTrackerConfigure, WithoutAMapNothingIsConfigured) {
  Configured c;
  c.tracker.SetFeatureMap(SharedPtr<FeatureMap>());
  LogCapture log;
  c.tracker.ConfigureTracking();
  EXPECT_TRUE(log.Has("Warning: feature map not set!"));
  EXPECT_EQ(c.tracker.configured, 0);
  // A free-move run with the pool's free-move slot empty finds no map either.
  Configured d;
  d.Pool().m_fmap_move = SharedPtr<FeatureMapMove>();
  d.tracker.SetSettings(MetaCTracker::Settings());
  LogCapture log2;
  d.tracker.ConfigureTracking();
  EXPECT_TRUE(log2.Has("Warning: feature map not set!"));
  EXPECT_EQ(d.tracker.configured, 0);
}

TEST(MetaCTrackerConfigure, FrameStepZeroIsNotDividedBy) {
  Configured c;
  c.tracker.SetEndFrame(3);
  for (long step : {0L, -1L}) {
    c.tracker.SetFrameStep(step);
    c.tracker.ConfigureTracking();
  }
  EXPECT_EQ(c.tracker.configured, 2);
}

TEST(MetaCTrackerConfigure, ShortTracksAreRemovedUndoably) {
  TrackerWithFrames data(6);
  const auto one = make_track(data.Frames(0, 1));   // length 1
  const auto two = make_track(data.Frames(1, 3));   // length 2
  const auto four = make_track(data.Frames(0, 4));  // length 4
  TrackerListener listener(data.tracker);
  data.tracker.SetMinFeatureTrackLength(2);
  EXPECT_EQ(listener.messages, std::vector<int>{MetaCTracker::eDataChanged});
  EXPECT_EQ(data.Frame(0)->GetFPointList().size(), 1u);  // the long track's
  EXPECT_EQ(data.Frame(3)->GetFPointList().size(), 1u);
  uic::Command* cmd = uic::UndoMgr::GetNextCommand(false);
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->GetCommandSize(), 40u + 24u * 5);
  uic::UndoMgr::GetStack().Undo();
  EXPECT_EQ(data.Frame(0)->GetFPointList().size(), 2u);
  EXPECT_EQ(data.Frame(3)->GetFPointList().size(), 2u);
  EXPECT_EQ(two[0]->GetNextCorrespondence()->GetSecondFPoint().GetPtr(), two[1].GetPtr());
  uic::UndoMgr::ClearStack();
}

TEST(MetaCTrackerConfigure, MinTrackLengthZeroPushesAnEmptyCommand) {
  TrackerWithFrames data(3);
  make_track(data.Frames(0, 2));
  TrackerListener listener(data.tracker);
  LogCapture log;
  data.tracker.SetMinFeatureTrackLength(0);
  EXPECT_EQ(listener.messages, std::vector<int>{MetaCTracker::eDataChanged});
  EXPECT_EQ(data.Frame(1)->GetFPointList().size(), 1u);
  uic::Command* cmd = uic::UndoMgr::GetNextCommand(false);
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->GetCommandSize(), 40u);
  uic::UndoMgr::ClearStack();

  data.tracker.SetFeatureMap(SharedPtr<FeatureMap>());
  data.tracker.SetMinFeatureTrackLength(5);
  EXPECT_TRUE(log.Has("Warning: feature map not set"));
  EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), nullptr);
}

}  // namespace
