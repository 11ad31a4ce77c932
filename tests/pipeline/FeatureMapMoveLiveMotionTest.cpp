// Whole live passes over motions that test its state machine (a camera that only turns, a pan
// that loses the first frame's tracks before the camera moves), and the live reconstruction beside
// the batch one on the same seeded scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model/LogCapture.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/FeatureMapMoveLive.h"
#include "pipeline/FreeMoveLiveMap.h"
#include "pipeline/FreeMovePass.h"

namespace {

using State = FeatureMapMoveLive::StateMachine;

bool finite(const PerspectiveCamera& c) {
  for (const vm::Vector3& v : {c.C(), c.A(), c.H(), c.V()})
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(v[k])) return false;
  return true;
}

// Runs the per-frame steps as run_pass does, recording the state after each step (repeats
// collapsed) and how many adjustments ran before and after the step that found the pair.
struct LiveRun {
  // manual_second > 0: the key-frame pair (0, manual_second) instead of the automatic search.
  LiveRun(FreeMovePass& pass, double sigma, int bundle_update, unsigned long manual_second = 0) {
    equip(map, sigma);
    if (manual_second > 0) {
      KeyFrameSelect::Parameter k = map.Selector().GetParameter();
      k.m_method = KeyFrameSelect::manual;
      k.m_first_keyframe = 0;
      k.m_second_keyframe = manual_second;
      map.Selector().SetParameter(k);
    }
    FeatureMapMoveLive::Settings s;
    s.m_bundleUpdateMethod = bundle_update;
    map.SetSettings(s);
    map.Init(pass.frames.front());
    states.push_back(map.GetStateMachine().m_state);
    for (std::size_t f = 1; f < pass.frames.size(); ++f) {
      map.AppendFeatureImage(pass.frames[f]);
      map.OutlierElimination();
      LogCapture log;
      const int before = map.GetStateMachine().m_state;
      map.CameraEstimation();
      const int after = map.GetStateMachine().m_state;
      if (after != states.back()) states.push_back(after);
      if (before == State::e2DProjectionState && after == State::e3DProjectionState) pair_step = f;
      if (pair_step != 0 && f > pair_step) {
        ++steps_after_pair;
        for (const std::string& line : log.lines)
          if (line.find("Info: incremental bundle adjust succeeded") != std::string::npos ||
              line.find("Info: incremental bundle adjust failed") != std::string::npos) {
            if (first_adjusted_step == 0) first_adjusted_step = f;
            ++adjustments_after_pair;
          }
      }
    }
  }

  TestFeatureMapMoveLive map;
  std::vector<int> states;
  std::size_t pair_step = 0;            // step at which the 2-D projection state found its pair
  std::size_t first_adjusted_step = 0;  // first later step that ran an adjustment
  unsigned steps_after_pair = 0, adjustments_after_pair = 0;
};

// A camera that only turns: nothing becomes non-finite on the way, whatever the key-frame search
// makes of it.
FreeMovePass::Settings pure_rotation() {
  FreeMovePass::Settings s;
  s.frames = 24;
  s.points = 300;
  s.travel = 0.0;
  s.pan_deg = 1.5;
  s.tilt_deg = 0.3;
  s.noise = 0.3;
  s.focal_factor = 1.0;
  return s;
}

TEST(FeatureMapMoveLiveMotion, PureRotationStaysFinite) {
  FreeMovePass pass(pure_rotation());
  LiveRun run(pass, pass.s.noise, 5);
  for (const auto& f : pass.frames) EXPECT_TRUE(finite(f->GetCamera())) << f->GetIndex();
  for (const auto& X : run.map.GetFPoint3DList())
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite((*X)[k]));
}

// Without parallax no pair is accepted: the homography explains every candidate pair at least as
// well as the fundamental matrix (GRIC), so the map never reconstructs.
TEST(FeatureMapMoveLiveMotion, PureRotationNeverReconstructs) {
  FreeMovePass pass(pure_rotation());
  LiveRun run(pass, pass.s.noise, 5);
  EXPECT_EQ(std::count(run.states.begin(), run.states.end(), State::e3DProjectionState), 0);
}

