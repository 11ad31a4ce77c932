/*
 * Drives FeatureMapSphere through its per-frame steps, key frame search and final estimation, and
 * checks the supports, cameras, directions, callback reports and log lines they leave behind.
 * Tests on whole shots let Scene run a short synthetic pan; tests of a single rule build a
 * HandScene, whose points and links are placed by hand so that the support bits are known.
 * Directions pass from frame to frame along the links, so Update3DLinks has to see the frames in
 * order, and the key frame search comes after it. Log captures are opened just before the calls
 * under test, so that set-up messages do not count.
 */
#include "pipeline/FeatureMapSphere.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "model/LogCapture.h"
#include "pipeline/RotationScene.h"

using namespace rotation_scene;

namespace {

// A short pan shot of about 110 points per frame, for the per-frame steps.
FeatureCorrelatorSyn::Parameter small_shot() {
  FeatureCorrelatorSyn::Parameter p = pan_shot();
  p.m_nf = 2000;
  // Without synthetic outliers a link loses support because a test moved its point, which is what
  // makes exact outlier counts possible below.
  p.m_outlier = 0.0;
  return p;
}

// Compares whole lines, so the argument must include the level prefix, such as "Warning: ".
int count_lines(const LogCapture& log, const std::string& line) {
  int n = 0;
  for (const auto& l : log.lines) n += l == line;
  return n;
}

// Keeps the reported steps as (type, frame) pairs in call order. The reporting method is const, so
// the vector has to be mutable.
class RecordingCallback : public Callback {
 public:
  void UpdateVisualisation(ProcessingStepType type, long frame) const override {
    steps.emplace_back(type, frame);
  }
  bool HasBeenStopped() const override { return stop; }
  mutable std::vector<std::pair<int, long>> steps;
  bool stop = false;
};

// Frames with hand-placed points linked frame to frame with the given support.
struct HandScene {
  // The frames share one camera, so the direction of a point depends on its image position alone.
  // They enter the map through SetFImageList, without Init or Match, so no detector or estimator
  // takes part unless a test installs one.
  explicit HandScene(unsigned frames) {
    for (unsigned k = 0; k < frames; ++k) {
      list.push_back(make_frame(&manager, k));
      list.back()->SetCamera(camera(), false);
    }
    map.SetFImageList(list);
  }
  // A track through frames first..last at (x + shift[k], y), links with `support`.
  std::vector<SharedPtr<FeaturePoint2D>> Track(unsigned first, unsigned last, double x, double y,
                                               const std::vector<double>& shift,
                                               unsigned support = 33) {
    std::vector<SharedPtr<FeaturePoint2D>> points;
    for (unsigned k = first; k <= last; ++k) {
      // The shift is looked up by frame number, not by position in the track, and frames beyond
      // its end are not shifted. An empty list therefore gives a track that stands still.
      points.push_back(add_point(list[k], x + (k < shift.size() ? shift[k] : 0.0), y));
      if (points.size() > 1) {
        link(points[points.size() - 2], points.back())->SetSupport(0, true);
        // The new link is reached again as the next correspondence of the earlier point. The
        // default 33 is 1 | 32, the two bits that the homography test below expects on an inlier.
        points[points.size() - 2]->GetNextCorrespondence()->SetSupport(support, true);
      }
    }
    return points;
  }
  // The frames are made with a pointer to this manager. Members are destroyed in reverse order, so
  // it must stay declared before the list and the map.
  CameraTrackingManager manager;
  std::vector<SharedPtr<FeatureImage>> list;
  FeatureMapSphere map;
};

}  // namespace

TEST(FeatureMapSphere, OneFrameIsRefusedWithItsCount) {
  Scene s(small_shot());
  s.Run(1, camera());
  FeatureMapSphere& m = s.map;
  const std::vector<std::function<bool()>> steps = {
      [&] { return m.OutlierElimination(); }, [&] { return m.CameraEstimation(); },
      [&] { return m.EstimateParameter(); }, [&] { return m.SearchKeyFrame(); },
      [&] { return m.FinalEstimation(); }};
  LogCapture log;
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_FALSE(steps[i]()) << i;
    // A different message after each step keeps the identical warnings from following one another
    // directly. The count of 5 below needs each refusal to arrive as a line of its own.
    logging::Message(logging::Info, "Test::Step: %d", static_cast<int>(i));
  }
  EXPECT_EQ(count_lines(log, "Warning: no. of images 1 < 2"), 5);
}

