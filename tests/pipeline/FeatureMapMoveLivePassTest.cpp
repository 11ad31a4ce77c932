// Whole live passes over a seeded free-move scene, driven as the tracking manager drives a
// reconstruction: cameras and points against the truth after a similarity alignment, planted
// outliers, and the bundle adjustment bringing the residual down to the noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "model/LogCapture.h"
#include "pipeline/FeatureMapMoveLive.h"
#include "pipeline/FreeMoveLiveMap.h"
#include "pipeline/FreeMovePass.h"

namespace {

constexpr double kNoise = 0.3;  // pixels

// 30 frames, 0.1 m sideways and 0.05 m forward per frame while panning 0.3 degrees, 300 points
// 10 to 20 m away. The frames start with the true focal length: it is known to the live map.
FreeMovePass::Settings scene_settings(double outliers) {
  FreeMovePass::Settings s;
  s.frames = 30;
  s.points = 300;
  s.seed = 5;
  s.noise = kNoise;
  s.outliers = outliers;
  s.focal_factor = 1.0;
  return s;
}

std::vector<PerspectiveCamera> scene_path(const FreeMovePass::Settings& s) {
  std::vector<PerspectiveCamera> path;
  for (unsigned f = 0; f < s.frames; ++f)
    path.push_back(make_camera(pan_tilt_roll(0.3 * f * M_PI / 180.0, 0.0, 0.0),
                               vm::Vector3(0.1 * f, 0.0, 0.05 * f), s.intrinsics));
  return path;
}

struct LivePass {
  explicit LivePass(double outliers, int bundle_update = 5)
      : pass(scene_settings(outliers), scene_path(scene_settings(outliers))) {
    for (unsigned t = 0; t < pass.s.points; ++t)
      pass.AddTrack(pass.RandomPoint(pass.truth[pass.s.frames / 2]), 0, pass.s.frames);
    for (std::size_t t = 0; t < pass.tracks.size(); ++t)
      for (const auto& p : pass.tracks[t]) truth_of[p.GetPtr()] = pass.track_point[t];
    equip(map, kNoise);
    FeatureMapMoveLive::Settings settings;
    settings.m_bundleUpdateMethod = bundle_update;
    map.SetSettings(settings);
    run_pass(map, pass.frames);
  }

  double PathLength() const {
    double length = 0.0;
    for (std::size_t f = 1; f < pass.truth.size(); ++f) {
      vm::Vector3 d;
      d.Sub(pass.truth[f].C(), pass.truth[f - 1].C());
      length += std::sqrt(d * d);
    }
    return length;
  }

  // The incremental frames' cameras and their true ones.
  void Cameras(std::vector<PerspectiveCamera>* estimated,
               std::vector<PerspectiveCamera>* truth) const {
    for (const auto& f : map.GetIncrementalFImageList()) {
      estimated->push_back(f->GetCamera());
      truth->push_back(pass.truth[static_cast<std::size_t>(f->GetIndex())]);
    }
  }

  // Distance of every estimated Cartesian point, carried over by the similarity, to its true
  // point, relative to its true depth in the middle frame.
  std::vector<double> PointErrors(const CameraSimilarity& sim) const {
    std::map<const FeaturePoint3D*, std::size_t> truth_index;
    for (const auto& frame : map.GetIncrementalFImageList())
      for (const auto& p : frame->GetActiveFPointList()) {
        const auto& X = p->GetFeaturePoint3D();
        const auto t = truth_of.find(p.GetPtr());
        if (!X.IsNull() && !X->GetBitMaskValue(2) && t != truth_of.end())
          truth_index.emplace(X.GetPtr(), t->second);
      }
    const PerspectiveCamera& middle = pass.truth[pass.s.frames / 2];
    std::vector<double> errors;
    for (const auto& [X, t] : truth_index) {
      vm::Vector3 d, depth;
      d.Sub(sim.Apply(*X), pass.points[t]);
      depth.Sub(pass.points[t], middle.C());
      errors.push_back(std::sqrt(d * d) / (depth * middle.A()));
    }
    return errors;
  }

  // Residual expected of a least-squares fit to the noise: 6 pose parameters per camera and 3
  // per point leave a share 1 - p / M of the M image coordinates.
  double ExpectedRMSE() const {
    double coordinates = 0.0;
    std::map<const FeaturePoint3D*, int> points;
    for (const auto& frame : map.GetIncrementalFImageList())
      for (const auto& p : frame->GetActiveFPointList()) {
        const auto& X = p->GetFeaturePoint3D();
        if (X.IsNull() || X->GetBitMaskValue(2)) continue;
        coordinates += 2.0;
        points[X.GetPtr()] = 1;
      }
    const double parameters = 6.0 * map.GetIncrementalFImageList().size() + 3.0 * points.size();
    return kNoise * std::sqrt(1.0 - parameters / coordinates);
  }

