// The end of a free-move pass: the adjustments by mode, self-calibration and metric re-resection,
// the refine mode, the scaling and the refinement.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "model/LogCapture.h"
#include "optim/OptimizerSparseLM_RTKFPoint3D.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/FreeMovePass.h"
#include "pipeline/RecordingCallback.h"

namespace {

using Parameter = FeatureMapMove::Parameter;

bool has_prefix(const LogCapture& log, const std::string& prefix) {
  return std::any_of(log.lines.begin(), log.lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// Mean of the nearer half of the depths of all observations of valid points.
double nearer_half_depth(const FeatureMapMove& map) {
  std::vector<double> depths;
  for (const auto& f : map.GetIncrementalFImageList())
    for (const auto& p : f->GetFPointList()) {
      if (!p->HasEstimatedFeaturePoint3D()) continue;
      vm::Vector3 d;
      d.Sub(*p->GetFeaturePoint3D(), f->GetCamera().C());
      depths.push_back(std::fabs(d * f->GetCamera().A()));
    }
  std::sort(depths.begin(), depths.end());
  const std::size_t h = (depths.size() + 1) / 2;
  double sum = 0.0;
  for (std::size_t i = 0; i < h; ++i) sum += depths[i];
  return sum / static_cast<double>(h);
}

void expect_same_pose(const PerspectiveCamera& a, const PerspectiveCamera& b) {
  EXPECT_LT(max_abs_diff(a.C(), b.C()), 1e-9);
  EXPECT_LT(max_abs_diff(a.A(), b.A()), 1e-9);
  EXPECT_LT(max_abs_diff(a.H0(), b.H0()), 1e-9);
}

struct Finished {
  Finished(const Parameter& p, double focal_factor = 1.3) : pass(settings(focal_factor)) {
    equip(map, 0.3);
    map.SetParameter(p);
    run_pass(map, pass.frames);
    testing::internal::CaptureStderr();
    ok = map.FinalEstimation();
    err = testing::internal::GetCapturedStderr();
  }
  static FreeMovePass::Settings settings(double focal_factor) {
    FreeMovePass::Settings s = FreeMovePass::Short(8);
    s.focal_factor = focal_factor;
    return s;
  }
  FreeMovePass pass;
  FeatureMapMove map;
  LogCapture log;
  bool ok = false;
  std::string err;
};

TEST(FeatureMapMoveFinal, ModesFiveAndThreeSkipBothAdjustments) {
  for (int mode : {Parameter::eNever, Parameter::eAdaptivLimit}) {
    Parameter p;
    p.m_bundle_update = mode;
    const Finished f(p);
    EXPECT_TRUE(f.ok) << mode;
    EXPECT_TRUE(f.log.Has("Info: FeatureMapMove:FinalEstimation: final bundle adjustment skipped"));
    EXPECT_TRUE(f.log.Has("Info: final metric bundle adjustment skipped"));
    // Self-calibration and the metric re-resection with the mean focal length still run.
    EXPECT_NE(f.err.find("MetricUpgrade with prior 35mm equiv. focal length -1.00 mm"),
              std::string::npos);
    EXPECT_TRUE(has_prefix(f.log, "Info: mean_focal_length="));
    const auto& frames = f.map.GetIncrementalFImageList();
    for (const auto& frame : frames) {
      EXPECT_DOUBLE_EQ(frame->GetCamera().FocalLength(), frames[0]->GetCamera().FocalLength());
      EXPECT_NEAR(frame->GetCamera().CenterPointX(), 0.0, 1e-9);
    }
    // Scaled so that the nearer half of the depths averages five focal lengths, and aligned.
    EXPECT_NEAR(nearer_half_depth(f.map), 5.0 * frames[0]->GetCamera().FocalLength(), 1e-6);
    expect_same_pose(frames[0]->GetCamera(), f.map.GetInitCamera());
  }
  Parameter unlimited;
  unlimited.m_bundle_update = Parameter::eUnlimited;
  const Finished f(unlimited);
  EXPECT_TRUE(has_prefix(f.log, "Info: final bundle adjust "));
  EXPECT_TRUE(has_prefix(f.log, "Info: final metric bundle adjust "));
}

TEST(FeatureMapMoveFinal, KnownIntrinsicsNeedNoSelfCalibration) {
  Parameter p;
  p.m_focal_mode = Parameter::eFixed;
  const Finished f(p, 1.0);
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.err.find("MetricUpgrade"), std::string::npos);
  EXPECT_FALSE(has_prefix(f.log, "Info: mean_focal_length="));
  const auto& frames = f.map.GetIncrementalFImageList();
  EXPECT_NEAR(nearer_half_depth(f.map), 5.0 * frames[0]->GetCamera().FocalLength(), 1e-6);
  expect_same_pose(frames[0]->GetCamera(), f.map.GetInitCamera());
  const PassErrors e(frames, f.pass.truth);
  EXPECT_LT(e.centre_rms, 1e-3 * f.pass.s.travel);
}

TEST(FeatureMapMoveFinal, VariableIntrinsicsEndAfterTheSelfCalibration) {
  Parameter p;
  p.m_focal_mode = Parameter::eVariable;
  p.m_principal_mode = Parameter::eVariable;
  const Finished f(p);
  EXPECT_TRUE(f.ok);
  EXPECT_NE(f.err.find("MetricUpgrade"), std::string::npos);
  EXPECT_TRUE(f.log.Has("Info: no final metric bundle adjustment performed!"));
  EXPECT_FALSE(has_prefix(f.log, "Info: mean_focal_length="));
}

// A reconstruction installed by hand: the frames with their true cameras, one true point per
// track, state 1.
struct Installed {
  explicit Installed(unsigned points, unsigned frames = 3)
      : Installed(points, FreeMovePass::Short(frames, 0)) {}
  Installed(unsigned points, const FreeMovePass::Settings& settings) : pass(settings) {
    const unsigned frames = settings.frames;
    for (unsigned t = 0; t < points; ++t)
      pass.AddTrack(pass.RandomPoint(pass.truth[0], 0.3), 0, frames);
    for (unsigned f = 0; f < frames; ++f) pass.frames[f]->SetCamera(pass.truth[f], false);
    equip(map, 0.3);
    Parameter p;
    p.m_focal_mode = Parameter::eFixed;
    map.SetParameter(p);
    map.Init(pass.frames[0]);
    for (unsigned f = 1; f < frames; ++f) map.AppendFeatureImage(pass.frames[f]);
    for (unsigned t = 0; t < pass.tracks.size(); ++t) {
      const vm::Vector3& X = pass.points[t];
      const auto point = new_point3d(X[0], X[1], X[2]);
      for (const auto& q : pass.tracks[t]) q->SetFeaturePoint3D(point);
      map.AddFPoint3D(point);
    }
    map.m_incremental_list = pass.frames;
    map.m_increm_bun_state.m_state = FeatureMapMove::StateMachine::e3DProjectionState;
  }
  FreeMovePass pass;
  TestFeatureMapMove map;
};

TEST(FeatureMapMoveFinal, SevenPointsAreEnough) {
  {
    Installed six(6);
    ASSERT_EQ(six.map.GetFPoint3DList().size(), 6u);
    LogCapture log;
    EXPECT_FALSE(six.map.FinalEstimation());
    EXPECT_TRUE(log.Has("Notice: failed"));
    EXPECT_TRUE(log.Has("Debug: FeatureMapMove::FinalEstimation: increm_bun_state= 1, "
                        "m_fpoint3d_list.size() = 6, m_incremental_list.size() = 3"));
  }
  Installed seven(7);
  LogCapture log;
  EXPECT_TRUE(seven.map.FinalEstimation());
  EXPECT_FALSE(log.Has("Notice: failed"));
  EXPECT_TRUE(has_prefix(log, "Notice: frame 0 to 2 finished with RMSE "));
}

TEST(FeatureMapMoveFinal, RefineModeTakesAllFrames) {
  {
    Installed refine(30);
    refine.map.m_incremental_list.clear();
    LogCapture log;
    EXPECT_TRUE(refine.map.FinalEstimation());
    EXPECT_TRUE(log.Has("Info: m_incremental_list.size() == 0 && m_fimage_list.size() > 0 which "
                        "=> we are in refine mode!!"));
    EXPECT_EQ(refine.map.GetIncrementalFImageList().size(), 3u);
    EXPECT_EQ(refine.map.GetCurrentBundleAdjuster(), &refine.map.GetBundleAdjusterSparse());
  }
  Installed reduced(30);
  reduced.map.m_incremental_list.clear();
  Parameter p = reduced.map.GetParameter();
  p.m_optMethod = Parameter::eReduced;
  reduced.map.SetParameter(p);
  LogCapture log;
  EXPECT_FALSE(reduced.map.FinalEstimation());
  EXPECT_TRUE(log.Has("Warning: Wrong m_parameter.m_optMethod!"));
  EXPECT_TRUE(reduced.map.GetIncrementalFImageList().empty());
}

TEST(FeatureMapMoveFinal, RefinementByMethod) {
  {
    // Method 1 is run by the sparse adjuster.
    Installed a(30);
    Parameter p = a.map.GetParameter();
    p.m_optMethod = Parameter::eReduced;
    a.map.SetParameter(p);
    LogCapture log;
    testing::internal::CaptureStderr();
    a.map.Refinement();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("FeatureMapMove::Refinement: opt method 1\n"), std::string::npos);
    EXPECT_EQ(err.find("BundleAdjusterSubset"), std::string::npos);
    EXPECT_TRUE(log.Has("Debug: BundleAdjusterSparse::OptimizeRT: started Sparse LM"));
    EXPECT_LT(a.map.GetFinalRMSE(), 1e-6);
    expect_same_pose(a.map.GetIncrementalFImageList()[0]->GetCamera(), a.map.GetInitCamera());
  }
  {
    // The default method 3: the subset adjuster, on the sparse record made metric.
    Installed a(30);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(a.map.Refinement());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("BundleAdjusterSubset"),
              std::string::npos);
    const BitMask& mask = a.map.GetBundleAdjusterSubset().GetParameter().m_camera_mask;
    EXPECT_EQ(mask.GetBitMask() & 0x1E, 0u);
  }
  Installed empty(30);
  ListFP3D none;
  empty.map.SetFPoint3DList(none);
  RecordingCallback callback;
  empty.map.SetCallback(&callback);
  LogCapture log;
  EXPECT_FALSE(empty.map.Refinement());
  EXPECT_TRUE(log.Has("Debug: FeatureMapMove::Refinement: empty image (3) or empty 3D point list "
                      "(0)"));
  EXPECT_EQ(OptimizerSparseLM_RTKFPoint3D::gm_callback, nullptr);
}