TEST(FeatureMapSphere, HomographyTestMarksDisplacedPointsAndSparesManualOnes) {
  Scene s(small_shot());
  s.Run(1, camera());
  SharedPtr<FeatureImage> frame = make_frame(&s.manager, 1);
  frame->SetCamera(camera(), false);
  // Match alone leaves the outlier test to the explicit call below, after the points have been
  // moved.
  s.map.Match(frame);
  const ListFeaturePoint2D& points = frame->GetFPointList();
  ASSERT_GT(points.size(), 50u);
  // Four points move 20 pixels along x while the rest stay, so the homography of the majority no
  // longer explains their links.
  for (unsigned i = 0; i < 4; ++i) (*points[i])[0] += 20.0;
  points[0]->SetManual(true);
  points[10]->SetManual(true);
  LogCapture log;
  EXPECT_TRUE(s.map.OutlierElimination());
  EXPECT_TRUE(log.Has("Info: overwrite support \"rotation\" for 1 of 2 manual feature points"));
  // Point 0 is both displaced and manual: it keeps bit 32 because the user placed it, but it loses
  // bit 1. The other three displaced points lose both bits.
  const auto& c0 = points[0]->GetPreviousCorrespondence();
  EXPECT_TRUE(c0->GetSupport(32));
  EXPECT_FALSE(c0->GetSupport(1));
  for (unsigned i = 1; i < 4; ++i) {
    EXPECT_FALSE(points[i]->GetPreviousCorrespondence()->GetSupport(1 | 32)) << i;
  }
  // Point 10 is manual but was not moved, so it needs no override; that is why the log speaks of 1
  // of 2. The mask leaves other bits out of the comparison.
  EXPECT_EQ(points[10]->GetPreviousCorrespondence()->GetSupportMask() & 33u, 33u);
  const auto& stats = frame->GetStatisticsData();
  // The manual point counts as an outlier although it keeps its rotation bit: one manual and three
  // ordinary points make 4.
  EXPECT_EQ(stats.m_outliers_hmatrix, 4);
  EXPECT_EQ(stats.m_inliers_hmatrix, static_cast<int>(points.size()) - 4);
}

TEST(FeatureMapSphere, AxesOffsetTestMarksFreeMoveSupportAndRestoresTheCalculator) {
  FeatureCorrelatorSyn::Parameter p = small_shot();
  p.m_r = 2000.0;
  p.m_r2 = 20000.0;
  p.m_po = 300.0;  // the camera turns about a point 0.3 m behind its centre
  p.m_dp = 2.0 * kDegree;
  Scene s(p);
  FeatureMapSphere::Parameter sp;
  sp.m_estimate_rotation_axes_offset = true;
  s.map.SetParameter(sp);
  // Taken before the run, because the free-move test works with a different calculator. The
  // detector must hold this same object again afterwards, or the next rotation test would fit the
  // wrong model.
  const SharedPtr<SampleCalculator> homography = s.detector->GetCalculatorObject();
  s.Run(3, camera());
  EXPECT_EQ(s.detector->GetCalculatorObject().GetPtr(), homography.GetPtr());
  int free_move = 0, rotation = 0, n = 0;
  for (const auto& q : s.map.GetFeatureImageList().back()->GetFPointList()) {
    const auto& c = q->GetPreviousCorrespondence();
    // Points without a link to the previous frame cannot carry support and must not enter the
    // share.
    if (c.IsNull()) continue;
    ++n;
    free_move += c->GetSupport(64);
    rotation += c->GetSupport(32);
  }
  ASSERT_GT(n, 0);
  // The bound is rounded down by the integer division: with n = 105 it is 94, so at least 95 links
  // need the free-move bit.
  EXPECT_GT(free_move, n * 9 / 10);  // the fundamental matrix explains the parallax
  EXPECT_LT(rotation, free_move);
}

