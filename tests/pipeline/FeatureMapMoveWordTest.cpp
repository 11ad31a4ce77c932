// The free-move solve's word on the kinds of shot that used to end "done" with plainly wrong
// cameras: tracks that break, a short move that leaves the focal length loose, a refinement that
// stops short of the focal length's minimum, a zoom solved with one focal length, a distorting
// lens solved without distortion. Seeded scenes with ground truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "model/FeaturePoint3D.h"
#include "model/LogCapture.h"
#include "optim/AdjustmentStatistics.h"
#include "optim/BundleAdjusterSparse.h"
#include "optim/ModelRKFPoint3DSparse.h"
#include "optim/OptimizerSparseLM_RTKFPoint3D.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/FreeMovePass.h"
#include "pipeline/FreeMoveSolve.h"
#include "pipeline/ListFP3D.h"
#include "pipeline/RecordingCallback.h"

namespace {

using Mode = FeatureMapMove::Parameter::IntrinsicMode;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The cameras are sound: within the levels at which a user calls them plainly wrong (centre 1 %
// of the travel, rotation 0.5 degrees, focal length 3 %), over every frame.
void expect_sound(const FeatureMapMove& map, const FreeMovePass& pass, const char* what) {
  const PassErrors e(map.GetIncrementalFImageList(), pass.truth);
  EXPECT_EQ(e.cameras, pass.frames.size()) << what;
  EXPECT_LT(e.centre_rms, 0.01 * pass.s.travel) << what;
  EXPECT_LT(e.rotation_max_deg, 0.5) << what;
  EXPECT_LT(e.focal_max_rel, 0.03) << what;
}

// A cut: 120 tracks see frames 0 to 11, 120 others frames 12 to 23, and `across` go through the
// whole pass. Tracks slid 8 px (wrong matches; put back before the refinement) leave the few
// points across off both sides: the frames after the cut are not tied, from the final estimation
// on, and no refinement takes the break back, nor the fit doubt of the final estimation (it may
// have fitted the pieces apart); over tied frames it does. Ten true points across fit both sides
// and tie them; seven (one is lost on the way) tie nothing, whatever they fit.
TEST(FeatureMapMoveWord, ABreakInTheTracksIsReportedAndNoRefinementClearsIt) {
  struct Case {
    unsigned across;
    bool slid;
    const char* why;  // the break's reason, or nullptr for a tied pass
  };
  const Case cases[] = {
      {10, true, "fewer than the 50 a reliable tie needs, and half of them lie "},
      {100, true, nullptr},
      {10, false, nullptr},
      {7, false,
       "tracks go across, fewer than the 8 any tie needs); solve the stretches on "
       "either side as shots of their own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.across << (c.slid ? " slid" : " true"));
    FreeMovePass pass(FreeMovePass::Stretches(2));
    pass.AddStretchTracks();
    for (unsigned t = 0; t < c.across; ++t)
      pass.AddTrack(pass.RandomPoint(pass.truth[12], 0.2), 0, 24);
    FeatureMapMove map;
    equip(map, 0.3);
    run_pass(map, pass.frames);
    std::mt19937 rng(5);
    std::normal_distribution<double> slide(0.0, 8.0);
    std::vector<std::pair<FeaturePoint2D*, vm::Vector2>> kept;
    if (c.slid)
      for (const auto& track : pass.tracks)
        for (const auto& p : track) {
          kept.emplace_back(p.GetPtr(), *p);
          p->Set((*p)[0] + slide(rng), (*p)[1] + slide(rng));
        }
    ASSERT_TRUE(map.FinalEstimation());
    const std::string final_doubts = doubts_text(map);
    for (const auto& [p, x] : kept) p->Set(x[0], x[1]);
    ASSERT_TRUE(map.Refinement());
    const std::string refined = doubts_text(map);
    const std::string broken =
        "the tracks break between frames 11 and 12: the frames after it are "
        "not tied to those before (";
    const std::string misfit = "they do not fit a camera moving through a still scene";
    EXPECT_EQ(has(final_doubts, misfit), c.slid) << final_doubts;
    if (c.why != nullptr) {
      EXPECT_TRUE(has(final_doubts, broken)) << final_doubts;
      EXPECT_TRUE(has(refined, broken)) << refined;
      EXPECT_TRUE(has(refined, c.why)) << refined;
      EXPECT_EQ(has(refined, misfit), c.slid) << refined;
    } else {
      EXPECT_FALSE(has(final_doubts, "break")) << final_doubts;
      EXPECT_FALSE(has(refined, "break")) << refined;
      if (c.slid) {
        EXPECT_EQ(refined, "");
      }
      expect_sound(map, pass, "tied");
    }
  }
}

// The frames after frame 9 see only the 6 points that also cross to the frames before: a tie
// of 6 points, too few to tie anything. Before, the place was skipped because its frames saw no
// more points than went across ("weakest place has 6 points whose frames see 6 or more"), and the
// solve ended without a doubt.
TEST(FeatureMapMoveWord, AFewPointsAcrossAreABreakHoweverFewTheFramesSee) {
  FreeMovePass::Settings s;
  s.frames = 14;
  s.travel = 1.4;
  s.points = 0;
  s.noise = 0.3;
  s.tilt_deg = 0.15;
  FreeMovePass pass(s);
  for (unsigned t = 0; t < 150; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[5], 0.3), 0, 10);
  for (unsigned t = 0; t < 6; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[10], 0.15), 0, 14);
  FeatureMapMove map;
  solve_pass(map, pass, FeatureMapMove::Parameter::eConstant);
  const std::string doubts = doubts_text(map);
  EXPECT_TRUE(has(doubts, "the tracks break between frames ")) << doubts;
  EXPECT_TRUE(has(doubts, "tracks go across, fewer than the 8 any tie needs")) << doubts;
}

// A short sound shot with a focal length per frame: its cameras are right to within a fraction of
// the 1 % of the path at which a path is plainly off, and the tracks place them as closely up to a
// similarity, however far a camera lies from the first. Before, the deviation was taken with the
// first camera held and grew along the path: the last camera read as loose and the shot was
// refused.
TEST(FeatureMapMoveWord, AShortSoundShotIsNotRefusedByTheCameraHeld) {
  FreeMovePass::Settings s;
  s.frames = 15;
  s.travel = 0.75;
  s.points = 200;
  s.noise = 0.3;
  s.tilt_deg = 0.2;
  FreeMovePass pass(s);
  FeatureMapMove map;
  solve_pass(map, pass, FeatureMapMove::Parameter::eVariable);
  const std::string doubts = doubts_text(map);
  EXPECT_FALSE(has(doubts, "the tracks place the camera of frame")) << doubts;
  expect_sound(map, pass, "short");
}

// 8 frames over 1 m, 10 to 20 m deep, 0.2 px noise: the focal length trades against the depth,
// and the tracks leave it loose by several per cent (the solve's own comes out 4 % off). The
// solve says so with the spread and asks for the lens's focal length; given it, the same shot
// solves soundly and without a doubt.
TEST(FeatureMapMoveWord, AFocalLengthTheTracksLeaveLooseAsksForTheLens) {
  for (const Mode mode :
       {FeatureMapMove::Parameter::eConstant, FeatureMapMove::Parameter::eFixed}) {
    FreeMovePass::Settings s;
    s.frames = 8;
    s.travel = 1.0;
    s.pan_deg = 0.3;
    s.noise = 0.2;
    if (mode == FeatureMapMove::Parameter::eFixed) s.focal_factor = 1.0;  // the lens's, given
    FreeMovePass pass(s);
    FeatureMapMove map;
    solve_pass(map, pass, mode);
    const std::string doubts = doubts_text(map);
    if (mode == FeatureMapMove::Parameter::eFixed) {
      EXPECT_EQ(doubts, "");
      expect_sound(map, pass, "focal length given");
      continue;
    }
    const std::string loose = "[the tracks determine the focal length only to within ";
    ASSERT_TRUE(has(doubts, loose)) << doubts;
    EXPECT_TRUE(has(doubts,
                    "one standard deviation): the shot moves too little to tell the focal "
                    "length from the depth; give the lens's focal length (focal-length "
                    "list 10031: fixed, prior focal length in 35 mm equivalent 10034) and "
                    "track again"))
        << doubts;
    const double spread = std::stod(doubts.substr(doubts.find(loose) + loose.size()));
    EXPECT_GT(spread, 1.5) << doubts;
    const PassErrors e(map.GetIncrementalFImageList(), pass.truth);
    EXPECT_LT(e.focal_max_rel, 2 * spread / 100) << doubts;
  }
}

// The frames' cameras and points adjusted with every focal length held at `factor` times its
// own: the error (AdjustmentStatistics::Cost); the frames and points are put back.
double held_focal_cost(const FeatureMapMove& map, double factor) {
  const std::vector<SharedPtr<FeatureImage>>& frames = map.GetIncrementalFImageList();
  const ListFP3D& points = map.GetFPoint3DList();
  std::vector<PerspectiveCamera> cameras;
  for (const auto& f : frames) cameras.push_back(f->GetCamera());
  std::vector<vm::Vector3> kept;
  for (const auto& X : points) kept.emplace_back((*X)[0], (*X)[1], (*X)[2]);
  for (const auto& f : frames)
    f->GetCameraRef().SetFocalLength(f->GetCamera().FocalLength() * factor);
  BundleAdjusterSparse adjuster;
  BundleAdjusterSparse::Parameter p;
  p.m_camera_mask = BitMask(0x7E000);  // pose only
  p.m_robust_scale_px = FeatureMap::kFinalRobustScalePx;
  p.m_tolerance = 1e-9;
  p.m_iterations = 300;
  adjuster.Set(p);
  std::vector<SharedPtr<FeatureImage>> list = frames;
  adjuster.Optimize(list, 0);
  const double cost = AdjustmentStatistics::Cost(frames, FeatureMap::kFinalRobustScalePx);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i]->SetCamera(cameras[i], false);
  for (std::size_t i = 0; i < points.size(); ++i)
    for (int k = 0; k < 3; ++k) (*points[i])[k] = kept[i][k];
  return cost;
}

