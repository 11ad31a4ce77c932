// The figures of a free-move solve's normal equations, at the true cameras and points of a seeded
// scene with Gaussian track noise: a model that fits scores within chance, a distortion the
// cameras lack scores far beyond it and its first step finds the distortion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../model/TrackingFixture.h"
#include "../pipeline/FreeMovePass.h"
#include "model/FeaturePoint3D.h"
#include "optim/AdjustmentStatistics.h"
#include "optim/BundleAdjusterSparse.h"
#include "optim/ModelRKFPoint3DSparse.h"

namespace {

// The pass's frames at their true cameras (k3 the lens's unless `lens_k3`), observing the true
// points.
void place_at_truth(FreeMovePass& pass, bool lens_k3) {
  for (std::size_t f = 0; f < pass.frames.size(); ++f) {
    pass.frames[f]->SetCamera(pass.truth[f], false);
    if (!lens_k3) pass.frames[f]->GetCameraRef().SetNormalizedK3(0.0);
  }
  for (std::size_t t = 0; t < pass.tracks.size(); ++t) {
    const vm::Vector3& X = pass.points[pass.track_point[t]];
    SharedPtr<FeaturePoint3D> P;
    P.AllocNew(X[0], X[1], X[2], FeaturePoint3D::eCartesian);
    for (const auto& p : pass.tracks[t]) p->SetFeaturePoint3D(P);
  }
}

FreeMovePass::Settings noisy(unsigned frames, double normalised_k3) {
  FreeMovePass::Settings s;
  s.frames = frames;
  s.travel = 0.05 * frames;
  s.noise = 0.3;
  s.tilt_deg = 0.1;
  PerspectiveCamera lens = make_camera(pan_tilt_roll(0, 0, 0), vm::Vector3(0, 0, 0));
  lens.SetNormalizedK3(normalised_k3);
  s.intrinsics.k3 = lens.RadialDistortionK3();
  return s;
}

// Before, the k3 regressor was made from the observed positions, which share the noise: at the
// true cameras it scored 80 to 140 on pure noise, beyond the once-in-a-million bound (27.5).
TEST(AdjustmentStatistics, AModelThatFitsScoresWithinChance) {
  for (const unsigned frames : {8u, 24u}) {
    for (const double robust : {0.0, 0.5}) {
      FreeMovePass pass(noisy(frames, 0.0));
      place_at_truth(pass, true);
      const AdjustmentStatistics::Result r =
          AdjustmentStatistics::Compute(pass.frames, AdjustmentStatistics::eSharedFocal, robust);
      ASSERT_TRUE(r.valid) << frames << " " << robust;
      EXPECT_NEAR(r.sigma_px, 0.3, 0.1) << frames << " " << robust;
      ASSERT_TRUE(r.zoom.valid && r.k3.valid) << frames << " " << robust;
      EXPECT_EQ(r.zoom.dof, std::min(frames, AdjustmentStatistics::kMostFocalStretches) - 1);
      EXPECT_LT(r.zoom.score_tracks, AdjustmentStatistics::ChanceBound(r.zoom.dof))
          << frames << " " << robust;
      EXPECT_LT(r.k3.score_tracks, AdjustmentStatistics::ChanceBound(1)) << frames << " " << robust;
      EXPECT_LT(r.k3.score, AdjustmentStatistics::ChanceBound(1)) << frames << " " << robust;
      // The focal length is known to the deviation of its estimate: the true one lies within a
      // few of them of the state's own minimum, which the Gauss-Newton step points to.
      EXPECT_LT(std::fabs(r.focal_step_mm), 4 * r.focal_sd_mm) << frames << " " << robust;
    }
  }
}

// The cameras adjusted without it first, as a solve leaves them: bent to fit.
TEST(AdjustmentStatistics, ADistortionTheCamerasLackScoresFarBeyondChanceAndIsFound) {
  FreeMovePass pass(noisy(16, 0.03));
  place_at_truth(pass, false);
  BundleAdjusterSparse adjuster;
  BundleAdjusterSparse::Parameter p;
  p.m_camera_mask = BitMask(0x7E000 | SPARSE_ESTIMATE_SHARED_FOCAL);
  p.m_iterations = 100;
  adjuster.Set(p);
  ASSERT_TRUE(adjuster.Optimize(pass.frames, 0) || adjuster.Adjusted());
  const AdjustmentStatistics::Result r =
      AdjustmentStatistics::Compute(pass.frames, AdjustmentStatistics::eSharedFocal, 0.0);
  ASSERT_TRUE(r.valid && r.k3.valid);
  EXPECT_GT(r.k3.score_tracks, AdjustmentStatistics::ChanceBound(1));
  EXPECT_NEAR(r.k3.step[0], 0.03, 0.2 * 0.03);
  // Given the distortion, the focal length per frame scores within chance: the one does not
  // pass for the other.
  EXPECT_LT(r.zoom.score_tracks, AdjustmentStatistics::ChanceBound(r.zoom.dof));
}

// A long pass (points placed along the path, each seen over some 30 frames) whose lens zooms
// from 10 to 13 mm or not, adjusted with one focal length for all frames. Before, no figures came
// above 300 frames: the zoom went unseen.
TEST(AdjustmentStatistics, ALongShotHasEveryFigure) {
  constexpr unsigned kFrames = 320;
  for (const bool zooms : {false, true}) {
    SCOPED_TRACE(zooms ? "zooms" : "one focal length");
    FreeMovePass::Settings s;
    s.frames = kFrames;
    s.points = 0;
    s.noise = 0.3;
    s.tilt_deg = 0.02;
    s.travel = 0.2 * kFrames;
    s.near = 3.0;
    s.far = 4.0;
    std::vector<PerspectiveCamera> path;
    for (unsigned f = 0; f < kFrames; ++f) {
      Intrinsics in;
      if (zooms) in.focal_mm = 10.0 + 3.0 * f / (kFrames - 1);
      path.push_back(make_camera(pan_tilt_roll(0, f * s.tilt_deg * M_PI / 180.0, 0.0),
                                 vm::Vector3(s.travel * f / (kFrames - 1), 0.0, 0.0), in));
    }
    FreeMovePass pass(s, path);
    for (unsigned f = 0; f < kFrames; f += 4)
      for (unsigned t = 0; t < 10; ++t)
        pass.AddTrack(pass.RandomPoint(pass.truth[f], 0.45), 0, kFrames);
    place_at_truth(pass, true);
    double mean = 0;
    for (const auto& frame : pass.frames) mean += frame->GetCamera().FocalLength() / kFrames;
    for (const auto& frame : pass.frames) frame->GetCameraRef().SetFocalLength(mean);
    BundleAdjusterSparse adjuster;
    BundleAdjusterSparse::Parameter p;
    p.m_camera_mask = BitMask(0x7E000 | SPARSE_ESTIMATE_SHARED_FOCAL);
    p.m_iterations = 30;
    adjuster.Set(p);
    ASSERT_TRUE(adjuster.Optimize(pass.frames, 0) || adjuster.Adjusted());
    const AdjustmentStatistics::Result r =
        AdjustmentStatistics::Compute(pass.frames, AdjustmentStatistics::eSharedFocal, 0.5);
    ASSERT_TRUE(r.valid);
    EXPECT_GT(r.focal_sd_tracks_mm, 0);
    EXPECT_GE(r.centre_frame, 0);
    EXPECT_GE(r.centre_frames, AdjustmentStatistics::kMostCentreFrames -
                                   AdjustmentStatistics::kThinnestCentreFrames);
    ASSERT_TRUE(r.zoom.valid && r.k3.valid);
    EXPECT_EQ(r.zoom.dof, AdjustmentStatistics::kMostFocalStretches - 1);
    EXPECT_EQ(r.zoom.score_tracks > AdjustmentStatistics::ChanceBound(r.zoom.dof), zooms)
        << r.zoom.score_tracks;
    EXPECT_LT(r.k3.score_tracks, AdjustmentStatistics::ChanceBound(1));
    if (zooms) {
      // The step follows the zoom: the last stretch's focal length rises from the first's (by
      // 2.8 mm in truth; a first step from cameras that bent to fit one focal length, 1.4 mm).
      EXPECT_GT(r.zoom.step.back() - r.zoom.step.front(), 1.0);
    }
  }
}

// Camera 9 of 10 sees only 3 of the points (6 observations for its 7 parameters, a focal length
// per frame): the statistics name it. Before, they gave no figures and no reason.
TEST(AdjustmentStatistics, ACameraTheTracksCannotPlaceIsNamed) {
  FreeMovePass::Settings s = noisy(10, 0.0);
  s.points = 0;
  FreeMovePass pass(s);
  for (unsigned t = 0; t < 120; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[4], 0.3), 0, 9);
  for (unsigned t = 0; t < 3; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[8], 0.2), 0, 10);
  place_at_truth(pass, true);
  const AdjustmentStatistics::Result r =
      AdjustmentStatistics::Compute(pass.frames, AdjustmentStatistics::ePerFrameFocal, 0.5);
  EXPECT_FALSE(r.valid);
  EXPECT_FALSE(r.determined);
  EXPECT_EQ(r.undetermined, std::vector<long>{9});
  EXPECT_EQ(r.undetermined_points, std::vector<unsigned>{3});
  // With one focal length for all frames the same camera is placed: 6 observations, 6 unknowns.
  const AdjustmentStatistics::Result shared =
      AdjustmentStatistics::Compute(pass.frames, AdjustmentStatistics::eSharedFocal, 0.5);
  EXPECT_TRUE(shared.determined);
}

