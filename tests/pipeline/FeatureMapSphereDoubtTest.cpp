// The doubts of a rotation-only solve: where its tracks break, and which of its doubts a
// refinement replaces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FeatureMapSphere.h"
#include "pipeline/FreeMovePass.h"
#include "pipeline/RotationScene.h"

namespace {

using rotation_scene::equip_rotation;

// A pan of 16 frames, 0.2 deg a frame, that jumps by `jump_deg` between frames 7 and 8, as a
// shot with a stretch cut out or a large frame step does. 100 tracks run through frames 0 to 7,
// 100 through 8 to 15 and `crossing` through all of them; 40 links from frame 7 to 8 are stuck
// (the same pixel in both frames), as a tracker leaves the features it lost on a large jump.
struct JumpShot {
  JumpShot(double jump_deg, unsigned crossing) : pass(settings(), path(jump_deg)) {
    for (unsigned t = 0; t < 100; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[4], 0.4), 0, 8);
    for (unsigned t = 0; t < 100; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[12], 0.4), 8, 16);
    for (unsigned t = 0; t < crossing; ++t)
      pass.AddTrack(pass.RandomPoint(pass.truth[8], 0.3), 0, 16);
    std::uniform_real_distribution<double> x(-800.0, 800.0), y(-450.0, 450.0);
    for (unsigned t = 0; t < 40; ++t) {
      const double u = x(pass.rng), v = y(pass.rng);
      link(add_point(pass.frames[7], u, v), add_point(pass.frames[8], u, v));
    }
    for (unsigned f = 0; f < 16; ++f) {
      char name[40];
      std::snprintf(name, sizeof name, "/shot/frame%04u.png", f);
      pass.frames[f]->SetFileName(name);
    }
    equip_rotation(map, pass.s.noise);
    run_pass(map, pass.frames);
  }
  static FreeMovePass::Settings settings() {
    FreeMovePass::Settings s;
    s.frames = 16;
    s.points = 0;
    s.noise = 0.3;
    s.focal_factor = 1.0;
    return s;
  }
  static std::vector<PerspectiveCamera> path(double jump_deg) {
    std::vector<PerspectiveCamera> cameras;
    for (unsigned f = 0; f < 16; ++f) {
      const double pan = (0.2 * f + (f >= 8 ? jump_deg : 0.0)) * M_PI / 180.0;
      cameras.push_back(make_camera(pan_tilt_roll(pan, 0.0, 0.0), vm::Vector3(0.0, 0.0, 0.0),
                                    Intrinsics()));
    }
    return cameras;
  }
  FreeMovePass pass;
  FeatureMapSphere map;
};

// Before, a frame that the stuck links tied to its predecessor passed as solved: they agree with
// each other (no turn at all), the homography test took them over the few tracks that crossed the
// jump, every later camera lost the jump, and the fit check saw pieces that each fit (the stuck
// links are only two points long). Now the solve measures how many of the tracks that went on from
// the frames before the jump the test kept: none of the 6, where a sound frame keeps nearly all
// of its 100. The doubt outlives a refinement, which cannot tie what the tracks do not.
TEST(FeatureMapSphereDoubt, FramesTheTracksDoNotTieAreABreakThatNoRefinementClears) {
  const std::string doubt =
      "the tracks break between frames 7 and 8 (frame0007.png and frame0008.png): the frames "
      "after it are not tied to those before; solve each side on its own, or track across the "
      "break";
  const struct {
    double jump_deg;
    unsigned crossing;
    bool broken;
    double min_deg, max_deg;  // the largest turn error of a frame
  } cases[] = {{0.0, 100, false, 0.0, 0.2}, {8.0, 6, true, 7.0, 9.0}};
  for (const auto& c : cases) {
    JumpShot shot(c.jump_deg, c.crossing);
    shot.map.FinalEstimation();
    const double error = PassErrors(shot.map.GetFeatureImageList(), shot.pass.truth).rotation_max_deg;
    EXPECT_GT(error, c.min_deg) << c.jump_deg;
    EXPECT_LT(error, c.max_deg) << c.jump_deg;
    const std::vector<FeatureMapSphere::Tie> ties =
        FeatureMapSphere::CountTies(shot.map.GetFeatureImageList());
    ASSERT_EQ(ties.size(), 16u);
    EXPECT_EQ(ties[8].carried, c.crossing) << c.jump_deg;
    EXPECT_EQ(FeatureMapSphere::IsTied(ties[8]), !c.broken) << c.jump_deg;
    const std::vector<std::string> expected =
        c.broken ? std::vector<std::string>{doubt} : std::vector<std::string>{};
    EXPECT_EQ(shot.map.GetSolveDoubts(), expected) << c.jump_deg;
    shot.map.Refinement();
    EXPECT_EQ(shot.map.GetSolveDoubts(), expected) << c.jump_deg;
  }
}

// A tie needs more than half of the tracks that go on, and kMinTieTracks of them.
TEST(FeatureMapSphereDoubt, ATieNeedsMostOfTheTracksThatGoOnAndEightOfThem) {
  const struct {
    unsigned long carried, kept;
    bool tied;
  } cases[] = {{100, 51, true}, {100, 50, false}, {8, 8, true}, {7, 7, false}, {0, 0, false}};
  for (const auto& c : cases)
    EXPECT_EQ(FeatureMapSphere::IsTied({c.carried, c.kept}), c.tied) << c.carried << " " << c.kept;
}

// A refinement that succeeds adjusted the same frames and directions again, from where the final
// estimation left them: the final adjustment's failure no longer describes the cameras.
TEST(FeatureMapSphereDoubt, ASoundRefinementReplacesTheFinalAdjustmentsDoubt) {
  JumpShot shot(0.0, 100);
  FeatureMapSphere::Parameter p = shot.map.GetParameter();
  p.m_final_bundle_adjust = true;
  p.m_bundle_iterations = 0;  // adjusts nothing: fails
  shot.map.SetParameter(p);
  shot.map.FinalEstimation();
  EXPECT_EQ(shot.map.GetSolveDoubts(),
            std::vector<std::string>{"the final bundle adjustment failed"});
  ASSERT_TRUE(shot.map.Refinement());
  EXPECT_EQ(shot.map.GetSolveDoubts(), std::vector<std::string>{});
}

}  // namespace
