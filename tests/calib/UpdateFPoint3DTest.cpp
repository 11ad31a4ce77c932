/*
 * Runs the 3-D point update on small synthetic tracks whose true positions are known and checks
 * the points, links, flags and log lines it leaves behind. A test builds a scene, adjusts its 2-D
 * points or links, fills an option struct and passes all of it through one helper to the updater,
 * while a log capture collects the report. The results are read back mainly from the 2-D points,
 * which hold the links to their 3-D points. Those links outlive a call, so a test that updates one
 * scene repeatedly has to clear or replace them unless it wants the second pass to meet the first
 * one's points. The last group of tests selects the one-point model by parameter and expects
 * different messages and a different treatment of rejected points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "calib/TrackScene.h"
#include "calib/TriangulationMultiView.h"
#include "calib/UpdateFPoint3D.h"
#include "model/LogCapture.h"
#include "pipeline/KeyFrameSelect.h"

namespace {

using Links = std::vector<SharedPtr<FeatureCorrespondence>>;

constexpr unsigned kFreeMove = FCORR_SUPPORT_TRUE | FCORR_SUPPORT_FREEMOVE;

// A selector whose key-frame list the test fills by hand.
class HandFilledKeyFrameSelect : public KeyFrameSelect {
 public:
  using KeyFrameSelect::KeyFrameSelect;
  void Add(const KeyFrame& pair) { m_keyframe_list.push_back(pair); }
};

// The defaults are the most lenient run: two views suffice, small parallax is accepted, and no key
// frames are used. Tests override fields with designated initializers, which must follow the
// declaration order here, so reordering the fields breaks the callers.
struct Run {
  unsigned min_views = 2;
  bool strict = false;
  bool whole_chain = false;
  const KeyFrameSelect* selector = nullptr;
};

// The frames are taken by value, so a braced list can be passed and the scene's own vector stays
// as it was; the images themselves are still shared.
bool update(UpdateFPoint3D& updater, const Links& links,
            std::vector<SharedPtr<FeatureImage>> frames, ListFP3D& points, const Run& run = Run()) {
  return updater.Update3DFPMaximumLikelihood(links, frames, points, run.selector, run.min_views,
                                             run.strict, run.whole_chain, false);
}

// The bound is in pixels and compared with reprojection errors. The other parameters keep their
// defaults.
UpdateFPoint3D::Parameter with_map_error(double e) {
  UpdateFPoint3D::Parameter p;
  p.m_max_map_error = e;
  return p;
}

// The single-threaded variant with the one-point model.
UpdateFPoint3D::Parameter one_point_model(int focal_mode = 1) {
  UpdateFPoint3D::Parameter p;
  p.m_use_zantik = true;
  // Mode 0 begins with the dual-view start value and mode 1 with the linear one.
  p.m_focal_mode = focal_mode;
  return p;
}

// Links every point of the track to a Cartesian point at X and marks its links free-move.
SharedPtr<FeaturePoint3D> give_point(const std::vector<SharedPtr<FeaturePoint2D>>& track,
                                     const vm::Vector3& X) {
  SharedPtr<FeaturePoint3D> p = new_point3d(X[0], X[1], X[2]);
  for (const auto& q : track) {
    // All 2-D points share one object, so a refinement through one of them is seen by the whole
    // track. A track of n points has only n - 1 links: its first point has no previous
    // correspondence, hence the null test.
    q->SetFeaturePoint3D(p);
    if (!q->GetPreviousCorrespondence().IsNull())
      q->GetPreviousCorrespondence()->SetSupport(kFreeMove, true);
  }
  // The caller's copy keeps the point alive, so its flags and coordinates can still be read after
  // the update has unlinked it from the track.
  return p;
}

// The triangulation the update makes of a track walked back from its last point, start value X0
// when given.
void triangulate(TriangulationMultiView& t, const std::vector<SharedPtr<FeaturePoint2D>>& track,
                 const vm::Vector3* X0 = nullptr) {
  // The triangulator is reused from track to track, so the views of the previous one have to go
  // first.
  t.Reset();
  // Floating-point sums depend on the order of their terms. Adding the views from last to first,
  // as the update does, is what lets a test compare errors down to the last bit.
  for (auto it = track.rbegin(); it != track.rend(); ++it) t.AddFeatureAndCamera(it->GetPtr());
  if (X0 != nullptr) t.SetInitial3DPoint(*X0);
  // A fatal assertion needs a void function, so the result comes back through t. It also leaves
  // only this helper: after a failure the calling test goes on.
  ASSERT_TRUE(t.Compute3DPoint());
}

// A bound whose square is exactly mse, when one exists.
bool exact_root(double mse, double* bound) {
  // The rounded root need not square back to mse, so its two neighbours are tried as well. For
  // 2.25 the root 1.5 fits at once. For 2 the root squares to slightly more than 2 and the next
  // lower double to slightly less, so no bound exists.
  const double r = std::sqrt(mse);
  for (double b : {r, std::nextafter(r, 0.0), std::nextafter(r, 1e300)})
    if (b * b == mse) {
      *bound = b;
      return true;
    }
  // Here *bound has not been written, so callers must test the result before they use it.
  return false;
}

}  // namespace

TEST(UpdateFPoint3D, TwoFramesGiveOnePointPerGoodLinkWithItsListPosition) {
  TrackScene scene({.frames = 2, .tracks = 10});
  Links links = scene.LastLinks();
  // Bad links, one of each kind, counted in their slots.
  SharedPtr<FeatureCorrespondence> no_first, no_second, unsupported;
  no_first.AllocNew(SharedPtr<FeaturePoint2D>(), scene.tracks[0][1]);
  no_second.AllocNew(scene.tracks[0][0], SharedPtr<FeaturePoint2D>());
  unsupported.AllocNew(scene.tracks[0][0], scene.tracks[0][1]);
  unsupported->SetSupport(0, false);
  // With the 10 good links this makes 14, the denominator in the messages below. The null link
  // comes first, so the update must check the link before it looks at either end.
  links.insert(links.end(), {SharedPtr<FeatureCorrespondence>(), no_first, no_second, unsupported});

  UpdateFPoint3D updater;
  ListFP3D points;
  LogCapture log;
  ASSERT_TRUE(update(updater, links, scene.frames, points));
  ASSERT_EQ(points.size(), 10u);
  for (unsigned t = 0; t < 10; ++t) {
    const SharedPtr<FeaturePoint3D>& p = scene.tracks[t][1]->GetFeaturePoint3D();
    ASSERT_FALSE(p.IsNull()) << t;
    EXPECT_EQ(scene.tracks[t][0]->GetFeaturePoint3D().GetPtr(), p.GetPtr()) << t;
    // The ident doubles as the index into the list, so it must match the position at which the
    // point was appended.
    EXPECT_EQ(points[static_cast<std::size_t>(p->GetIdent())].GetPtr(), p.GetPtr()) << t;
    EXPECT_LT(max_abs_diff(*p, scene.truth[t]), 1e-6) << t;
    EXPECT_EQ(p->GetCoordSystemType(), FeaturePoint3D::eCartesian);
    EXPECT_EQ(p->GetNumberOfTriangulationViews(), 2u);
    EXPECT_EQ(p->GetFirstUpdateFrameNumber(), 101u);  // the start point's frame
    EXPECT_EQ(p->GetBitMask(), 0u);
    EXPECT_EQ(p->GetUpdateFlags().GetBitMask(), 0u);
  }
  for (unsigned i = 0; i < points.size(); ++i) EXPECT_EQ(points[i]->GetIdent(), long(i));
  EXPECT_EQ(updater.GetLongestNewFoint3DChain(), 2u);
  // One link in 14 is below a quarter, so these counts are reported as Debug and not as Warning.
  for (const char* line : {"Debug: err6: first feature point == NULL (1/14 times)",
                           "Debug: err7: first correspondence == NULL (1/14 times)",
                           "Debug: err8: GetSupport != FCORR_SUPPORT_TRUE (1/14 times)",
                           "Debug: err9: second feature point == NULL (1/14 times)",
                           "Debug: UpdateFPoint3D::Update3DFPMaximumLikelihood: 3DFP updated: 0   "
                           "new: 10   total corresp. (current): 10   total 3DFP(global): 10"})
    EXPECT_TRUE(log.Has(line)) << line;
}

TEST(UpdateFPoint3D, StrictParallaxTestRejectsCoincidentCentres) {
  // A step of zero puts both cameras at one place, so no track has parallax. All 10 links fail the
  // strict test, and 10 of 10 lifts the message to a warning.
  TrackScene scene({.frames = 2, .tracks = 10, .step = 0.0});
  UpdateFPoint3D updater;
  ListFP3D points;
  LogCapture log;
  ASSERT_TRUE(update(updater, scene.LastLinks(), scene.frames, points, {.strict = true}));
  EXPECT_TRUE(points.empty());
  EXPECT_TRUE(scene.tracks[0][1]->GetFeaturePoint3D().IsNull());
  EXPECT_TRUE(
      log.Has("Warning: err5: displacement <  m_parameter.m_min_displacement = 5.000000 "
              "pel (10/10 times))"));
  EXPECT_EQ(updater.GetLongestNewFoint3DChain(), 0u);
}

TEST(UpdateFPoint3D, NewPointLinksAsManyPointsAsFramesUnlessWholeChain) {
  struct Case {
    std::vector<unsigned> list;  // frame positions handed as known
    bool whole_chain;
    std::vector<bool> linked;  // per frame of the track
    unsigned views;
  };
  // Without the whole chain, the walk back from the last point links as many points as there are
  // known frames. With {0, 4} the observations come from frames 4 and 0, yet the two linked points
  // are those of frames 4 and 3. With {0, 2, 4} the three linked are 4, 3 and 2, so frame 0
  // supplies a view but stays unlinked. With the whole chain all five are linked, though only two
  // views count.
  const Case cases[] = {
      {{3, 4}, false, {false, false, false, true, true}, 2},
      {{3, 4}, true, {true, true, true, true, true}, 2},
      // Points in frames outside the list are no observations, but the walk links them.
      {{0, 4}, false, {false, false, false, true, true}, 2},
      {{0, 2, 4}, false, {false, false, true, true, true}, 3},
  };
  for (const Case& c : cases) {
    // A new scene for each case, since links left by the case before would turn a new point into
    // an existing one.
    TrackScene scene({.frames = 5, .tracks = 1});
    std::vector<SharedPtr<FeatureImage>> frames;
    for (unsigned f : c.list) frames.push_back(scene.frames[f]);
    UpdateFPoint3D updater;
    ListFP3D points;
    ASSERT_TRUE(update(updater, scene.LastLinks(), frames, points, {.whole_chain = c.whole_chain}));
    ASSERT_EQ(points.size(), 1u);
    for (unsigned f = 0; f < 5; ++f)
      EXPECT_EQ(scene.tracks[0][f]->GetFeaturePoint3D().GetPtr() == points[0].GetPtr(), c.linked[f])
          << "frame " << f << " whole " << c.whole_chain << " list size " << c.list.size();
    EXPECT_EQ(points[0]->GetNumberOfTriangulationViews(), c.views);
    EXPECT_LT(max_abs_diff(*points[0], scene.truth[0]), 1e-6);
  }
}

TEST(UpdateFPoint3D, CartesianEndsWithoutFreeMoveSupportAreLeftAlone) {
  TrackScene scene({.frames = 2, .tracks = 1});
  const vm::Vector3 off(1.0, 2.0, 30.0);
  SharedPtr<FeaturePoint3D> p = give_point(scene.tracks[0], off);
  scene.tracks[0][1]->GetPreviousCorrespondence()->SetSupport(FCORR_SUPPORT_FREEMOVE, false);
  UpdateFPoint3D updater;
  ListFP3D points;
  LogCapture log;
  ASSERT_TRUE(update(updater, scene.LastLinks(), scene.frames, points));
  // The difference must be exactly zero: even a tiny refinement step would mean that the point was
  // touched.
  EXPECT_EQ(max_abs_diff(*p, off), 0.0);
  EXPECT_TRUE(
      log.Has("Warning: err12: has FP3D but GetSupport != FCORR_SUPPORT_FREEMOVE (1/1 "
              "times)"));
}

TEST(UpdateFPoint3D, SphericalWalkPointGetsANewCartesianPoint) {
  TrackScene scene({.frames = 2, .tracks = 1});
  SharedPtr<FeaturePoint3D> sphere;
  sphere.AllocNew(0.1, 0.2, 1.0, FeaturePoint3D::eSpherical);
  // Only the earlier point gets the spherical one. The last point has none, so the update sets out
  // to create a point and meets the old one while walking back.
  scene.tracks[0][0]->SetFeaturePoint3D(sphere);
  UpdateFPoint3D updater;
  ListFP3D points;
  LogCapture log;
  ASSERT_TRUE(update(updater, scene.LastLinks(), scene.frames, points));
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(scene.tracks[0][0]->GetFeaturePoint3D().GetPtr(), points[0].GetPtr());
  EXPECT_EQ(points[0]->GetCoordSystemType(), FeaturePoint3D::eCartesian);
  EXPECT_LT(max_abs_diff(*points[0], scene.truth[0]), 1e-6);
  // The old point is replaced in the link, not converted in place. The local pointer keeps it
  // alive for this check.
  EXPECT_EQ((*sphere)[0], 0.1);
  EXPECT_TRUE(log.Has("Warning: err17: CREATE A NEW BUT FOUND AN OLD 3DFP (1/1 times)"));
}

TEST(UpdateFPoint3D, MeanErrorEqualToTheBoundRejects) {
  // An existing point, so that only the mean error decides; a bound whose square is exactly the
  // point's mean squared error is searched over the noisy tracks.
  TrackScene scene({.frames = 3, .tracks = 40, .sigma = 1.0});
  TriangulationMultiView t;
  for (unsigned k = 0; k < scene.tracks.size(); ++k) {
    const vm::Vector3 start(scene.truth[k][0], scene.truth[k][1], scene.truth[k][2] + 0.1);
    // The start value equals the position later given to the existing point, so this error is the
    // one the update will compare with its bound.
    triangulate(t, scene.tracks[k], &start);
    double bound;
    if (!exact_root(t.Get3DReproMSE(), &bound)) continue;

    // The two bounds are adjacent doubles. At the first the mean error equals the bound and the
    // point is rejected; at the second it is just below and the point is accepted. This separates
    // a "greater or equal" test from a plain "greater".
    for (const double b : {bound, std::nextafter(bound, 1e300)}) {
      const std::vector<SharedPtr<FeaturePoint2D>>& track = scene.tracks[k];
      // The point is made anew for each bound, because an accepted run moves it and a rejected one
      // flags it.
      SharedPtr<FeaturePoint3D> p = give_point(track, start);
      UpdateFPoint3D updater;
      updater.SetParameter(with_map_error(b));
      ListFP3D points;
      ASSERT_TRUE(update(updater, {track.back()->GetPreviousCorrespondence()}, scene.frames, points,
                         {.whole_chain = true}));
      const bool rejected = b == bound;
      EXPECT_EQ(p->GetBitMaskValue(2), rejected) << "bound " << b;
      // A rejected point keeps its start position to the bit, while an accepted one has to move
      // away from it.
      EXPECT_EQ(max_abs_diff(*p, start) == 0.0, rejected) << "bound " << b;
    }
    return;
  }
  // Without this failure the test would pass without having checked anything if no track offered a
  // usable bound.
  FAIL() << "no track with an exactly representable bound";
}

TEST(UpdateFPoint3D, NewPointWithALargeSingleErrorNeedsAManualStart) {
  TrackScene scene({.frames = 3, .tracks = 1});
  // Moving only the middle view leaves one track whose views disagree, so its largest squared
  // error exceeds the mean.
  scene.tracks[0][1]->Set(scene.tracks[0][1]->GetX() + 1.5, scene.tracks[0][1]->GetY());
  TriangulationMultiView t;
  triangulate(t, scene.tracks[0]);
  ASSERT_LT(t.Get3DReproMSE(), t.Get3DReproMaxSqError());
  // The squared bound lies halfway between the mean and the largest squared error. If these were
  // 0.2 and 0.4, it would be 0.3: the mean test passes and only the test of single errors can
  // reject the point.
  const double bound = std::sqrt((t.Get3DReproMSE() + t.Get3DReproMaxSqError()) / 2);

  for (const bool manual : {false, true}) {
    // The manual mark goes on the last point, where the walk starts.
    scene.tracks[0][2]->SetManual(manual);
    for (const auto& q : scene.tracks[0]) q->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
    UpdateFPoint3D updater;
    updater.SetParameter(with_map_error(bound));
    ListFP3D points;
    LogCapture log;
    ASSERT_TRUE(update(updater, scene.LastLinks(), scene.frames, points, {.whole_chain = true}));
    EXPECT_EQ(points.size(), manual ? 1u : 0u);
    if (manual && !points.empty()) {
      EXPECT_TRUE(points[0]->GetBitMaskValue(512));
    }
    char line[256];
    std::snprintf(line, sizeof(line),
                  "Warning: err13: strict maperror > m_parameter.m_max_map_error = %f pel (1/1 "
                  "times)",
                  bound);
    // The excess is counted in both rounds. The manual mark only stops it from dropping the point,
    // which the second message then reports.
    EXPECT_TRUE(log.Has(line)) << manual;
    std::snprintf(line, sizeof(line),
                  "Warning: err14: MANUAL FP: didn't apply strict maperror > "
                  "m_parameter.m_max_map_error = %f pel because feature point is manual feature "
                  "(1/1 times)",
                  bound);
    EXPECT_EQ(log.Has(line), manual);
  }
}

TEST(UpdateFPoint3D, PointUndeterminedInDepthGetsNoCovariance) {
  // Two views from one centre of a point on their common axis: the information matrix has an
  // exactly zero row (depth), so no covariance describes the point; it keeps its own.
  TrackScene scene({.frames = 2, .tracks = 0, .step = 0.0});
  // For a point on the axis, the image position x = f X / Z has the depth derivative -f X / Z²,
  // which is exactly 0 at X = 0, and the same holds for y. A second view from the same centre adds
  // nothing to that.
  const vm::Vector3 X(0.0, 0.0, 10.0);
  std::vector<SharedPtr<FeaturePoint2D>> track;
  for (const auto& frame : scene.frames) {
    double x, y;
    frame->GetCamera().ProjectPCS(X, x, y);
    track.push_back(add_point(frame, x, y));
  }
  link(track[0], track[1]);
  SharedPtr<FeaturePoint3D> p = give_point(track, X);
  vm::Matrix3 covariance;
  covariance.Identity();
  // An arbitrary value that serves as a marker: if it is still there after the update, the
  // covariance was not overwritten.
  covariance(2, 2) = 5.0;
  p->SetCoVarianceMatrix(covariance);
  UpdateFPoint3D updater;
  ListFP3D points;
  LogCapture log;
  ASSERT_TRUE(update(updater, {track[1]->GetPreviousCorrespondence()}, scene.frames, points));
  EXPECT_EQ(p->GetCoVariance(2, 2), 5.0);
  // The link is counted as processed, but its point appears neither as updated nor as new.
  EXPECT_TRUE(
      log.Has("Debug: UpdateFPoint3D::Update3DFPMaximumLikelihood: 3DFP updated: 0   "
              "new: 0   total corresp. (current): 1   total 3DFP(global): 0"));
}

TEST(UpdateFPoint3D, RejectedPointIsFlaggedKeptAndCountedWhenUpdatedAgain) {
  TrackScene scene({.frames = 3, .tracks = 1});
  const std::vector<SharedPtr<FeaturePoint2D>>& track = scene.tracks[0];
  SharedPtr<FeaturePoint3D> p = give_point(track, scene.truth[0]);
  const double x = track[2]->GetX();
  // Ten pixels in one of three views push the mean error well over the default bound of 1 pixel.
  track[2]->Set(x + 10.0, track[2]->GetY());
  UpdateFPoint3D updater;
  ListFP3D points;
  {
    LogCapture log;
    ASSERT_TRUE(update(updater, scene.LastLinks(), scene.frames, points));
    EXPECT_TRUE(
        log.Has("Warning: err10: removed FP3D because mean maperror > "
                "m_parameter.m_max_map_error= 1.000000 pel (1/1 times)"));
  }
  EXPECT_TRUE(p->GetBitMaskValue(2));
  EXPECT_TRUE(p->GetUpdateFlags().GetBitMaskValue(FeaturePoint3D::eUpdateRejected));
  // Rejection here only flags the point and leaves its links in place; the one-point model cuts
  // them.
  for (const auto& q : track) EXPECT_EQ(q->GetFeaturePoint3D().GetPtr(), p.GetPtr());

  // With the observation restored, the second pass starts from the flagged point and can accept
  // it. It also has to count that it worked on a point rejected before.
  track[2]->Set(x, track[2]->GetY());
  LogCapture log;
  ASSERT_TRUE(update(updater, scene.LastLinks(), scene.frames, points));
  EXPECT_TRUE(log.Has("Warning: err18: triangulate removed 3D points (1/1 times)"));
  EXPECT_LT(max_abs_diff(*p, scene.truth[0]), 1e-6);
  EXPECT_EQ(p->GetNumberOfTriangulationViews(), 0u);  // set only when the start point's is updated
  // The list receives only newly created points, so an existing one that is updated never shows up
  // in it.
  EXPECT_TRUE(points.empty());
}

TEST(UpdateFPoint3D, KeyFramePartnerJoinsTheNewPoint) {
  // The known frames end at the first key frame; the partners lie in the second key frame.
  TrackScene scene({.frames = 4, .tracks = 5});
  HandFilledKeyFrameSelect selector(scene.frames);
  KeyFrameSelect::KeyFrame pair(scene.frames[0], scene.frames[3]);
  for (const auto& track : scene.tracks) {
    SharedPtr<FeatureCorrespondence> c;
    // The partner link leads from the track's point in the first key frame straight to the one in
    // the second, bypassing the chain of previous correspondences.
    c.AllocNew(track[0], track[3]);
    pair.m_correspondences.push_back(c);
  }
  pair.m_correspondences[4]->SetSupport(FCORR_SUPPORT_TRUE, false);  // not a partner
  selector.Add(pair);

  Links links;
  // The links start at frame 1, so walking back reaches only frames 1 and 0. Frame 3 can be
  // reached solely through the key-frame pair.
  for (const auto& track : scene.tracks) links.push_back(track[1]->GetPreviousCorrespondence());
  UpdateFPoint3D updater;
  ListFP3D points;
  LogCapture log;
  ASSERT_TRUE(
      update(updater, links, {scene.frames[0], scene.frames[1]}, points, {.selector = &selector}));
  ASSERT_EQ(points.size(), 5u);
  for (unsigned t = 0; t < 5; ++t) {
    const SharedPtr<FeaturePoint3D>& p = scene.tracks[t][1]->GetFeaturePoint3D();
    const bool partner = t != 4;
    EXPECT_EQ(scene.tracks[t][3]->GetFeaturePoint3D().GetPtr() == p.GetPtr(), partner) << t;
    EXPECT_EQ(p->GetUpdateFlags().GetBitMaskValue(FeaturePoint3D::eUpdateLinkedSecondKeyFrame),
              partner)
        << t;
    // Frames 0 and 1 give two views and the partner in frame 3 a third. Track 4 has no supported
    // partner and stays at two.
    EXPECT_EQ(p->GetNumberOfTriangulationViews(), partner ? 3u : 2u) << t;
    EXPECT_LT(max_abs_diff(*p, scene.truth[t]), 1e-6) << t;
  }
  EXPECT_EQ(updater.GetLongestNewFoint3DChain(), 3u);
  EXPECT_TRUE(log.Has("Info: keyframe_flag set!"));
}

TEST(UpdateFPoint3D, ReportRaisesCountsOfAQuarterToWarnings) {
  struct Case {
    unsigned slot;
    unsigned long count;
    const char* line;
  };
  // 25 of 100 reaches the quarter and becomes a warning, while 24 does not. Slot 17 is the
  // exception: it is a warning even at a count of 1.
  const Case cases[] = {
      {3, 25, "Warning: err3: Triangulation failed (25/100 times)"},
      {3, 24, "Debug: err3: Triangulation failed (24/100 times)"},
      {11, 1, "Debug: err11: NumOfMeasurePoints < 4 (1/100 times)"},
      {5, 30,
       "Warning: err5: displacement <  m_parameter.m_min_displacement = 5.000000 pel (30/100 "
       "times))"},
      {17, 1, "Warning: err17: CREATE A NEW BUT FOUND AN OLD 3DFP (1/100 times)"},
  };
  UpdateFPoint3D updater;
  for (const Case& c : cases) {
    std::vector<unsigned long> counts(UpdateFPoint3D::kNumErrorSlots, 0);
    // Error numbers start at 1 and the vector at 0, so err3 is counted at index 2.
    counts[c.slot - 1] = c.count;
    LogCapture log;
    updater.ReportUpdate3DFPMaximumLikelihoodErrors(counts, 100, 4);
    // Slots with a count of zero must print nothing, which leaves exactly one line.
    EXPECT_EQ(log.lines.size(), 1u) << c.line;
    EXPECT_TRUE(log.Has(c.line)) << c.line;
  }
}

TEST(UpdateFPoint3D, InputErrorsReturnFalseAndChangeNothing) {
  TrackScene scene({.frames = 2, .tracks = 3});
  struct Case {
    Links links;
    std::vector<SharedPtr<FeatureImage>> frames;
    const char* line;
  };
  // Each case breaks one input and keeps the other valid, so the message shows which check fired.
  // The one-point model differs here: it accepts an empty list and returns true.
  const Case cases[] = {
      {{}, scene.frames, "Warning: correspondence list empty"},
      {scene.LastLinks(), {scene.frames[1]}, "Warning: image list less than 2 !"},
  };
  for (const Case& c : cases) {
    UpdateFPoint3D updater;
    ListFP3D points;
    LogCapture log;
    EXPECT_FALSE(update(updater, c.links, c.frames, points)) << c.line;
    EXPECT_TRUE(log.Has(c.line)) << c.line;
    EXPECT_TRUE(points.empty());
    EXPECT_TRUE(scene.tracks[0][1]->GetFeaturePoint3D().IsNull());
  }
}

// The 2-D covariance 0.25 is the square of the 0.5 pixel noise. If the two did not match, the 3-D
// covariances would be scaled wrongly and the share counted at the end would drift from 95
// percent.
TEST(UpdateFPoint3D, UpdatedPointsLieWithinTheirCovariance) {
  // 0.5 px noise with the matching 2-D covariance: the squared Mahalanobis distance of each point
  // to the truth follows chi-square with 3 degrees of freedom.
  TrackScene scene(
      {.frames = 30, .tracks = 1000, .seed = 7, .step = 0.1, .sigma = 0.5, .covariance = 0.25});
  UpdateFPoint3D updater;
  updater.SetParameter(with_map_error(3.0));  // no track is dropped for its noise
  ListFP3D points;
  ASSERT_TRUE(update(updater, scene.LastLinks(), scene.frames, points,
                     {.strict = true, .whole_chain = true}));
  // The loop below dereferences the point of every track, so it relies on none having been
  // dropped.
  ASSERT_EQ(points.size(), scene.tracks.size());
  const double chi2_3_95 = 7.814727903251178;
  unsigned inside = 0;
  for (unsigned t = 0; t < scene.tracks.size(); ++t) {
    const FeaturePoint3D& p = *scene.tracks[t].back()->GetFeaturePoint3D();
    vm::Matrix3 information;
    ASSERT_TRUE(information.Invert(p.GetCoVarianceMatrix()));
    vm::Vector3 d;
    d.Sub(p, scene.truth[t]);
    // Sums d^T * information * d, the squared distance measured in units of the point's own
    // uncertainty.
    double m = 0.0;
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j) m += d[i] * information(i, j) * d[j];
    if (m < chi2_3_95) ++inside;
  }
  // With 1000 tracks the share scatters by about sqrt(0.95 * 0.05 / 1000) = 0.007, so the
  // tolerance of 0.03 is over four standard deviations: roughly 920 to 980 points may lie inside.
  EXPECT_NEAR(inside / double(scene.tracks.size()), 0.95, 0.03);
}

TEST(UpdateFPoint3DOnePoint, EmptyListReturnsTrueWithOnlyTheSummary) {
  TrackScene scene({.frames = 2, .tracks = 1});
  UpdateFPoint3D updater;
  updater.SetParameter(one_point_model());
  // Set beforehand because the check at the end allows no line containing "not set".
  updater.SetMaxStdDev(1.0);
  ListFP3D points;
  LogCapture log;
  EXPECT_TRUE(update(updater, {}, scene.frames, points));
  for (const char* line :
       {"Notice: ",  // the bare "Class::Method" heading, of which the prefix rule leaves nothing
        "Notice: 3DFP updated: 0   new: 0   total corresp. (current): 0   total 3DFP(global): 0",
        "Notice: longest updated 3DFP chain: 0   longest new 3DFP chain: 0",
        "Notice: after optimization RMSE 0.000000 [pel] over 2 views"})
    EXPECT_TRUE(log.Has(line)) << line;
  // Errors that did not occur must leave no line at all, not one with a count of zero.
  for (const auto& line : log.lines)
    EXPECT_TRUE(
        line.find("ERROR") == std::string::npos && line.find("NO_EVAL") == std::string::npos &&
        line.find("MANUAL") == std::string::npos && line.find("not set") == std::string::npos)
        << line;
}

TEST(UpdateFPoint3DOnePoint, SmallParallaxIsCountedUnlessStrict) {
  // 0.005 units of motion: at most 1 px of parallax.
  for (const bool strict : {false, true}) {
    TrackScene scene({.frames = 2, .tracks = 4, .step = 0.005});
    UpdateFPoint3D updater;
    updater.SetParameter(one_point_model());
    ListFP3D points;
    LogCapture log;
    ASSERT_TRUE(update(updater, scene.LastLinks(), scene.frames, points, {.strict = strict}));
    // The same small parallax drops the link in strict mode but is merely counted otherwise.
    // Exactly one of the two messages below appears in each run.
    EXPECT_EQ(points.size(), strict ? 0u : 4u);
    EXPECT_EQ(log.Has("Debug: NO_EVAL_STRICT: ignored disp <  m_parameter.mindisp = 5.000000 pel "
                      "(4 times))"),
              !strict);
    EXPECT_EQ(log.Has("Debug: ERROR: disp <  m_parameter.mindisp = 5.000000 pel (4 times))"),
              strict);
    for (unsigned i = 0; i < points.size(); ++i) EXPECT_EQ(points[i]->GetIdent(), long(i));
  }
}

TEST(UpdateFPoint3DOnePoint, RejectedPointLosesTheWholeChainAndKeepsItsFlag) {
  TrackScene scene({.frames = 4, .tracks = 1});
  const std::vector<SharedPtr<FeaturePoint2D>>& track = scene.tracks[0];
  SharedPtr<FeaturePoint3D> p = give_point(track, scene.truth[0]);
  track[3]->Set(track[3]->GetX() + 30.0, track[3]->GetY());
  UpdateFPoint3D updater;
  updater.SetParameter(one_point_model());
  ListFP3D points;
  LogCapture log;
  ASSERT_TRUE(update(updater, scene.LastLinks(), scene.frames, points, {.strict = true}));
  EXPECT_TRUE(p->GetBitMaskValue(2));
  // Every link of the chain is cut, in contrast to the default variant, and only the local pointer
  // still reaches the point and its flag.
  for (const auto& q : track) EXPECT_TRUE(q->GetFeaturePoint3D().IsNull());
  EXPECT_TRUE(
      log.Has("Debug: ERROR: removed FP3D because mean maperror > "
              "m_parameter.m_max_map_error= 1.000000 pel (1 times)"));
}

TEST(UpdateFPoint3DOnePoint, ViewsArePairedWithTheirOwnFrames) {
  // The known frames skip frame 1 of the tracks: each remaining view keeps its own camera.
  TrackScene scene({.frames = 4, .tracks = 5});
  for (const int focal_mode : {0, 1}) {  // dual-view and linear start
    for (const auto& track : scene.tracks)
      for (const auto& q : track) q->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
    // The links were cleared just before, so the second mode also has to create its points.
    // Otherwise it would refine those of the first mode and its own start value would go untested.
    UpdateFPoint3D updater;
    updater.SetParameter(one_point_model(focal_mode));
    ListFP3D points;
    ASSERT_TRUE(update(updater, scene.LastLinks(),
                       {scene.frames[0], scene.frames[2], scene.frames[3]}, points,
                       {.whole_chain = true}));
    ASSERT_EQ(points.size(), 5u);
    // If views and cameras were matched by position in the lists, the gap at frame 1 would pair
    // observations with the wrong camera, and the result would miss the truth by far more than
    // 1e-6.
    for (unsigned t = 0; t < 5; ++t)
      EXPECT_LT(max_abs_diff(*scene.tracks[t][3]->GetFeaturePoint3D(), scene.truth[t]), 1e-6)
          << t << " focal mode " << focal_mode;
    // The track has four points, but the one in the skipped frame is not counted.
    EXPECT_EQ(updater.GetLongestNewFoint3DChain(), 3u);
  }
}
