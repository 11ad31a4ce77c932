// The free-move solve when its tracks end early or an adjustment fails: the key-frame pair it
// starts from and the doubts it reports, measured against seeded scenes with ground truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/FreeMovePass.h"
#include "pipeline/KeyFrameSelect.h"

namespace {

// 40 frames with a slight tilt (so the focal length is determined).
FreeMovePass::Settings early_ending(double noise) {
  FreeMovePass::Settings s;
  s.points = 0;
  s.noise = noise;
  s.tilt_deg = 0.1;
  return s;
}

// Tracks that mostly end halfway: `early` points are tracked through frames 0 to 23, as many from
// frame 14 to the end, and only `long_tracks` through all frames, `far` deep (0: as deep as the
// others).
void add_early_ending_tracks(FreeMovePass& pass, unsigned early, unsigned long_tracks, double far) {
  const unsigned n = pass.s.frames;
  for (unsigned t = 0; t < early; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[12], 0.3), 0, 24);
  for (unsigned t = 0; t < early; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[27], 0.3), 14, n);
  if (far > 0) pass.s.near = pass.s.far = far;
  for (unsigned t = 0; t < long_tracks; ++t)
    pass.AddTrack(pass.RandomPoint(pass.truth[n / 2], 0.2), 0, n);
}

// A pass whose key-frame pair shares only the 40 tracks there are (12 frames, no noise).
void run_thin_pass(FreeMovePass& pass, FeatureMapMove& map) {
  for (unsigned t = 0; t < 40; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[6], 0.2), 0, 12);
  equip(map, 0.3);
  run_pass(map, pass.frames);
  ASSERT_TRUE(map.FinalEstimation());
  ASSERT_EQ(map.GetSolveDoubts(),
            std::vector<std::string>{"the key-frame pair (frames 0 and 11) shares only 40 tracks, "
                                     "fewer than the 50 a reliable start needs"});
}

FreeMovePass::Settings thin_pass() {
  FreeMovePass::Settings s;
  s.frames = 12;
  s.points = 0;
  return s;
}

// Before, the pass forced its pair from the first and the last frame, which shared only the 20
// long tracks: the projective start and the self-calibration built on it put the cameras several
// per cent off while the error looked fine. With 0.3 px noise the selection's own rule picks a
// pair early; without noise every candidate's support ratio is 1, the rule picks none, and the
// end of the pass must not force the thin pair, nor give up when the tracks left are far away (a
// homography explains them), also when there are more than 50 of them. Noise-free tracks give
// exact cameras (the rotation measure, an arc cosine near 1, resolves 1e-6 degrees), and nothing
// to doubt: the adjustments that run into their iteration limit while the error still falls have
// not failed.
TEST(FeatureMapMoveDoubt, TracksEndingEarlyGiveTheWidestPairThatSharesEnough) {
  const struct {
    double noise, far;
    unsigned long_tracks;
    double centre, rotation_deg, focal;  // largest errors: centre in parts of the travel
  } cases[] = {{0.3, 0.0, 20, 0.01, 0.2, 0.02},
               {0.0, 0.0, 20, 1e-8, 1e-5, 1e-8},
               {0.0, 1e5, 20, 1e-8, 1e-5, 1e-8},
               {0.0, 1e5, 60, 1e-8, 1e-5, 1e-8}};
  for (const auto& c : cases) {
    FreeMovePass pass(early_ending(c.noise));
    add_early_ending_tracks(pass, 250, c.long_tracks, c.far);
    FeatureMapMove map;
    equip(map, 0.3);
    run_pass(map, pass.frames);
    ASSERT_TRUE(map.FinalEstimation()) << c.noise << " " << c.far << " " << c.long_tracks;
    ASSERT_TRUE(map.Refinement()) << c.noise << " " << c.far << " " << c.long_tracks;
    const auto& pairs = map.GetKeyFrameSelect().GetKeyFrameList();
    ASSERT_FALSE(pairs.empty()) << c.noise << " " << c.far << " " << c.long_tracks;
    EXPECT_EQ(pairs.front().m_first_image->GetIndex(), 0);
    EXPECT_LE(pairs.front().m_second_image->GetIndex(), 23) << c.noise << " " << c.far;
    EXPECT_GE(pairs.front().m_correspondences.size(), KeyFrameSelect::kMinReliableTracks);
    EXPECT_EQ(map.GetSolveDoubts(), std::vector<std::string>{}) << c.noise << " " << c.far;
    const PassErrors e(map.GetIncrementalFImageList(), pass.truth);
    EXPECT_EQ(e.cameras, 40u);
    EXPECT_LT(e.centre_rms, c.centre * pass.s.travel) << c.noise << " " << c.far;
    EXPECT_LT(e.rotation_max_deg, c.rotation_deg) << c.noise << " " << c.far;
    EXPECT_LT(e.focal_max_rel, c.focal) << c.noise << " " << c.far;
  }
}

