// What a rotation-only solve says of a focal length its tracks cannot tell, and whether every
// clause of its word names a remedy that holds for the shot: followed once, the next word does not
// send the user back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "optim/RotationStatistics.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/FeatureMapSphere.h"
#include "pipeline/FreeMovePass.h"
#include "pipeline/FreeMoveSolve.h"
#include "pipeline/RotationScene.h"

namespace sphere_focal {

struct Look {
  double turn_deg = 0.6;  // pan a frame
  double zoom = 0.0;      // focal length growth a frame
  double step_m = 0.0;    // sideways a frame
  double k3 = 0.0;        // normalised, of the lens
  double noise_px = 0.1;
};

// The rotation solve of the pass as the tracker runs it: the per-frame steps, the final estimation
// (its word into `final_word` when given) and a refinement.
void solve_turning(FeatureMapSphere& sphere, FreeMovePass& pass, bool constant_focal,
                   bool focal_given, std::string* final_word = nullptr) {
  rotation_scene::equip_rotation(sphere, pass.s.noise);
  FeatureMapSphere::Parameter p = sphere.GetParameter();
  p.m_constant_focal = constant_focal;
  p.m_focal_given = focal_given;
  sphere.SetParameter(p);
  run_pass(sphere, pass.frames);
  sphere.FinalEstimation();
  if (final_word != nullptr) *final_word = doubts_text(sphere);
  sphere.Refinement();
}

// 14 frames of 1920 x 1080 pixels, 0.1 px noise (or as the look says), 300 tracks of points 7 to 13
// m away through every frame, looked at as `look` says; every frame starts with a focal length 1.3
// times the true one.
struct Shot {
  static constexpr unsigned kFrames = 14;
  static FreeMovePass::Settings Settings(double noise_px = 0.1) {
    FreeMovePass::Settings s;
    s.frames = kFrames;
    s.points = 0;
    s.noise = noise_px;
    s.near = 7.0;
    s.far = 13.0;
    return s;
  }
  static std::vector<PerspectiveCamera> Path(const Look& look) {
    std::vector<PerspectiveCamera> cameras;
    for (unsigned f = 0; f < kFrames; ++f) {
      Intrinsics in;
      in.focal_mm *= 1.0 + look.zoom * f;
      const double turn = f * look.turn_deg * M_PI / 180.0;
      cameras.push_back(make_camera(pan_tilt_roll(turn, 0.05 * turn, 0.0),
                                    vm::Vector3(look.step_m * f, 0.0, 0.0), in));
      cameras.back().SetNormalizedK3(look.k3);
    }
    return cameras;
  }
  explicit Shot(const Look& look) : pass(Settings(look.noise_px), Path(look)) {
    // The spread of a picture around the middle frame, so that the tracks stay in every frame.
    for (unsigned t = 0; t < 300; ++t)
      pass.AddTrack(pass.RandomPoint(pass.truth[7], 0.45), 0, kFrames);
  }
  // The frames start with the true focal length (and k3), as if the user gave them.
  void GiveTruth(bool focal, bool k3) {
    for (const auto& frame : pass.frames) {
      PerspectiveCamera& c = frame->GetCameraRef();
      if (focal) c.SetFocalLength(pass.truth.front().FocalLength());
      if (k3) c.SetNormalizedK3(pass.truth.front().GetNormalizedK3());
    }
  }
  // The rotation solve as the tracker runs it: the per-frame steps, the final estimation and a
  // refinement.
  void SolveTurning(bool constant_focal, bool focal_given) {
    solve_turning(sphere, pass, constant_focal, focal_given, &final_word);
  }
  std::string final_word;  // after the final estimation, before the refinement
  double FocalError() const {
    return PassErrors(sphere.GetFeatureImageList(), pass.truth).focal_max_rel;
  }
  FreeMovePass pass;
  FeatureMapSphere sphere;
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The statistics' figures as the walk reads them: the step left and the two deviations.
RotationStatistics::Result walk_figures(double step, bool determined, double sd, double sd_tracks) {
  RotationStatistics::Result r;
  r.valid = true;
  r.determined = determined;
  r.focal_step = step;
  r.focal_sd = sd;
  r.focal_sd_tracks = sd_tracks;
  return r;
}

// A camera that does not turn holds nothing about the focal length: the solve kept the focal
// length it started with (30 % off) and called itself sound. The tracks' normal equations now
// decide: singular along the focal length, or leaving it loose beyond 1.5 %, the word says so
// with the widest turn; a pan that turns far enough is sound, and so is a focal length the user
// gave, which is held as given.
TEST(FeatureMapSphereFocal, AFocalLengthTheTracksCannotTellIsNotReportedAsSolved) {
  const struct {
    double turn_deg, noise_px;
    bool constant, given;
    const char* clause;  // the determinacy clause begins so; empty: none
    bool focal_right;    // within 1 % of the truth
  } cases[] = {
      // One frame copied: exact tracks, and the equations singular along the focal length.
      {0.0, 0.0, true, false,
       "the tracks do not determine the focal length: the camera turned through 0.00 degrees",
       false},
      {0.0, 0.0, false, false,
       "the tracks do not determine the focal lengths (their mean): the camera turned through "
       "0.00 degrees",
       false},
      // A still camera's noisy tracks: the cameras turn by the noise (0.002 degrees), which
      // leaves the focal length less than a 1e-10 share of its own information.
      {0.0, 0.1, true, false,
       "the tracks do not determine the focal length: the camera turned "
       "through 0.00 degrees",
       false},
      {0.0, 0.1, false, false, "the tracks do not determine the focal lengths (their mean)", false},
      // 0.02 degrees in all: a deviation of 4 %.
      {0.002, 0.1, true, false, "the tracks determine the focal length only to within ", false},
      {0.6, 0.1, true, false, "", true},
      {0.6, 0.1, false, false, "", true},
      {0.0, 0.1, true, true, "", true},
  };
  for (const auto& c : cases) {
    Look look;
    look.turn_deg = c.turn_deg;
    look.noise_px = c.noise_px;
    Shot shot(look);
    if (c.given) shot.GiveTruth(true, false);
    shot.SolveTurning(c.constant, c.given);
    const std::string word = doubts_text(shot.sphere);
    const std::string label = std::to_string(c.turn_deg) + " " + std::to_string(c.noise_px) +
                              (c.constant ? " constant" : " zoom") + (c.given ? " given: " : ": ") +
                              word;
    if (*c.clause == '\0') {
      EXPECT_EQ(word, "") << label;
    } else {
      // Both the final estimation and the refinement judge it.
      EXPECT_TRUE(has(shot.final_word, std::string("[") + c.clause)) << label;
      EXPECT_TRUE(has(word, std::string("[") + c.clause)) << label;
      EXPECT_TRUE(has(word,
                      "give it (focal-length list 10031: fixed, prior focal length in 35 mm "
                      "equivalent 10034) and track again, or track a shot that turns "
                      "further]"))
          << label;
    }
    EXPECT_EQ(shot.FocalError() < 0.01, c.focal_right) << label << " " << shot.FocalError();
  }
}

// A focal length the user gave is held as given, even where the tracks would pull it elsewhere:
// neither the key frame nor an adjustment changes it (the word on such a shot is the fit's).
TEST(FeatureMapSphereFocal, AGivenFocalLengthIsHeld) {
  Shot shot(Look{0.6});
  const double given = 1.05 * shot.pass.truth.front().FocalLength();
  for (const auto& frame : shot.pass.frames) frame->GetCameraRef().SetFocalLength(given);
  shot.SolveTurning(true, true);
  for (const auto& frame : shot.sphere.GetFeatureImageList())
    EXPECT_NEAR(frame->GetCamera().FocalLength() / given, 1.0, 1e-12) << frame->GetIndex();
}

// A refinement judges the focal length again, as the solve then stands: a still camera's solve
// whose focal length the user has since given (and held) is no longer told to give it.
TEST(FeatureMapSphereFocal, ARefinementJudgesTheFocalLengthAgain) {
  Shot shot(Look{0.0});
  shot.SolveTurning(true, false);
  ASSERT_TRUE(has(doubts_text(shot.sphere), "[the tracks do not determine the focal length"));
  FeatureMapSphere::Parameter p = shot.sphere.GetParameter();
  p.m_focal_given = true;
  shot.sphere.SetParameter(p);
  shot.sphere.Refinement();
  EXPECT_EQ(doubts_text(shot.sphere), "");
}

// The clause of the statistics, each way it can go: a figure that is not a number is a doubt of
// its own, a deviation at the bound is no doubt.
TEST(FeatureMapSphereFocal, TheFocalClauseFollowsTheDeviation) {
  RotationStatistics::Result r;
  r.valid = true;
  r.focal_sd_tracks = FeatureMapSphere::kMaxFocalDeviation;
  EXPECT_EQ(FeatureMapSphere::FocalClause(r, 12.0, false), "");
  r.focal_sd_tracks = 0.0151;
  EXPECT_EQ(
      FeatureMapSphere::FocalClause(r, 0.254, false)
          .rfind("the tracks determine the focal length only to within 1.5 % (one standard "
                 "deviation): the camera turned through 0.25 degrees at the most between two "
                 "frames, too little to measure it; if you know the lens's focal length, give it",
                 0),
      0u);
  EXPECT_TRUE(has(FeatureMapSphere::FocalClause(r, 0.254, true), "if the lens did not zoom"));
  r.focal_sd_tracks = std::nan("");
  EXPECT_EQ(FeatureMapSphere::FocalClause(r, 1.0, false), FeatureMap::kFiguresNotComputed);
  r.focal_sd_tracks = 0.001;
  EXPECT_EQ(FeatureMapSphere::FocalClause(r, std::nan(""), false), FeatureMap::kFiguresNotComputed);
  r.determined = false;
  EXPECT_EQ(FeatureMapSphere::FocalClause(r, 0.0, false)
                .rfind("the tracks do not determine the focal length: the camera turned", 0),
            0u);
  r.valid = false;
  EXPECT_EQ(FeatureMapSphere::FocalClause(r, 0.0, false), "");
}

// The statistics against a deviation one can state: the focal length of exact tracks of a turning
// camera, moved by one more pixel of noise, moves by about its deviation. Over 16 seeds the
// spread of the focal length fitted to noisy tracks matches the deviation the statistics give.
TEST(FeatureMapSphereFocal, TheDeviationIsTheSpreadOfTheFittedFocalLength) {
  std::vector<double> errors, deviations;
  for (unsigned seed = 1; seed <= 16; ++seed) {
    FreeMovePass::Settings s = Shot::Settings();
    s.seed = seed;
    s.noise = 0.5;
    FreeMovePass pass(s, Shot::Path(Look{0.05}));
    for (unsigned t = 0; t < 300; ++t)
      pass.AddTrack(pass.RandomPoint(pass.truth[7], 0.45), 0, Shot::kFrames);
    FeatureMapSphere sphere;
    solve_turning(sphere, pass, true, false);
    const RotationStatistics::Result r =
        RotationStatistics::Compute(sphere.GetFeatureImageList(), false, 0.0);
    ASSERT_TRUE(r.valid && r.determined) << seed;
    EXPECT_NEAR(r.sigma_px, 0.5, 0.012) << seed;
    errors.push_back(PassErrors(sphere.GetFeatureImageList(), pass.truth).focal_max_rel);
    deviations.push_back(r.focal_sd);
    EXPECT_NEAR(r.focal_sd_tracks / r.focal_sd, 1.0, 0.3) << seed;
    // Weighted as the adjustments weigh the residuals, both alike.
    const RotationStatistics::Result robust = RotationStatistics::Compute(
        sphere.GetFeatureImageList(), false, FeatureMap::kFinalRobustScalePx);
    EXPECT_NEAR(robust.focal_sd_tracks / robust.focal_sd, 1.0, 0.3) << seed;
    // A focal length per frame leaves their mean about as loose: the zooms from the first frame
    // are fixed by the tracks nearly as well as a turn.
    const RotationStatistics::Result zoom =
        RotationStatistics::Compute(sphere.GetFeatureImageList(), true, 0.0);
    ASSERT_TRUE(zoom.valid && zoom.determined) << seed;
    EXPECT_GE(zoom.focal_sd / r.focal_sd, 0.99) << seed;
    EXPECT_LE(zoom.focal_sd / r.focal_sd, 1.5) << seed;
  }
  double square = 0, deviation = 0;
  for (std::size_t k = 0; k < errors.size(); ++k) {
    square += errors[k] * errors[k] / errors.size();
    deviation += deviations[k] / errors.size();
  }
  // The root mean square error of 16 draws lies within about a fifth of the deviation.
  EXPECT_GT(std::sqrt(square), 0.6 * deviation);
  EXPECT_LT(std::sqrt(square), 1.5 * deviation);
}

// Every clause's remedy, followed once on its own shot: the next word neither names the motion
// the user came from nor repeats the cause. A zooming pan and a pan through a distorting lens
// solved with one focal length were told of the free-move motion as well (the fit check's
// clause), though the camera never moved; a free-move solve of them finds no camera.
TEST(FeatureMapSphereFocal, FollowingEveryClauseEndsWithoutSendingTheUserBack) {
  {  // a zoom: the variable focal length
    Shot told(Look{0.6, 0.02});
    told.SolveTurning(true, false);
    const std::string word = doubts_text(told.sphere);
    EXPECT_TRUE(has(word, "choose the variable focal length")) << word;
    EXPECT_FALSE(has(word, "free-move")) << word;
    // Nor of too little turn: the misfit model, not the turn, spreads the focal length.
    EXPECT_FALSE(has(word, "turns further")) << word;
    Shot followed(Look{0.6, 0.02});
    followed.SolveTurning(false, false);
    EXPECT_EQ(doubts_text(followed.sphere), "");
    EXPECT_LT(followed.FocalError(), 0.01);
  }
  {  // a zoom through a distorting lens: both, the lens first
    Shot told(Look{0.6, 0.02, 0.0, 0.03});
    told.SolveTurning(true, false);
    const std::string word = doubts_text(told.sphere);
    EXPECT_TRUE(has(word, "[the lens distorts")) << word;
    EXPECT_TRUE(has(word, "choose the variable focal length")) << word;
    EXPECT_FALSE(has(word, "free-move")) << word;
    // Nor of too little turn: the misfit model, not the turn, spreads the focal length.
    EXPECT_FALSE(has(word, "turns further")) << word;
    Shot followed(Look{0.6, 0.02, 0.0, 0.03});
    followed.GiveTruth(false, true);
    followed.SolveTurning(false, false);
    EXPECT_EQ(doubts_text(followed.sphere), "");
  }
  {  // a lens: its k3
    Shot told(Look{0.6, 0.0, 0.0, 0.03});
    told.SolveTurning(true, false);
    const std::string word = doubts_text(told.sphere);
    EXPECT_TRUE(has(word, "a normalised k3 of about 0.030")) << word;
    EXPECT_FALSE(has(word, "free-move")) << word;
    // Nor of too little turn: the misfit model, not the turn, spreads the focal length.
    EXPECT_FALSE(has(word, "turns further")) << word;
    Shot followed(Look{0.6, 0.0, 0.0, 0.03});
    followed.GiveTruth(false, true);
    followed.SolveTurning(true, false);
    EXPECT_EQ(doubts_text(followed.sphere), "");
    EXPECT_LT(followed.FocalError(), 0.01);
  }
  {  // a camera that does not turn: the focal length given
    Shot told(Look{0.0});
    told.SolveTurning(true, false);
    EXPECT_TRUE(has(doubts_text(told.sphere), "if you know the lens's focal length, give it"));
    Shot followed(Look{0.0});
    followed.GiveTruth(true, false);
    followed.SolveTurning(true, true);
    EXPECT_EQ(doubts_text(followed.sphere), "");
  }
  {  // a camera that moved without turning: the free-move motion, and no word of the turn
    Shot told(Look{0.0, 0.0, 0.05});
    told.SolveTurning(true, false);
    const std::string word = doubts_text(told.sphere);
    EXPECT_TRUE(has(word, "choose the free-move motion")) << word;
    EXPECT_FALSE(has(word, "turns further")) << word;
  }
  {  // a camera that moved: the free-move motion, which solves it
    Shot told(Look{0.6, 0.0, 0.05});
    told.SolveTurning(true, false);
    const std::string word = doubts_text(told.sphere);
    EXPECT_TRUE(has(word, "choose the free-move motion")) << word;
    EXPECT_FALSE(has(word, "turns further")) << word;
    Shot followed(Look{0.6, 0.0, 0.05});
    FeatureMapMove move;
    run_steps(move, followed.pass, FeatureMapMove::Parameter::eConstant);
    ASSERT_TRUE(move.FinalEstimation());
    move.Refinement();
    const std::string next = doubts_text(move);
    EXPECT_FALSE(has(next, "rotation motion")) << next;
    EXPECT_LT(PassErrors(move.GetSolvedFImageList(), followed.pass.truth).focal_max_rel, 0.03)
        << next;
  }
}

// A slight pan tracked cleanly, its focal length starting 30 % off: the adjustment crawls along the
// loose focal length and stopped at its iteration limit, where the turn it left misfit the tracks
// by many times their noise; the word blamed a camera that moved (or a lens) and its figure was
// read away from the minimum. Walked to the minimum, the turning cameras fit, and the word is the
// focal length's: done with it right, or loose with a deviation that covers its error, and then
// the focal length given ends done.
TEST(FeatureMapSphereFocal, ASlightPanIsToldOfItsFocalLengthNotOfAnotherModel) {
  const struct {
    double turn_deg, noise_px;
  } cases[] = {{0.02, 0.005}, {0.02, 0.01}, {0.03, 0.01}, {0.01, 0.005}, {0.05, 0.02}};
  for (const auto& c : cases) {
    Look look;
    look.turn_deg = c.turn_deg;
    look.noise_px = c.noise_px;
    Shot shot(look);
    shot.SolveTurning(true, false);
    const std::string word = doubts_text(shot.sphere);
    const std::string label = std::to_string(c.turn_deg) + " deg, " + std::to_string(c.noise_px) +
                              " px: " + word + " focal error " + std::to_string(shot.FocalError());
    EXPECT_FALSE(has(word, "free-move")) << label;
    EXPECT_FALSE(has(word, "camera that moved")) << label;
    EXPECT_FALSE(has(word, FeatureMapSphere::kLensHead)) << label;
    EXPECT_FALSE(has(word, "stopped short")) << label;
    // The figures are read at the minimum: the step left is within the settled share.
    const RotationStatistics::Result r = RotationStatistics::Compute(
        shot.sphere.GetFeatureImageList(), false, FeatureMap::kFinalRobustScalePx);
    ASSERT_TRUE(r.valid && r.determined) << label;
    EXPECT_FALSE(FeatureMapSphere::FocalStepMatters(r, r.focal_step))
        << label << " " << r.focal_step;
    // Within three deviations of the truth.
    EXPECT_LT(shot.FocalError(), 3 * std::max(r.focal_sd, r.focal_sd_tracks)) << label;
    if (word.empty()) {
      EXPECT_LT(shot.FocalError(), 0.03) << label;
      continue;
    }
    EXPECT_TRUE(has(word, "[the tracks determine the focal length only to within")) << label;
    Shot followed(look);
    followed.GiveTruth(true, false);
    followed.SolveTurning(true, true);
    EXPECT_EQ(doubts_text(followed.sphere), "") << label;
  }
}

// A shot whose tracks break: the chain lost the turn at the break, so its widest turn is not the
// shot's, and the focal length's clause ("too little to measure it") named a cause the shot did
// not have. The break's clause stands, and its remedy comes first.
TEST(FeatureMapSphereFocal, ABreakIsNotToldAsTooLittleTurn) {
  Look look;
  look.turn_deg = 0.01;
  FreeMovePass pass(Shot::Settings(), Shot::Path(look));
  // No track goes across frames 6 and 7.
  for (unsigned t = 0; t < 300; ++t) {
    pass.AddTrack(pass.RandomPoint(pass.truth[3], 0.45), 0, 7);
    pass.AddTrack(pass.RandomPoint(pass.truth[10], 0.45), 7, Shot::kFrames);
  }
  FeatureMapSphere sphere;
  solve_turning(sphere, pass, true, false);
  const std::string word = doubts_text(sphere);
  EXPECT_TRUE(has(word, "[the tracks break between frames 6 and 7")) << word;
  EXPECT_FALSE(has(word, "too little to measure")) << word;
}

// Each of a frame's own tracks turns it; a frame that sees fewer than three tracks seen elsewhere
// adds nothing and is left out of the figures.
TEST(FeatureMapSphereFocal, AFrameCountsInTheFiguresFromThreeTracks) {
  for (const std::size_t own : {std::size_t{2}, std::size_t{3}}) {
    Shot shot(Look{0.6});
    shot.SolveTurning(true, false);
    const auto& frames = shot.sphere.GetFeatureImageList();
    ASSERT_EQ(frames.size(), Shot::kFrames);
    std::size_t kept = 0;
    for (const SharedPtr<FeaturePoint2D>& point : frames.back()->GetFPointList()) {
      if (point->GetFeaturePoint3D().IsNull()) continue;
      if (kept < own)
        ++kept;
      else
        point->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
    }
    ASSERT_EQ(kept, own);
    const RotationStatistics::Result r = RotationStatistics::Compute(frames, false, 0.0);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.frames, own >= 3 ? Shot::kFrames : Shot::kFrames - 1) << own;
  }
}

// The walk to the focal length's minimum takes a trial that lowers the error, or one that the step
// left says is nearer the minimum: on a slight pan of clean tracks the adjustment with the focal
// length held stops within its own precision of the floor, above the whole depth of the focal
// length's profile, and every trial toward the minimum ended with a higher error (a 191-frame pan
// of 0.21 degrees through a 193 mm lens ended "done" 2.5 % off, 12 deviations).
TEST(FeatureMapSphereFocal, TheWalkTakesATrialNearerTheMinimum) {
  const auto figures = [](double step, bool determined = true) {
    return walk_figures(step, determined, 0, 0);
  };
  const RotationStatistics::Result none;
  const double nan = std::nan("");
  const struct {
    double best, cost;
    RotationStatistics::Result left, trial;
    bool taken;
  } cases[] = {
      {0.027765, 0.027760, figures(0.025), figures(0.03), true},    // lower
      {0.027765, 0.027760, figures(0.025), none, true},             // lower, no figures
      {0.027765, 0.027780, figures(0.025), figures(0.001), true},   // higher, nearer
      {0.027765, 0.027780, figures(0.025), figures(-0.02), true},   // past it, nearer
      {0.027765, 0.027780, figures(0.025), figures(-0.03), false},  // past it, farther
      {0.027765, 0.027780, figures(0.025), figures(0.025), false},  // no nearer
      {0.027765, 0.027780, figures(0.025), figures(0.001, false), false},
      {0.027765, 0.027780, figures(0.025), none, false},
      {0.027765, 0.027780, figures(nan), figures(0.001), false},
      {0.027765, 0.027780, figures(0.025), figures(nan), false},
      {0.027765, HUGE_VAL, figures(0.025), figures(0.001), false},  // the adjustment failed
      {0.027765, nan, figures(0.025), figures(0.001), false},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    EXPECT_EQ(FeatureMapSphere::TrialTaken(c.best, c.cost, c.left, c.trial), c.taken) << k;
  }
}

// The walk's moves after a trial. A trial is taken when it lowers the error, or when its own step
// left is shorter than the state's before it (not the other way round); a taken trial settles the
// walk once its step left is within half a deviation, and a trial refused halves the step and goes
// on, unless the step tried was within that reach already (the minimum lies nearer).
TEST(FeatureMapSphereFocal, TheWalkGoesOnUntilTheStepLeftIsWithinHalfADeviation) {
  // The larger deviation counts: half of it is 0.005.
  const auto figures = [](double step, bool determined = true) {
    return walk_figures(step, determined, 0.008, 0.01);
  };
  constexpr double kBest = 1.0, kLower = 0.9, kHigher = 1.1;
  const struct {
    double cost;
    RotationStatistics::Result left, trial;
    double step;
    bool taken, settled, ends;
    double next;  // the next step, where the walk goes on
  } cases[] = {
      {kLower, figures(0.1), figures(0.05), 0.095, true, false, false, std::log1p(0.05)},
      // A lower error is taken though its step left is longer.
      {kLower, figures(0.02), figures(-0.03), 0.02, true, false, false, std::log1p(-0.03)},
      // A higher error nearer the minimum is taken, and within half a deviation it settles.
      {kHigher, figures(0.05), figures(0.004), 0.05, true, true, true, 0},
      {kLower, figures(0.05), figures(-0.004), 0.05, true, true, true, 0},
      // 0.6 deviations left: on by them.
      {kLower, figures(0.05), figures(0.006), 0.05, true, false, false, std::log1p(0.006)},
      // A step of Newton's longer than a quarter of the log focal length is cut to it.
      {kLower, figures(2.0), figures(1.5), 0.25, true, false, false, 0.25},
      // Taken figures that do not determine the focal length end the walk short.
      {kLower, figures(0.05), figures(0.001, false), 0.05, true, false, true, 0},
      // Refused (higher and farther): half the step, and on.
      {kHigher, figures(0.05), figures(0.06), 0.2, false, false, false, 0.1},
      {kHigher, figures(0.05), figures(-0.06), -0.012, false, false, false, -0.006},
      // Refused, the step tried within half a deviation: settled where it was.
      {kHigher, figures(0.05), figures(0.06), 0.004, false, true, true, 0},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    const FeatureMapSphere::WalkMove m =
        FeatureMapSphere::NextWalkMove(kBest, c.cost, c.left, c.trial, c.step);
    EXPECT_EQ(m.taken, c.taken) << k;
    EXPECT_EQ(m.settled, c.settled) << k;
    EXPECT_EQ(m.ends, c.ends) << k;
    if (!c.ends) EXPECT_NEAR(m.step, c.next, 1e-12) << k;
  }
}

// With the final adjustment, the final estimation walks the focal length to its minimum too: the
// adjustment alone crawls along the loose focal length of a slight pan (0.13 degrees, too little
// for a key frame) and stops 18 % short of it, and the word after the final estimation ("a camera
// that moved") was read there.
TEST(FeatureMapSphereFocal, TheFinalAdjustmentIsWalkedToTheMinimum) {
  Look look;
  look.turn_deg = 0.01;
  look.noise_px = 0.005;
  Shot shot(look);
  rotation_scene::equip_rotation(shot.sphere, look.noise_px);
  FeatureMapSphere::Parameter p = shot.sphere.GetParameter();
  p.m_constant_focal = true;
  p.m_final_bundle_adjust = true;
  shot.sphere.SetParameter(p);
  run_pass(shot.sphere, shot.pass.frames);
  ASSERT_TRUE(shot.sphere.FinalEstimation());
  const std::string word = doubts_text(shot.sphere);
  const RotationStatistics::Result r = RotationStatistics::Compute(
      shot.sphere.GetFeatureImageList(), false, FeatureMap::kFinalRobustScalePx);
  ASSERT_TRUE(r.valid && r.determined) << word;
  const std::string label = word + " focal error " + std::to_string(shot.FocalError()) +
                            ", step left " + std::to_string(r.focal_step);
  EXPECT_FALSE(has(word, "stopped short")) << label;
  EXPECT_FALSE(FeatureMapSphere::FocalStepMatters(r, r.focal_step)) << label;
  EXPECT_LT(shot.FocalError(), 3 * std::max(r.focal_sd, r.focal_sd_tracks)) << label;
}

// A walk that cannot reach the minimum in its trials (a refinement from a focal length 100 times
// the one a pan of 1.3 degrees gives) leaves no figure of the focal length, and says so.
TEST(FeatureMapSphereFocal, AWalkShortOfTheMinimumSaysSo) {
  Look look;
  look.turn_deg = 0.1;
  look.noise_px = 0.005;
  Shot shot(look);
  shot.SolveTurning(true, false);
  ASSERT_EQ(doubts_text(shot.sphere), "");
  for (const auto& frame : shot.pass.frames)
    frame->GetCameraRef().SetFocalLength(100 * shot.pass.truth.front().FocalLength());
  shot.sphere.Refinement();
  const std::string word = doubts_text(shot.sphere);
  EXPECT_TRUE(has(word,
                  "[the solve stopped short of the focal length that fits the tracks best: the "
                  "camera turned through 1.30 degrees at the most between two frames, too little "
                  "to measure it; if you know the lens's focal length, give it"))
      << word;
}

}  // namespace sphere_focal
