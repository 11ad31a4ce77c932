/*
 * Checks what surrounds the incremental solve: parameter defaults and their hand-over to the
 * helpers, the start of a pass, and the outlier elimination between the newest frame and the one
 * before. The order of calls is equip, SetParameter where needed, Init with the first frame, then
 * AppendFeatureImage and OutlierElimination for a further frame. Results are read from state
 * shared with the scene: the support bits on the links, the statistics and cameras of the frames,
 * and the 3-D points hung on their feature points.
 */
#include "pipeline/FeatureMapMove.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "model/LogCapture.h"
#include "calib/TrackScene.h"
#include "pipeline/FreeMoveScene.h"
#include "robust/TwoViewScene.h"

namespace {

TEST(FeatureMapMove, ParameterDefaults) {
  const FeatureMapMove::Parameter p;
  EXPECT_EQ(p.m_reserved_mode, 1);
  EXPECT_EQ(p.m_strategy, 0);
  EXPECT_EQ(p.m_optMethod, 3);
  EXPECT_EQ(p.m_bundle_update, 5);
  EXPECT_EQ(p.m_min_track_length, 3);
  EXPECT_EQ(p.m_focal_mode, 1);
  EXPECT_EQ(p.m_principal_mode, 0);
  EXPECT_EQ(p.m_reserved_weight, 0.0);
  EXPECT_FLOAT_EQ(p.m_reserved_ratio, 0.1f);
  EXPECT_EQ(p.m_manual_bun_update, 10);
  EXPECT_EQ(p.m_ba_iterations, -1);
  EXPECT_FLOAT_EQ(p.m_large_rmse, 0.5f);
  EXPECT_FLOAT_EQ(p.GetPrivatePrior35mmEquivalentFocalLength(), -1.0f);
  EXPECT_FALSE(p.m_skip_projection_outlier_detection);
  EXPECT_FALSE(p.m_skip_remove_behind_camera);
  EXPECT_FALSE(p.m_guided_resectioning);
  EXPECT_FALSE(p.m_use_2d_projection_state);
  EXPECT_FLOAT_EQ(p.m_guided_resectioning_max_dist, 5.0f);
  EXPECT_EQ(p.m_reserved_window, 30);
  EXPECT_FLOAT_EQ(p.m_reserved_tolerance, 0.1f);
  const KeyFrameSelect::Parameter& k = p.m_keyframe_param;
  EXPECT_EQ(k.m_method, 5);
  EXPECT_EQ(k.m_focal_mode, 1);
  EXPECT_EQ(k.m_principal_point_mode, 0);
  EXPECT_EQ(k.m_focal_prior, -1.0);
  EXPECT_EQ(k.m_max_search_frames, -1);
  EXPECT_EQ(k.m_first_keyframe, 0u);
  EXPECT_EQ(k.m_second_keyframe, 1u);
  EXPECT_EQ(k.m_auto_first_keyframe, -1);
  EXPECT_EQ(k.m_min_corr_fraction, 0.5);
  EXPECT_EQ(k.m_gric_lambda1, 8.0);
  EXPECT_EQ(k.m_gric_lambda2, 4.0);
  EXPECT_EQ(k.m_gric_lambda3, 2.0);
  EXPECT_EQ(k.m_gibson_w1, 3.0);
  EXPECT_EQ(k.m_gibson_w2, 10.0);
  EXPECT_EQ(k.m_gibson_w3, 1.0);
  EXPECT_EQ(k.m_support_ratio_limit, 0.8);
  // Compared with a fresh updater record instead of literals: the map's parameter must embed the
  // updater's own defaults unaltered, whatever they are.
  const UpdateFPoint3D::Parameter u;
  EXPECT_EQ(p.m_update3d_param.m_min_displacement, u.m_min_displacement);
  EXPECT_EQ(p.m_update3d_param.m_max_map_error, u.m_max_map_error);
  EXPECT_EQ(p.m_update3d_param.m_focal_mode, u.m_focal_mode);

  // A map that has not been through Init has no deviation yet and reports 0; Init takes it from
  // the equipped algorithms.
  const FeatureMapMove map;
  EXPECT_EQ(map.GetStateMachine().m_state, FeatureMapMove::StateMachine::eInitializationState);
  EXPECT_EQ(map.GetMaxStdDev(), 0.0);
  EXPECT_EQ(map.GetEstimationMethod(), FeatureMap::eFreeMove);
}

TEST(FeatureMapMove, SetParameterHandsModesAndPriorToUpdaterAndSelector) {
  FeatureMapMove map;
  FeatureMapMove::Parameter p;
  // Both values differ from the defaults 1 and 0, so a helper that was not handed them would show
  // it.
  p.m_focal_mode = 2;
  p.m_principal_mode = 2;
  p.SetPrivatePrior35mmEquivalentFocalLength(28.0f);
  map.SetParameter(p);
  EXPECT_EQ(map.GetUpdateFPoint3D().GetParameter().m_focal_mode, 2);
  EXPECT_EQ(map.GetUpdateFPoint3D().GetParameter().m_principal_mode, 2);
  // The selector holds the modes in its nested update parameter, while the prior goes into its own
  // record.
  const KeyFrameSelect::Parameter& k = map.GetKeyFrameSelect().GetParameter();
  EXPECT_EQ(k.m_update_parameter.m_focal_mode, 2);
  EXPECT_EQ(k.m_update_parameter.m_principal_mode, 2);
  EXPECT_EQ(k.m_focal_prior, 28.0);
  EXPECT_EQ(k.m_focal_mode, 1);  // set before each search by the incremental reconstruction
  // The record itself keeps what the caller gave.
  EXPECT_EQ(map.GetParameter().m_update3d_param.m_focal_mode, 1);
  // SetParameter writes the modes and the prior into the helpers' copies. Reading the map's
  // parameter back must still give 1, 0 and -1, otherwise a caller that reads, edits and sets it
  // again would carry derived values along.
  EXPECT_EQ(map.GetParameter().m_update3d_param.m_principal_mode, 0);
  EXPECT_EQ(map.GetParameter().m_keyframe_param.m_focal_prior, -1.0);
}

TEST(FeatureMapMove, InitRefusesMissingAlgorithms) {
  CameraTrackingManager manager;
  const auto frame = make_frame(&manager, 0);
  for (int missing = 0; missing < 2; ++missing) {
    FeatureMapMove map;
    // Both algorithms are set first and one is then taken away, so the message can be blamed on
    // that one alone.
    equip(map, 0.4);
    if (missing == 0) map.SetOutlierDetector(SharedPtr<OutlierDetector>());
    if (missing == 1) map.SetEstimator(SharedPtr<CameraEstimator>());
    const std::string expected = missing == 0 ? "FeatureMap::Init: no outlier detector has been set"
                                              : "FeatureMap::Init: no estimator has been set";
    // Init throws a plain string literal, not a std::exception, so the handler must catch const
    // char*. An exception of another type would pass it by and fail the test.
    try {
      map.Init(frame);
      ADD_FAILURE() << "no throw, missing " << missing;
    } catch (const char* text) {
      EXPECT_EQ(std::string(text), expected);
    }
  }
}

TEST(FeatureMapMove, InitStartsAFreshPass) {
  CameraTrackingManager manager;
  const auto earlier = make_frame(&manager, 4), frame = make_frame(&manager, 5);
  // A link from a frame of an earlier pass, carrying a 3-D point on both sides.
  const auto X = new_point3d(1, 2, 3);
  const auto a = add_point(earlier, 10, 10), b = add_point(frame, 11, 10);
  a->SetFeaturePoint3D(X);
  b->SetFeaturePoint3D(X);
  const auto c = link(a, b);
  c->SetSupport(FCORR_SUPPORT_FREEMOVE, true);

  FeatureMapMove map;
  equip(map, 0.4);
  // Puts frames of an earlier pass into the map, so that the empty list after Init shows a reset
  // and not just a new object.
  map.SetIncrementalFImageList({earlier, frame});
  LogCapture log;
  EXPECT_TRUE(map.Init(frame));
  EXPECT_TRUE(log.Has("Info: ***** FeatureMapMove::Init() set maximal standard deviation=0.400000"))
      << log.lines.size();
  EXPECT_DOUBLE_EQ(map.GetMaxStdDev(), 0.4);
  EXPECT_TRUE(map.GetIncrementalFImageList().empty());
  EXPECT_EQ(map.GetStateMachine().m_state, 0);
  EXPECT_TRUE(map.GetFPoint3DList().empty());
  // The 3-D point goes from both ends of the link, including the end in the earlier frame, which
  // is not part of the new pass.
  EXPECT_TRUE(b->GetFeaturePoint3D().IsNull());
  EXPECT_TRUE(a->GetFeaturePoint3D().IsNull());
  // Just the support won in the earlier solve is withdrawn. The link and its FCORR_SUPPORT_TRUE
  // bit stay, so the track can serve the new pass.
  EXPECT_FALSE(c->GetSupport(FCORR_SUPPORT_FREEMOVE));
  EXPECT_TRUE(c->GetSupport(FCORR_SUPPORT_TRUE));
}

// Walks through the refusals in the order they are tested: detector, estimator, number of images,
// number of correspondences. Each step supplies what the one before lacked.
TEST(FeatureMapMove, OutlierEliminationRefusals) {
  CameraTrackingManager manager;
  const auto first = make_frame(&manager, 0), second = make_frame(&manager, 1);
  {
    FeatureMapMove map;
    LogCapture log;
    // This map lacks both algorithms, and the detector is the one reported.
    EXPECT_FALSE(map.OutlierElimination());
    EXPECT_TRUE(log.Has("Warning: outlier detector not set"));
    equip(map, 0.4);
    map.SetEstimator(SharedPtr<CameraEstimator>());
    EXPECT_FALSE(map.OutlierElimination());
    EXPECT_TRUE(log.Has("Warning: estimator not set"));
  }
  FeatureMapMove map;
  equip(map, 0.4);
  map.Init(first);
  {
    LogCapture log;
    EXPECT_FALSE(map.OutlierElimination());
    EXPECT_TRUE(log.Has("Warning: no. of images 1 < 2"));
  }
  map.AppendFeatureImage(second);
  std::vector<SharedPtr<FeatureCorrespondence>> links;
  // Six links and one loose point make seven points in the second image. The warning counts 6, so
  // the limit applies to links.
  for (int i = 0; i < 6; ++i)
    links.push_back(link(add_point(first, 10 * i, 20), add_point(second, 10 * i + 3, 20)));
  add_point(second, 500, 500);  // unlinked points do not count
  LogCapture log;
  EXPECT_FALSE(map.OutlierElimination());
  EXPECT_TRUE(log.Has("Warning: image 1: no. of correspondences 6 < 7"));
  // A refused call leaves no trace: the counts remain at -1 and the links keep their initial mask
  // of 1.
  EXPECT_EQ(second->GetStatisticsData().m_inliers_fmatrix, -1);
  EXPECT_EQ(second->GetStatisticsData().m_outliers_fmatrix, -1);
  for (const auto& c : links) EXPECT_EQ(c->GetSupportMask(), 1u);
  // A seventh link passes the count (the consensus then runs on degenerate data).
  link(add_point(first, 300, 40), add_point(second, 310, 45));
  EXPECT_TRUE(map.OutlierElimination());
}

// The direction in the second image across the epipolar line of the first image's point (x, y).
vm::Vector2 across_epipolar_line(const two_view::Scene& s, double x, double y) {
  // Two points at different depths on the viewing ray, projected into the second camera, span the
  // epipolar line. They must not fall on the same pixel, as the division by l would fail.
  const vm::Vector3 d = s.camera0.LineOfSight(x, y);
  double u0, v0, u1, v1;
  vm::Vector3 near, far;
  near.Weight(s.camera0.C(), 1.0, d, 4.0);
  far.Weight(s.camera0.C(), 1.0, d, 12.0);
  s.camera1.ProjectPCS(near, u0, v0);
  s.camera1.ProjectPCS(far, u1, v1);
  const double l = std::hypot(u1 - u0, v1 - v0);
  // The unit direction turned by 90 degrees: a line running (3, 4) has l = 5 and gives (-0.8,
  // 0.6).
  return vm::Vector2(-(v1 - v0) / l, (u1 - u0) / l);
}

TEST(FeatureMapMove, OutlierEliminationRejectsPointsOffTheirEpipolarLines) {
  two_view::Scene s = two_view::make_scene(100, 0.3, 0.0, false, 5);
  const ListFeaturePoint2D& second = s.frame1->GetFPointList();
  // The shift goes straight across the line because a shift along it leaves the epipolar distance
  // as it was, and two views could not reveal it. Entry i of the second frame's list is taken to
  // be the other end of link i.
  for (int i = 0; i < 20; ++i) {
    const auto& q = s.correspondences[i]->GetFirstFPoint();
    const vm::Vector2 n = across_epipolar_line(s, q->GetX(), q->GetY());
    second[i]->SetX(second[i]->GetX() + 10.0 * n[0]);
    second[i]->SetY(second[i]->GetY() + 10.0 * n[1]);
  }
  // A manual point among the moved ones is trusted all the same.
  second[0]->SetManual(true);

  FeatureMapMove map;
  equip(map, 0.4);
  map.Init(s.frame0);
  map.AppendFeatureImage(s.frame1);
  LogCapture log;
  ASSERT_TRUE(map.OutlierElimination());
  EXPECT_TRUE(log.Has(
      "Info: overwrite support (FCORR_SUPPORT_TRUE) for 1 of "
      "1 manual feature points"));
  EXPECT_TRUE(s.correspondences[0]->GetSupport(FCORR_SUPPORT_TRUE));
  // The loop starts at 1, since point 0 was moved as well but is manual and keeps its support.
  for (int i = 1; i < 20; ++i) EXPECT_FALSE(s.correspondences[i]->GetSupport(1)) << i;
  int kept = 0;
  for (int i = 20; i < 100; ++i) kept += s.correspondences[i]->GetSupport(1);
  EXPECT_GE(kept, 76);
  const auto& statistics = s.frame1->GetStatisticsData();
  EXPECT_EQ(statistics.m_inliers_fmatrix, map.GetOutlierDetector()->GetNumberOfInliers());
  EXPECT_EQ(statistics.m_outliers_fmatrix, map.GetOutlierDetector()->GetNumberOfOutliers());
  EXPECT_EQ(statistics.m_inliers_fmatrix + statistics.m_outliers_fmatrix, 100);
  // The sum leaves out the manual point 0 although its bit is set. The equality therefore shows
  // that the statistics hold the detector's own counts, taken without the manual override: with 78
  // kept they read 78 and 22, point 0 being among the 22.
  EXPECT_EQ(statistics.m_inliers_fmatrix, kept);

  // Nothing to correct: no line.
  second[0]->SetManual(false);
  // Point 21 was not moved, so the detector is expected to accept it by itself. There is nothing
  // to overwrite, and the line must not appear.
  second[21]->SetManual(true);
  LogCapture quiet;
  ASSERT_TRUE(map.OutlierElimination());
  for (const auto& line : quiet.lines) EXPECT_EQ(line.find("overwrite support"), std::string::npos);
}

TEST(FeatureMapMove, PresetStrategyTriangulatesWithThePresetCameras) {
  for (int strategy : {0, 1, 2}) {
    TrackScene::Settings settings;
    settings.frames = 4;
    settings.tracks = 30;
    TrackScene scene(settings);
    std::vector<PerspectiveCamera> truth;
    for (unsigned f = 0; f < scene.frames.size(); ++f) {
      // The true camera is stored before the position is spoilt below; it serves both as the
      // preset and as the reference.
      truth.push_back(scene.frames[f]->GetCamera());
      scene.frames[f]->SetPresetCamera(truth[f]);
      // Later frames start from a wrong camera; only the preset strategy replaces it.
      if (f > 0) scene.frames[f]->GetCameraRef().SetPosition(vm::Vector3(9, 9, 9));
    }
    FeatureMapMove map;
    equip(map, 0.4);
    FeatureMapMove::Parameter p;
    p.m_strategy = strategy;
    map.SetParameter(p);
    map.Init(scene.frames[0]);
    for (unsigned f = 1; f < scene.frames.size(); ++f) {
      map.AppendFeatureImage(scene.frames[f]);
      ASSERT_TRUE(map.OutlierElimination()) << f;
      const bool preset = strategy == 2;
      // The comparison works both ways: strategy 2 must have put the preset camera in place by
      // now, while 0 and 1 must have left the wrong position standing.
      EXPECT_EQ(max_abs_diff(scene.frames[f]->GetCamera().C(), truth[f].C()) < 1e-12, preset);
    }
    // The other strategies create no 3-D points during outlier elimination, so there is nothing
    // further to compare.
    if (strategy != 2) {
      EXPECT_TRUE(map.GetFPoint3DList().empty());
      continue;
    }
    ASSERT_EQ(map.GetFPoint3DList().size(), scene.tracks.size());
    for (unsigned t = 0; t < scene.tracks.size(); ++t) {
      // Reads the point through the track's last observation, which also shows that the 3-D point
      // was carried along to the newest frame.
      const auto& X = scene.tracks[t].back()->GetFeaturePoint3D();
      ASSERT_FALSE(X.IsNull()) << t;
      const vm::Vector3& T = scene.truth[t];
      const double scale = std::sqrt(T * T);
      // The tolerance is relative to the distance from the origin: a point 10 units away may be
      // off by 1e-5 per coordinate.
      EXPECT_LT(max_abs_diff(vm::Vector3((*X)[0], (*X)[1], (*X)[2]), T), 1e-6 * scale) << t;
    }
  }
}

}  // namespace
