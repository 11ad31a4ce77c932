// The rotation-only solve of shots with ground truth, and whether it says that the camera did not
// only turn: a camera that moved slowly, taken for a tripod shot, must not come out as done.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pipeline/FeatureMapSphere.h"
#include "pipeline/FreeMovePass.h"
#include "pipeline/RotationScene.h"

namespace {

using rotation_scene::equip_rotation;

bool has_turn_only_misfit(const FeatureMap& map) {
  for (const std::string& d : map.GetSolveDoubts())
    if (d.find("they do not fit a camera that only turns") != std::string::npos) return true;
  return false;
}

// A camera 10 m from the centre of points 7 to 13 m away, circling it by `step_deg` a frame while
// it looks at it (0 for a camera that only pans by 0.2 deg and tilts by 0.05 deg a frame): 40
// frames, 0.3 px noise, a solve from a focal length 30 % off.
FreeMovePass::Settings orbit_settings() {
  FreeMovePass::Settings s;
  s.noise = 0.3;
  s.near = 7.0;
  s.far = 13.0;
  s.points = 0;
  return s;
}

std::vector<PerspectiveCamera> orbit_path(const FreeMovePass::Settings& s, double step_deg) {
  std::vector<PerspectiveCamera> path;
  for (unsigned f = 0; f < s.frames; ++f) {
    if (step_deg == 0.0) {
      path.push_back(make_camera(pan_tilt_roll(f * 0.2 * M_PI / 180.0, f * 0.05 * M_PI / 180.0, 0),
                                 vm::Vector3(0.0, 0.0, -10.0), s.intrinsics));
      continue;
    }
    const double a = f * step_deg * M_PI / 180.0;
    const vm::Vector3 C(10.0 * std::sin(a), 0.0, -10.0 * std::cos(a));
    // Whichever sense of the pan turns the camera to the centre.
    vm::Matrix3 Q = pan_tilt_roll(-a, 0.0, 0.0);
    if (Q.GetColumn(2) * C > 0.0) Q = pan_tilt_roll(a, 0.0, 0.0);
    path.push_back(make_camera(Q, C, s.intrinsics));
  }
  return path;
}

// Before, the check measured only the directions, which pass along the links the homography test
// kept: the near and far points' links are rejected once the parallax of a frame outgrows the
// test, the pieces left fit turning cameras and their median stayed near 2 px, under the 2.6 px
// bound, however far the camera went (3.5 m and 14 m here). Kept along whole tracks, the
// directions show the camera that moved (18 and 76 px); the one that only turned fits them to its
// noise (0.5 px).
TEST(FeatureMapSphereFit, ACameraThatMovedIsCalledUnreliableOneThatOnlyTurnedIsNot) {
  const struct {
    double step_deg;
    bool misfit;
  } cases[] = {{0.0, false}, {0.5, true}, {2.0, true}};
  for (const auto& c : cases) {
    const FreeMovePass::Settings s = orbit_settings();
    FreeMovePass pass(s, orbit_path(s, c.step_deg));
    for (unsigned t = 0; t < 320; ++t)
      pass.AddTrack(pass.RandomPoint(pass.truth[s.frames / 2]), 0, s.frames);
    FeatureMapSphere map;
    equip_rotation(map, pass.s.noise);
    run_pass(map, pass.frames);
    map.FinalEstimation();
    const auto& frames = map.GetFeatureImageList();
    const double solved = FeatureMap::MedianReprojectionDistance(frames);
    const double whole = FeatureMapSphere::MedianWholeTrackDistance(frames);
    testing::Test::RecordProperty(
        "step " + std::to_string(c.step_deg),
        "directions " + std::to_string(solved) + " whole tracks " + std::to_string(whole));
    EXPECT_EQ(has_turn_only_misfit(map), c.misfit) << c.step_deg << " " << solved << " " << whole;
  }
}

}  // namespace