// A 10-frame shot without noise or points, its lengths scaled (the rounding's place moves).
FreeMovePass::Settings scaled_shot(unsigned seed, double scale) {
  FreeMovePass::Settings s = noisy(10, 0.0);
  s.seed = seed;
  s.points = 0;
  s.travel *= scale;
  s.near *= scale;
  s.far *= scale;
  return s;
}

// The same construction over 40 seeds, scenes scaled from 1e-3 to 1e3 and lenses of 10 to 100 mm:
// frame 9 (6 observations for 7 unknowns) is named on every one, and with 8 points (16 for 7),
// or with one focal length for all frames (6 for 6), no frame is named on any. Before, the rank
// was decided by any positive pivot: on 23 of 40 seeds rounding left the singular camera a pivot
// and the figures came back finite (centre deviations of 0.08 to 1,300 path lengths).
TEST(AdjustmentStatistics, AnExactlySingularCameraIsNamedWhateverTheRounding) {
  const double focals[] = {10.0, 24.0, 50.0, 100.0};
  unsigned cases = 0;
  for (unsigned seed = 1; seed <= 40; ++seed)
    for (const double scale : {1e-3, 1.0, 1e3}) {
      FreeMovePass::Settings s = scaled_shot(seed, scale);
      s.intrinsics.focal_mm = focals[seed % 4];
      for (const unsigned last_points : {3u, 8u}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", scale " + std::to_string(scale) +
                     ", focal " + std::to_string(s.intrinsics.focal_mm) + ", frame 9 sees " +
                     std::to_string(last_points));
        FreeMovePass pass(s);
        for (unsigned t = 0; t < 120; ++t)
          pass.AddTrack(pass.RandomPoint(pass.truth[4], 0.3), 0, 9);
        for (unsigned t = 0; t < last_points; ++t)
          pass.AddTrack(pass.RandomPoint(pass.truth[8], 0.2), 0, 10);
        place_at_truth(pass, true);
        const AdjustmentStatistics::Result per_frame =
            AdjustmentStatistics::Compute(pass.frames, AdjustmentStatistics::ePerFrameFocal, 0.5);
        const AdjustmentStatistics::Result shared =
            AdjustmentStatistics::Compute(pass.frames, AdjustmentStatistics::eSharedFocal, 0.5);
        EXPECT_TRUE(shared.valid && shared.determined);
        if (last_points == 3) {
          EXPECT_FALSE(per_frame.valid);
          EXPECT_FALSE(per_frame.determined);
          EXPECT_EQ(per_frame.undetermined, std::vector<long>{9});
        } else {
          EXPECT_TRUE(per_frame.valid && per_frame.determined);
          EXPECT_TRUE(per_frame.undetermined.empty());
        }
        ++cases;
      }
    }
  EXPECT_EQ(cases, 240u);
}

