#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../model/LogCapture.h"
#include "KeyFrameScene.h"
#include "pipeline/KeyFrameSelect.h"

namespace {

using Frames = std::vector<SharedPtr<FeatureImage>>;

// A selector whose protocol a test can fill with hand-made candidates.
class TestKeyFrameSelect : public KeyFrameSelect {
 public:
  using KeyFrameSelect::KeyFrameSelect;
  std::vector<KeyFrame>& Protocol() { return m_protocol; }
};

bool same_camera(const PerspectiveCamera& a, const PerspectiveCamera& b) {
  for (int k = 0; k < 3; ++k)
    if (a.C()[k] != b.C()[k] || a.A()[k] != b.A()[k] || a.H()[k] != b.H()[k] ||
        a.V()[k] != b.V()[k])
      return false;
  return a.RadialDistortionK3() == b.RadialDistortionK3() &&
         a.RadialDistortionK5() == b.RadialDistortionK5();
}

// A hand-made protocol entry with `n` correspondences (no frames).
KeyFrameSelect::KeyFrame candidate(std::size_t n, double gric_f, double gric_h, int supported_f,
                                   double exp_error = -1.0, double gibson = 0.0,
                                   double exp_error_cam = -1.0) {
  KeyFrameSelect::KeyFrame k{SharedPtr<FeatureImage>(), SharedPtr<FeatureImage>()};
  k.m_correspondences.resize(n);
  k.m_gric_f = gric_f;
  k.m_gric_h = gric_h;
  k.m_num_supported_f = supported_f;
  k.m_exp_est_error = exp_error;
  k.m_gibson_score = gibson;
  k.m_exp_est_error_cam = exp_error_cam;
  return k;
}

// The default moving camera without outliers.
KeyFrameScene::Settings clean_scene(unsigned tracks, unsigned frames) {
  KeyFrameScene::Settings s;
  s.tracks = tracks;
  s.frames = frames;
  s.outliers = 0.0;
  return s;
}

// A camera turning in place, no outliers.
KeyFrameScene::Settings rotation_scene(unsigned tracks, unsigned frames, double noise) {
  KeyFrameScene::Settings s = clean_scene(tracks, frames);
  s.step = 0.0;
  s.noise = noise;
  return s;
}

KeyFrameSelect::Parameter with_method(int method) {
  KeyFrameSelect::Parameter p;
  p.m_method = method;
  return p;
}

}  // namespace

// ---- Correspondences of a pair ----

TEST(KeyFrameSelect, CorrespondencesFollowSupportedTracksOnly) {
  KeyFrameScene scene(clean_scene(3, 5));
  // Track 1 has an unsupported link between the pair's frames, track 2 one after them.
  scene.tracks[1][2]->GetPreviousCorrespondence()->SetSupport(FCORR_SUPPORT_TRUE, false);
  scene.tracks[2][4]->GetPreviousCorrespondence()->SetSupport(FCORR_SUPPORT_TRUE, false);
  KeyFrameSelect::KeyFrame pair(scene.frames[0], scene.frames[3]);
  ASSERT_EQ(pair.SearchCorrespondences(), 2u);
  if (pair.m_correspondences.size() == 2) {
    EXPECT_EQ(pair.m_correspondences[0]->GetFirstFPoint().GetPtr(), scene.tracks[0][0].GetPtr());
    EXPECT_EQ(pair.m_correspondences[0]->GetSecondFPoint().GetPtr(), scene.tracks[0][3].GetPtr());
    // A new link, not one of the track's.
    EXPECT_EQ(scene.tracks[0][0]->GetNextCorrespondence()->GetSecondFPoint().GetPtr(),
              scene.tracks[0][1].GetPtr());
  }
  KeyFrameSelect::KeyFrame unset(scene.frames[0], SharedPtr<FeatureImage>());
  EXPECT_EQ(unset.SearchCorrespondences(), 0u);
}

// ---- Search step and manual selection ----

TEST(KeyFrameSelect, PositionsBeyondTheListAreRejectedForEveryMethod) {
  KeyFrameScene scene(clean_scene(8, 3));
  LogCapture log;
  for (int method : {KeyFrameSelect::manual, KeyFrameSelect::gric}) {
    KeyFrameSelect select(scene.frames);
    select.SetParameter(with_method(method));
    for (auto [first, second] : {std::pair{3ul, 1ul}, std::pair{0ul, 3ul}})
      EXPECT_EQ(select.SearchKeyFrame(scene.frames, first, second, false), 4) << method;
  }
  // Identical consecutive lines are folded into one.
  EXPECT_TRUE(log.Has("Warning: ERROR first_keyframe or second_keyframe >= m_fimage_list.size()"));
  EXPECT_FALSE(log.Has("Debug: FMapMove::SearchKeyFrame: method 0"));
}