// A refinement whose adjustment stops after one iteration, from cameras and points adjusted with
// the focal length 8 % off (as an adjustment stops that measures its progress by the relative
// fall of an error the focal length hardly moves): it still ends where the error is least along
// the focal length, within a fraction of the focal length's deviation.
TEST(FeatureMapMoveWord, ARefinementThatStopsEarlyStillEndsAtTheFocalLengthsMinimum) {
  FreeMovePass::Settings s;
  s.frames = 12;
  s.travel = 2.0;
  s.pan_deg = 0.3;
  s.noise = 0.05;
  s.points = 1000;
  FreeMovePass pass(s);
  FeatureMapMove map;
  solve_pass(map, pass, FeatureMapMove::Parameter::eConstant);
  const AdjustmentStatistics::Result solved = AdjustmentStatistics::Compute(
      map.GetIncrementalFImageList(), AdjustmentStatistics::eSharedFocal, 0.5);
  ASSERT_TRUE(solved.valid);
  const double minimum_focal = solved.focal_mm;
  // Off by 8 %, the rest adjusted to it.
  held_focal_cost(map, 1.0);
  for (const auto& f : map.GetIncrementalFImageList())
    f->GetCameraRef().SetFocalLength(f->GetCamera().FocalLength() * 1.08);
  {
    BundleAdjusterSparse adjuster;
    BundleAdjusterSparse::Parameter p;
    p.m_camera_mask = BitMask(0x7E000);
    p.m_iterations = 300;
    adjuster.Set(p);
    std::vector<SharedPtr<FeatureImage>> list = map.GetIncrementalFImageList();
    ASSERT_TRUE(adjuster.Optimize(list, 0));
  }
  FeatureMapMove::Parameter p = map.GetParameter();
  p.m_ba_iterations = 1;
  map.SetParameter(p);
  ASSERT_TRUE(map.Refinement());
  const double focal = map.GetIncrementalFImageList().front()->GetCamera().FocalLength();
  EXPECT_NEAR(focal, minimum_focal, 0.5 * solved.focal_sd_mm) << "deviation " << solved.focal_sd_mm;
  // No focal length nearby fits better by more than the residual's variance.
  const double here = held_focal_cost(map, 1.0);
  const double variance = solved.sigma_px * solved.sigma_px;
  for (const double d : {-0.02, -0.01, 0.01, 0.02})
    EXPECT_GT(held_focal_cost(map, 1 + d), here - variance) << d;
  EXPECT_EQ(doubts_text(map), "");
}