TEST(FeatureMapSphere, LinkUpdateCreatesAndPassesDirections) {
  for (auto mode : {FeatureMapSphere::Parameter::eNone, FeatureMapSphere::Parameter::eSupported,
                    FeatureMapSphere::Parameter::eAll}) {
    // A new scene for each mode, since directions created in one mode would otherwise be passed on
    // or counted in the next.
    HandScene h(3);
    h.map.SetParameter(FeatureMapSphere::Parameter(mode));
    const auto a = h.Track(0, 2, 100.0, 50.0, {});
    // Bit 64 alone qualifies a link just as 33 does, so tracks a and b give two supported links
    // per frame and track c gives none.
    const auto b = h.Track(0, 2, -200.0, 80.0, {}, 64);
    const auto c = h.Track(0, 2, 300.0, -80.0, {}, 1);  // no rotation or F support
    LogCapture log;
    // The first frame has no earlier frame to take directions from. This is a normal case, so the
    // result is false and nothing is logged.
    EXPECT_FALSE(h.map.Update3DLinks(h.list[0]));
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(h.map.Update3DLinks(h.list[1]));
    EXPECT_TRUE(h.map.Update3DLinks(h.list[2]));
    const char* warning =
        "Warning: update links of outlier feature points (eAll) not supported anymore, skipping !";
    // In mode eAll the warning comes once for each of the two updates that succeed; the mode then
    // gives the same directions as eSupported.
    EXPECT_EQ(count_lines(log, warning), mode == FeatureMapSphere::Parameter::eAll ? 2 : 0);
    EXPECT_TRUE(c[0]->GetFeaturePoint3D().IsNull());
    if (mode == FeatureMapSphere::Parameter::eNone) {
      // Each frame's points start new directions; the last frame's stay without.
      EXPECT_EQ(h.map.GetFPoint3DList().size(), 4u);
      EXPECT_TRUE(a[2]->GetFeaturePoint3D().IsNull());
    } else {
      // Here the direction made at the start of a track is handed along its links, so two tracks
      // over three frames need two directions, and both ends of a track share one object.
      EXPECT_EQ(h.map.GetFPoint3DList().size(), 2u);
      EXPECT_EQ(a[2]->GetFeaturePoint3D().GetPtr(), a[0]->GetFeaturePoint3D().GetPtr());
      EXPECT_EQ(b[2]->GetFeaturePoint3D().GetPtr(), b[0]->GetFeaturePoint3D().GetPtr());
      EXPECT_EQ(h.list[2]->GetStatisticsData().m_num_spherical_fpoint3d, 2);
    }
    EXPECT_TRUE(log.Has("Notice: supported correspondences  2"));
  }
}

// Setting a direction a second time must rewrite the existing point in place. Other 2-D points may
// hold the same object, and its number, flags and name have to outlast a new estimate.
TEST(FeatureMapSphere, RenewedDirectionKeepsIdentFlagsAndName) {
  HandScene h(2);
  const auto t = h.Track(0, 1, 100.0, 50.0, {});
  h.map.SetFeature3D(t[0], &h.list[0]->GetCamera());
  const SharedPtr<FeaturePoint3D> X = t[0]->GetFeaturePoint3D();
  ASSERT_FALSE(X.IsNull());
  EXPECT_EQ(X->GetIdent(), 0);
  X->SetBitMaskValue(256, true);
  X->SetName("tower");
  const double azimuth = (*X)[0];
  PerspectiveCamera turned = camera();
  CameraOperations::ApplyPTRZToCamera(turned, 0.01, 0.0, 0.0, 1.0);
  h.map.SetFeature3D(t[0], &turned);
  EXPECT_EQ(t[0]->GetFeaturePoint3D().GetPtr(), X.GetPtr());
  EXPECT_EQ(h.map.GetFPoint3DList().size(), 1u);
  // A pan of 0.01 rad moves the azimuth by the same angle. The absolute value leaves the sign
  // convention of the pan open.
  EXPECT_NEAR(std::fabs((*X)[0] - azimuth), 0.01, 1e-6);
  EXPECT_EQ(X->GetIdent(), 0);
  EXPECT_TRUE(X->GetBitMaskValue(256));
  ASSERT_NE(X->GetName(), nullptr);
  EXPECT_STREQ(X->GetName(), "tower");
  EXPECT_EQ(X->GetCoordSystemType(), FeaturePoint3D::eSpherical);
}