TEST(KeyFrameSelect, ManualPositionsAreOrderedAndChecked) {
  KeyFrameScene scene(clean_scene(8, 8));
  Frames six(scene.frames.begin(), scene.frames.begin() + 6);
  KeyFrameSelect select(six);
  KeyFrameSelect::Parameter p = with_method(KeyFrameSelect::manual);

  p.m_first_keyframe = p.m_second_keyframe = 3;
  select.SetParameter(p);
  {
    LogCapture log;
    EXPECT_EQ(select.SearchKeyFrame(six, 0, 1, false), 4);
    EXPECT_TRUE(log.Has(
        "Debug: KeyFrameSelect::ManualKeyFrame: second keyframe (3) greater than first (3)"));
  }
  p.m_first_keyframe = 5;  // reversed: the pair (3, 5)
  select.SetParameter(p);
  const Frames five(scene.frames.begin(), scene.frames.begin() + 5);
  EXPECT_EQ(select.SearchKeyFrame(five, 0, 1, false), 4);          // position 5 not yet in the list
  EXPECT_EQ(select.SearchKeyFrame(scene.frames, 0, 1, false), 1);  // grown past it
  ASSERT_EQ(select.SearchKeyFrame(six, 0, 1, false), 0);
  ASSERT_EQ(select.GetKeyFrameList().size(), 1u);
  const auto& pair = select.GetKeyFrameList().front();
  EXPECT_EQ(pair.m_first_image.GetPtr(), scene.frames[3].GetPtr());
  EXPECT_EQ(pair.m_second_image.GetPtr(), scene.frames[5].GetPtr());
  EXPECT_EQ(pair.m_correspondences.size(), 8u);
}

TEST(KeyFrameSelect, ManualPairGivesItsCamerasButKeepsEachFramesDistortion) {
  KeyFrameScene scene(clean_scene(30, 4));
  scene.frames[1]->GetCameraRef().SetRadialDistortion(1e-4, 0.0, PerspectiveCamera::RD_DIM_MM,
                                                      RD_Factor_Poly3);
  const Frames list(scene.frames.begin(), scene.frames.begin() + 4);
  KeyFrameSelect select(list);
  KeyFrameSelect::Parameter p = with_method(KeyFrameSelect::manual);
  p.m_first_keyframe = 1;
  p.m_second_keyframe = 3;
  select.SetParameter(p);
  select.SetMaxStdDev(0.31);
  ASSERT_EQ(select.SearchKeyFrame(list, 0, 1, false), 0);
  const auto& pair = select.GetKeyFrameList().front();
  const PerspectiveCamera& c1 = scene.frames[1]->GetCamera();
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(c1.C()[k], pair.m_first_camera.C()[k]);
    EXPECT_EQ(c1.A()[k], pair.m_first_camera.A()[k]);
    EXPECT_EQ(scene.frames[3]->GetCamera().C()[k], pair.m_second_camera.C()[k]);
  }
  EXPECT_EQ(c1.RadialDistortionK3(), 1e-4);
}

TEST(KeyFrameSelect, ManualPairWithSixTracksFailsOrReportsDroppedTracks) {
  KeyFrameScene scene(clean_scene(7, 6));
  // Track 0 breaks between frames 4 and 5: 7 tracks join (0, 4), 6 join (3, 5).
  scene.tracks[0][5]->GetPreviousCorrespondence()->SetSupport(FCORR_SUPPORT_TRUE, false);
  KeyFrameSelect select(scene.frames);
  KeyFrameSelect::Parameter p = with_method(KeyFrameSelect::manual);
  p.m_first_keyframe = 3;
  p.m_second_keyframe = 5;
  select.SetParameter(p);
  {
    LogCapture log;
    EXPECT_EQ(select.SearchKeyFrame(scene.frames, 0, 1, false), 4);
    EXPECT_TRUE(log.Has("Warning: ERROR: Manual selected keyframe 5 is not in sequence"));
  }
  const Frames five(scene.frames.begin(), scene.frames.begin() + 5);
  p.m_first_keyframe = 0;
  p.m_second_keyframe = 4;
  select.SetParameter(p);
  ASSERT_EQ(select.SearchKeyFrame(five, 0, 1, false), 0);
  p.m_first_keyframe = 3;
  p.m_second_keyframe = 5;
  select.SetParameter(p);
  EXPECT_EQ(select.SearchKeyFrame(scene.frames, 0, 1, false), 2);
  EXPECT_EQ(select.GetKeyFrameList().size(), 1u);
}