  FreeMovePass pass;
  std::map<const FeaturePoint2D*, std::size_t> truth_of;  // 2-D point -> position in points
  TestFeatureMapMoveLive map;
};

TEST(FeatureMapMoveLivePass, DefaultsReconstructEveryFrameForward) {
  LivePass live(0.0);
  const FeatureMapMoveLive& map = live.map;
  EXPECT_EQ(map.GetStateMachine().m_state, FeatureMapMoveLive::StateMachine::e3DProjectionState);
  // The automatic search starts at the first frame: every frame belongs, in order.
  std::vector<long> indices;
  for (const auto& f : map.GetIncrementalFImageList()) indices.push_back(f->GetIndex());
  std::vector<long> all(live.pass.s.frames);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<long>(i);
  EXPECT_EQ(indices, all);

  std::vector<PerspectiveCamera> estimated, truth;
  live.Cameras(&estimated, &truth);
  const CameraSimilarity sim(estimated, truth);
  double sum = 0.0, worst_angle = 0.0;
  for (std::size_t i = 0; i < estimated.size(); ++i) {
    vm::Vector3 d;
    d.Sub(sim.Apply(estimated[i].C()), truth[i].C());
    sum += d * d;
    worst_angle = std::max(worst_angle, sim.AngleDeg(estimated[i], truth[i]));
  }
  const double centre_rms = std::sqrt(sum / estimated.size());
  std::vector<double> errors = live.PointErrors(sim);
  ASSERT_GT(errors.size(), 200u);
  std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
  const double median_point = errors[errors.size() / 2];
  const double rmse = FeatureMapMoveLive::GetRMSE(map.GetIncrementalFImageList(), true, false);
  RecordProperty("figures", "centre " + std::to_string(centre_rms / live.PathLength()) +
                                " angle " + std::to_string(worst_angle) + " point " +
                                std::to_string(median_point) + " rmse " + std::to_string(rmse));
  // Without any adjustment the cameras must still meet what a solve at this noise is asked for:
  // centres within 1 % of the path, axes within 0.2 degrees.
  EXPECT_LT(centre_rms, 0.01 * live.PathLength());
  EXPECT_LT(worst_angle, 0.2);
  // A point z = 15 m deep seen over a baseline b by f = 1000 px has a depth error of about
  // z * 0.3 px / (f * b): 0.45 % of its depth for the 1 m of a long track, 1.5 % for 0.3 m.
  EXPECT_LT(median_point, 0.02);
  // Resection and point update are each least-squares fits to the noise.
  EXPECT_LT(rmse, kNoise);
}

// 2 % of the observations moved 10 to 40 px: the two-view test or the projection test cuts every
// one of them from its 3-D point, and the rest of the reconstruction keeps the error of the noise.
TEST(FeatureMapMoveLivePass, PlantedOutliersObserveNoPoint) {
  LivePass live(0.02);
  const FreeMovePass& pass = live.pass;
  unsigned planted = 0, linked = 0;
  for (std::size_t t = 0; t < pass.tracks.size(); ++t)
    for (const auto& p : pass.tracks[t]) {
      const long f = p->GetFeatureImage()->GetIndex();
      double x, y;
      pass.truth[static_cast<std::size_t>(f)].ProjectPCS(pass.points[pass.track_point[t]], x, y);
      if (std::hypot(p->GetX() - x, p->GetY() - y) < 8.0) continue;  // noise: 0.3 px
      ++planted;
      linked += p->HasEstimatedFeaturePoint3D();
    }
  EXPECT_GT(planted, 50u);
  EXPECT_EQ(linked, 0u);
  EXPECT_LT(FeatureMapMoveLive::GetRMSE(live.map.GetIncrementalFImageList(), true, false),
            2.0 * kNoise);
}

// The pass without incremental adjustment, then one adjustment of all frames: the residual drops
// to what the noise leaves after the fit, within 10 %.
TEST(FeatureMapMoveLivePass, AdjustmentBringsTheResidualDownToTheNoise) {
  LivePass live(0.0);
  auto& frames = live.map.GetIncrementalFImageList();
  const double before = FeatureMapMoveLive::GetRMSE(frames, true, false);
  FeatureMapMoveLive::Settings s;
  s.m_bundleUpdateMethod = 0;
  live.map.SetSettings(s);
  LogCapture log;
  ASSERT_TRUE(live.map.BundleAdjust());
  EXPECT_TRUE(log.Has("Info: incremental bundle adjust succeeded"));
  const double after = FeatureMapMoveLive::GetRMSE(frames, true, false);
  const double expected = live.ExpectedRMSE();
  RecordProperty("rmse", "before " + std::to_string(before) + " after " + std::to_string(after) +
                             " expected " + std::to_string(expected));
  EXPECT_LT(after, before);
  EXPECT_NEAR(after, expected, 0.1 * expected);
}

}  // namespace
