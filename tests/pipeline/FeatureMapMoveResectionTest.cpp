/*
 * Checks how a frame's camera is found from 3-D points already known in the neighbouring frame,
 * forwards and backwards. A test builds its own two-frame fixture, disturbs measured points, runs
 * the resectioning and compares the camera with the true one. The links between the frames carry
 * the verdict: a supported link keeps the 3-D point on its new end, a rejected one loses its
 * support bits. The last tests add guided matching, which joins tracks that ended in the frame
 * before to points that start in this one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "model/LogCapture.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/FreeMoveScene.h"

namespace {

constexpr double kDegree = 57.29577951308232;

// Depth is the component along the true camera's axis A, not the distance to its centre. The
// result scales the tolerance on the camera centre. At least one point is needed, since the sum is
// divided by their count.
double mean_depth(const ResectionFixture& f) {
  double sum = 0.0;
  for (const auto& X : f.points3d) {
    vm::Vector3 d;
    d.Sub(*X, f.truth.C());
    sum += d * f.truth.A();
  }
  return sum / f.points3d.size();
}

// Largest angle between corresponding axes, degrees.
double axes_angle(const PerspectiveCamera& a, const PerspectiveCamera& b) {
  double worst = 0.0;
  // Two axes are enough, because they determine the third of a rotation. Rounding can lift the dot
  // product of equal unit vectors just above 1, where acos gives NaN, hence the clamp.
  for (const auto& [u, v] : {std::pair(a.A(), b.A()), std::pair(a.H0(), b.H0())})
    worst = std::fmax(worst, std::acos(std::fmin(1.0, u * v)) * kDegree);
  return worst;
}

// Shifts the measurement in place, so its link stays attached and just its agreement with the
// projected 3-D point changes.
void move(const SharedPtr<FeaturePoint2D>& p, double dx, double dy) {
  p->SetX(p->GetX() + dx);
  p->SetY(p->GetY() + dy);
}

// Forward resectioning starts from the frame before and the reverse one from the frame after, so
// the first and the last frame have no neighbour to start from. Both calls must refuse and leave
// the current camera alone.
TEST(FeatureMapMoveResection, RefusedAtTheEndsOfTheFrameList) {
  ResectionFixture f;
  LogCapture log;
  EXPECT_FALSE(f.map.ForwardCameraResectioning(f.map.Frames().begin(), false));
  EXPECT_TRUE(log.Has("Debug: FeatureMapMove::ForwardCameraResectioning: try to access image before 0"));
  EXPECT_FALSE(f.map.ReverseCameraResectioning(f.map.Frames().rbegin(), false));
  EXPECT_TRUE(log.Has("Debug: FeatureMapMove::ReverseCameraResectioning: try to access image after 1"));
  EXPECT_EQ(f.current->GetCamera().C()[0], f.truth.C()[0]);
}

TEST(FeatureMapMoveResection, NeedsSixPointsWithThreeDPoints) {
  // Six points give 12 equations for the 11 degrees of freedom of a projection matrix, five give
  // just 10. Without noise the minimal six must already reach the true centre.
  for (unsigned n : {6u, 5u}) {
    ResectionFixture f(n, 0.0);
    LogCapture log;
    const bool done = f.Resection();
    if (n == 6) {
      EXPECT_TRUE(done);
      EXPECT_LT(max_abs_diff(f.current->GetCamera().C(), f.truth.C()), 1e-3);
    } else {
      EXPECT_FALSE(done);
      EXPECT_TRUE(log.Has("Warning: incremental bundle adjustment to increasing frame no. of 3D "
                          "points 5 < 6"));
    }
  }
}

TEST(FeatureMapMoveResection, CutsTheTracksOfGrossOutliersAndResectsFromTheRest) {
  ResectionFixture f;
  // The seed is constant, so the same displacements come back on repeated runs.
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> length(10.0, 30.0), angle(0.0, 6.283185307179586);
  for (int i = 0; i < 20; ++i) {
    const double l = length(rng), a = angle(rng);
    move(f.new_points[i], l * std::cos(a), l * std::sin(a));
  }
  ASSERT_TRUE(f.Resection());
  for (int i = 0; i < 20; ++i) {
    // A rejected link loses both support bits, and its new point is detached from the 3-D point,
    // so that later steps do not use the bad measurement.
    EXPECT_FALSE(f.links[i]->GetSupport(FCORR_SUPPORT_FREEMOVE)) << i;
    EXPECT_FALSE(f.links[i]->GetSupport(FCORR_SUPPORT_TRUE)) << i;
    EXPECT_TRUE(f.new_points[i]->GetFeaturePoint3D().IsNull()) << i;
  }
  int kept = 0;
  for (int i = 20; i < 100; ++i) kept += f.links[i]->GetSupportMask() == 0x41;
  // 76 of the 80 undisturbed points is 95 percent; up to four may fall to the noise.
  EXPECT_GE(kept, 76);
  const auto& statistics = f.current->GetStatisticsData();
  // The statistics must agree with the links. With 78 links kept they read 78 and 22, the 22 being
  // the 20 moved points and two good ones lost.
  EXPECT_EQ(statistics.m_inliers_projection, kept);
  EXPECT_EQ(statistics.m_outliers_projection, 100 - kept);

  const PerspectiveCamera& camera = f.current->GetCamera();
  vm::Vector3 dc;
  dc.Sub(camera.C(), f.truth.C());
  // The bound grows with the scene: at a mean depth of 10 the centre may be off by 0.05.
  EXPECT_LT(std::sqrt(dc * dc), 0.005 * mean_depth(f));
  EXPECT_LT(axes_angle(camera, f.truth), 0.1);
  // Noisy points could not yield an estimated focal length this exact, so these three checks show
  // that the intrinsics are held, not solved for.
  EXPECT_NEAR(camera.FocalLength(), f.truth.FocalLength(), 1e-9);
  EXPECT_NEAR(camera.CenterPointX(), f.truth.CenterPointX(), 1e-9);
  EXPECT_NEAR(camera.CenterPointY(), f.truth.CenterPointY(), 1e-9);
}

TEST(FeatureMapMoveResection, ProjectiveRefinementReachesTheNoiseFloor) {
  ResectionFixture f;
  ASSERT_TRUE(f.Resection(true));
  // RMS residual of a fit with 12 parameters to 2n coordinates of 0.5 px noise.
  const double n = 100.0;
  // The parameters absorb part of the noise: 12 of 200 coordinates leave 0.5 * sqrt(0.94), about
  // 0.485 px, and the tolerance admits roughly 0.436 to 0.533.
  const double expected = 0.5 * std::sqrt(1.0 - 12.0 / (2.0 * n));
  EXPECT_NEAR(FeatureMapMove::GetRMSE({f.current}, true, false), expected, 0.1 * expected);
}

TEST(FeatureMapMoveResection, InlierThresholdFollowsTheMaximalStandardDeviation) {
  ResectionFixture f(100, 0.0);
  // (3 sigma)^2 times the projection calculator's quantile 9.21.
  const double d = std::sqrt(std::pow(3.0 * f.map.GetMaxStdDev(), 2) * 9.21);
  // Without noise the shift is nearly the whole residual. For a deviation of 0.5, d is about 4.55
  // px, so the points move by 2.28 and 9.10 px, well clear of the threshold on either side.
  move(f.new_points[0], 0.5 * d, 0.0);
  move(f.new_points[1], 0.0, 2.0 * d);
  ASSERT_TRUE(f.Resection());
  EXPECT_EQ(f.links[0]->GetSupportMask(), 0x41u);
  EXPECT_EQ(f.links[1]->GetSupportMask(), 0u);
}

TEST(FeatureMapMoveResection, AllMovedLeavesFewSupported) {
  // At the pool's default threshold (0.8 px over the seven-point quantile: sigma 0.31, d 2.8 px).
  // Eleven degrees of freedom and up to a million trials let the best projection matrix gather
  // 11 of these random displacements (15 at sigma 0.5, d 4.6 px): a tenth plus that margin.
  ResectionFixture f(100, 0.5, std::sqrt(0.64 / 6.63));
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> length(10.0, 30.0), angle(0.0, 6.283185307179586);
  for (const auto& p : f.new_points) {
    const double l = length(rng), a = angle(rng);
    move(p, l * std::cos(a), l * std::sin(a));
  }
  const size_t points_before = f.map.GetFPoint3DList().size();
  // The return value is left unchecked; the test bounds the support gathered, not whether a camera
  // comes out.
  f.Resection();
  int supported = 0;
  for (const auto& c : f.links) supported += c->GetSupport(FCORR_SUPPORT_FREEMOVE);
  EXPECT_LE(supported, 12);
  EXPECT_EQ(f.current->GetStatisticsData().m_inliers_projection, supported);
  // Cutting a track detaches measurements but must not remove 3-D points from the map's list.
  EXPECT_EQ(f.map.GetFPoint3DList().size(), points_before);
}

TEST(FeatureMapMoveResection, SkippedConsensusTakesEveryLinkedPoint) {
  ResectionFixture f(30, 0.5);
  FeatureMapMove::Parameter p;
  p.m_skip_projection_outlier_detection = true;
  f.map.SetParameter(p);
  add_point(f.current, 5, 5);  // no link: stays out
  ListFeaturePoint2D resection;
  // Calls the detection step directly to see its count and its output list. The frame holds 31
  // points, and the one without a link appears in neither.
  EXPECT_EQ(f.map.ProjectionOutlierDetection(f.current, f.start, &resection, true), 30u);
  EXPECT_EQ(resection.size(), 30u);
  for (const auto& c : f.links) EXPECT_EQ(c->GetSupportMask(), 0x41u);
}

TEST(FeatureMapMoveResection, ReverseResectionStartsFromTheNextFrame) {
  // The known points are seen by the later frame; the earlier frame is resectioned backwards.
  ResectionFixture f(60, 0.0);
  // Swap roles: the later frame observes the points, the earlier one is sought.
  for (size_t i = 0; i < f.links.size(); ++i) {
    // X is read before the first end is cleared, as that end is where the 3-D point is taken from.
    const SharedPtr<FeaturePoint3D> X = f.links[i]->GetFirstFPoint()->GetFeaturePoint3D();
    f.links[i]->GetSecondFPoint()->SetFeaturePoint3D(X);
    f.links[i]->GetFirstFPoint()->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
  }
  // The previous frame's points are exact projections through start: its camera is what the
  // resection must find, starting from the next frame's (true) camera.
  f.previous->SetCamera(f.truth, false);
  // Gross errors in the frame being resectioned, not in the next one, must be found.
  for (int i = 0; i < 5; ++i) move(f.links[i]->GetFirstFPoint(), 25.0, -15.0);
  // On reverse iterators rbegin() + 1 is the earlier of the two frames, and the element before it
  // is the later frame that the search starts from.
  ASSERT_TRUE(f.map.ReverseCameraResectioning(f.map.Frames().rbegin() + 1, false));
  EXPECT_LT(max_abs_diff(f.previous->GetCamera().C(), f.start.C()), 1e-3);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(f.links[i]->GetSupportMask(), 0u) << i;
    EXPECT_TRUE(f.links[i]->GetFirstFPoint()->GetFeaturePoint3D().IsNull()) << i;
  }
  for (size_t i = 5; i < f.links.size(); ++i) EXPECT_EQ(f.links[i]->GetSupportMask(), 0x41u) << i;
}

// Guided matching: one track of the frame before ended there; this frame's new point starts at
// distance `offset` from its projection.
struct GuidedCase {
  ResectionFixture f;
  // The ended point has a 3-D point but no link forward; the started one has neither a link nor a
  // 3-D point until a merge gives it both.
  SharedPtr<FeaturePoint2D> ended, started;

  explicit GuidedCase(double offset) : f(40, 0.0) {
    FeatureMapMove::Parameter p;
    p.m_guided_resectioning = true;
    f.map.SetParameter(p);
    const auto X = new_point3d(0.0, 0.0, 0.0);
    *X = *f.points3d[0];
    (*X)[0] += 0.2;
    // The 3-D point is projected through both true cameras, so `offset`, applied along x alone, is
    // exactly the started point's distance from the projection.
    double x, y;
    f.start.ProjectPCS(*X, x, y);
    ended = add_point(f.previous, x, y);
    ended->SetFeaturePoint3D(X);
    f.truth.ProjectPCS(*X, x, y);
    started = add_point(f.current, x + offset, y);
  }
};

TEST(FeatureMapMoveResection, GuidedMatchingJoinsNearbyEndedTracks) {
  // The two offsets lie on either side of the default maximal distance of 5 px, so the first is
  // joined and the second stays apart.
  for (double offset : {2.0, 6.0}) {
    GuidedCase g(offset);
    LogCapture log;
    ASSERT_TRUE(g.f.Resection());
    const bool joined = offset < 5.0;
    EXPECT_EQ(!g.started->GetPreviousCorrespondence().IsNull(), joined) << offset;
    EXPECT_EQ(g.started->GetFeaturePoint3D().GetPtr() == g.ended->GetFeaturePoint3D().GetPtr(),
              joined);
    if (joined) {
      EXPECT_EQ(g.started->GetPreviousCorrespondence()->GetSupportMask(), 0x41u);
      EXPECT_EQ(g.ended->GetNextCorrespondence().GetPtr(),
                g.started->GetPreviousCorrespondence().GetPtr());
    }
    EXPECT_TRUE(log.Has("Info: guided resectioning: frame 1, 1 feature tracks ended, 1 tracks "
                        "started, " +
                        std::to_string(joined ? 1 : 0) + " tracks merged"))
        << offset;
    // A merge adds a measurement, so the camera is refined once more: two success lines with a
    // join, one without.
    int refinements = 0;
    for (const auto& line : log.lines) refinements += line.find("succeed") != std::string::npos;
    EXPECT_EQ(refinements, joined ? 2 : 1);
  }
}

TEST(FeatureMapMoveResection, GuidedMatchingTakesTheFirstEndedTrackInPointOrder) {
  GuidedCase g(1.0);
  // This rival's 3-D point projects to almost the same place as the first one's, so both are
  // within reach and the order in the frame's point list decides.
  const auto second = add_point(g.f.previous, g.ended->GetX() + 1.0, g.ended->GetY());
  second->SetFeaturePoint3D(new_point3d((*g.ended->GetFeaturePoint3D())[0],
                                        (*g.ended->GetFeaturePoint3D())[1] + 1e-4,
                                        (*g.ended->GetFeaturePoint3D())[2]));
  ASSERT_TRUE(g.f.Resection());
  EXPECT_EQ(g.started->GetFeaturePoint3D().GetPtr(), g.ended->GetFeaturePoint3D().GetPtr());
  // The losing track stays ended; the started point is not linked to both.
  EXPECT_TRUE(second->GetNextCorrespondence().IsNull());
}

TEST(FeatureMapMoveResection, GuidedMatchingWithoutTheFrameBefore) {
  GuidedCase g(1.0);
  g.f.previous->SetIndex(-5);  // no frame of index 0 any more
  LogCapture log;
  // The resectioning itself does not need that index and still succeeds; just the guided step is
  // skipped, so one refinement is logged.
  ASSERT_TRUE(g.f.Resection());
  int refinements = 0;
  for (const auto& line : log.lines) {
    refinements += line.find("succeed") != std::string::npos;
    EXPECT_EQ(line.find("guided resectioning: frame"), std::string::npos);
  }
  EXPECT_EQ(refinements, 1);
  EXPECT_TRUE(g.started->GetPreviousCorrespondence().IsNull());
}

}  // namespace