// ---- Automatic search: control flow ----

TEST(KeyFrameSelect, AutomaticCandidateNeedsSevenTracks) {
  KeyFrameScene scene(clean_scene(7, 7));
  TestKeyFrameSelect select(scene.frames);
  select.SetParameter(
      with_method(KeyFrameSelect::covariance));  // keeps the hand-made entry unchosen
  select.SetMaxStdDev(0.31);
  select.Protocol().push_back(candidate(20, 1.0, 2.0, 5));
  scene.tracks[0][6]->GetPreviousCorrespondence()->SetSupport(FCORR_SUPPORT_TRUE, false);
  {
    LogCapture log;
    EXPECT_EQ(select.SearchKeyFrame(scene.frames, 0, 6, false), 2);
    EXPECT_TRUE(log.Has("Warning: key frames 0, 6, found 6 correspondences"));
    EXPECT_EQ(select.GetProtocol().size(), 1u);
  }
  select.SearchKeyFrame(scene.frames, 0, 5, false);
  ASSERT_EQ(select.GetProtocol().size(), 2u);
  EXPECT_EQ(select.GetProtocol()[1].m_second_image.GetPtr(), scene.frames[5].GetPtr());
  EXPECT_EQ(select.GetProtocol()[1].m_correspondences.size(), 7u);
}

// With a gric candidate in the protocol, covariance never chooses on a non-final call, so the
// call returns the status.
TEST(KeyFrameSelect, StatusReportsDroppedTracksAndTheFrameLimit) {
  KeyFrameScene scene(clean_scene(7, 7));
  struct Case {
    std::size_t best_count;  // of the hand-made gric candidate
    bool final_call;
    long max_search_frames;
    unsigned incremental;  // frames of the reconstruction's own list
    int code;
  };
  const Case cases[] = {
      {20, false, -1, 0, 2},  // 7 < 0.5 x 20
      {20, true, -1, 0, 1},   // final: no status 2
      {14, false, -1, 0, 1},  // 7 = 0.5 x 14
      {20, false, 5, 1, 3},   // 7 frames, 1 reconstructed: 6 > 5 makes the call final
      {20, false, 5, 2, 2},   // 5 > 5 fails
  };
  for (const Case& c : cases) {
    const Frames incremental(scene.frames.begin(), scene.frames.begin() + c.incremental);
    TestKeyFrameSelect select(incremental);
    KeyFrameSelect::Parameter p = with_method(KeyFrameSelect::covariance);
    p.m_max_search_frames = c.max_search_frames;
    select.SetParameter(p);
    select.SetMaxStdDev(0.31);
    select.Protocol().push_back(candidate(c.best_count, 1.0, 2.0, 5));
    EXPECT_EQ(select.SearchKeyFrame(scene.frames, 0, 6, c.final_call), c.code)
        << c.best_count << " " << c.final_call << " " << c.max_search_frames;
  }
}

// ---- Criteria and choice ----