// A zoom from 10 to 13 mm over 16 frames. Solved with one focal length the cameras bend to fit
// (the solve's focal lengths come out up to 15 % off); the solve asks for a variable focal length,
// and with it the same shot solves soundly and without a doubt.
TEST(FeatureMapMoveWord, AZoomSolvedWithOneFocalLengthAsksForAVariableOne) {
  for (const Mode mode :
       {FeatureMapMove::Parameter::eConstant, FeatureMapMove::Parameter::eVariable}) {
    ZoomPass zoom;
    FeatureMapMove map;
    solve_pass(map, zoom.pass, mode);
    const std::string doubts = doubts_text(map);
    if (mode == FeatureMapMove::Parameter::eVariable) {
      EXPECT_EQ(doubts, "");
      expect_sound(map, zoom.pass, "variable focal length");
      continue;
    }
    EXPECT_TRUE(has(doubts,
                    "[a focal length per frame would fit the tracks far better than one "
                    "for the whole shot ("))
        << doubts;
    EXPECT_TRUE(has(doubts,
                    "if the lens zoomed, set the focal length to variable (focal-length "
                    "list 10031) and track again]"))
        << doubts;
    EXPECT_FALSE(has(doubts, "radial lens distortion")) << doubts;
  }
}

// A lens that zooms from 10 mm and distorts, solved with one focal length and none: both wider
// models fit the tracks far better, and the one that explains them better (its score further
// beyond chance, each given the other) is named first. A slight zoom and a strong distortion
// (normalised k3 0.15 and 0.2: 3.5 to 3.8 times its chance bound, the zoom 2.1 to 2.4 times)
// name the lens first; a 30 % zoom with k3 0.05 the zoom (2.1 against 1.4 times). Before, the zoom
// was always named first.
TEST(FeatureMapMoveWord, TheModelThatExplainsTheTracksBestIsNamedFirst) {
  const struct {
    double zoom_mm, k3;
    bool zoom_first;
  } cases[] = {{0.3, 0.15, false}, {0.5, 0.2, false}, {3.0, 0.05, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "zoom " << c.zoom_mm << " mm, k3 " << c.k3);
    FreeMovePass::Settings s;
    s.frames = 16;
    s.travel = 1.2;
    s.tilt_deg = 0.2;
    s.noise = 0.2;
    FreeMovePass pass(s, FreeMovePass::Path(s, s.intrinsics.focal_mm + c.zoom_mm, c.k3));
    for (unsigned t = 0; t < 200; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[8], 0.4), 0, 16);
    for (const auto& frame : pass.frames) frame->GetCameraRef().SetNormalizedK3(0.0);
    FeatureMapMove map;
    solve_pass(map, pass, FeatureMapMove::Parameter::eConstant);
    const std::string doubts = doubts_text(map);
    const std::size_t zoom = doubts.find("a focal length per frame would fit the tracks");
    const std::size_t lens = doubts.find("a radial lens distortion would fit the tracks");
    ASSERT_NE(zoom, std::string::npos) << doubts;
    ASSERT_NE(lens, std::string::npos) << doubts;
    EXPECT_EQ(zoom < lens, c.zoom_first) << doubts;
  }
}

// A solved reconstruction whose frame 9 of 10 sees only 3 of its points, refined with a focal
// length per frame: 6 observations for that camera's 7 unknowns. The word names the frame and
// its points. With one focal length for all frames (6 for 6) it is placed, and not named.
TEST(FeatureMapMoveWord, ACameraTheTracksCannotPlaceIsNamedInTheWord) {
  for (const Mode mode :
       {FeatureMapMove::Parameter::eVariable, FeatureMapMove::Parameter::eConstant}) {
    SCOPED_TRACE(testing::Message() << "focal mode " << static_cast<int>(mode));
    FreeMovePass::Settings s;
    s.frames = 10;
    s.points = 0;
    s.noise = 0.3;
    s.travel = 0.5;
    s.tilt_deg = 0.1;
    FreeMovePass pass(s);
    for (unsigned t = 0; t < 120; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[4], 0.3), 0, 9);
    for (unsigned t = 0; t < 3; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[8], 0.2), 0, 10);
    ListFP3D points;
    for (std::size_t t = 0; t < pass.tracks.size(); ++t) {
      const vm::Vector3& X = pass.points[pass.track_point[t]];
      SharedPtr<FeaturePoint3D> P;
      P.AllocNew(X[0], X[1], X[2], FeaturePoint3D::eCartesian);
      for (const auto& p : pass.tracks[t]) p->SetFeaturePoint3D(P);
      points.push_back(P);
    }
    for (std::size_t f = 0; f < pass.frames.size(); ++f)
      pass.frames[f]->SetCamera(pass.truth[f], false);
    FeatureMapMove map;
    equip(map, 0.3);
    FeatureMapMove::Parameter p = map.GetParameter();
    p.m_focal_mode = mode;
    map.SetParameter(p);
    map.SetFImageList(pass.frames);
    map.SetIncrementalFImageList(pass.frames);
    map.SetFPoint3DList(points);
    map.Refinement();
    const std::string doubts = doubts_text(map);
    EXPECT_EQ(has(doubts,
                  "the tracks do not determine the camera of frame 9 (it sees 3 of the "
                  "solve's points, too few to place a camera)"),
              mode == FeatureMapMove::Parameter::eVariable)
        << doubts;
    if (mode == FeatureMapMove::Parameter::eConstant) {
      EXPECT_FALSE(has(doubts, "the tracks do not determine")) << doubts;
    }
  }
}

