// A moving shot through a distorting lens whose projective reconstruction bent to fit the
// distortion: its self-calibration finds no camera of one natural calibration, and the solve's
// figures speak of the bend (a zoom, a loose focal length, a camera that only turned), not of the
// shot. The word names the lens, with the k3 pairs of its frames ask for.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/FeatureMapMove.h"
#include "pipeline/FreeMovePass.h"
#include "pipeline/FreeMoveSolve.h"
#include "pipeline/RecordingCallback.h"

namespace {

bool says(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// 40 frames over 2 m, 200 points through every frame, a lens of normalised k3 `k3` zooming from
// 10 mm to `last_focal_mm` (0: none), tracks of noise `noise_px`; the frames start with no
// distortion given.
std::unique_ptr<FreeMovePass> lens_pass(double k3, double last_focal_mm = 0.0,
                                        double noise_px = 0.2) {
  FreeMovePass::Settings s;
  s.frames = 40;
  s.travel = 2.0;
  s.tilt_deg = 0.2;
  s.noise = noise_px;
  s.points = 0;
  auto pass = std::make_unique<FreeMovePass>(s, FreeMovePass::Path(s, last_focal_mm, k3));
  for (unsigned t = 0; t < 200; ++t)
    pass->AddTrack(pass->RandomPoint(pass->truth[s.frames / 2], 0.4), 0, s.frames);
  for (const auto& frame : pass->frames) frame->GetCameraRef().SetNormalizedK3(0.0);
  return pass;
}

// The word on shots whose self-calibration found no metric camera. Rendered 150-frame shots through
// a lens of k3 0.03 or -0.03 fall so on about one seed in three: their projective reconstruction
// bends to fit the lens and costs 0.15 to 0.41 per view (sound shots 3e-5 to 2e-3), and the figures
// of the bent cameras told of a zoom, a loose focal length, a camera that only turned, or a k3 far
// off. The generated shots here do not bend (their reconstruction upgrades at 1e-6 to 1e-3): the
// lens the pairs of their frames find is judged at the costs the renders gave. A lens is told with
// a k3 within 0.006 of its own; a sound cost, the lens's own k3 given, pairs that disagree or find
// no distortion (a zoom), or a cost that is not a number tell nothing.
TEST(FeatureMapMoveBentLens, ALensIsToldWhereNoMetricCameraFitsAndAZoomIsNot) {
  constexpr double kBent = 0.36, kSound = 2e-3;
  for (const double k3 : {0.03, -0.03}) {
    SCOPED_TRACE(testing::Message() << "k3 " << k3);
    const auto pass = lens_pass(k3);
    FeatureMapMove map;
    run_steps(map, *pass, FeatureMapMove::Parameter::eConstant);
    const std::optional<FeatureMapMove::BentLens> pairs = map.LensFromFramePairs();
    ASSERT_TRUE(pairs.has_value());
    EXPECT_NEAR(pairs->k3, k3, 0.006);
    const std::optional<FeatureMapMove::BentLens> told =
        FeatureMapMove::LensToTell(kBent, pairs, 0.0);
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(told->upgrade_cost, kBent);
    const std::string clause = FeatureMapMove::BentLensClause(*told, 0.0);
    const std::string about = "the tracks suggest about ";
    ASSERT_TRUE(says(clause,
                     "a radial lens distortion would fit the tracks far better than none (without "
                     "it the self-calibration finds no camera of one natural calibration, and "
                     "pairs of frames fit their tracks best with it): set the lens distortion "
                     "(radial-distortion field 10051, normalised k3; " +
                         about))
        << clause;
    EXPECT_NEAR(std::stod(clause.substr(clause.find(about) + about.size())), k3, 0.006) << clause;
    EXPECT_FALSE(FeatureMapMove::LensToTell(kSound, pairs, 0.0).has_value());
    EXPECT_FALSE(FeatureMapMove::LensToTell(std::nan(""), pairs, 0.0).has_value());
    EXPECT_FALSE(FeatureMapMove::LensToTell(kBent, pairs, k3).has_value());
    EXPECT_FALSE(FeatureMapMove::LensToTell(kBent, std::nullopt, 0.0).has_value());
    FeatureMapMove::BentLens loose = *pairs;
    loose.spread = 0.01;  // pairs that do not agree
    EXPECT_FALSE(FeatureMapMove::LensToTell(kBent, loose, 0.0).has_value());
    // Given a k3 the lens does not have, the word asks to clear it when the pairs find none.
    FeatureMapMove::BentLens none = *told;
    none.k3 = 0.0004;
    EXPECT_TRUE(says(FeatureMapMove::BentLensClause(none, k3),
                     "a lens without radial distortion would fit the tracks far better than the "
                     "one given (with it the self-calibration finds no camera of one natural "
                     "calibration, and pairs of frames fit their tracks best without it): clear "
                     "the lens distortion (radial-distortion field 10051, normalised k3 0) and "
                     "track again"));
  }
  // A zoom without distortion: its pairs find no lens, so none is told whatever the cost; its
  // cameras upgrade (the cost does not weigh a focal length per frame), and the word names the
  // zoom.
  const auto pass = lens_pass(0.0, 13.0);
  FeatureMapMove map;
  solve_pass(map, *pass, FeatureMapMove::Parameter::eConstant);
  EXPECT_FALSE(map.GetBentLens().has_value());
  const std::string doubts = doubts_text(map);
  EXPECT_TRUE(says(doubts, "if the lens zoomed, set the focal length to variable")) << doubts;
  EXPECT_FALSE(says(doubts, "radial lens distortion")) << doubts;
  const std::optional<FeatureMapMove::BentLens> pairs = map.LensFromFramePairs();
  ASSERT_TRUE(pairs.has_value());
  EXPECT_LT(std::fabs(pairs->k3), 0.005);
  EXPECT_FALSE(FeatureMapMove::LensToTell(kBent, pairs, 0.0).has_value());
}

// The pairs' k3 is searched between the steps of its grid (0.01): a lens midway between two of
// them is found to within a quarter of a step, on clean tracks.
TEST(FeatureMapMoveBentLens, ThePairsFindAK3BetweenTheStepsOfTheirGrid) {
  for (const double k3 : {0.025, -0.035}) {
    SCOPED_TRACE(testing::Message() << "k3 " << k3);
    const auto pass = lens_pass(k3, 0.0, 0.02);
    FeatureMapMove map;
    run_steps(map, *pass, FeatureMapMove::Parameter::eConstant);
    const std::optional<FeatureMapMove::BentLens> pairs = map.LensFromFramePairs();
    ASSERT_TRUE(pairs.has_value());
    EXPECT_NEAR(pairs->k3, k3, 0.0025);
  }
}

// The self-calibration's cost a view against its bound (0.05): sound shots stay under 2e-3 and
// renders bent by a lens reached 0.15 to 0.41; a cost past the bound is bent, whatever its size,
// and one under it sound.
TEST(FeatureMapMoveBentLens, AnUpgradeCostPastTheBoundIsBent) {
  FeatureMapMove::BentLens pairs;
  pairs.k3 = 0.03;
  pairs.spread = 0.001;
  pairs.fit_gain = 3;
  const struct {
    double cost;
    bool bent;
  } cases[] = {{0.04, false}, {0.06, true}, {0.15, true}, {0.29, true}, {0.36, true}};
  for (const auto& c : cases)
    EXPECT_EQ(FeatureMapMove::LensToTell(c.cost, pairs, 0.0).has_value(), c.bent) << c.cost;
}

// The final estimation's judgement of its upgrade, through the refinement after it: a cost beyond
// the bound keeps the lens the pairs find, whose clause then stands alone in place of the
// distortion's first-order one (the statistics of bent cameras speak of the bend); a sound cost
// keeps nothing, and the first-order clause is said.
TEST(FeatureMapMoveBentLens, ABentUpgradeIsToldOfItsLensThroughTheRefinement) {
  struct Case {
    double cost;
    bool bent;
  };
  for (const Case c : {Case{0.36, true}, Case{2e-3, false}}) {
    SCOPED_TRACE(testing::Message() << "cost " << c.cost);
    const auto pass = lens_pass(0.03);
    FeatureMapMove map;
    run_steps(map, *pass, FeatureMapMove::Parameter::eConstant);
    ASSERT_TRUE(map.FinalEstimation());
    map.JudgeUpgrade(0.36);  // a judgement before is replaced, not added to
    map.JudgeUpgrade(c.cost);
    ASSERT_EQ(map.GetBentLens().has_value(), c.bent);
    if (c.bent) EXPECT_NEAR(map.GetBentLens()->k3, 0.03, 0.006);
    ASSERT_TRUE(map.Refinement());
    const std::string doubts = doubts_text(map);
    EXPECT_EQ(says(doubts, "pairs of frames fit their tracks best with it"), c.bent) << doubts;
    EXPECT_EQ(says(doubts, "times what one more parameter fits by chance"), !c.bent) << doubts;
  }
}

// The pairs' search asks the run's stop between its trials: a stop ends it with nothing found
// and the cameras as they were; it runs on, and finds the lens, without one.
TEST(FeatureMapMoveBentLens, AStopEndsTheSearchOfTheLens) {
  const auto pass = lens_pass(0.03);
  FeatureMapMove map;
  run_steps(map, *pass, FeatureMapMove::Parameter::eConstant);
  std::vector<double> before;
  for (const auto& frame : map.GetIncrementalFImageList())
    before.push_back(frame->GetCamera().GetNormalizedK3());
  RecordingCallback stopped;
  stopped.stop = true;
  map.SetCallback(&stopped);
  EXPECT_FALSE(map.LensFromFramePairs().has_value());
  for (std::size_t f = 0; f < before.size(); ++f)
    EXPECT_EQ(map.GetIncrementalFImageList()[f]->GetCamera().GetNormalizedK3(), before[f]);
  RecordingCallback going;
  map.SetCallback(&going);
  const std::optional<FeatureMapMove::BentLens> lens = map.LensFromFramePairs();
  ASSERT_TRUE(lens.has_value());
  EXPECT_NEAR(lens->k3, 0.03, 0.006);
  map.SetCallback(nullptr);
}

}  // namespace