TEST(FeatureMapSphere, DefaultCameraEstimationChangesNoCameraAndReportsStepThree) {
  Scene s(small_shot());
  RecordingCallback callback;
  s.map.SetCallback(&callback);
  s.Run(3, camera());
  for (const auto& f : s.map.GetFeatureImageList()) {
    // Exact comparison is intended: with default parameters the start camera must be carried over
    // unchanged, although the shot pans, and not replaced by an estimate close to it.
    EXPECT_EQ(f->GetCamera().A()[0], 0.0) << f->GetIndex();
    EXPECT_EQ(f->GetCamera().A()[2], 1.0) << f->GetIndex();
    EXPECT_EQ(f->GetCamera().FocalLength(), camera().FocalLength()) << f->GetIndex();
  }
  std::vector<std::pair<int, long>> estimation;
  for (const auto& step : callback.steps)
    if (step.first == Callback::eCameraEstimation) estimation.push_back(step);
  // Other step types are filtered out first. Frame 0 has no predecessor and reports nothing, so
  // three frames give two reports of type 3.
  EXPECT_EQ(estimation, (std::vector<std::pair<int, long>>{{3, 1}, {3, 2}}));
  EXPECT_FALSE(s.map.GetFPoint3DList().empty());
}

TEST(FeatureMapSphere, KeyFramesSurviveInitAndGoWithClearAll) {
  Scene s(small_shot());
  s.Run(12, camera());
  ASSERT_TRUE(s.map.SearchKeyFrame());
  const size_t found = s.map.GetKeyFrameList().size();
  const double max = s.map.GetMaxDisplacement();
  // Held here as a shared pointer, so the frame survives when Init empties the list it came from.
  const SharedPtr<FeatureImage> first = s.map.GetFeatureImageList().front();
  s.map.Init(first);
  EXPECT_EQ(s.map.GetKeyFrameList().size(), found);
  EXPECT_EQ(s.map.GetMaxDisplacement(), max);
  s.map.ClearAll();
  EXPECT_TRUE(s.map.GetKeyFrameList().empty());
  EXPECT_EQ(s.map.GetMaxDisplacement(), 0.0);
  // ClearAll has to bring back the value of a new map, which the fresh object below confirms to be
  // 1e16.
  EXPECT_EQ(s.map.GetFinalRMSE(), 1e16);
  EXPECT_TRUE(s.map.GetFeatureImageList().empty());
  FeatureMapSphere fresh;
  EXPECT_EQ(fresh.GetFinalRMSE(), 1e16);
  EXPECT_EQ(fresh.GetParameter().m_link_update_3d, FeatureMapSphere::Parameter::eSupported);
}