// A solved reconstruction of 40 frames over 1 m whose frame 15 sees only 50 far points (60 and
// 200 m away; the others also see 120 points 10 to 20 m deep): the word names that frame's
// centre as loose. Seen through 120 near points as well, the same frame is not named.
TEST(FeatureMapMoveWord, ACameraPlacedOnlyByFarPointsIsNamedInTheWord) {
  constexpr unsigned kFrames = 40, kLoose = 15;
  for (const bool loose : {true, false}) {
    SCOPED_TRACE(loose ? "frame 15 sees far points only" : "frame 15 sees near points too");
    FreeMovePass::Settings s;
    s.frames = kFrames;
    s.points = 0;
    s.noise = 0.3;
    s.travel = 1.0;
    s.tilt_deg = 0.1;
    FreeMovePass pass(s);
    std::vector<SharedPtr<FeaturePoint3D>> point_of;
    const auto add = [&](const vm::Vector3& X, bool skip_loose) {
      const std::size_t before = pass.tracks.size();
      if (skip_loose) {
        pass.AddTrack(X, 0, kLoose);
        pass.points.pop_back();
        pass.AddTrack(X, kLoose + 1, kFrames);
      } else {
        pass.AddTrack(X, 0, kFrames);
      }
      SharedPtr<FeaturePoint3D> P;
      P.AllocNew(X[0], X[1], X[2], FeaturePoint3D::eCartesian);
      for (std::size_t t = before; t < pass.tracks.size(); ++t)
        for (const auto& p : pass.tracks[t]) p->SetFeaturePoint3D(P);
      point_of.push_back(P);
    };
    for (unsigned t = 0; t < 120; ++t) add(pass.RandomPoint(pass.truth[kFrames / 2], 0.3), loose);
    for (const double depth : {60.0, 200.0}) {
      pass.s.near = pass.s.far = depth;
      for (unsigned t = 0; t < 25; ++t) add(pass.RandomPoint(pass.truth[kFrames / 2], 0.3), false);
    }
    ListFP3D points;
    for (const auto& P : point_of) points.push_back(P);
    for (std::size_t f = 0; f < pass.frames.size(); ++f)
      pass.frames[f]->SetCamera(pass.truth[f], false);
    FeatureMapMove map;
    equip(map, 0.3);
    map.SetFImageList(pass.frames);
    map.SetIncrementalFImageList(pass.frames);
    map.SetFPoint3DList(points);
    map.Refinement();
    const std::string doubts = doubts_text(map);
    EXPECT_EQ(has(doubts, "the tracks place the camera of frame 15 only to within "), loose)
        << doubts;
    if (!loose) {
      EXPECT_FALSE(has(doubts, "the tracks place the camera of frame")) << doubts;
    }
  }
}

// The word says the solve stopped short of the focal length's minimum when the step moves the
// focal length beyond both its deviation and a tenth of a percent of it, either way; not when a
// wider model is named (that solve is left unsettled on purpose, and a refinement would not mend
// it).
TEST(FeatureMapMoveWord, StoppedShortIsSaidOnlyOfAStepThatMattersWithoutAModelNamed) {
  const struct {
    double step_mm, sd_mm;
    bool model_named, said;
  } cases[] = {
      {0.30, 0.05, false, true},   {-0.30, 0.05, false, true},  {0.30, 0.05, true, false},
      {0.04, 0.05, false, false},  {-0.04, 0.05, false, false}, {0.008, 0.001, false, false},
      {0.012, 0.001, false, true}, {0.06, 0.05, false, true},
  };
  for (const auto& c : cases) {
    AdjustmentStatistics::Result r;
    r.valid = true;
    r.focal_mm = 10.0;
    r.focal_step_mm = c.step_mm;
    r.focal_sd_mm = c.sd_mm;
    EXPECT_EQ(FeatureMapMove::SaysStoppedShort(r, c.model_named), c.said)
        << "step " << c.step_mm << ", deviation " << c.sd_mm << ", model " << c.model_named;
  }
}

// The order of the two model clauses: the one further beyond chance first, the zoom on a tie; one
// alone as it is.
TEST(FeatureMapMoveWord, TheModelClauseFurtherBeyondChanceComesFirst) {
  const struct {
    const char *zoom, *k3;
    double zoom_beyond, k3_beyond;
    const char* doubt;
  } cases[] = {{"Z", "K", 2.0, 5.0, "K; Z"}, {"Z", "K", 5.0, 2.0, "Z; K"},
               {"Z", "K", 3.0, 3.0, "Z; K"}, {"Z", "", 1.0, 9.0, "Z"},
               {"", "K", 9.0, 1.0, "K"},     {"", "", 1.0, 1.0, ""}};
  for (const auto& c : cases)
    EXPECT_EQ(FeatureMapMove::ModelDoubt(c.zoom, c.zoom_beyond, c.k3, c.k3_beyond), c.doubt)
        << c.zoom_beyond << " " << c.k3_beyond;
}

