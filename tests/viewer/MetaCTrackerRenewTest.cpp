// Renewing the tracking engine for a project or sequence that replaces the loaded one. Whatever a
// session left in the tracker (settings, a field layout, the pool's algorithms and
// reconstructions, a pending run range, a stopped run, an ended run not yet handled), the renewed
// tracker is what a new tracker is, and it loads and solves a sequence exactly as a new one does:
// the same frames, cameras to the bit, points, error and undo state.

#include "viewer/MetaCTracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "feature/FeatureCorrelatorOpticalFlow.h"
#include "pipeline/FeatureMap.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/FeatureMapSphere.h"
#include "pipeline/KeyFrameSelect.h"
#include "render/KVRObject.h"
#include "synth/SyntheticSequence.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoMgr.h"

namespace {

using uic::MetaCTracker;

// A rendered shot of the sample scene that a free-move solve places (240 x 180, supersampled), as
// the image list a user's load gives; removed with the object.
class RenewShot : public RenderedSequence {
 public:
  explicit RenewShot(unsigned frames) : RenderedSequence(Options(frames)) {}

 private:
  static SyntheticSequence::Options Options(unsigned frames) {
    SyntheticSequence::Options options = Small(frames);
    options.width = 240;
    options.height = 180;
    options.threads = 2;
    return options;
  }
};

// What a solve gives a user, exactly.
struct RenewSolve {
  long images = 0;
  std::vector<double> cameras;  // C, A, H, V, pixel sizes, k3 and k5 of every frame
  unsigned long points = 0;     // 3-D points of the reconstruction
  double error = -1;            // final error, pixels
  bool undoable = false;
};

// Runs with these settings over the whole sequence; returns once the thread has ended, its
// messages handled.
void renew_run(TestTracker& t, void (MetaCTracker::*run)(),
               const std::function<void(MetaCTracker::Settings&)>& change) {
  MetaCTracker::Settings s = t.GetSettings();
  change(s);
  t.SetSettings(s);
  (t.*run)();
  t.WaitForEnd();
  MetaCTracker::TrackingMsgHandler(&t);
}

// Loads the list and runs every step with the tracker's settings as they are.
RenewSolve renew_solve(TestTracker& t, const RenewShot& sequence) {
  RenewSolve r;
  EXPECT_EQ(t.SetSequence(sequence.List()), 0);
  t.TrackAll();
  t.WaitForEnd();
  MetaCTracker::TrackingMsgHandler(&t);
  r.images = t.GetNumImages();
  for (const auto& frame : t.GetFeatureImageList()) {
    const PerspectiveCamera& c = frame->GetCamera();
    for (const vm::Vector3* v : {&c.C(), &c.A(), &c.H(), &c.V()})
      for (int i = 0; i < 3; ++i) r.cameras.push_back((*v)[i]);
    r.cameras.insert(r.cameras.end(), {c.PixelSizeX(), c.PixelSizeY(), c.RadialDistortionK3(),
                                       c.RadialDistortionK5()});
  }
  if (const SharedPtr<FeatureMap> map = t.GetFeatureMap(); !map.IsNull()) {
    r.points = map->GetNumFPoint3D();
    r.error = map->GetFinalRMSE();
  }
  r.undoable = uic::UndoMgr::GetNextCommand(false) != nullptr;
  return r;
}

// The sequences: a session works on the long one, the renewed tracker gets the short one.
class MetaCTrackerRenew : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_long = new RenewShot(10);
    s_short = new RenewShot(8);
  }
  static void TearDownTestSuite() {
    delete s_long;
    delete s_short;
  }
  void TearDown() override { uic::UndoMgr::ClearStack(); }

  static RenewShot* s_long;
  static RenewShot* s_short;
};
RenewShot* MetaCTrackerRenew::s_long = nullptr;
RenewShot* MetaCTrackerRenew::s_short = nullptr;