// Points the tracks cannot place add nothing in exact arithmetic: seen by one frame (once, or
// twice in that frame). Added to a sound 24-frame shot, they leave every figure as it was. Before,
// one point seen by one frame moved the focal deviation from 0.0171 to 0.0351 mm: its singular
// block, inverted, fed rounding into everything.
TEST(AdjustmentStatistics, PointsTheTracksCannotPlaceLeaveTheFiguresAsTheyAre) {
  enum Extra { kOnce, kTwiceInOneFrame };
  for (const auto model :
       {AdjustmentStatistics::eSharedFocal, AdjustmentStatistics::ePerFrameFocal})
    for (const Extra extra : {kOnce, kTwiceInOneFrame}) {
      SCOPED_TRACE("model " + std::to_string(model) + ", extra points " + std::to_string(extra));
      FreeMovePass pass(noisy(24, 0.0));
      place_at_truth(pass, true);
      const AdjustmentStatistics::Result before =
          AdjustmentStatistics::Compute(pass.frames, model, 0.5);
      std::mt19937 rng(extra * 7 + model);
      std::uniform_int_distribution<unsigned> frame(0, 23);
      std::normal_distribution<double> noise(0.0, 0.3);
      for (unsigned i = 0; i < 6; ++i) {
        const unsigned f = frame(rng);
        const vm::Vector3 X = pass.RandomPoint(pass.truth[f], 0.4);
        SharedPtr<FeaturePoint3D> P;
        P.AllocNew(X[0], X[1], X[2], FeaturePoint3D::eCartesian);
        double x, y, depth;
        bool ok;
        pass.truth[f].ProjectPCS(X, x, y, depth, ok, true);
        ASSERT_TRUE(ok && depth > 0);
        for (unsigned twice = 0; twice < (extra == kTwiceInOneFrame ? 2u : 1u); ++twice) {
          const auto p = add_point(pass.frames[f], x + noise(rng), y + noise(rng));
          p->SetFeaturePoint3D(P);
        }
      }
      const AdjustmentStatistics::Result after =
          AdjustmentStatistics::Compute(pass.frames, model, 0.5);
      ASSERT_TRUE(before.valid && after.valid);
      EXPECT_EQ(after.observations, before.observations);
      EXPECT_EQ(after.points, before.points);
      const auto same = [](double a, double b) { return std::fabs(a - b) <= 1e-9 * std::fabs(b); };
      EXPECT_PRED2(same, after.sigma_px, before.sigma_px);
      EXPECT_PRED2(same, after.focal_sd_mm, before.focal_sd_mm);
      EXPECT_PRED2(same, after.focal_sd_tracks_mm, before.focal_sd_tracks_mm);
      EXPECT_PRED2(same, after.focal_step_mm, before.focal_step_mm);
      EXPECT_PRED2(same, after.centre_sd, before.centre_sd);
      EXPECT_EQ(after.centre_frame, before.centre_frame);
      EXPECT_PRED2(same, after.k3.score_tracks, before.k3.score_tracks);
      if (model == AdjustmentStatistics::eSharedFocal) {
        EXPECT_PRED2(same, after.zoom.score_tracks, before.zoom.score_tracks);
      }
    }
}

