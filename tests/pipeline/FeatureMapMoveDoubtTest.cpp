// The free-move solve when its tracks end early or an adjustment fails: the key-frame pair it
// starts from and the doubts it reports, measured against seeded scenes with ground truth.
#include <gtest/gtest.h>

#include <string>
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
// end of the pass must not force the thin pair, nor give up when the 20 tracks left are far away
// (a homography explains them). Noise-free tracks give exact cameras (the rotation measure, an
// arc cosine near 1, resolves 1e-6 degrees), and nothing to doubt: the adjustments that run into
// their iteration limit while the error still falls have not failed.
TEST(FeatureMapMoveDoubt, TracksEndingEarlyGiveTheWidestPairThatSharesEnough) {
  const struct {
    double noise, far;
    double centre, rotation_deg, focal;  // largest errors: centre in parts of the travel
  } cases[] = {
      {0.3, 0.0, 0.01, 0.2, 0.02}, {0.0, 0.0, 1e-8, 1e-5, 1e-8}, {0.0, 1e5, 1e-8, 1e-5, 1e-8}};
  for (const auto& c : cases) {
    FreeMovePass pass(early_ending(c.noise));
    add_early_ending_tracks(pass, 250, 20, c.far);
    FeatureMapMove map;
    equip(map, 0.3);
    run_pass(map, pass.frames);
    ASSERT_TRUE(map.FinalEstimation()) << c.noise << " " << c.far;
    ASSERT_TRUE(map.Refinement()) << c.noise << " " << c.far;
    const auto& pairs = map.GetKeyFrameSelect().GetKeyFrameList();
    ASSERT_FALSE(pairs.empty()) << c.noise << " " << c.far;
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
  FreeMovePass pass(s);
  FeatureMapMove map;
  equip(map, 0.5);
  run_pass(map, pass.frames);
  ASSERT_TRUE(map.FinalEstimation());
  EXPECT_TRUE(map.GetSolveDoubts().empty());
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

}  // namespace