// The steps of a session, each leaving something of its own in the tracker.
enum class RenewStep {
  kRotationZoom,  // all steps as a rotation with a variable focal length
  kStrictTracks,  // consistency check 3 and manual key frames 2/6, then all steps
  kBothFields,    // both fields de-interlaced (twice the frames), then the 2-D tracks
  kTopField,      // the first field, top field first
  kRange,         // a run range set for a run that never started
  kStopped,       // all steps, stopped at the second report
  kUnhandled,     // all steps; the ended run neither joined nor its messages handled
  kUserObject,    // a cone in the scene and a track removal on the undo stack
};
constexpr const char* kRenewStepNames[] = {"rotation zoom", "check 3, keys 2/6", "both fields",
                                           "top field",     "range 2-4",         "stopped",
                                           "unhandled end", "cone, removal"};

void renew_do(TestTracker& t, RenewStep step) {
  using enum RenewStep;
  const auto keep = [](MetaCTracker::Settings&) {};
  CameraTrackingPool& pool = t.GetCameraTrackingPoolRef();
  switch (step) {
    case kRotationZoom:
      renew_run(t, &MetaCTracker::TrackAll, [](MetaCTracker::Settings& s) {
        s.m_motionConstraint = 1;
        s.m_focalConstraint = 0;
      });
      break;
    case kStrictTracks: {
      FeatureCorrelatorOpticalFlow::Settings tracks = pool.m_correlator_optical_flow->GetSettings();
      tracks.m_consistency_check = 3;
      pool.m_correlator_optical_flow->SetSettings(tracks);
      FeatureMapMove::Parameter p = pool.m_fmap_move->GetParameter();
      p.m_keyframe_param.m_method = KeyFrameSelect::manual;
      p.m_keyframe_param.m_first_keyframe = 2;
      p.m_keyframe_param.m_second_keyframe = 6;
      pool.m_fmap_move->SetParameter(p);
      renew_run(t, &MetaCTracker::TrackAll, keep);
      break;
    }
    case kBothFields:
    case kTopField: {
      MetaCTracker::SequenceSettings s = t.GetSequenceSettings();
      s.m_interlacing = step == kBothFields ? 3 : 1;
      t.SetSequenceSettings(s);
      if (step == kBothFields) renew_run(t, &MetaCTracker::TrackFPoints2D, keep);
      break;
    }
    case kRange:
      t.SetRunRange(2, 4);
      break;
    case kStopped:
      t.progress.clear();  // the reports are counted from this run's first
      t.stop_at_report = 2;
      renew_run(t, &MetaCTracker::TrackAll, keep);
      t.stop_at_report = 0;
      EXPECT_TRUE(t.GetCallback().HasBeenStopped()) << "the run was not stopped";
      break;
    case kUnhandled:
      t.TrackAll();
      while (!t.delivered) std::this_thread::yield();
      break;
    case kUserObject:
      t.GetSceneRef().Insert(new KVRObject(UIDBase::eCone));
      t.SetMinFeatureTrackLength(3);
      break;
  }
}