TEST(FeatureMapSphere, KeyFramesMustBeatEveryEarlierCandidate) {
  // Frames 1 to 4 move 3, 8, 6, 12 pixels from frame 0; frame 5 moves 20 with half its
  // directions new, frame 6 moves 20 again.
  HandScene h(7);
  const std::vector<double> shift = {0.0, 3.0, 8.0, 6.0, 12.0, 20.0, 20.0};
  std::vector<std::vector<SharedPtr<FeaturePoint2D>>> tracks;
  for (int i = 0; i < 4; ++i) tracks.push_back(h.Track(0, 6, 100.0 * i, 40.0 * i, shift));
  // Four more tracks start in frame 4, so frame 5 has eight directions of which four reach back to
  // frame 0: a ratio of 4 / 8 = 0.5, which is not enough for a key frame.
  for (int i = 0; i < 4; ++i) h.Track(4, 5, 100.0 * i, 500.0, {});
  // Ascending order matters, since each update hands on the directions that the previous frame
  // already holds.
  for (unsigned k = 1; k < h.list.size(); ++k) h.map.Update3DLinks(h.list[k]);
  EXPECT_TRUE(h.map.SearchKeyFrame());
  const auto& list = h.map.GetKeyFrameList();
  ASSERT_EQ(list.size(), 2u);
  // Frame 3 is passed over because its 6 pixels do not beat the 8 of frame 2, while the 12 pixels
  // of frame 4 do.
  EXPECT_EQ(list[0].m_second_image->GetIndex(), 2);
  EXPECT_EQ(list[1].m_second_image->GetIndex(), 4);
  EXPECT_DOUBLE_EQ(list[1].m_mean_displacement, 12.0);
  EXPECT_EQ(list[1].m_correspondences.size(), 4u);
  // The correspondences of a key frame join frame 0 directly to that frame, not neighbouring
  // frames, so the first point is the start of the track.
  EXPECT_EQ(list[1].m_correspondences[0]->GetFirstFPoint().GetPtr(), tracks[0][0].GetPtr());
  EXPECT_EQ(list[1].m_correspondences[0]->GetSupportMask(), 33u);
  EXPECT_DOUBLE_EQ(h.map.GetMaxDisplacement(), 20.0);  // frame 5 at ratio 0.5 only raised it
  // A second search keeps the list and adds nothing: no frame beats 20 pixels.
  EXPECT_TRUE(h.map.SearchKeyFrame());
  EXPECT_EQ(h.map.GetKeyFrameList().size(), 2u);
}

TEST(FeatureMapSphere, BannerGivesTheTurnRelativeToTheReference) {
  SharedPtr<FeatureImage> frame = make_frame(nullptr, 3);
  frame->SetFileName("pan.0003.png");
  PerspectiveCamera turned = camera();
  CameraOperations::ApplyPTRZToCamera(turned, 2.0 * kDegree, 1.0 * kDegree, 3.0 * kDegree, 1.5);
  frame->SetCamera(turned, false);
  LogCapture log;
  print_ptrz(camera(), *frame, nullptr);
  const std::string stars(54, '*');
  const std::vector<std::string> expected = {"Notice: " + stars,
                                             "Notice: * FeatureMapSphere::EstimateParameter:",
                                             "Notice: * image: \"pan.0003.png\"",
                                             "Notice: * pan[deg]:   2.000000",
                                             "Notice: * tilt[deg]:  1.000000",
                                             "Notice: * roll[deg]:  3.000000",
                                             "Notice: * focal[mm]:  24.000000, zoom: 1.500000",
                                             "Notice: " + stars};
  // Comparing the complete list fixes order, padding and the absence of further lines. The focal
  // length follows from the zoom: 16 mm * 1.5 = 24 mm.
  EXPECT_EQ(log.lines, expected);
}