TEST(KeyFrameSelect, CriteriaOverHandMadeProtocols) {
  using KF = KeyFrameSelect::KeyFrame;
  struct Case {
    const char* what;
    std::vector<KF> protocol;
    bool final_call;
    KeyFrameSelect::Criteria expected;
  };
  const Case cases[] = {
      {"covariance and gibson: smallest positive, earliest of equals, 1e32 never",
       {candidate(10, 2, 1, 5, 0.5, 2.0), candidate(10, 2, 1, 5, 0.2, 0.0),
        candidate(10, 2, 1, 5, 0.2, 1e32), candidate(10, 2, 1, 5, -1.0, 1.0),
        candidate(10, 2, 1, 5, 1e32, 1.0)},
       false,
       {1, 3, -1, -1, -1, -1}},
      {"equal GRIC is not F-favoured; intersection is the first F-favoured",
       {candidate(10, 2, 2, 5), candidate(10, 2, 3, 9), candidate(10, 2, 3, 5)},
       false,
       {-1, -1, 1, -1, -1, 2}},
      {"gric: support ratio exactly 0.8 rejected",
       {candidate(10, 2, 3, 8), candidate(10, 2, 3, 7), candidate(10, 2, 3, 1)},
       false,
       {-1, -1, 0, -1, -1, 1}},
      {"pollefeys: last F-favoured below 0.9 x the intersection's count",
       {candidate(10, 2, 3, 9), candidate(9, 2, 3, 5), candidate(8, 2, 3, 5), candidate(5, 3, 2, 1),
        candidate(7, 2, 3, 5), candidate(10, 2, 3, 5)},
       false,
       {-1, -1, 0, 4, -1, 1}},
      {"pollefeys on a final call: the intersection when none qualifies",
       {candidate(10, 2, 3, 9), candidate(9, 2, 3, 5)},
       true,
       {-1, -1, 0, 0, -1, 1}},
      {"pollefeys on a non-final call: none when none qualifies",
       {candidate(10, 2, 3, 9), candidate(9, 2, 3, 5)},
       false,
       {-1, -1, 0, -1, -1, 1}},
      {"rtco: first in (0, 0.1)",
       {candidate(10, 2, 3, 5, -1, 0, 0.1), candidate(10, 2, 3, 5, -1, 0, 0.0),
        candidate(10, 2, 3, 5, -1, 0, 0.05), candidate(10, 2, 3, 5, -1, 0, 0.01)},
       false,
       {-1, -1, 0, -1, 2, 0}},
  };
  for (const Case& c : cases) {
    const auto r = KeyFrameSelect::ComputeCriteria(c.protocol, 0.8, c.final_call);
    EXPECT_EQ(r.covariance, c.expected.covariance) << c.what;
    EXPECT_EQ(r.gibson, c.expected.gibson) << c.what;
    EXPECT_EQ(r.intersection, c.expected.intersection) << c.what;
    EXPECT_EQ(r.pollefeys, c.expected.pollefeys) << c.what;
    EXPECT_EQ(r.rtco, c.expected.rtco) << c.what;
    EXPECT_EQ(r.gric, c.expected.gric) << c.what;
  }
}

