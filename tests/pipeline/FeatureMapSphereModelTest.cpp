// Whether the model of a rotation-only solve fits its shot: a camera that moved, a lens that
// distorts and a focal length that changes all bend the turning cameras to fit the tracks, and
// the solve must name the setting that explains them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "pipeline/FeatureMapSphere.h"
#include "pipeline/FreeMovePass.h"
#include "pipeline/RotationScene.h"

namespace {

using rotation_scene::equip_rotation;

enum class Shot {
  kPan,
  kMoved,
  kLens,
  kLensGiven,
  kZoom,
  kCreep,
  kCreepLens,
  kZoomLens,
  kZoomWideLens
};

// 14 frames of 1920 x 1080 pixels, 0.1 px noise, 300 tracks of points 7 to 13 m away through
// every frame. The camera pans by 0.6 deg a frame about its centre, or also moves 1 cm sideways a
// frame, or pans through a lens of normalised k3 0.03 (given to the solve or not), or pans while
// its focal length grows by 2 % a frame (through a lens of k3 0.01 or 0.03, or none). The creeping
// camera tracked as cleanly as a sharp render (0.01 px) moves 3 mm a frame, or 1 mm through a lens
// of k3 0.01.
struct ModelShot {
  explicit ModelShot(Shot shot) : pass(settings(shot), path(shot)) {
    for (unsigned t = 0; t < 300; ++t)
      pass.AddTrack(pass.RandomPoint(pass.truth[7], 0.45), 0, kFrames);
    if (shot == Shot::kLensGiven)
      for (const auto& frame : pass.frames) frame->GetCameraRef().SetNormalizedK3(kK3);
    equip_rotation(map, pass.s.noise);
    FeatureMapSphere::Parameter p = map.GetParameter();
    p.m_constant_focal = true;  // the dialog's default: one focal length for the shot
    map.SetParameter(p);
    run_pass(map, pass.frames);
  }
  static constexpr unsigned kFrames = 14;
  static constexpr double kK3 = 0.03;
  static constexpr double kSmallK3 = 0.01;
  static constexpr double kStepM = 0.01;  // sideways, a frame
  static FreeMovePass::Settings settings(Shot shot) {
    FreeMovePass::Settings s;
    s.frames = kFrames;
    s.points = 0;
    s.noise = shot == Shot::kCreep || shot == Shot::kCreepLens ? 0.01 : 0.1;
    s.near = 7.0;
    s.far = 13.0;
    return s;
  }
  static std::vector<PerspectiveCamera> path(Shot shot) {
    std::vector<PerspectiveCamera> cameras;
    for (unsigned f = 0; f < kFrames; ++f) {
      Intrinsics in;
      if (shot == Shot::kZoom || shot == Shot::kZoomLens || shot == Shot::kZoomWideLens)
        in.focal_mm *= 1.0 + 0.02 * f;
      const double turn = f * 0.6 * M_PI / 180.0;
      const double step = shot == Shot::kMoved       ? kStepM
                          : shot == Shot::kCreep     ? 0.003
                          : shot == Shot::kCreepLens ? 0.001
                                                     : 0.0;
      cameras.push_back(
          make_camera(pan_tilt_roll(turn, 0.05 * turn, 0.0), vm::Vector3(step * f, 0.0, 0.0), in));
      if (shot == Shot::kLens || shot == Shot::kLensGiven || shot == Shot::kZoomWideLens)
        cameras.back().SetNormalizedK3(kK3);
      if (shot == Shot::kCreepLens || shot == Shot::kZoomLens)
        cameras.back().SetNormalizedK3(kSmallK3);
    }
    return cameras;
  }
  // The model doubt, or empty.
  std::string ModelDoubt() const {
    for (const std::string& d : map.GetSolveDoubts())
      if (d.rfind("a camera that moved", 0) == 0 || d.rfind("the lens distorts", 0) == 0 ||
          d.rfind("the focal length changes", 0) == 0)
        return d;
    return {};
  }
  FreeMovePass pass;
  FeatureMapSphere map;
};

std::string head(const std::string& doubt) { return doubt.substr(0, doubt.find(':')); }

// Before, each of these was solved without a doubt: the focal length and the turns bend to fit
// the tracks of a short move (the fit check's median stays under its bound) and of a distorting
// lens. The widest pair of frames now says which model explains its tracks: a fundamental matrix
// gives their own noise, and cameras that only turn (and zoom, frame by frame) leave far more when
// the camera moved; one k3 takes that misfit away when the lens distorts, and then the normalised
// k3 it names is the lens's. With the k3 given, the same pan is sound.
TEST(FeatureMapSphereModel, TheWidestPairNamesTheModelThatExplainsItsTracks) {
  const struct {
    Shot shot;
    const char* doubt;
    double min_focal, max_focal;  // the largest relative focal length error of a frame
  } cases[] = {{Shot::kPan, "", 0.0, 0.005},
               {Shot::kMoved, "a camera that moved explains the tracks far better", 0.03, 1.0},
               {Shot::kLens, "the lens distorts", 0.03, 1.0},
               {Shot::kLensGiven, "", 0.0, 0.005}};
  for (const auto& c : cases) {
    ModelShot shot(c.shot);
    shot.map.FinalEstimation();
    const std::string doubt = shot.ModelDoubt();
    EXPECT_EQ(head(doubt), c.doubt) << static_cast<int>(c.shot) << ": " << doubt;
    if (c.shot == Shot::kLens) {
      EXPECT_NE(doubt.find("a normalised k3 of about 0.030"), std::string::npos) << doubt;
    }
    if (c.shot == Shot::kMoved) {  // the fit check alone did not see it
      for (const std::string& d : shot.map.GetSolveDoubts()) {
        EXPECT_EQ(d.find("half the tracks lie"), std::string::npos) << d;
      }
    }
    const double focal = PassErrors(shot.map.GetFeatureImageList(), shot.pass.truth).focal_max_rel;
    EXPECT_GT(focal, c.min_focal) << static_cast<int>(c.shot);
    EXPECT_LT(focal, c.max_focal) << static_cast<int>(c.shot);
  }
}

// The chain of the final estimation turns and zooms each frame from its predecessor, so it follows
// a zooming pan; a refinement that holds one focal length for the shot cannot, and the solve then
// asks for the variable focal length. A refinement with a focal length per frame fits it.
TEST(FeatureMapSphereModel, OneFocalLengthForAZoomingPanAsksForTheVariableOne) {
  for (const bool constant : {true, false}) {
    ModelShot shot(Shot::kZoom);
    FeatureMapSphere::Parameter p = shot.map.GetParameter();
    p.m_constant_focal = constant;
    shot.map.SetParameter(p);
    shot.map.FinalEstimation();
    EXPECT_EQ(shot.ModelDoubt(), "") << constant;
    shot.map.Refinement();
    EXPECT_EQ(head(shot.ModelDoubt()), constant ? "the focal length changes over the shot" : "")
        << constant << ": " << shot.ModelDoubt();
  }
}

// Where more than one model would do, the one that explains the tracks best comes first. A lens
// explains them only when a turn with its k3 leaves them near their noise, as a camera that moved
// does. A creeping camera tracked cleanly leaves parallax of many times the noise, of which one
// k3 takes more than a noise variance a track (k3 0.001; through a lens of 0.01, 0.011) while the
// rest stays far off: the solve named that k3 before, and a user who entered it was then told
// that the camera moved. The zoom through a lens needs both settings: the lens first, as a turn
// with its k3 leaves the tracks nearer than the turning and zooming chain without it.
TEST(FeatureMapSphereModel, TheModelThatExplainsTheTracksBestIsNamedFirst) {
  const struct {
    Shot shot;
    bool refine;                       // with one focal length for the shot
    std::vector<const char*> clauses;  // in order, "; " between them
  } cases[] = {
      {Shot::kLens, false, {"the lens distorts"}},
      {Shot::kMoved, false, {"a camera that moved explains the tracks far better"}},
      {Shot::kCreep, false, {"a camera that moved explains the tracks far better"}},
      {Shot::kCreepLens, false, {"a camera that moved explains the tracks far better"}},
      {Shot::kZoom, true, {"the focal length changes over the shot"}},
      {Shot::kZoomLens, true, {"the lens distorts", "the focal length changes over the shot"}},
      {Shot::kZoomWideLens, true, {"the lens distorts", "the focal length changes over the shot"}},
      {Shot::kLens, true, {"the lens distorts"}},
  };
  for (const auto& c : cases) {
    ModelShot shot(c.shot);
    shot.map.FinalEstimation();
    if (c.refine) shot.map.Refinement();
    const std::string doubt = shot.ModelDoubt();
    std::vector<std::string> clauses;
    for (std::size_t at = 0; at < doubt.size();) {
      const std::size_t end = std::min(doubt.find("; ", at), doubt.size());
      const std::string clause = doubt.substr(at, end - at);
      // Only the clauses that name a model: the texts hold "; " of their own.
      for (const char* model :
           {"the lens distorts", "a camera that moved", "the focal length changes"})
        if (clause.rfind(model, 0) == 0) clauses.push_back(head(clause));
      at = end + 2;
    }
    std::vector<std::string> expected(c.clauses.begin(), c.clauses.end());
    EXPECT_EQ(clauses, expected) << static_cast<int>(c.shot) << ": " << doubt;
  }
}

// The order of the lens's and the focal length's clauses: the one that leaves the tracks nearer
// (noise units) first, the lens on a tie; one alone as it is.
TEST(FeatureMapSphereModel, TheClauseThatLeavesTheTracksNearerComesFirst) {
  const struct {
    const char *lens, *focal;
    double lens_misfit, chain_misfit;
    const char* doubt;
  } cases[] = {{"L", "F", 0.8, 1.3, "L; F"}, {"L", "F", 1.9, 1.2, "F; L"},
               {"L", "F", 1.1, 1.1, "L; F"}, {"L", "", 2.0, 1.0, "L"},
               {"", "F", 0.5, 1.0, "F"},     {"", "", 1.0, 1.0, ""}};
  for (const auto& c : cases)
    EXPECT_EQ(FeatureMapSphere::ModelDoubt(c.lens, c.lens_misfit, c.focal, c.chain_misfit), c.doubt)
        << c.lens_misfit << " " << c.chain_misfit;
}

// The widest pair's figures, each made NaN in turn: a NaN compares false with every bound, and
// the pair then passed as explained by a turn. Now the word is that the figures could not be
// computed, and nothing else.
TEST(FeatureMapSphereModel, AFigureThatIsNotANumberIsADoubt) {
  FeatureMapSphere::ModelEvidence sound;
  sound.first = 0;
  sound.second = 13;
  sound.tracks = 300;
  sound.sigma_px = 0.1;
  sound.turn_px = 0.2;
  sound.homography_misfit = 1.0;
  sound.lens_misfit = 1.0;
  sound.k3_score = 2.0;
  sound.k3 = 0.0001;
  sound.moved_misfit = 1.0;
  const double now_px = 0.25;
  EXPECT_EQ(FeatureMapSphere::ModelWord(sound, now_px, 0, 13, false), "");
  using E = FeatureMapSphere::ModelEvidence;
  const struct {
    const char* name;
    double* (*figure)(E&);
  } figures[] = {{"sigma", [](E& e) { return &e.sigma_px; }},
                 {"turn", [](E& e) { return &e.turn_px; }},
                 {"lens misfit", [](E& e) { return &e.lens_misfit; }},
                 {"k3 score", [](E& e) { return &e.k3_score; }},
                 {"k3", [](E& e) { return &e.k3; }},
                 {"moved misfit", [](E& e) { return &e.moved_misfit; }}};
  for (const auto& f : figures) {
    E e = sound;
    *f.figure(e) = std::nan("");
    EXPECT_EQ(FeatureMapSphere::ModelWord(e, now_px, 0, 13, false), FeatureMap::kFiguresNotComputed)
        << f.name;
  }
  EXPECT_EQ(FeatureMapSphere::ModelWord(sound, std::nan(""), 0, 13, false),
            FeatureMap::kFiguresNotComputed);
}

// The focal length's clause given the lens: through a lens the chain keeps the lens's misfit, and
// one focal length is a cause only where it leaves the tracks kMaxTurnMisfit times farther than
// the chain; without a lens that explains them, a chain beyond the bound names the camera that
// moved and never the focal length. Misfits in noise units (sigma 0.1 px, so a turn distance of
// 0.235 px is one).
TEST(FeatureMapSphereModel, TheFocalLengthIsJudgedWithTheLensInPlace) {
  const double unit = 0.1 * std::sqrt(2.0 * 1.386294);
  const struct {
    double chain, now;
    bool lens;
    const char* heads;
  } cases[] = {
      {1.0, 2.9, false, ""},
      {1.0, 3.1, false, "the focal length changes over the shot"},
      {2.9, 3.1, false, "the focal length changes over the shot"},
      {4.0, 11.9, true, "the lens distorts"},
      {4.0, 12.1, true, "the lens distorts; the focal length changes over the shot"},
      {4.0, 50.0, false, "a camera that moved explains the tracks far better"},
  };
  for (const auto& c : cases) {
    FeatureMapSphere::ModelEvidence e;
    e.first = 0;
    e.second = 13;
    e.tracks = 300;
    e.sigma_px = 0.1;
    e.turn_px = c.chain * unit;
    e.lens_misfit = 1.0;
    e.moved_misfit = 1.0;
    e.k3_score = c.lens ? 3000.0 : 2.0;
    e.k3 = c.lens ? 0.03 : 0.0001;
    const std::string word = FeatureMapSphere::ModelWord(e, c.now * unit, 0, 13, false);
    std::string heads;
    for (std::size_t at = 0; at < word.size();) {
      const std::size_t end = std::min(word.find("; ", at), word.size());
      const std::string clause = word.substr(at, end - at);
      for (const char* model :
           {"the lens distorts", "a camera that moved", "the focal length changes"})
        if (clause.rfind(model, 0) == 0) heads += (heads.empty() ? "" : "; ") + head(clause);
      at = end + 2;
    }
    EXPECT_EQ(heads, c.heads) << c.chain << " " << c.now << " " << c.lens;
  }
}

// The error k3 takes away counts in the wider of two noises: the moved camera's and the one the
// turn with k3 leaves. On a pan of a few pixels the fundamental matrix bends to the tracker's own
// errors, and pans of 0.08 and 0.09 degrees through lenses without distortion were told of a k3 of
// -0.17 and -0.13 (their figures below); a lens of k3 0.01 keeps its word.
TEST(FeatureMapSphereModel, TheLensIsWeighedAgainstTheNoiseItLeaves) {
  const struct {
    unsigned long tracks;
    double k3, score_a_track, lens, moved;
    bool named;
  } cases[] = {
      {378, -0.1707, 1.586, 1.707, 1.0, false},  // 0.08 degrees, 35 mm, 480x270
      {990, -0.1335, 1.011, 1.770, 1.0, false},  // 0.09 degrees, 24 mm, 960x540
      {278, 0.0100, 111.8, 1.050, 1.0, true},    // a rendered lens of k3 0.01
      {300, 0.0300, 300.0, 0.600, 1.0, true},    // near its noise: the moved camera's counts
      {300, 0.0300, 1.1, 0.900, 1.0, true},     {300, 0.0300, 0.9, 0.900, 1.0, false},
      {300, 0.0300, 3.9, 2.000, 1.0, false},    {300, 0.0300, 4.1, 2.000, 1.0, true},
  };
  for (const auto& c : cases) {
    FeatureMapSphere::ModelEvidence e;
    e.first = 0;
    e.second = 13;
    e.tracks = c.tracks;
    e.sigma_px = 0.01;
    e.k3 = c.k3;
    e.k3_score = c.score_a_track * static_cast<double>(c.tracks);
    e.lens_misfit = c.lens;
    e.moved_misfit = c.moved;
    EXPECT_EQ(FeatureMapSphere::LensExplains(e), c.named)
        << c.k3 << " " << c.score_a_track << " " << c.lens;
  }
}

}  // namespace
