// The free-move solve when its tracks end early or an adjustment fails: the key-frame pair it
// starts from and the doubts it reports, measured against seeded scenes with ground truth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/FeatureMapMove.h"
#include "pipeline/FreeMovePass.h"
#include "pipeline/KeyFrameSelect.h"

namespace {

// 40 frames with 0.3 px noise and a slight tilt (so the focal length is determined), whose tracks
// mostly end halfway: `early` points are tracked through frames 0 to 23, as many from frame 14 to
// the end, and only `long_tracks` through all 40 frames.
FreeMovePass::Settings early_ending() {
  FreeMovePass::Settings s;
  s.points = 0;
  s.noise = 0.3;
  s.tilt_deg = 0.1;
  return s;
}

void add_tracks(FreeMovePass& pass, unsigned early, unsigned long_tracks) {
  const unsigned n = pass.s.frames;
  for (unsigned t = 0; t < early; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[12], 0.3), 0, 24);
  for (unsigned t = 0; t < early; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[27], 0.3), 14, n);
  for (unsigned t = 0; t < long_tracks; ++t)
    pass.AddTrack(pass.RandomPoint(pass.truth[n / 2], 0.2), 0, n);
}

// Before, the pass forced its pair from the first and the last frame, which shared only the 20
// long tracks: the projective start and the self-calibration built on it put the cameras several
// per cent off while the error looked fine.
TEST(FeatureMapMoveDoubt, TracksEndingEarlyGiveTheWidestPairThatSharesEnough) {
  FreeMovePass pass(early_ending());
  add_tracks(pass, 250, 20);
  FeatureMapMove map;
  equip(map, 0.3);
  run_pass(map, pass.frames);
  ASSERT_TRUE(map.FinalEstimation());
  ASSERT_TRUE(map.Refinement());
  const auto& pairs = map.GetKeyFrameSelect().GetKeyFrameList();
  ASSERT_FALSE(pairs.empty());
  EXPECT_EQ(pairs.front().m_first_image->GetIndex(), 0);
  EXPECT_LE(pairs.front().m_second_image->GetIndex(), 23);
  EXPECT_GE(pairs.front().m_correspondences.size(), KeyFrameSelect::kMinReliableTracks);
  EXPECT_TRUE(map.GetSolveDoubts().empty());
  const PassErrors e(map.GetIncrementalFImageList(), pass.truth);
  EXPECT_EQ(e.cameras, 40u);
  EXPECT_LT(e.centre_rms, 0.01 * pass.s.travel);
  EXPECT_LT(e.rotation_max_deg, 0.2);
  EXPECT_LT(e.focal_max_rel, 0.02);
}

// No pair can share more than the 40 tracks there are: the solve goes on and says why it is weak;
// a new pass forgets it.
TEST(FeatureMapMoveDoubt, APairOnTooFewTracksIsReported) {
  FreeMovePass::Settings s;
  s.frames = 12;
  s.points = 0;
  FreeMovePass pass(s);
  for (unsigned t = 0; t < 40; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[6], 0.2), 0, 12);
  FeatureMapMove map;
  equip(map, 0.3);
  run_pass(map, pass.frames);
  ASSERT_TRUE(map.FinalEstimation());
  EXPECT_EQ(map.GetSolveDoubts(),
            std::vector<std::string>{"the key-frame pair (frames 0 and 11) shares only 40 tracks, "
                                     "fewer than the 50 a reliable start needs"});
  map.Init(pass.frames[0]);
  EXPECT_TRUE(map.GetSolveDoubts().empty());
}

// A refinement whose sparse run cannot converge within its single iteration reports failure,
// although the subset adjuster's resections still run; the next, sound refinement clears it.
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