TEST(FeatureMapMoveFinal, ConstantFocalRefinementFitsOneFocalLength) {
  // The self-calibration leaves every frame a focal length 3 % off; the refinement fits the one
  // length the tracks support to all frames, by the sparse and by the subset adjuster. Fixed
  // focal lengths stay as they are.
  struct Case {
    int focal_mode;
    int method;
  };
  for (const Case& c : {Case{Parameter::eConstant, Parameter::eSparse},
                        Case{Parameter::eConstant, Parameter::eCameraSubset},
                        Case{Parameter::eFixed, Parameter::eSparse}}) {
    // The camera turns as it travels: sideways travel alone would leave the focal length free
    // against the depths.
    FreeMovePass::Settings settings = FreeMovePass::Short(8, 0);
    settings.pan_deg = 3;
    Installed a(60, settings);
    Parameter p = a.map.GetParameter();
    p.m_focal_mode = c.focal_mode;
    p.m_optMethod = c.method;
    a.map.SetParameter(p);
    const double truth = a.pass.truth[0].FocalLength();
    for (const auto& f : a.pass.frames) f->GetCameraRef().SetFocalLength(1.03 * truth);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(a.map.Refinement()) << c.focal_mode << " " << c.method;
    testing::internal::GetCapturedStderr();
    for (const auto& f : a.pass.frames) {
      const double expected = c.focal_mode == Parameter::eConstant ? truth : 1.03 * truth;
      EXPECT_NEAR(f->GetCamera().FocalLength(), expected, 1e-6 * truth)
          << c.focal_mode << " " << c.method;
    }
    if (c.focal_mode == Parameter::eConstant) {
      EXPECT_LT(a.map.GetFinalRMSE(), 1e-6);
    }
    // The robust cost and the iteration limit of the refinement do not stay for the incremental
    // adjustments.
    EXPECT_EQ(a.map.GetBundleAdjusterSparse().GetParameter().m_robust_scale_px, 0);
    EXPECT_EQ(a.map.GetBundleAdjusterSparse().GetParameter().m_iterations, -1);
  }
}

