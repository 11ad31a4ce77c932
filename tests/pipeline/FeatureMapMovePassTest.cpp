// Whole free-move passes over seeded scenes with ground truth: the per-frame steps, the final
// estimation and the refinement, measured against the true cameras.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "feature/SyntheticBaseFeatureCorrelator.h"
#include "model/LogCapture.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/FreeMovePass.h"

namespace {

struct Bounds {
  double rmse;         // pixels
  double centre;       // share of the path length
  double rotation;     // degrees
  double focal;        // relative
};

void expect_accuracy(const FeatureMapMove& map, const std::vector<PerspectiveCamera>& truth,
                     double travel, const Bounds& b, const char* stage) {
  const PassErrors e(map.GetIncrementalFImageList(), truth);
  EXPECT_EQ(e.cameras, truth.size()) << stage;
  EXPECT_LT(map.GetFinalRMSE(), b.rmse) << stage;
  EXPECT_LT(e.centre_rms, b.centre * travel) << stage;
  EXPECT_LT(e.rotation_max_deg, b.rotation) << stage;
  EXPECT_LT(e.focal_max_rel, b.focal) << stage;
}

const Bounds kNoiseless{0.01, 0.002, 0.05, 0.005};

TEST(FeatureMapMovePass, NoiselessDefaultsSolveTheSequence) {
  FreeMovePass pass{FreeMovePass::Settings()};
  FeatureMapMove map;
  equip(map, 0.3);
  run_pass(map, pass.frames);
  ASSERT_TRUE(map.FinalEstimation());
  EXPECT_EQ(map.GetStateMachine().m_state, FeatureMapMove::StateMachine::e3DProjectionState);
  expect_accuracy(map, pass.truth, pass.s.travel, kNoiseless, "final");
  ASSERT_TRUE(map.Refinement());
  expect_accuracy(map, pass.truth, pass.s.travel, kNoiseless, "refined");
}

// The same path rendered frame by frame by the synthetic correlator through Match; the frames
// carry a focal length 30 % off once the correlator has taken the true first camera.
TEST(FeatureMapMovePass, NoiselessThroughTheSyntheticCorrelator) {
  const unsigned frames = 40;
  const vm::Vector3 step(2000.0 / (frames - 1), 0.0, 0.0);  // mm: 2 m of travel
  FeatureCorrelatorSyn::Parameter p(3000, 10000.0, 20000.0, 0.2, 0.0, 0.0, 0.0, 0.5, 2.0, 0.0,
                                    0.0, 0.0, 50, &step);
  p.m_k3 = p.m_k5 = 0.0;
  SharedPtr<SyntheticBaseFeatureCorrelator> correlator;
  correlator.AllocNew();
  correlator->Set(p);
  correlator->Init3DScene();

  CameraTrackingManager manager;
  FeatureMapMove map;
  equip(map, 0.3);
  map.SetCorrelatorTemplate(SharedPtr<FeatureCorrelator>(correlator));
  const PerspectiveCamera truth0 = make_camera(pan_tilt_roll(0.0, 0.0, 0.0), vm::Vector3(0, 0, 0));
  PerspectiveCamera start = truth0;
  start.SetFocalLength(1.3 * truth0.FocalLength());
  std::vector<SharedPtr<FeatureImage>> images;
  for (unsigned k = 0; k < frames; ++k) {
    images.push_back(make_frame(&manager, k));
    if (k == 0) {
      images[0]->SetCamera(truth0, false);
      map.Init(images[0]);
      continue;
    }
    map.Match(images[k]);
    if (k == 1)
      for (const auto& f : images) f->SetCamera(start, false);
    map.OutlierElimination();
    map.CameraEstimation();
  }
  std::vector<PerspectiveCamera> truth;
  for (unsigned k = 0; k < frames; ++k) {
    truth.emplace_back();
    correlator->GetCamera(k, &truth.back());
  }
  ASSERT_TRUE(map.FinalEstimation());
  expect_accuracy(map, truth, 2000.0, kNoiseless, "final");
}

// Runs a pass with 0.5 px noise in the given bundle-update mode, refines it and records the
// figures. The residual of a sound adjustment is the noise times the square root of the share of
// the measurements that the free parameters (6 per camera, 3 per point) do not absorb.
struct NoisyPass {
  NoisyPass(const FreeMovePass::Settings& settings, int mode) : pass(settings) {
    equip(map, settings.noise);
    FeatureMapMove::Parameter p;
    p.m_bundle_update = mode;
    map.SetParameter(p);
    run_pass(map, pass.frames);
    final_ok = map.FinalEstimation();
    refined_ok = map.Refinement();
    const auto& frames = map.GetIncrementalFImageList();
    double components = 0.0, points = 0.0;
    for (const auto& X : map.GetFPoint3DList()) points += !X->GetBitMaskValue(2);
    for (const auto& f : frames)
      for (const auto& q : f->GetFPointList()) components += 2.0 * q->HasEstimatedFeaturePoint3D();
    expected_rmse =
        settings.noise * std::sqrt(1.0 - (6.0 * frames.size() + 3.0 * points) / components);
  }
  void Record(const std::string& name) const {
    const PassErrors e(map.GetIncrementalFImageList(), pass.truth);
    testing::Test::RecordProperty(
        name, "rmse " + std::to_string(map.GetFinalRMSE()) + " expected " +
                  std::to_string(expected_rmse) + " centre " +
                  std::to_string(e.centre_rms / pass.s.travel) + " rotation " +
                  std::to_string(e.rotation_max_deg) + " focal " +
                  std::to_string(e.focal_max_rel));
  }
  FreeMovePass pass;
  FeatureMapMove map;
  bool final_ok = false, refined_ok = false;
  double expected_rmse = 0.0;
};

FreeMovePass::Settings noisy(double tilt_deg) {
  FreeMovePass::Settings s;
  s.noise = 0.5;
  s.tilt_deg = tilt_deg;
  return s;
}

// A pan about the vertical axis with sideways travel is a critical motion for the focal length
// of the self-calibration: on this path noise moves the focal length by several per cent (and
// the rotations with it), so only the residual and the centres are held to the bounds here.
TEST(FeatureMapMovePass, HalfPixelNoiseOnAPan) {
  for (int mode : {FeatureMapMove::Parameter::eUnlimited, FeatureMapMove::Parameter::eNever}) {
    const NoisyPass run(noisy(0.0), mode);
    run.Record("mode" + std::to_string(mode));
    EXPECT_TRUE(run.final_ok) << mode;
    EXPECT_TRUE(run.refined_ok) << mode;
    EXPECT_EQ(run.map.GetStateMachine().m_state, FeatureMapMove::StateMachine::e3DProjectionState);
    if (mode != FeatureMapMove::Parameter::eUnlimited) continue;
    EXPECT_NEAR(run.map.GetFinalRMSE(), run.expected_rmse, 0.1 * run.expected_rmse);
    const PassErrors e(run.map.GetIncrementalFImageList(), run.pass.truth);
    EXPECT_LT(e.centre_rms, 0.01 * run.pass.s.travel);
  }
}

// With a tilt of 0.1 degree per frame besides the pan the focal length is determined.
TEST(FeatureMapMovePass, HalfPixelNoiseWithTilt) {
  const NoisyPass run(noisy(0.1), FeatureMapMove::Parameter::eUnlimited);
  run.Record("mode0");
  EXPECT_TRUE(run.final_ok);
  EXPECT_TRUE(run.refined_ok);
  EXPECT_NEAR(run.map.GetFinalRMSE(), run.expected_rmse, 0.1 * run.expected_rmse);
  expect_accuracy(run.map, run.pass.truth, run.pass.s.travel, {1.0, 0.01, 0.2, 0.02}, "mode 0");
}

bool all_finite(const FeatureMapMove& map) {
  for (const auto& f : map.GetFeatureImageList()) {
    const PerspectiveCamera& c = f->GetCamera();
    for (const vm::Vector3* v : {&c.C(), &c.A(), &c.H(), &c.V()})
      for (int k = 0; k < 3; ++k)
        if (!std::isfinite((*v)[k])) return false;
  }
  for (const auto& X : map.GetFPoint3DList())
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite((*X)[k])) return false;
  return true;
}