TEST(FeatureMapSphere, FailedDistortionFitTakesThePreviousCoefficients) {
  // Frames linked by nothing with rotation support: both fits fail, neither throws.
  HandScene h(2);
  SharedPtr<CameraEstimatorPTRZ<OptimizerLM_PTRZ>> ptrz;
  ptrz.AllocNew();
  h.map.SetEstimator(SharedPtr<CameraEstimator>(ptrz));
  h.Track(0, 1, 10.0, 10.0, {}, 1);
  PerspectiveCamera previous = camera(16.0, 2e-4);
  // The two cameras differ in the dimension of their distortion. The checks below show that the
  // coefficients are taken over from frame 0 while frame 1 keeps its own RD_DIM_PIXEL.
  previous.SetRadialDistortion(2e-4, 3e-7, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  h.list[0]->SetCamera(previous, false);
  PerspectiveCamera own = camera();
  own.SetRadialDistortion(0.0, 0.0, PerspectiveCamera::RD_DIM_PIXEL, RD_Factor_Poly3);
  h.list[1]->SetCamera(own, false);
  FeatureMapSphere::Parameter p;
  p.m_estimate_focal = false;
  p.m_rad_dist_parameter.m_est_k3 = true;
  h.map.SetParameter(p);
  LogCapture log;
  EXPECT_FALSE(h.map.EstimateCamera(h.list[1]));
  EXPECT_TRUE(log.Has("Warning: lens distortion estimation failed !"));
  EXPECT_TRUE(log.Has("Notice: lens distortion set to values of previous image !"));
  const PerspectiveCamera& c = h.list[1]->GetCamera();
  EXPECT_EQ(c.RadialDistortionK3(), 2e-4);
  EXPECT_EQ(c.RadialDistortionK5(), 3e-7);
  EXPECT_EQ(c.RdDim(), PerspectiveCamera::RD_DIM_PIXEL);
  // The estimator throws for want of links: a warning and a false result, nothing thrown.
  EXPECT_TRUE(
      log.Has("Warning: camera estimation of image no. 1 failed: OptimizerLM::Optimize: numerical "
              "problems"));
  EXPECT_EQ(h.map.EstimateCamera(h.list[0]), false);  // the first frame: silent
}

TEST(FeatureMapSphere, FinalEstimationReportsStepFourPerFrameWithTheLastIndex) {
  Scene s(small_shot());
  RecordingCallback callback;
  s.map.SetCallback(&callback);
  s.Run(4, camera());
  // Drops the reports of the run, so that those of the final pass stand alone.
  callback.steps.clear();
  s.map.FinalEstimation();
  // Four equal entries, one for each frame. The second number is the index of the last frame, 3,
  // and does not follow the frame being worked on.
  EXPECT_EQ(callback.steps, (std::vector<std::pair<int, long>>(4, {4, 3})));
}

TEST(FeatureMapSphere, SyntheticTruePointsJoinTheMapOnce) {
  FeatureCorrelatorSyn::Parameter p = small_shot();
  p.m_s3d = true;
  Scene s(p);
  s.Run(5, camera());
  s.map.FinalEstimation();
  // The second pass finds the true points already in the map and must not append them again.
  s.map.FinalEstimation();
  const ListFP3D& list = s.map.GetFPoint3DList();
  std::set<const FeaturePoint3D*> unique;
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_TRUE(unique.insert(list[i].GetPtr()).second) << i;
    // Numbers must equal list positions; a point added twice would also break this, as its number
    // could match just one place.
    EXPECT_EQ(list[i]->GetIdent(), static_cast<long>(i));
  }
  for (const auto& f : s.map.GetFeatureImageList())
    for (const auto& q : f->GetFPointList()) {
      if (!q->GetFeaturePoint3D().IsNull()) {
        // Directions held by 2-D points must be the very objects in the list, not copies.
        EXPECT_EQ(unique.count(q->GetFeaturePoint3D().GetPtr()), 1u);
      }
    }
}

TEST(FeatureMapSphere, FinalEstimationGoesOnAfterAFrameWithoutRotationLinks) {
  FeatureCorrelatorSyn::Parameter p = small_shot();
  p.m_dp = 0.5 * kDegree;
  Scene s(p);
  FeatureMapSphere::Parameter sp;
  sp.m_estimate_focal = false;
  s.map.SetParameter(sp);
  s.Run(6, camera());
  const auto& frames = s.map.GetFeatureImageList();
  for (const auto& q : frames[3]->GetFPointList())
    if (!q->GetPreviousCorrespondence().IsNull())
      q->GetPreviousCorrespondence()->SetSupport(32, false);
  // The run used the known focal length; switching the estimate on afterwards affects the final
  // pass alone.
  sp.m_estimate_focal = true;
  s.map.SetParameter(sp);
  LogCapture log;
  EXPECT_TRUE(s.map.FinalEstimation());  // the last frame's result
  bool warned = false;
  for (const auto& l : log.lines)
    warned |= l.rfind("Warning: camera estimation of image no. 3 failed", 0) == 0;
  EXPECT_TRUE(warned);
  // Frame 5 was still estimated from frame 4: half a degree of pan between them.
  double pan, tilt, roll;
  CameraOperations::GetPTRFromCamera(frames[5]->GetCamera(), &pan, &tilt, &roll,
                                     &frames[4]->GetCamera());
  // Frame 5 is measured against frame 4, so the gap at frame 3 does not enter. The tolerance is 2
  // % of the half degree step.
  EXPECT_NEAR(std::fabs(pan), 0.5 * kDegree, 0.01 * kDegree);
}