TEST(KeyFrameSelect, ChoiceByMethod) {
  const KeyFrameSelect::Criteria all{0, 1, 2, 3, 4, 5}, no_gric{0, 1, 2, 3, 4, -1},
      gric_only{-1, -1, 2, -1, -1, 5};
  struct Case {
    KeyFrameSelect::Criteria criteria;
    int method;
    bool final_call;
    long chosen;
  };
  const Case cases[] = {
      {all, KeyFrameSelect::covariance, true, 0},
      {all, KeyFrameSelect::covariance, false, -1},
      {all, KeyFrameSelect::gibson, true, 1},
      {all, KeyFrameSelect::gibson, false, -1},
      {all, KeyFrameSelect::pollefeys, false, 3},
      {all, KeyFrameSelect::rtco, false, 4},
      {all, KeyFrameSelect::gric, false, 5},
      {all, 9, false, 5},
      {all, -1, false, 5},
      {no_gric, KeyFrameSelect::covariance, true, -1},
      {no_gric, KeyFrameSelect::rtco, false, -1},
      {gric_only, KeyFrameSelect::covariance, true, -1},
      {gric_only, KeyFrameSelect::rtco, true, -1},
      {gric_only, KeyFrameSelect::pollefeys, false, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KeyFrameSelect::ChooseCandidate(c.criteria, c.method, c.final_call, 6), c.chosen)
        << "method " << c.method << " final " << c.final_call;
  // Positions outside the protocol are never chosen.
  EXPECT_EQ(KeyFrameSelect::ChooseCandidate(all, KeyFrameSelect::rtco, false, 4), -1);
}

// ---- Evaluation on seeded sequences ----

namespace {

// Runs the automatic search frame by frame as the reconstruction does; returns the codes.
std::vector<int> search_sequence(KeyFrameSelect& select, const Frames& frames, bool final_call) {
  std::vector<int> codes;
  for (unsigned long k = 1; k < frames.size(); ++k) {
    const Frames list(frames.begin(), frames.begin() + static_cast<long>(k) + 1);
    codes.push_back(select.SearchKeyFrame(list, 0, k, final_call));
    if (codes.back() == 0) break;
  }
  return codes;
}

}  // namespace

TEST(KeyFrameSelect, PureRotationNeverFavoursTheFundamentalMatrix) {
  KeyFrameScene scene(rotation_scene(120, 6, 0.3));
  for (int method = 1; method <= 5; ++method) {
    for (long max_frames : {-1L, 0L}) {  // 0: every call final with status 3
      const Frames none;
      KeyFrameSelect select(none);
      KeyFrameSelect::Parameter p = with_method(method);
      p.m_max_search_frames = max_frames;
      select.SetParameter(p);
      select.SetMaxStdDev(0.31);
      for (int code : search_sequence(select, scene.frames, false))
        EXPECT_EQ(code, 1) << "method " << method << " limit " << max_frames;
      for (const auto& k : select.GetProtocol()) {
        EXPECT_LE(k.m_gric_h, k.m_gric_f);
        EXPECT_EQ(k.m_num_3d_points, 0u);
        EXPECT_EQ(k.m_exp_est_error, -1.0);
      }
      if (method != 1) break;  // one method suffices for the protocol checks
    }
  }
}

// On a turning camera the homography explains every track at the noise level: about 2 sigma^2 per
// track of truncated cost when the noise is sigma, against about 0.65 sigma^2 for the fundamental
// matrix, which pays ln 8 per track more. GRIC_F - GRIC_H should so come to about 0.7 per track;
// at least 0.3 leaves room for the noise but not for a homography that fits worse than the noise
// does (a homography through four noisy points costs up to 3 sigma^2 per track).
TEST(KeyFrameSelect, PureRotationFavoursTheHomographyByItsNoiseMargin) {
  struct Case {
    double pan_deg;  // per frame
    unsigned seed;
  };
  const Case cases[] = {{0.2, 7}, {0.2, 8}, {0.2, 9}, {1.5, 7}, {1.5, 8}, {1.5, 9}};
  for (const Case& c : cases) {
    KeyFrameScene::Settings s = rotation_scene(200, 12, 0.3);
    s.pan_deg = c.pan_deg;
    s.seed = c.seed;
    KeyFrameScene scene(s);
    const Frames none;
    KeyFrameSelect select(none);
    select.SetMaxStdDev(0.3);
    for (int code : search_sequence(select, scene.frames, false))
      EXPECT_EQ(code, 1) << "pan " << c.pan_deg << " seed " << c.seed;
    ASSERT_EQ(select.GetProtocol().size(), 11u);
    for (const auto& k : select.GetProtocol()) {
      const double n = static_cast<double>(k.m_correspondences.size());
      EXPECT_GT((k.m_gric_f - k.m_gric_h) / n, 0.3)
          << "pan " << c.pan_deg << " seed " << c.seed << " frame " << k.m_second_image->GetIndex()
          << ": homography cost per track " << k.m_eh2 / (n * 0.09) << " sigma^2";
    }
  }
}

TEST(KeyFrameSelect, TranslationIsFoundAndItsCamerasAreRecovered) {
  KeyFrameScene scene(KeyFrameScene::Settings{});
  const Frames none;
  KeyFrameSelect select(none);
  KeyFrameSelect::Parameter p;
  p.m_focal_mode = 0;  // known intrinsics
  select.SetParameter(p);
  select.SetMaxStdDev(0.31);
  LogCapture log;
  const std::vector<int> codes = search_sequence(select, scene.frames, false);
  EXPECT_FALSE(
      log.Has("Notice: Maximum Likelihood Estimation of F-Matrix failed for this keyframe"));
  ASSERT_FALSE(codes.empty());
  ASSERT_EQ(codes.back(), 0);
  EXPECT_LE(codes.size(), 3u);
  for (const auto& k : select.GetProtocol()) {
    EXPECT_GT(k.m_gric_h, k.m_gric_f);
    EXPECT_GE(k.m_num_3d_points, 7u);
  }
  const auto& pair = select.GetKeyFrameList().front();
  const long i1 = pair.m_first_image->GetIndex(), i2 = pair.m_second_image->GetIndex();
  EXPECT_LT(relative_rotation_error_deg(pair.m_first_camera, pair.m_second_camera, scene.truth[i1],
                                        scene.truth[i2]),
            0.1);
  EXPECT_LT(baseline_direction_error_deg(pair.m_first_camera, pair.m_second_camera, scene.truth[i1],
                                         scene.truth[i2]),
            2.0);
}

// Most tracks end after frame 2; a third of the 15 that go on jump by 30 px across the epipolar
// lines (the camera moves sideways) from frame 3 on, so the pair (0, 3) passes the gric rule
// (support ratio below 0.8) on 15 tracks, and its trial reconstruction keeps only 5 points. A
// selector that asks for 50 tracks (the free-move reconstruction's) takes the pair (0, 2), which
// still shares all 200, in its place; one that asks for none (the live reconstruction's) keeps the
// rule's choice.
TEST(KeyFrameSelect, APairOnTooFewTracksGivesWayToAWiderOne) {
  struct Case {
    unsigned long min_tracks;
    std::size_t second, tracks;
  };
  for (const Case& c : {Case{KeyFrameSelect::kMinReliableTracks, 2, 200}, Case{0, 3, 15}}) {
    KeyFrameScene scene(clean_scene(200, 6));
    for (unsigned t = 15; t < 200; ++t)
      scene.tracks[t][3]->GetPreviousCorrespondence()->SetSupport(FCORR_SUPPORT_TRUE, false);
    for (unsigned t = 0; t < 5; ++t)
      for (unsigned f = 3; f < 6; ++f) (*scene.tracks[t][f])[1] += 30.0;
    const Frames none;
    KeyFrameSelect select(none);
    KeyFrameSelect::Parameter p;
    p.m_focal_mode = 0;
    select.SetParameter(p);
    select.SetMaxStdDev(0.31);
    select.SetMinReliableTracks(c.min_tracks);
    const std::vector<int> codes = search_sequence(select, scene.frames, false);
    ASSERT_EQ(codes, (std::vector<int>{1, 1, 0})) << c.min_tracks;
    const auto& weak = select.GetProtocol().back();
    ASSERT_EQ(weak.m_correspondences.size(), 15u);
    ASSERT_LT(weak.GetSupportRatioF(), 0.8);
    ASSERT_EQ(weak.m_num_3d_points, 0u);  // its trial failed
    const auto& pair = select.GetKeyFrameList().front();
    EXPECT_EQ(pair.m_second_image.GetPtr(), scene.frames[c.second].GetPtr()) << c.min_tracks;
    EXPECT_EQ(pair.m_correspondences.size(), c.tracks) << c.min_tracks;
    // Only a candidate whose trial succeeded is a sound start, however few tracks are asked for.
    EXPECT_EQ(select.WidestCandidate(KeyFrameSelect::kMinReliableTracks), 1);
    EXPECT_EQ(select.WidestCandidate(15), 1);
    if (c.second == 2) {
      EXPECT_LT(relative_rotation_error_deg(pair.m_first_camera, pair.m_second_camera,
                                            scene.truth[0], scene.truth[2]),
                0.1);
    }
  }
}

// The trial reconstruction links the frames' points to its own 3-D points; afterwards every point
// refers to what it referred to before (directions of an earlier rotation-only phase included),
// and both cameras are bit-equal to before.
TEST(KeyFrameSelect, EvaluationRestoresCamerasAndPointLinks) {
  KeyFrameScene scene(KeyFrameScene::Settings{});
  std::vector<SharedPtr<FeaturePoint3D>> before0, before3;
  for (std::size_t t = 0; t < scene.tracks.size(); ++t) {
    if (t % 3 == 0) {
      SharedPtr<FeaturePoint3D> direction;
      direction.AllocNew(0.1, 0.2, 1.0, FeaturePoint3D::eSpherical);
      scene.tracks[t][0]->SetFeaturePoint3D(direction);
    }
    before0.push_back(scene.tracks[t][0]->GetFeaturePoint3D());
    before3.push_back(scene.tracks[t][3]->GetFeaturePoint3D());
  }
  const PerspectiveCamera first = scene.frames[0]->GetCamera();
  const PerspectiveCamera fourth = scene.frames[3]->GetCamera();
  const Frames none;
  KeyFrameSelect select(none);
  select.SetParameter(with_method(KeyFrameSelect::covariance));  // never accepts a pair here
  select.SetMaxStdDev(0.31);
  const Frames list(scene.frames.begin(), scene.frames.begin() + 4);
  EXPECT_EQ(select.SearchKeyFrame(list, 0, 3, false), 1);
  ASSERT_EQ(select.GetProtocol().size(), 1u);
  EXPECT_GE(select.GetProtocol()[0].m_num_3d_points, 7u);  // a trial took place
  EXPECT_TRUE(same_camera(scene.frames[0]->GetCamera(), first));
  EXPECT_TRUE(same_camera(scene.frames[3]->GetCamera(), fourth));
  for (std::size_t t = 0; t < scene.tracks.size(); ++t) {
    EXPECT_EQ(scene.tracks[t][0]->GetFeaturePoint3D().GetPtr(), before0[t].GetPtr()) << t;
    EXPECT_EQ(scene.tracks[t][3]->GetFeaturePoint3D().GetPtr(), before3[t].GetPtr()) << t;
  }
}

TEST(KeyFrameSelect, NoiseFreeRotationRaisesTheHomographyCostForGibsonOnly) {
  KeyFrameScene scene(rotation_scene(50, 3, 0.0));
  const Frames none;
  KeyFrameSelect select(none);
  select.SetMaxStdDev(0.31);
  LogCapture log;
  EXPECT_EQ(select.SearchKeyFrame(scene.frames, 0, 2, false), 1);
  ASSERT_EQ(select.GetProtocol().size(), 1u);
  const auto& k = select.GetProtocol()[0];
  ASSERT_LT(k.m_eh2, 1e-10);
  char line[128];
  std::snprintf(line, sizeof line, "Warning: eh2=%g, should be > 0, setting to 1e-10", k.m_eh2);
  EXPECT_TRUE(log.Has(line));
  const double n = 50.0, sigma2 = 0.31 * 0.31;
  EXPECT_DOUBLE_EQ(k.m_gibson_score, 10.0 * 4.0 * n / 1e-10 + k.m_ef2 / (4.0 * n));
  EXPECT_DOUBLE_EQ(
      k.m_gric_h, k.m_eh2 / sigma2 + std::log(8.0) * 2.0 * n + (std::log(4.0) + std::log(n)) * 8.0);
  EXPECT_DOUBLE_EQ(
      k.m_gric_f, k.m_ef2 / sigma2 + std::log(8.0) * 3.0 * n + (std::log(4.0) + std::log(n)) * 7.0);
}

// The eight-point matrix stays unless it fits the supporters worse than the sampled one.
TEST(KeyFrameSelect, EightPointMatrixReplacesTheSampledOneUnlessWorse) {
  KeyFrameScene scene(KeyFrameScene::Settings{});
  const Frames none;
  KeyFrameSelect select(none);
  select.SetMaxStdDev(0.31);
  LogCapture log;
  search_sequence(select, scene.frames, false);
  int decisions = 0;
  for (const std::string& l : log.lines) {
    double ransac = 0.0, nepa = 0.0;
    char which[16] = {0};
    if (std::sscanf(l.c_str(),
                    "Debug: KeyFrameSelect::AutoKeyFrame: using %15s F-matrix (costs ransac %lf, "
                    "costs nepa %lf)",
                    which, &ransac, &nepa) == 3) {
      ++decisions;
      EXPECT_EQ(std::string(which), nepa > ransac ? "RANSAC" : "NEPA") << l;
    }
  }
  EXPECT_GT(decisions, 0);
}

// The sparse adjuster reports no expected errors (-1), so covariance and rtco find no candidate
// and return the status even on a final call, while gric has one.
TEST(KeyFrameSelect, CovarianceAndRtcoReturnTheStatusWithoutExpectedErrors) {
  KeyFrameScene scene(KeyFrameScene::Settings{});
  const Frames list(scene.frames.begin(), scene.frames.begin() + 3);
  for (int method : {KeyFrameSelect::covariance, KeyFrameSelect::rtco}) {
    const Frames none;
    KeyFrameSelect select(none);
    select.SetParameter(with_method(method));
    select.SetMaxStdDev(0.31);
    EXPECT_EQ(select.SearchKeyFrame(list, 0, 2, true), 1) << method;
    ASSERT_EQ(select.GetProtocol().size(), 1u);
    const auto& k = select.GetProtocol()[0];
    EXPECT_GE(k.m_num_3d_points, 7u);
    EXPECT_EQ(k.m_exp_est_error, -1.0);
    EXPECT_EQ(k.m_exp_est_error_cam, -1.0);
    EXPECT_EQ(KeyFrameSelect::ComputeCriteria(select.GetProtocol(), 0.8, true).gric, 0);
  }
}