// After any session, the renewed tracker is a new one: nothing runs or waits, the settings and
// the sequence's are the defaults, the cache reads frames as a new one does, the reconstruction
// is the pool's empty free-move one and answers to this tracker; and it solves a shorter sequence
// as a new tracker solves it.
TEST_F(MetaCTrackerRenew, ARenewedTrackerSolvesAsANewOne) {
  TestTracker fresh;
  const MetaCTracker::Settings defaults = fresh.GetSettings();
  const MetaCTracker::SequenceSettings sequence_defaults = fresh.GetSequenceSettings();
  const auto fresh_method = fresh.GetImageCache().GetDeInterlacingMethod();
  const bool fresh_top = fresh.GetImageCache().GetTopFieldFirst();
  const RenewSolve reference = renew_solve(fresh, *s_short);
  ASSERT_GT(reference.points, 0u);
  uic::UndoMgr::ClearStack();

  using enum RenewStep;
  const std::vector<std::vector<RenewStep>> sessions = {
      {kRotationZoom, kUserObject},
      {kStrictTracks, kRange},
      {kBothFields, kStopped},
      {kTopField, kUnhandled},
  };
  for (const auto& steps : sessions) {
    std::string name;
    for (RenewStep s : steps)
      name += std::string(name.empty() ? "" : ", ") + kRenewStepNames[static_cast<int>(s)];
    SCOPED_TRACE(name);
    TestTracker used;
    ASSERT_EQ(used.SetSequence(s_long->List()), 0);
    for (RenewStep s : steps) renew_do(used, s);
    TrackerListener heard(used);
    used.RenewEngine();

    EXPECT_FALSE(used.IsTracking());
    EXPECT_FALSE(used.HasTrackingThread()) << "the ended run's thread was not joined";
    MetaCTracker::TrackingMsgHandler(&used);
    EXPECT_TRUE(heard.messages.empty()) << "an earlier run's messages reached the renewed tracker";
    EXPECT_TRUE(used.GetPasses().empty());
    EXPECT_FALSE(used.GetCallback().HasBeenStopped());
    EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), nullptr);
    EXPECT_FALSE(has_user_object(used));

    const MetaCTracker::Settings& s = used.GetSettings();
    EXPECT_EQ(s.m_refinement, defaults.m_refinement);
    EXPECT_EQ(s.m_outlierElimination, defaults.m_outlierElimination);
    EXPECT_EQ(s.m_motionConstraint, defaults.m_motionConstraint);
    EXPECT_EQ(s.m_focalConstraint, defaults.m_focalConstraint);
    EXPECT_EQ(s.m_trackingDirection, defaults.m_trackingDirection);
    EXPECT_EQ(s.m_priorFocal35mm, defaults.m_priorFocal35mm);
    EXPECT_TRUE(used.GetSequenceSettings() == sequence_defaults);
    EXPECT_EQ(used.GetImageCache().GetDeInterlacingMethod(), fresh_method);
    EXPECT_EQ(used.GetImageCache().GetTopFieldFirst(), fresh_top);

    const CameraTrackingPool& pool = used.GetCameraTrackingPool();
    const SharedPtr<FeatureMap> map = used.GetFeatureMap();
    ASSERT_FALSE(map.IsNull());
    EXPECT_EQ(map.GetPtr(), pool.m_fmap_move.GetPtr());
    EXPECT_EQ(map->GetCTrackMgr(), &used);
    EXPECT_TRUE(map->GetFeatureImageList().empty());

    const RenewSolve r = renew_solve(used, *s_short);
    EXPECT_EQ(r.images, reference.images);
    EXPECT_TRUE(r.cameras == reference.cameras) << "the cameras differ from a new tracker's";
    EXPECT_EQ(r.points, reference.points);
    EXPECT_EQ(r.error, reference.error);
    EXPECT_EQ(r.undoable, reference.undoable);
    uic::UndoMgr::ClearStack();
  }
}

// The renewed tracker's reconstructions are paired anew: after a rotation solve and a free-move
// solve, a new sequence leaves neither holding the frames it replaced, as in a new tracker.
TEST_F(MetaCTrackerRenew, ANewSequenceEmptiesTheRenewedReconstructions) {
  const auto rotation = [](MetaCTracker::Settings& s) { s.m_motionConstraint = 1; };
  const auto free_move = [](MetaCTracker::Settings& s) { s.m_motionConstraint = 0; };
  for (const bool renewed : {false, true}) {
    SCOPED_TRACE(renewed ? "renewed tracker" : "new tracker");
    TestTracker t;
    ASSERT_EQ(t.SetSequence(s_short->List()), 0);
    if (renewed) {
      renew_run(t, &MetaCTracker::TrackAll, rotation);
      renew_run(t, &MetaCTracker::TrackAll, free_move);
      t.RenewEngine();
      ASSERT_EQ(t.SetSequence(s_short->List()), 0);
    }
    renew_run(t, &MetaCTracker::TrackAll, rotation);
    renew_run(t, &MetaCTracker::TrackAll, free_move);
    const CameraTrackingPool& pool = t.GetCameraTrackingPool();
    ASSERT_FALSE(pool.m_fmap_sphere->GetFeatureImageList().empty()) << "no rotation solve";
    ASSERT_EQ(t.SetSequence(s_long->List()), 0);
    EXPECT_TRUE(pool.m_fmap_sphere->GetFeatureImageList().empty());
    EXPECT_TRUE(pool.m_fmap_move->GetFeatureImageList().empty());
    EXPECT_TRUE(t.GetFeatureMap()->GetFeatureImageList().empty());
    uic::UndoMgr::ClearStack();
  }
}

}  // namespace