// No pair can share more than the 40 tracks there are: the solve goes on and says why it is weak.
// Whatever resets or replaces the reconstruction forgets it: a new pass, a reset of the points (a
// new sequence), the manager's clearing that a loaded project begins with, and ClearAll itself.
TEST(FeatureMapMoveDoubt, APairOnTooFewTracksIsReportedUntilTheReconstructionGoes) {
  {
    FreeMovePass pass(thin_pass());
    FeatureMapMove map;
    run_thin_pass(pass, map);
    map.Init(pass.frames[0]);
    EXPECT_TRUE(map.GetSolveDoubts().empty());
  }
  {
    FreeMovePass pass(thin_pass());
    FeatureMapMove map;
    run_thin_pass(pass, map);
    map.ClearAll();
    EXPECT_TRUE(map.GetSolveDoubts().empty());
  }
  for (const bool load : {false, true}) {
    FreeMovePass pass(thin_pass());
    SharedPtr<FeatureMapMove> map;
    map.AllocNew();
    run_thin_pass(pass, *map);
    CameraTrackingManager manager;
    manager.SetFeatureMap(SharedPtr<FeatureMap>(map));
    if (load)
      manager.Clear();
    else
      manager.ClearAllFeaturePointsAndResetFeatureMap(BitMask(63));
    EXPECT_TRUE(map->GetSolveDoubts().empty()) << load;
  }
}

// A refinement whose sparse run stops at its single iteration while the error falls has not
// failed; one that adjusts nothing (no iteration allowed) has, and says so although the subset
// adjuster's resections still run; the next, sound refinement clears it.
TEST(FeatureMapMoveDoubt, AFailedRefinementIsReportedUntilOneSucceeds) {
  FreeMovePass::Settings s;
  s.noise = 0.5;
  s.tilt_deg = 0.1;  // the focal length determined
  FreeMovePass pass(s);
  FeatureMapMove map;
  equip(map, 0.5);
  run_pass(map, pass.frames);
  ASSERT_TRUE(map.FinalEstimation());
  // It adjusted nothing (the update mode is "never"): at most its cameras stop short of the focal
  // length that fits best, which a refinement settles.
  for (const std::string& d : map.GetSolveDoubts())
    EXPECT_EQ(d.rfind("the solve stopped short of the focal length that fits the tracks best", 0),
              0u)
        << d;
  FeatureMapMove::Parameter p = map.GetParameter();
  ASSERT_EQ(p.m_optMethod, FeatureMapMove::Parameter::eCameraSubset);
  p.m_ba_iterations = 1;
  map.SetParameter(p);
  EXPECT_TRUE(map.Refinement());
  EXPECT_TRUE(map.GetSolveDoubts().empty());
  p.m_ba_iterations = 0;
  map.SetParameter(p);
  EXPECT_FALSE(map.Refinement());
  EXPECT_EQ(map.GetSolveDoubts(),
            std::vector<std::string>{
                "the refinement's sparse bundle adjustment of the frame subset failed"});
  p.m_ba_iterations = -1;
  map.SetParameter(p);
  EXPECT_TRUE(map.Refinement());
  EXPECT_TRUE(map.GetSolveDoubts().empty());
}