// 16 frames of pan at 7 degrees each (none of the first frame's tracks is left: the search
// reports them dropped), then 24 frames of sideways travel with the orientation held: the map goes
// from the search (0) to the 2-D projection state (2) and then reconstructs (1) from the pair that
// state finds. With the adaptive window the first frames after that pair are adjusted at once.
struct PanThenTravel {
  static constexpr unsigned kPan = 16, kTravel = 24;

  static FreeMovePass::Settings Settings() {
    FreeMovePass::Settings s;
    s.frames = kPan + kTravel;
    s.seed = 13;
    s.noise = 0.3;
    s.focal_factor = 1.0;
    return s;
  }
  static std::vector<PerspectiveCamera> Path() {
    const Intrinsics intrinsics;
    std::vector<PerspectiveCamera> path;
    for (unsigned f = 0; f < kPan + kTravel; ++f) {
      const double pan = 7.0 * std::min(f, kPan - 1) * M_PI / 180.0;
      const double travel = f < kPan ? 0.0 : 0.1 * (f - kPan + 1);
      const vm::Matrix3 R = pan_tilt_roll(pan, 0.0, 0.0);
      // Sideways: along the held camera's horizontal axis (the first column of its rotation).
      path.push_back(make_camera(
          R, vm::Vector3(travel * R(0, 0), travel * R(1, 0), travel * R(2, 0)), intrinsics));
    }
    return path;
  }

  PanThenTravel() : pass(Settings(), Path()) {
    for (unsigned f = 0; f < pass.s.frames; f += 2)
      for (unsigned t = 0; t < 24; ++t)
        pass.AddTrack(pass.RandomPoint(pass.truth[f]), 0, pass.s.frames);
  }

  FreeMovePass pass;
};

TEST(FeatureMapMoveLiveMotion, PanThenTravelSearchesAgainThenReconstructs) {
  PanThenTravel scene;
  LiveRun run(scene.pass, scene.pass.s.noise, FeatureMapMoveLive::Settings::eAdaptivLimit);
  EXPECT_EQ(run.states, (std::vector<int>{State::eInitializationState, State::e2DProjectionState,
                                          State::e3DProjectionState}));
  ASSERT_NE(run.pair_step, 0u);
  const auto& frames = run.map.GetIncrementalFImageList();
  ASSERT_FALSE(frames.empty());
  RecordProperty("pair", "step " + std::to_string(run.pair_step) + " start " +
                             std::to_string(run.map.m_adaptiveStartIndex) + " first adjusted " +
                             std::to_string(run.first_adjusted_step) + " adjustments " +
                             std::to_string(run.adjustments_after_pair) + " of " +
                             std::to_string(run.steps_after_pair) + " frames " +
                             std::to_string(frames.size()));
  // The window counts the frames from the pair on: the step after the pair adjusts.
  EXPECT_EQ(run.first_adjusted_step, run.pair_step + 1);
  EXPECT_GE(run.adjustments_after_pair, run.steps_after_pair / 2);

  // The frames reconstructed after the pair lie on the true path.
  std::vector<PerspectiveCamera> estimated, truth;
  for (const auto& f : frames) {
    estimated.push_back(f->GetCamera());
    truth.push_back(scene.pass.truth[static_cast<std::size_t>(f->GetIndex())]);
  }
  const CameraSimilarity sim(estimated, truth);
  double worst_angle = 0.0, sum = 0.0;
  for (std::size_t i = 0; i < estimated.size(); ++i) {
    vm::Vector3 d;
    d.Sub(sim.Apply(estimated[i].C()), truth[i].C());
    sum += d * d;
    worst_angle = std::max(worst_angle, sim.AngleDeg(estimated[i], truth[i]));
  }
  vm::Vector3 span;
  span.Sub(truth.back().C(), truth.front().C());
  EXPECT_LT(std::sqrt(sum / estimated.size()), 0.02 * std::sqrt(span * span));
  EXPECT_LT(worst_angle, 0.5);
  EXPECT_LT(FeatureMapMoveLive::GetRMSE(frames, true, false), 2.0 * scene.pass.s.noise);
}