// Every observation twice (a second 2-D point at the same place in its frame, on the same 3-D
// point) doubles the normal equations and every track's share of the gradient: the step and every
// figure from the tracks stay as they were. The pairs of one point's observations in one frame
// then add to the matrix, to its products with the focal lengths and to the camera's own block,
// each pair with its mirror.
TEST(AdjustmentStatistics, EveryObservationTwiceLeavesTheStepAndTheTracksFiguresAsTheyAre) {
  for (const auto model :
       {AdjustmentStatistics::eSharedFocal, AdjustmentStatistics::ePerFrameFocal}) {
    SCOPED_TRACE("model " + std::to_string(model));
    FreeMovePass pass(noisy(24, 0.0));
    place_at_truth(pass, true);
    const AdjustmentStatistics::Result once =
        AdjustmentStatistics::Compute(pass.frames, model, 0.5);
    for (const auto& track : pass.tracks)
      for (const auto& p : track) {
        const auto frame = std::find_if(pass.frames.begin(), pass.frames.end(), [&](const auto& f) {
          return f.GetPtr() == p->GetFeatureImage();
        });
        ASSERT_NE(frame, pass.frames.end());
        add_point(*frame, (*p)[0], (*p)[1])->SetFeaturePoint3D(p->GetFeaturePoint3D());
      }
    const AdjustmentStatistics::Result twice =
        AdjustmentStatistics::Compute(pass.frames, model, 0.5);
    ASSERT_TRUE(once.valid && twice.valid);
    EXPECT_EQ(twice.observations, 2 * once.observations);
    const auto same = [](double a, double b) { return std::fabs(a - b) <= 1e-7 * std::fabs(b); };
    EXPECT_PRED2(same, twice.focal_step_mm, once.focal_step_mm);
    EXPECT_PRED2(same, twice.focal_sd_tracks_mm, once.focal_sd_tracks_mm);
    EXPECT_PRED2(same, twice.centre_sd, once.centre_sd);
    EXPECT_EQ(twice.centre_checked, once.centre_checked);
    EXPECT_PRED2(same, twice.k3.score_tracks, once.k3.score_tracks);
    if (model == AdjustmentStatistics::eSharedFocal) {
      EXPECT_PRED2(same, twice.zoom.score_tracks, once.zoom.score_tracks);
    }
  }
}