// A refinement that succeeds redid the final adjustments, so their failures go with it; the
// key-frame pair it could not change stays in doubt.
TEST(FeatureMapMoveDoubt, ASoundRefinementReplacesTheFinalAdjustmentsDoubtsButNotThePairs) {
  FreeMovePass pass(thin_pass());
  for (unsigned t = 0; t < 40; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[6], 0.2), 0, 12);
  FeatureMapMove map;
  equip(map, 0.3);
  FeatureMapMove::Parameter p = map.GetParameter();
  p.m_bundle_update = FeatureMapMove::Parameter::eOnlyFinal;
  p.m_ba_iterations = 0;  // adjusts nothing: fails
  map.SetParameter(p);
  run_pass(map, pass.frames);
  ASSERT_TRUE(map.FinalEstimation());
  const std::string pair =
      "the key-frame pair (frames 0 and 11) shares only 40 tracks, fewer than the 50 a reliable "
      "start needs";
  const std::vector<std::string> doubts = map.GetSolveDoubts();
  ASSERT_EQ(doubts.size(), 2u);
  // The pair's own adjustment failed too: part of the start.
  EXPECT_EQ(doubts[0],
            pair + "; the bundle adjustment of the key-frame pair (frames 0 and 11) failed");
  EXPECT_NE(doubts[1].find("the final bundle adjustment failed"), std::string::npos) << doubts[1];
  p.m_ba_iterations = -1;
  map.SetParameter(p);
  ASSERT_TRUE(map.Refinement());
  EXPECT_EQ(map.GetSolveDoubts(), std::vector<std::string>{doubts[0]});
}

// Tracks that no camera of a still scene explains (each point moved 8 px at random after the
// pass, as a tracker that slid off its features leaves them): the solve says so, from the final
// estimation and from a refinement alike, and a refinement of sound tracks takes it back.
TEST(FeatureMapMoveDoubt, TracksTheCamerasDoNotFitAreReportedByTheStepThatSolvedThem) {
  const std::string misfit =
      "they do not fit a camera moving through a still scene; check the tracks and the lens "
      "settings";
  // Tracks that far off also leave the focal length loose, which the solve may add.
  const auto has_misfit = [&misfit](const FeatureMapMove& map) {
    const std::vector<std::string> doubts = map.GetSolveDoubts();
    return std::any_of(doubts.begin(), doubts.end(), [&misfit](const std::string& d) {
      return d.find(misfit) != std::string::npos;
    });
  };
  for (const bool before_final : {true, false}) {
    FreeMovePass::Settings s;
    s.noise = 0.3;
    FreeMovePass pass(s);
    FeatureMapMove map;
    equip(map, 0.3);
    run_pass(map, pass.frames);
    std::mt19937 rng(5);
    std::normal_distribution<double> slide(0.0, 8.0);
    std::vector<std::pair<FeaturePoint2D*, vm::Vector2>> kept;
    const auto slide_tracks = [&] {
      for (const auto& track : pass.tracks)
        for (const auto& p : track) {
          kept.emplace_back(p.GetPtr(), *p);
          p->Set((*p)[0] + slide(rng), (*p)[1] + slide(rng));
        }
    };
    if (before_final) slide_tracks();
    ASSERT_TRUE(map.FinalEstimation()) << before_final;
    EXPECT_EQ(has_misfit(map), before_final) << before_final;
    if (!before_final) slide_tracks();
    map.Refinement();
    EXPECT_TRUE(has_misfit(map)) << before_final;
    for (const auto& [p, x] : kept) p->Set(x[0], x[1]);
    EXPECT_TRUE(map.Refinement()) << before_final;
    // The fit doubt goes. The refinement from the slid state does not find its way back: its
    // focal length stays some 5 % off, and the statistics, which once gave no figures there and
    // so no doubt, say that the tracks leave it loose.
    EXPECT_FALSE(has_misfit(map)) << before_final;
    for (const std::string& d : map.GetSolveDoubts())
      EXPECT_EQ(d.rfind("the tracks determine the focal length only to within ", 0) == 0 ||
                    d.rfind("the tracks do not determine the solve", 0) == 0,
                true)
          << d;
  }
}

}  // namespace