// A user stop reaches the sparse adjustment through the refinement's callback, which the
// refinement takes back on its way out.
TEST(FeatureMapMoveFinal, RefinementStopsOnRequest) {
  Installed a(30);
  for (const auto& f : a.pass.frames) {
    vm::Vector3 C = f->GetCamera().C();
    C[0] += 0.01;
    f->GetCameraRef().SetPosition(C);
  }
  Parameter p = a.map.GetParameter();
  p.m_optMethod = Parameter::eSparse;
  a.map.SetParameter(p);
  RecordingCallback stop;
  stop.stop = true;
  a.map.SetCallback(&stop);
  LogCapture log;
  EXPECT_FALSE(a.map.Refinement());
  EXPECT_TRUE(has_prefix(log, "Debug: FeatureMapMove::Refinement: stopped at iteration "));
  EXPECT_FALSE(has_prefix(log, "Warning: final metric bundle adjust failed!"));
  EXPECT_EQ(OptimizerSparseLM_RTKFPoint3D::gm_callback, nullptr);
  // Aligned and measured all the same.
  expect_same_pose(a.map.GetIncrementalFImageList()[0]->GetCamera(), a.map.GetInitCamera());
  EXPECT_GT(a.map.GetFinalRMSE(), 0.0);
}

// One camera at the origin looking along +z (focal length 10 mm) and a second one at x = 1, with
// points straight ahead of the first.
struct ScaleScene {
  explicit ScaleScene(const std::vector<double>& depths) {
    for (int f = 0; f < 2; ++f) {
      frames.push_back(make_frame(&manager, f));
      frames.back()->SetCamera(make_camera(pan_tilt_roll(0, 0, 0), vm::Vector3(f, 0, 0)), false);
    }
    for (double z : depths) {
      points.push_back(new_point3d(0.0, 0.0, z));
      vm::Matrix3 covariance;
      covariance.Identity();
      points.back()->SetCoVarianceMatrix(covariance);
      add_point(frames[0], 960, 540)->SetFeaturePoint3D(points.back());
    }
  }
  CameraTrackingManager manager;
  std::vector<SharedPtr<FeatureImage>> frames;
  ListFP3D points;
  FeatureMapMove map;
};