// A frame placed only by far points (50 of them, at 60 and 200 m) at generated places along a
// 40-frame shot whose other frames also see 120 points 10 to 20 m deep, with or without six frames
// elsewhere that see only 30 of the near ones and 10 of the far (thinner by count than the loose
// frame, and placed better). The checked frames hold it, and the spread ones; the deviation
// reported is beyond the 0.5 % of the path at which a centre is loose, and without the thin frames
// it is the loose frame's. Before, the frames that see the fewest points were checked with the
// spread ones, and the loose frame escaped them whenever six frames were thinner.
TEST(AdjustmentStatistics, AFramePlacedOnlyByFarPointsIsChecked) {
  constexpr unsigned kFrames = 40;
  for (const unsigned loose : {2u, 6u, 11u, 15u, 19u, 24u, 28u, 33u, 37u})
    for (const bool thin_elsewhere : {false, true}) {
      SCOPED_TRACE("loose frame " + std::to_string(loose) +
                   (thin_elsewhere ? ", six thin frames" : ""));
      FreeMovePass::Settings s = noisy(kFrames, 0.0);
      s.points = 0;
      s.travel = 1.0;
      FreeMovePass pass(s);
      std::vector<unsigned> thin;
      for (unsigned k = 0; thin_elsewhere && k < 6; ++k)
        thin.push_back((loose + 4 + 6 * k) % kFrames);
      std::vector<unsigned> out = thin;
      out.push_back(loose);
      for (unsigned t = 0; t < 120; ++t)
        pass.AddTrackExcept(pass.RandomPoint(pass.truth[kFrames / 2], 0.3),
                            t < 30 ? std::vector<unsigned>{loose} : out);
      for (const double depth : {60.0, 200.0}) {
        pass.s.near = pass.s.far = depth;
        for (unsigned t = 0; t < 25; ++t)
          pass.AddTrackExcept(pass.RandomPoint(pass.truth[kFrames / 2], 0.3),
                              t < 5 ? std::vector<unsigned>{} : thin);
      }
      place_at_truth(pass, true);
      // The runs of one point observe one 3-D point, as a tracker that finds it again does.
      std::vector<SharedPtr<FeaturePoint3D>> point_of(pass.points.size());
      for (std::size_t t = 0; t < pass.tracks.size(); ++t) {
        SharedPtr<FeaturePoint3D>& P = point_of[pass.track_point[t]];
        if (P.IsNull()) P = pass.tracks[t].front()->GetFeaturePoint3D();
        for (const auto& p : pass.tracks[t]) p->SetFeaturePoint3D(P);
      }
      const AdjustmentStatistics::Result r =
          AdjustmentStatistics::Compute(pass.frames, AdjustmentStatistics::eSharedFocal, 0.5);
      ASSERT_TRUE(r.valid);
      const std::vector<long>& checked = r.centre_checked;
      EXPECT_EQ(r.centre_frames, checked.size());
      EXPECT_NE(std::find(checked.begin(), checked.end(), long(loose)), checked.end());
      const unsigned spread =
          AdjustmentStatistics::kMostCentreFrames - AdjustmentStatistics::kThinnestCentreFrames;
      for (unsigned i = 0; i < spread; ++i) {
        const long f = long(i * (kFrames - 1) / (spread - 1));
        EXPECT_NE(std::find(checked.begin(), checked.end(), f), checked.end()) << f;
      }
      // With the thin frames the path's end may spread further still (frame 0 with the loose
      // frame 2: 0.013 of the path): the largest of the checked ones is reported.
      if (!thin_elsewhere) {
        EXPECT_EQ(r.centre_frame, long(loose)) << r.centre_sd;
      }
      EXPECT_GT(r.centre_sd, 0.005);
    }
}