// A lens with normalised k3 0.03, solved without distortion: the cameras bend to fit (the focal
// length comes out some per cent off). The solve asks for the distortion and tells about its
// value (a first step, which the robust weights of the misfit shorten); given that value, the
// cameras come out sound and the solve tells a value nearer still, if any; given the lens's own,
// it has no doubt.
TEST(FeatureMapMoveWord, ADistortingLensSolvedWithoutDistortionAsksForIt) {
  constexpr double kTrueK3 = 0.03;
  const std::string about = "the tracks suggest about ";
  const auto suggested = [&about](const std::string& doubts) {
    return has(doubts, about) ? std::stod(doubts.substr(doubts.find(about) + about.size())) : 0.0;
  };
  double told = 0;
  for (const int step : {0, 1, 2}) {
    FreeMovePass::Settings s;
    s.frames = 16;
    s.travel = 1.2;
    s.points = 200;
    s.tilt_deg = 0.2;
    s.noise = 0.2;
    PerspectiveCamera lens = make_camera(pan_tilt_roll(0, 0, 0), vm::Vector3(0, 0, 0));
    lens.SetNormalizedK3(kTrueK3);
    s.intrinsics.k3 = lens.RadialDistortionK3();
    FreeMovePass pass(s);
    const double given = step == 0 ? 0.0 : step == 1 ? told : kTrueK3;
    for (const auto& frame : pass.frames) frame->GetCameraRef().SetNormalizedK3(given);
    FeatureMapMove map;
    solve_pass(map, pass, FeatureMapMove::Parameter::eConstant);
    const std::string doubts = doubts_text(map);
    if (step == 0) {
      ASSERT_TRUE(
          has(doubts, "[a radial lens distortion would fit the tracks far better than none ("))
          << doubts;
      EXPECT_TRUE(
          has(doubts, "set the lens distortion (radial-distortion field 10051, normalised k3; "))
          << doubts;
      EXPECT_FALSE(has(doubts, "focal length per frame")) << doubts;
      told = suggested(doubts);
      EXPECT_NEAR(told, kTrueK3, 0.2 * kTrueK3) << doubts;
    } else if (step == 1) {
      expect_sound(map, pass, "the told distortion");
      if (!doubts.empty()) {
        EXPECT_LT(std::fabs(suggested(doubts) - kTrueK3), std::fabs(told - kTrueK3)) << doubts;
      }
    } else {
      EXPECT_EQ(doubts, "");
      expect_sound(map, pass, "the lens's distortion");
    }
  }
}

}  // namespace