// The figures of one solved pass after a similarity alignment to the truth.
struct Figures {
  Figures(const std::vector<SharedPtr<FeatureImage>>& frames,
          const std::vector<PerspectiveCamera>& path, double rmse_px)
      : solved(frames.size()), rmse(rmse_px) {
    std::vector<PerspectiveCamera> estimated, truth;
    for (const auto& f : frames) {
      estimated.push_back(f->GetCamera());
      truth.push_back(path[static_cast<std::size_t>(f->GetIndex())]);
    }
    double length = 0.0;
    for (std::size_t f = 1; f < path.size(); ++f) {
      vm::Vector3 d;
      d.Sub(path[f].C(), path[f - 1].C());
      length += std::sqrt(d * d);
    }
    if (estimated.empty()) {
      rotation_max = 180.0;
      return;
    }
    const CameraSimilarity sim(estimated, truth);
    double sum = 0.0, angles = 0.0;
    for (std::size_t i = 0; i < estimated.size(); ++i) {
      vm::Vector3 d;
      d.Sub(sim.Apply(estimated[i].C()), truth[i].C());
      sum += d * d;
      const double a = sim.AngleDeg(estimated[i], truth[i]);
      angles += a;
      rotation_max = std::max(rotation_max, a);
    }
    centre_share = std::sqrt(sum / estimated.size()) / length;
    rotation_mean = angles / estimated.size();
  }
  std::string Text() const {
    char text[200];
    std::snprintf(text, sizeof text,
                  "frames %zu centre %.3g %% rotation mean %.3g max %.3g deg rmse %.3g px", solved,
                  100.0 * centre_share, rotation_mean, rotation_max, rmse);
    return text;
  }

  std::size_t solved;
  double centre_share = 1.0;  // centre RMS over the path length
  double rotation_mean = 180.0, rotation_max = 0.0;
  double rmse;
};

// The seeded free-move scene (40 frames) solved live (true intrinsics, adaptive window) and by the
// batch reconstruction with its final estimation and refinement (focal length 30 % off at the
// start), with the live and the batch figures after a similarity alignment.
struct LiveBesideBatch {
  explicit LiveBesideBatch(double noise) {
    FreeMovePass::Settings s;
    s.noise = noise;
    frames = s.frames;
    const double sigma = noise > 0.0 ? noise : 0.3;
    FreeMovePass::Settings live_settings = s;
    live_settings.focal_factor = 1.0;
    FreeMovePass live_pass(live_settings);
    // Exact tracks all support the fundamental matrix, and the automatic search accepts a pair
    // only below 80 % support: without noise the pair is given.
    LiveRun run(live_pass, sigma, FeatureMapMoveLive::Settings::eAdaptivLimit, noise > 0.0 ? 0 : 8);
    const auto& solved = run.map.GetIncrementalFImageList();
    live = std::make_unique<Figures>(solved, live_pass.truth,
                                     FeatureMapMoveLive::GetRMSE(solved, true, false));

    FreeMovePass batch_pass(s);
    FeatureMapMove map;
    equip(map, sigma);
    run_pass(map, batch_pass.frames);
    batch_ok = map.FinalEstimation() && map.Refinement();
    batch = std::make_unique<Figures>(map.GetIncrementalFImageList(), batch_pass.truth,
                                      map.GetFinalRMSE());
    const std::string tag = noise > 0.0 ? "noisy" : "noiseless";
    testing::Test::RecordProperty(tag + "_live", live->Text());
    testing::Test::RecordProperty(tag + "_batch", batch->Text());
  }

  std::size_t frames = 0;
  std::unique_ptr<Figures> live, batch;
  bool batch_ok = false;
};

TEST(FeatureMapMoveLiveMotion, LiveBesideBatchNoiseless) {
  const LiveBesideBatch r(0.0);
  EXPECT_TRUE(r.batch_ok);
  EXPECT_EQ(r.live->solved, r.frames);
  EXPECT_EQ(r.batch->solved, r.frames);
  EXPECT_LT(r.live->rmse, 0.01);
  EXPECT_LT(r.live->centre_share, 0.0005);
}

// With 0.5 px noise the live centres stay within 3 times the batch's and under 2 % of the path.
TEST(FeatureMapMoveLiveMotion, LiveBesideBatchWithNoise) {
  const LiveBesideBatch r(0.5);
  EXPECT_TRUE(r.batch_ok);
  EXPECT_EQ(r.live->solved, r.frames);
  EXPECT_EQ(r.batch->solved, r.frames);
  EXPECT_LT(r.live->centre_share, 3.0 * r.batch->centre_share);
  EXPECT_LT(r.live->centre_share, 0.02);
}

}  // namespace