TEST(FeatureMapMoveFinal, ScaleFromTheNearerHalfOfTheDepths) {
  struct Case {
    std::vector<double> depths;
    double mean;  // of the nearer half
    double sign;
  };
  const Case cases[] = {
      {{10.0, 2.0, 4.0}, 3.0, 1.0},          // h = 2 of 3
      {{8.0}, 8.0, 1.0},                      // h = 1
      {{-2.0, -4.0, 6.0, 8.0}, 3.0, 1.0},     // as many behind as in front
      {{-2.0, -4.0, -6.0, 8.0}, 3.0, -1.0},   // most behind: mirrored
  };
  for (const Case& c : cases) {
    ScaleScene s(c.depths);
    const double scale = c.sign * 50.0 / c.mean;  // five focal lengths of 10 mm
    testing::internal::CaptureStderr();
    s.map.SearchAndApplyOptimalScaleFactor(s.frames, s.points, 0.0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("QR: "), std::string::npos);
    for (std::size_t i = 0; i < c.depths.size(); ++i) {
      EXPECT_NEAR((*s.points[i])[2], scale * c.depths[i], 1e-9) << c.depths.size();
      EXPECT_NEAR(s.points[i]->GetCoVarianceMatrix()[2][2], scale * scale, 1e-9);
    }
    EXPECT_NEAR(s.frames[1]->GetCamera().C()[0], scale, 1e-9);
    EXPECT_EQ(s.frames[0]->GetCamera().C()[0], 0.0);
  }
}

// Points at the first centre have depth 0: the scale would be infinite.
TEST(FeatureMapMoveFinal, UndefinedScaleLeavesTheSceneAlone) {
  ScaleScene s({0.0, 0.0});
  LogCapture log;
  testing::internal::CaptureStderr();
  s.map.SearchAndApplyOptimalScaleFactor(s.frames, s.points, 0.0);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has_prefix(log, "Warning: undefined scale "));
  EXPECT_EQ((*s.points[0])[2], 0.0);
  EXPECT_EQ(s.frames[1]->GetCamera().C()[0], 1.0);
}

// Ten turning frames whose tracks last three frames: the pass ends in the 2-D projection state,
// whose rotation map hands its points over converted to Cartesian ones; nothing is scaled.
TEST(FeatureMapMoveFinal, TwoDimensionalStateEndsAfterCopyingTheSpherePoints) {
  std::vector<PerspectiveCamera> path;
  for (unsigned f = 0; f < 10; ++f)
    path.push_back(make_camera(pan_tilt_roll(f * M_PI / 180.0, 0.0, 0.0), vm::Vector3(0, 0, 0)));
  FreeMovePass pass(FreeMovePass::Short(10), path);
  for (unsigned g = 0; g < 5; ++g)
    for (unsigned t = 0; t < 30; ++t) pass.AddTrack(pass.RandomPoint(path[2 * g + 1]), 2 * g, 2 * g + 3);
  FeatureMapMove map;
  equip(map, 0.3);
  Parameter p;
  p.m_use_2d_projection_state = true;
  map.SetParameter(p);
  run_pass(map, pass.frames);
  ASSERT_EQ(map.GetStateMachine().m_state, FeatureMapMove::StateMachine::e2DProjectionState);
  LogCapture log;
  EXPECT_TRUE(map.FinalEstimation());
  EXPECT_EQ(map.GetStateMachine().m_state, FeatureMapMove::StateMachine::e2DProjectionState);
  std::size_t cartesian = 0;
  for (const auto& X : map.GetSphereMap().GetFPoint3DList())
    cartesian += X->GetCoordSystemType() == FeaturePoint3D::eCartesian;
  EXPECT_GT(cartesian, 0u);
  EXPECT_EQ(map.GetFPoint3DList().size(), cartesian);
  EXPECT_FALSE(has_prefix(log, "Info: ***** FeatureMapMove::FinalEstimation: ***********"));
  for (const auto& f : map.GetFeatureImageList()) EXPECT_EQ(f->GetCamera().C()[0], 0.0);
}

}  // namespace