// The centres' deviation is that of the path up to a similarity: the same whichever camera the
// solve held, here the first of the list or, the list reversed, the last. Before, the first
// camera was held and the deviation grew along the path from it: the reversed list gave another
// figure and another frame.
TEST(AdjustmentStatistics, TheCentresDeviationDoesNotDependOnTheCameraHeld) {
  FreeMovePass pass(noisy(16, 0.0));
  place_at_truth(pass, true);
  std::vector<SharedPtr<FeatureImage>> reversed(pass.frames.rbegin(), pass.frames.rend());
  const AdjustmentStatistics::Result a =
      AdjustmentStatistics::Compute(pass.frames, AdjustmentStatistics::ePerFrameFocal, 0.5);
  const AdjustmentStatistics::Result b =
      AdjustmentStatistics::Compute(reversed, AdjustmentStatistics::ePerFrameFocal, 0.5);
  ASSERT_TRUE(a.valid && b.valid);
  EXPECT_GT(a.centre_sd, 0);
  EXPECT_NEAR(b.centre_sd, a.centre_sd, 1e-6 * a.centre_sd);
  EXPECT_EQ(a.centre_frame + b.centre_frame, 15);
  EXPECT_NEAR(b.focal_sd_tracks_mm, a.focal_sd_tracks_mm, 1e-6 * a.focal_sd_tracks_mm);
}

// The bound against the chi-square quantile of 1 - 1e-6 (computed apart): never below it, close
// above it.
TEST(AdjustmentStatistics, TheChanceBoundIsTheChiSquareQuantile) {
  const struct {
    unsigned dof;
    double quantile, above;
  } cases[] = {{1, 23.93, 0.15}, {2, 27.63, 0.1}, {7, 40.52, 0.04}, {19, 63.68, 0.02},
               {59, 125.66, 0.01}};
  for (const auto& c : cases) {
    EXPECT_GE(AdjustmentStatistics::ChanceBound(c.dof), c.quantile) << c.dof;
    EXPECT_LT(AdjustmentStatistics::ChanceBound(c.dof), c.quantile * (1 + c.above)) << c.dof;
  }
  EXPECT_EQ(AdjustmentStatistics::ChanceBound(0), 0.0);
}

// Frame 9 of 10 (beside frame 4) sees four points on one line: enough observations for its unknowns
// (8 for 6 or 7), yet the frame may turn about the line with every projection unchanged, so its own
// block is singular, and rounding leaves it a pivot of about 1e-16 of its diagonal rather than 0.
// The dense factorisation of that block decides by the stated relative bound, as the sparse one
// does, so the frame is named on every seed and scale; accepting any positive pivot named it only
// where the rounding happened to come out at or below 0. Four points off the line place it.
TEST(AdjustmentStatistics, ACameraSeeingPointsOnOneLineIsNamedWhateverTheRounding) {
  unsigned cases = 0;
  for (unsigned seed = 1; seed <= 12; ++seed)
    for (const double scale : {1e-3, 1.0, 1e3}) {
      const FreeMovePass::Settings s = scaled_shot(seed, scale);
      for (const bool on_line : {true, false}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", scale " + std::to_string(scale) +
                     (on_line ? ", on a line" : ", off it"));
        // Frame 9 back beside frame 4, so that it is not the camera that holds the scale (one
        // of its centre coordinates would be held, which stops the turn about the line).
        std::vector<PerspectiveCamera> path = FreeMovePass::Path(s);
        const double step = s.travel / (s.frames - 1);
        path[9] = make_camera(
            pan_tilt_roll(9 * s.pan_deg * M_PI / 180.0, 9 * s.tilt_deg * M_PI / 180.0, 0.0),
            vm::Vector3(4.5 * step, 0.5 * step, 0.0), s.intrinsics);
        FreeMovePass pass(s, path);
        for (unsigned t = 0; t < 120; ++t)
          pass.AddTrack(pass.RandomPoint(pass.truth[4], 0.3), 0, 9);
        const vm::Vector3 a = pass.RandomPoint(pass.truth[8], 0.2);
        const vm::Vector3 b = pass.RandomPoint(pass.truth[8], 0.2);
        for (unsigned t = 0; t < 4; ++t) {
          const double u = 0.2 + 0.2 * t;
          vm::Vector3 X(a[0] + u * (b[0] - a[0]), a[1] + u * (b[1] - a[1]),
                        a[2] + u * (b[2] - a[2]));
          if (!on_line) X = pass.RandomPoint(pass.truth[8], 0.2);
          pass.AddTrack(X, 0, 10);
        }
        place_at_truth(pass, true);
        for (const auto model :
             {AdjustmentStatistics::eSharedFocal, AdjustmentStatistics::ePerFrameFocal}) {
          const AdjustmentStatistics::Result r =
              AdjustmentStatistics::Compute(pass.frames, model, 0.5);
          if (on_line) {
            EXPECT_FALSE(r.determined) << model;
            EXPECT_EQ(r.undetermined, std::vector<long>{9}) << model;
          } else {
            EXPECT_TRUE(r.valid && r.determined) << model;
          }
          ++cases;
        }
      }
    }
  EXPECT_EQ(cases, 144u);
}

