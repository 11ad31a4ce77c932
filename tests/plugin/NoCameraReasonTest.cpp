// The "no camera" reason of a camera that moved over tracks mostly on one plane: every candidate
// pair scores better with a homography, yet the tracks off the plane show parallax. The reason
// says what the search found, with the widest pair's evidence, and both remedies; the one for a
// moving camera, two key frames chosen far apart, solves it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../pipeline/FreeMovePass.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/KeyFrameSelect.h"
#include "plugin/MainDialog.h"

namespace {

// 300 points on a plane 20 m ahead of the middle frame (a homography between any two frames),
// 40 points 5 to 8 m deep: parallax the homography leaves out.
void add_plane_with_a_few_points_off_it(FreeMovePass& pass) {
  pass.s.near = pass.s.far = 20.0;
  for (unsigned t = 0; t < 300; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[20], 0.3), 0, 40);
  pass.s.near = 5.0;
  pass.s.far = 8.0;
  for (unsigned t = 0; t < 40; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[20], 0.15), 0, 40);
}

FreeMovePass::Settings moving() {
  FreeMovePass::Settings s;
  s.points = 0;
  s.noise = 0.2;
  s.tilt_deg = 0.1;
  return s;
}

TEST(NoCameraReason, TracksMostlyOnOnePlaneGetTheEvidenceAndBothRemedies) {
  FreeMovePass pass(moving());
  add_plane_with_a_few_points_off_it(pass);
  FeatureMapMove map;
  equip(map, 0.3);
  run_pass(map, pass.frames);
  ASSERT_TRUE(map.FinalEstimation());
  ASSERT_TRUE(map.GetIncrementalFImageList().empty());
  const std::string reason = MainDialog::NoCameraReason(map);
  const std::string start =
      "the key-frame search found no pair of frames that a fundamental matrix explained better "
      "than a homography (for the widest pair, frames ";
  ASSERT_EQ(reason.substr(0, start.size()), start) << reason;
  long first = -1, second = -1;
  unsigned explained = 0, tracks = 0;
  ASSERT_EQ(std::sscanf(reason.c_str() + start.size(),
                        "%ld and %ld, the homography explains %u of %u tracks", &first, &second,
                        &explained, &tracks),
            4)
      << reason;
  // The evidence: the tracks off the plane are the ones the homography leaves out.
  EXPECT_LT(explained, tracks) << reason;
  EXPECT_GE(explained, tracks - 40) << reason;
  // The pair is named in the fields' own terms.
  const std::string pair =
      "for a camera that only turns choose the rotation motion, for one that "
      "moved choose two key frames far apart yourself, such as the widest "
      "pair (key-frame list 10036: manual, first key frame 10037 to " +
      std::to_string(first) + ", second key frame 10038 to " + std::to_string(second) + ")";
  EXPECT_NE(reason.find(pair), std::string::npos) << reason;

  // The remedy for a moving camera.
  FreeMovePass again(moving());
  add_plane_with_a_few_points_off_it(again);
  FeatureMapMove manual;
  equip(manual, 0.3);
  FeatureMapMove::Parameter p = manual.GetParameter();
  p.m_keyframe_param.m_method = KeyFrameSelect::manual;
  p.m_keyframe_param.m_first_keyframe = 0;
  p.m_keyframe_param.m_second_keyframe = 30;
  manual.SetParameter(p);
  run_pass(manual, again.frames);
  ASSERT_TRUE(manual.FinalEstimation());
  ASSERT_TRUE(manual.Refinement());
  EXPECT_TRUE(manual.GetSolveDoubts().empty());
  const PassErrors e(manual.GetIncrementalFImageList(), again.truth);
  EXPECT_EQ(e.cameras, 40u);
  EXPECT_LT(e.centre_rms, 0.01 * again.s.travel);
  EXPECT_LT(e.rotation_max_deg, 0.5);
  EXPECT_LT(e.focal_max_rel, 0.03);
}

}  // namespace