// Input without a usable translation claims no reconstruction and writes nothing non-finite.
TEST(FeatureMapMovePass, DegenerateInputMakesNoReconstruction) {
  enum Case { kSixTracks, kPureRotation, kRandomLinks };
  for (Case c : {kSixTracks, kPureRotation, kRandomLinks}) {
    FreeMovePass::Settings settings;
    settings.frames = 12;
    settings.points = c == kSixTracks ? 0 : 300;
    if (c == kPureRotation) {
      settings.travel = 0.0;
      settings.pan_deg = 0.5;
    }
    FreeMovePass pass(settings);
    for (unsigned t = 0; c == kSixTracks && t < 6; ++t)
      pass.AddTrack(pass.RandomPoint(pass.truth[6], 0.3), 0, settings.frames);
    if (c == kRandomLinks) {
      // Every link from frame 1 on joins two unrelated points.
      std::mt19937 rng(5);
      for (unsigned f = 2; f < pass.frames.size(); ++f) {
        const auto& previous = pass.frames[f - 1]->GetFPointList();
        for (const auto& q : pass.frames[f]->GetFPointList()) {
          if (q->GetPreviousCorrespondence().IsNull()) continue;
          q->GetPreviousCorrespondence()->GetFirstFPoint()->SetNextCorrespondence({});
          const auto& other = previous[std::uniform_int_distribution<std::size_t>(
              0, previous.size() - 1)(rng)];
          if (!other->GetNextCorrespondence().IsNull()) {
            q->SetPreviousCorrespondence({});
            continue;
          }
          link(other, q);
        }
      }
    }
    FeatureMapMove map;
    equip(map, 0.3);
    // Random links leave no consensus: the sampler's adaptive count would climb to a million.
    dynamic_cast<RandSampling&>(*map.GetOutlierDetector()).GetParameter().adaptive = false;
    LogCapture log;
    map.Init(pass.frames[0]);
    for (std::size_t f = 1; f < pass.frames.size(); ++f) {
      map.AppendFeatureImage(pass.frames[f]);
      map.OutlierElimination();
      map.CameraEstimation();
      EXPECT_NE(map.GetStateMachine().m_state, FeatureMapMove::StateMachine::e3DProjectionState)
          << c << " frame " << f;
    }
    EXPECT_TRUE(map.FinalEstimation()) << c;
    EXPECT_NE(map.GetStateMachine().m_state, FeatureMapMove::StateMachine::e3DProjectionState)
        << c;
    EXPECT_TRUE(all_finite(map)) << c;
    const char* cause[] = {"Warning: image 1: no. of correspondences 6 < 7",
                           "Warning: no parallax between the keyframes (0, 11), no keyframe pair "
                           "forced",
                           "Warning: key frames 0, "};
    EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(), [&](const std::string& l) {
      return l.rfind(cause[c], 0) == 0;
    })) << c;
  }
}

}  // namespace