// The gauge holds one centre coordinate of the camera that moved farthest from the first (the
// scale). A 40-frame shot that moves forward and back along the view, farthest at frame 19, whose
// frame 19 sees only points near the picture's centre (120 of them, 5 to 15 m deep: the parallax
// places it across the view, but along the view only the little the points spread out as it
// nears them), and six thin frames elsewhere that see 30 points over the whole picture. Frame 19
// is loose along the view alone, the coordinate the gauge holds, and it is not among the frames
// spread evenly: it is checked as one of the frames their own points place least well. Before, its
// own spread summed the two coordinates across the view, and the six thin frames ranked above it.
TEST(AdjustmentStatistics, TheScaleCameraLooseAlongItsHeldCoordinateIsChecked) {
  constexpr unsigned kFrames = 40, kApex = 19;
  FreeMovePass::Settings s = noisy(kFrames, 0.0);
  s.points = 0;
  s.near = 5.0;
  s.far = 15.0;
  const PerspectiveCamera view = make_camera(pan_tilt_roll(0, 0, 0), vm::Vector3(0, 0, 0));
  std::vector<PerspectiveCamera> path;
  for (unsigned f = 0; f < kFrames; ++f) {
    const double along = 1.0 * std::sin(M_PI * f / (2.0 * kApex));
    const double across = 0.2 * f / (kFrames - 1);
    vm::Vector3 C(0, 0, 0);
    for (int k = 0; k < 3; ++k) C[k] = along * view.A()[k] + across * view.H0()[k];
    // Turning a little, so that the focal length is determined.
    const double turn = (double(f) - kApex) * M_PI / 180.0;
    path.push_back(make_camera(pan_tilt_roll(0.2 * turn, 0.1 * turn, 0), C, s.intrinsics));
  }
  FreeMovePass pass(s, path);
  const std::vector<unsigned> thin = {2, 6, 11, 24, 28, 33};
  std::vector<unsigned> wide_out = thin;
  wide_out.push_back(kApex);
  for (unsigned t = 0; t < 150; ++t)
    pass.AddTrackExcept(pass.RandomPoint(pass.truth[kApex], 0.5),
                        t < 30 ? std::vector<unsigned>{kApex} : wide_out);
  for (unsigned t = 0; t < 120; ++t)
    pass.AddTrackExcept(pass.RandomPoint(pass.truth[kApex], 0.04), thin);
  place_at_truth(pass, true);
  // The runs of one point observe one 3-D point, as a tracker that finds it again does.
  std::vector<SharedPtr<FeaturePoint3D>> point_of(pass.points.size());
  for (std::size_t t = 0; t < pass.tracks.size(); ++t) {
    SharedPtr<FeaturePoint3D>& P = point_of[pass.track_point[t]];
    if (P.IsNull()) P = pass.tracks[t].front()->GetFeaturePoint3D();
    for (const auto& p : pass.tracks[t]) p->SetFeaturePoint3D(P);
  }
  for (const auto model :
       {AdjustmentStatistics::eSharedFocal, AdjustmentStatistics::ePerFrameFocal}) {
    SCOPED_TRACE(model);
    const AdjustmentStatistics::Result r = AdjustmentStatistics::Compute(pass.frames, model, 0.5);
    ASSERT_TRUE(r.valid);
    const std::vector<long>& checked = r.centre_checked;
    EXPECT_NE(std::find(checked.begin(), checked.end(), long(kApex)), checked.end());
  }
}

}  // namespace