namespace {

// A figure that is not a number compares false with every bound: a test written as
// `deviation > bound` passed it as sound. The statistics of a sound solve, each figure the word
// reads made NaN in turn, give the one cause that the figures could not be computed, and nothing
// the NaN would have let through or made up.
TEST(FeatureMapMoveWord, AFigureThatIsNotANumberIsADoubt) {
  ZoomPass zoom;
  FeatureMapMove map;
  solve_pass(map, zoom.pass, FeatureMapMove::Parameter::eVariable);
  ASSERT_EQ(doubts_text(map), "");
  // The same frames read with one focal length, so that both wider models are tested.
  map.SetParameter([&] {
    FeatureMapMove::Parameter p = map.GetParameter();
    p.m_focal_mode = FeatureMapMove::Parameter::eConstant;
    return p;
  }());
  const AdjustmentStatistics::Result sound = AdjustmentStatistics::Compute(
      map.GetIncrementalFImageList(), AdjustmentStatistics::eSharedFocal,
      FeatureMap::kFinalRobustScalePx);
  ASSERT_TRUE(sound.valid);
  ASSERT_TRUE(sound.zoom.valid);
  ASSERT_TRUE(sound.k3.valid);
  ASSERT_TRUE(FeatureMapMove::FiguresComputed(sound));
  std::string model, determinacy;
  map.CheckFreeMoveStatistics(sound, &model, &determinacy);
  EXPECT_NE(determinacy, FeatureMap::kFiguresNotComputed);

  using R = AdjustmentStatistics::Result;
  const struct {
    const char* name;
    double* (*figure)(R&);
  } figures[] = {
      {"sigma", [](R& r) { return &r.sigma_px; }},
      {"focal length", [](R& r) { return &r.focal_mm; }},
      {"focal deviation", [](R& r) { return &r.focal_sd_mm; }},
      {"focal deviation from the tracks", [](R& r) { return &r.focal_sd_tracks_mm; }},
      {"focal step", [](R& r) { return &r.focal_step_mm; }},
      {"centre deviation", [](R& r) { return &r.centre_sd; }},
      {"zoom score", [](R& r) { return &r.zoom.score; }},
      {"zoom score from the tracks", [](R& r) { return &r.zoom.score_tracks; }},
      {"zoom step", [](R& r) { return &r.zoom.step.back(); }},
      {"k3 score", [](R& r) { return &r.k3.score; }},
      {"k3 score from the tracks", [](R& r) { return &r.k3.score_tracks; }},
      {"k3 step", [](R& r) { return &r.k3.step[0]; }},
  };
  for (const auto& f : figures) {
    R r = sound;
    *f.figure(r) = std::nan("");
    EXPECT_FALSE(FeatureMapMove::FiguresComputed(r)) << f.name;
    model = determinacy = "unset";
    map.CheckFreeMoveStatistics(r, &model, &determinacy);
    EXPECT_EQ(model, "unset") << f.name;
    EXPECT_EQ(determinacy, FeatureMap::kFiguresNotComputed) << f.name;
  }
  // The fit check's median alike; a median of nothing observed (-1) is no doubt.
  EXPECT_EQ(FeatureMap::FitClause(std::nan(""), 0.31, "m"), FeatureMap::kFiguresNotComputed);
  EXPECT_EQ(FeatureMap::FitClause(-1.0, 0.31, "m"), "");
  EXPECT_EQ(FeatureMap::FitClause(3.0, 0.31, "m"), "");
  EXPECT_TRUE(has(FeatureMap::FitClause(3.2, 0.31, "m"), "3.1 pel their own error allows: m"));
  EXPECT_NE(FeatureMap::FitClause(3.0, std::nan(""), "m"), "");
}

// The heads of the model clauses a model doubt names, in order.
std::vector<std::string> model_heads(const std::string& model) {
  std::vector<std::string> heads;
  for (const char* head :
       {"a focal length per frame would fit", "a radial lens distortion would fit",
        "a lens without radial distortion would fit"}) {
    const std::size_t at = model.find(head);
    if (at != std::string::npos) heads.emplace_back(head);
  }
  return heads;
}

// A wider model is named only when it fits far better than chance with the other wider model in
// place. Both scores are taken to first order, each given the other; a model wrong by much bends
// the cameras beyond a first step's reach, and a rendered 400-frame zoom of 27 % was told of a
// distortion its lens did not have. So when both count, the one further beyond chance is fitted
// on a copy of the state and the other judged there. Generated shots: a zoom without distortion
// and a lens at one focal length, each with the other model's first-order score made to count
// (as on that render), name their own cause alone, and leave the state as it was; a zoom through a
// distorting lens names both.
enum WiderShot { kZoom, kLens, kBoth };

// 16 frames over 1.2 m, 200 points: a lens zooming 10 -> 13 mm without distortion, one of 10 mm
// with normalised k3 0.03, or one zooming through k3 0.05; the frames' cameras start with the
// k3 given (none unless said).
std::unique_ptr<FreeMovePass> wider_model_pass(WiderShot shot, double k3_given = 0.0) {
  FreeMovePass::Settings s = ZoomPass::Settings();
  s.points = 0;
  std::vector<PerspectiveCamera> path;
  for (unsigned f = 0; f < s.frames; ++f) {
    Intrinsics in;
    in.focal_mm = 10.0 + (shot == kLens ? 0.0 : 3.0 * f / (s.frames - 1));
    PerspectiveCamera lens = make_camera(pan_tilt_roll(0, 0, 0), vm::Vector3(0, 0, 0), in);
    lens.SetNormalizedK3(shot == kZoom ? 0.0 : shot == kLens ? 0.03 : 0.05);
    in.k3 = lens.RadialDistortionK3();
    path.push_back(
        make_camera(pan_tilt_roll(f * s.pan_deg * M_PI / 180.0, f * s.tilt_deg * M_PI / 180.0, 0.0),
                    vm::Vector3(s.travel * f / (s.frames - 1), 0.0, 0.0), in));
  }
  auto pass = std::make_unique<FreeMovePass>(s, path);
  for (unsigned t = 0; t < 200; ++t) pass->AddTrack(pass->RandomPoint(pass->truth[8], 0.4), 0, 16);
  for (const auto& frame : pass->frames) frame->GetCameraRef().SetNormalizedK3(k3_given);
  return pass;
}

TEST(FeatureMapMoveWord, EachWiderModelIsJudgedWithTheOtherFitted) {
  for (const WiderShot shot : {kZoom, kLens, kBoth}) {
    SCOPED_TRACE(shot == kZoom ? "zoom" : shot == kLens ? "lens" : "both");
    const auto made = wider_model_pass(shot);
    FreeMovePass& pass = *made;
    FeatureMapMove map;
    solve_pass(map, pass, FeatureMapMove::Parameter::eConstant);
    AdjustmentStatistics::Result r = AdjustmentStatistics::Compute(
        map.GetIncrementalFImageList(), AdjustmentStatistics::eSharedFocal,
        FeatureMap::kFinalRobustScalePx);
    ASSERT_TRUE(r.valid && r.zoom.valid && r.k3.valid);
    // The other model counting to first order, a little beyond its chance bound.
    if (shot == kZoom) {
      ASSERT_FALSE(FeatureMapMove::ModelCounts(r.k3));
      r.k3.score_tracks = 1.2 * AdjustmentStatistics::ChanceBound(1);
      r.k3.step = {-0.014};
    }
    if (shot == kLens) {
      ASSERT_FALSE(FeatureMapMove::ModelCounts(r.zoom));
      r.zoom.score_tracks = 1.2 * AdjustmentStatistics::ChanceBound(r.zoom.dof);
      for (std::size_t f = 0; f < r.zoom.step.size(); ++f)
        r.zoom.step[f] = 0.05 * f;  // mm: focal lengths spanning 7 %
    }
    std::string model, determinacy;
    map.CheckFreeMoveStatistics(r, &model, &determinacy);
    EXPECT_EQ(model_heads(model).size(), 2u) << model;  // as they were judged before
    const std::vector<double> focal_before = [&] {
      std::vector<double> f;
      for (const auto& frame : map.GetIncrementalFImageList())
        f.push_back(frame->GetCamera().FocalLength());
      return f;
    }();
    // A bounded number of adjustment steps: 6 for the fit, 3 for the one k3 step the lens asks
    // for with the zoom fitted (the next is settled); an adjustment reports once more than the
    // steps it takes. Run to the stopping rule, the fit of the zoom ran out of its 100.
    RecordingCallback steps;
    OptimizerSparseLM_RTKFPoint3D::gm_callback = &steps;
    const AdjustmentStatistics::Result judged = map.JudgeModelsEachGivenTheOther(r);
    OptimizerSparseLM_RTKFPoint3D::gm_callback = nullptr;
    EXPECT_GT(steps.reports.size(), 0u);
    EXPECT_LE(steps.reports.size(), shot == kBoth ? 11u : 7u);
    for (std::size_t f = 0; f < focal_before.size(); ++f) {
      EXPECT_EQ(map.GetIncrementalFImageList()[f]->GetCamera().FocalLength(), focal_before[f]);
      EXPECT_EQ(map.GetIncrementalFImageList()[f]->GetCamera().GetNormalizedK3(), 0.0);
    }
    model.clear();
    map.CheckFreeMoveStatistics(judged, &model, &determinacy);
    const std::vector<std::string> heads = model_heads(model);
    if (shot == kZoom)
      EXPECT_EQ(heads, std::vector<std::string>{"a focal length per frame would fit"}) << model;
    if (shot == kLens)
      EXPECT_EQ(heads, std::vector<std::string>{"a radial lens distortion would fit"}) << model;
    if (shot == kBoth) EXPECT_EQ(heads.size(), 2u) << model;
    // A user stop while the model is fitted (the checks run outside the adjustments' stop
    // handling): no throw, the state as it was, the first-order judgement.
    RecordingCallback stopped;
    stopped.stop = true;
    OptimizerSparseLM_RTKFPoint3D::gm_callback = &stopped;
    AdjustmentStatistics::Result kept;
    EXPECT_NO_THROW(kept = map.JudgeModelsEachGivenTheOther(r));
    OptimizerSparseLM_RTKFPoint3D::gm_callback = nullptr;
    EXPECT_FALSE(stopped.reports.empty());
    EXPECT_EQ(kept.zoom.valid, r.zoom.valid);
    EXPECT_EQ(kept.k3.valid, r.k3.valid);
    for (std::size_t f = 0; f < focal_before.size(); ++f)
      EXPECT_EQ(map.GetIncrementalFImageList()[f]->GetCamera().FocalLength(), focal_before[f]);
  }
}

// Records, at each adjustment step, the first frame's k3 and the spread of the frames' focal
// lengths over their mean: the state an adjustment started from (the frames take its result at
// its end).
class LensRecorder : public RecordingCallback {
 public:
  explicit LensRecorder(const std::vector<SharedPtr<FeatureImage>>& frames) : m_frames(frames) {}
  void UpdateVisualisation(ProcessingStepType type, long frame) const override {
    RecordingCallback::UpdateVisualisation(type, frame);
    double low = HUGE_VAL, high = -HUGE_VAL, sum = 0;
    for (const auto& f : m_frames) {
      low = std::min(low, f->GetCamera().FocalLength());
      high = std::max(high, f->GetCamera().FocalLength());
      sum += f->GetCamera().FocalLength();
    }
    k3.push_back(m_frames.front()->GetCamera().GetNormalizedK3());
    spread.push_back((high - low) * static_cast<double>(m_frames.size()) / sum);
  }
  mutable std::vector<double> k3, spread;

 private:
  const std::vector<SharedPtr<FeatureImage>>& m_frames;
};

// The k3 the distortion's clause suggests beside a zoom is reached in steps, each adjusting from
// the state the one before left: the zoom already fitted (the frames' focal lengths spread) and
// the lens moved by every step so far. Adjusted from the solved state each time, a step's few
// adjustment steps did not reach the zoom again, and the k3 moved only by the last step. The
// zoom through a lens of k3 0.05, tracked without distortion.
TEST(FeatureMapMoveWord, EachK3StepContinuesFromTheStateTheStepBeforeLeft) {
  constexpr double kGiven = 0.0, kLensK3 = 0.05;
  const auto made = wider_model_pass(kBoth, kGiven);
  FeatureMapMove map;
  solve_pass(map, *made, FeatureMapMove::Parameter::eConstant);
  const AdjustmentStatistics::Result r = AdjustmentStatistics::Compute(
      map.GetIncrementalFImageList(), AdjustmentStatistics::eSharedFocal,
      FeatureMap::kFinalRobustScalePx);
  ASSERT_TRUE(FeatureMapMove::ModelCounts(r.zoom) && FeatureMapMove::ModelCounts(r.k3));
  LensRecorder recorder(map.GetIncrementalFImageList());
  OptimizerSparseLM_RTKFPoint3D::gm_callback = &recorder;
  const AdjustmentStatistics::Result judged = map.JudgeModelsEachGivenTheOther(r);
  OptimizerSparseLM_RTKFPoint3D::gm_callback = nullptr;
  ASSERT_EQ(judged.k3.step.size(), 1u);
  // The adjustments by the k3 their state holds: the zoom's fit at the solved k3 (0), then one
  // for each k3 step.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < recorder.k3.size(); ++i)
    if (i == 0 || recorder.k3[i] != recorder.k3[i - 1]) starts.push_back(i);
  ASSERT_GE(starts.size(), 2u) << "one k3 step at least";
  EXPECT_EQ(recorder.k3.front(), kGiven);
  for (std::size_t s = 1; s < starts.size(); ++s) {
    SCOPED_TRACE(s);
    // Starts where the adjustment before ended: the zoom the fit found in place (its focal
    // lengths span 16 %; the solved state's one focal length none), the k3 moved on toward the
    // lens's, never back.
    EXPECT_GT(recorder.spread[starts[s]], 0.1);
    EXPECT_LT(std::fabs(recorder.k3[starts[s]] - kLensK3),
              std::fabs(recorder.k3[starts[s] - 1] - kLensK3));
  }
  // The k3 suggested is the lens's.
  EXPECT_NEAR(kGiven + judged.k3.step[0], kLensK3, 0.005);
}

// Leaves a frame two of the points it sees: too few to place its camera, so the statistics of a
// fit over it are not computed.
void cut_to_two_points(FeatureImage& frame) {
  unsigned kept = 0;
  for (const auto& p : frame.GetActiveFPointList())
    if (!p->GetFeaturePoint3D().IsNull() && ++kept > 2)
      p->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
}

// Cuts the last frame to two points once the frames' k3 has moved from `given`: the system of a
// fit turns singular between the k3 steps.
class CutOnceTheLensMoves : public RecordingCallback {
 public:
  CutOnceTheLensMoves(const std::vector<SharedPtr<FeatureImage>>& frames, double given)
      : m_frames(frames), m_given(given) {}
  void UpdateVisualisation(ProcessingStepType type, long frame) const override {
    RecordingCallback::UpdateVisualisation(type, frame);
    if (!cut && m_frames.front()->GetCamera().GetNormalizedK3() != m_given) {
      cut_to_two_points(*m_frames.back());
      cut = true;
    }
  }
  mutable bool cut = false;

 private:
  const std::vector<SharedPtr<FeatureImage>>& m_frames;
  double m_given;
};

// A fit the other model is judged with that does not come about (its statistics not computed) is
// never read: the first-order judgement stands and the log says so; a k3 step that does not come
// about leaves the k3 the last fit asked for. Before, a failed step's empty step was read as the
// suggested k3.
TEST(FeatureMapMoveWord, AJudgingFitThatDoesNotComeAboutIsNeverRead) {
  const struct {
    WiderShot shot;
    bool cut_at_a_step;
    const char* logged;
  } cases[] = {
      {kZoom, false,
       "Info: the fit with the focal length per frame did not come about; the distortion is "
       "judged to first order"},
      {kLens, false,
       "Info: the fit with the distortion did not come about; the focal length per frame is "
       "judged to first order"},
      {kBoth, true, "Info: the fit with the distortion moved by "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    const auto made = wider_model_pass(c.shot);
    FeatureMapMove map;
    solve_pass(map, *made, FeatureMapMove::Parameter::eConstant);
    AdjustmentStatistics::Result r = AdjustmentStatistics::Compute(
        map.GetIncrementalFImageList(), AdjustmentStatistics::eSharedFocal,
        FeatureMap::kFinalRobustScalePx);
    ASSERT_TRUE(r.valid && r.zoom.valid && r.k3.valid);
    if (c.shot == kZoom) {
      r.k3.score_tracks = 1.2 * AdjustmentStatistics::ChanceBound(1);
      r.k3.step = {-0.014};
    }
    if (c.shot == kLens) {
      r.zoom.score_tracks = 1.2 * AdjustmentStatistics::ChanceBound(r.zoom.dof);
      for (std::size_t f = 0; f < r.zoom.step.size(); ++f) r.zoom.step[f] = 0.05 * f;
    }
    const auto& frames = map.GetIncrementalFImageList();
    CutOnceTheLensMoves cutter(frames, 0.0);
    if (!c.cut_at_a_step) cut_to_two_points(*frames.back());
    if (c.cut_at_a_step) OptimizerSparseLM_RTKFPoint3D::gm_callback = &cutter;
    AdjustmentStatistics::Result judged;
    LogCapture log;
    judged = map.JudgeModelsEachGivenTheOther(r);
    OptimizerSparseLM_RTKFPoint3D::gm_callback = nullptr;
    EXPECT_EQ(cutter.cut, c.cut_at_a_step);
    const bool logged = std::any_of(log.lines.begin(), log.lines.end(),
                                    [&](const auto& line) { return line.rfind(c.logged, 0) == 0; });
    EXPECT_TRUE(logged) << testing::PrintToString(log.lines);
    std::string model, determinacy;
    map.CheckFreeMoveStatistics(judged, &model, &determinacy);
    EXPECT_EQ(model_heads(model).size(), 2u) << model;
    if (c.cut_at_a_step) {
      // The k3 the fit with the zoom came about at asked for: near the lens's, not the
      // first-order one bent by the zoom.
      ASSERT_EQ(judged.k3.step.size(), 1u);
      EXPECT_NEAR(judged.k3.step[0], 0.05, 0.015) << r.k3.step[0];
    } else {
      EXPECT_EQ(judged.k3.step, r.k3.step);
      EXPECT_EQ(judged.zoom.step, r.zoom.step);
    }
  }
}

// The word names each shot's own cause or causes, and the remedies it names, followed, end the
// next run without a doubt of the model: a zoom without distortion is told of the zoom alone, a
// distorting lens at one focal length of the lens alone with its k3, a zoom through a distorting
// lens of both.
TEST(FeatureMapMoveWord, FollowingTheWordsRemediesEndsTheNextRunSound) {
  const std::string zoom = "a focal length per frame would fit";
  const std::string lens = "a radial lens distortion would fit";
  const std::string suggest = "the tracks suggest about ";
  for (const WiderShot shot : {kZoom, kLens, kBoth}) {
    SCOPED_TRACE(shot == kZoom ? "zoom" : shot == kLens ? "lens" : "both");
    const auto made = wider_model_pass(shot);
    FreeMovePass& pass = *made;
    FeatureMapMove map;
    solve_pass(map, pass, FeatureMapMove::Parameter::eConstant);
    const std::string word = doubts_text(map);
    std::vector<std::string> expected;
    if (shot != kLens) expected.push_back(zoom);
    if (shot != kZoom) expected.push_back(lens);
    std::vector<std::string> heads = model_heads(word);
    std::sort(heads.begin(), heads.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(heads, expected) << word;
    double k3 = 0.0;
    if (shot != kZoom) {
      const std::size_t at = word.find(suggest);
      ASSERT_NE(at, std::string::npos) << word;
      k3 = std::stod(word.substr(at + suggest.size()));
    }
    const auto again = wider_model_pass(shot, k3);
    FeatureMapMove remedied;
    solve_pass(remedied, *again,
               shot == kLens ? FeatureMapMove::Parameter::eConstant
                             : FeatureMapMove::Parameter::eVariable);
    const std::string next = doubts_text(remedied);
    EXPECT_TRUE(model_heads(next).empty()) << "k3 " << k3 << ": " << next;
  }
}

// A suggested distortion that rounds to 0 at the printed precision is no value to type: the
// clause asks for the given one to go. Before, a render whose lens had none, tracked with the k3
// a first word had wrongly suggested (-0.014), was told "the tracks suggest about -0.000".
TEST(FeatureMapMoveWord, ASuggestedDistortionThatPrintsAsZeroIsNeverSuggested) {
  ZoomPass zoom;
  FeatureMapMove map;
  solve_pass(map, zoom.pass, FeatureMapMove::Parameter::eVariable);
  AdjustmentStatistics::Result r = AdjustmentStatistics::Compute(
      map.GetIncrementalFImageList(), AdjustmentStatistics::ePerFrameFocal,
      FeatureMap::kFinalRobustScalePx);
  ASSERT_TRUE(r.valid && r.k3.valid);
  r.k3.score_tracks = 352;
  const struct {
    double given, step;
    const char* said;
  } cases[] = {
      {-0.014, 0.0138,
       "a lens without radial distortion would fit the tracks far better than the "
       "one given (352 times what one more parameter fits by chance): clear the "
       "lens distortion (radial-distortion field 10051, normalised k3 0) and track "
       "again"},
      {-0.014, 0.0144, "clear the lens distortion"},
      {-0.014, 0.0134, "the tracks suggest about -0.001)"},
      {0.0, 0.0138,
       "better than none (352 times what one more parameter fits by chance): set the "
       "lens distortion (radial-distortion field 10051, normalised k3; the tracks "
       "suggest about 0.014) and track again"},
  };
  for (const auto& c : cases) {
    for (const auto& frame : map.GetIncrementalFImageList())
      frame->GetCameraRef().SetNormalizedK3(c.given);
    r.k3.step = {c.step};
    std::string model, determinacy;
    map.CheckFreeMoveStatistics(r, &model, &determinacy);
    EXPECT_TRUE(has(model, c.said)) << model;
    EXPECT_FALSE(has(model, "0.000")) << model;
  }
}

}  // namespace
