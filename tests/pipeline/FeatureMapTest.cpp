/*
 * Checks what FeatureMap itself keeps and hands out: the frame list, the numbered 3-D points, and
 * the cameras given to detector, estimator and correlator. Recording subclasses note the calls
 * they receive, so tests can compare order and number as well as values. A map needs its detector
 * and estimator before Init, Init with the first frame comes next, and Match then appends later
 * frames; the fixture does the first step. The remaining tests run the static helpers on small
 * hand-built tracks. Throughout, bit 2 marks a 3-D point as invalid, and such a point stays in the
 * list.
 */
#include "pipeline/FeatureMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "calib/CalibFixture.h"
#include "model/LogCapture.h"
#include "model/TrackingFixture.h"
#include "pipeline/RecordingCallback.h"

namespace {

// Fixtures that record what the map hands them.
class RecordingDetector : public OutlierDetector {
 public:
  // The camera is kept by value, so a test can still compare what was handed over after the map
  // has changed the camera of the frame, as Match does.
  void SetInitCamera(const PerspectiveCamera& c) override {
    calls.push_back("SetInitCamera");
    init = c;
  }
  // Recorded although no test expects it: the call lists are compared as a whole, so an unexpected
  // call makes the comparison fail.
  void SetCurrentCamera(const PerspectiveCamera&) override { calls.push_back("SetCurrentCamera"); }
  void SetPresetCamera(const PerspectiveCamera& c) override {
    calls.push_back("SetPresetCamera");
    preset = c;
  }
  void SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>&) override {}
  void SetCorrespondences(const ListFeaturePoint2D&, bool) override {}
  void Run(long) override {}

  std::vector<std::string> calls;
  PerspectiveCamera init, preset;
};

// Overrides the notification hooks rather than the setters. The base class stores the camera
// itself, and the tests read it back through GetInitCamera and GetPresetCamera.
class RecordingEstimator : public CameraEstimator {
 public:
  bool Run(PerspectiveCamera*) override { return false; }
  void OnNewInitCamera() override { calls.push_back("SetInitCamera"); }
  void OnNewPresetCamera() override { calls.push_back("SetPresetCamera"); }
  std::vector<std::string> calls;
};

class RecordingCorrelator : public FeatureCorrelator {
 public:
  // Reports no matches; Match has to succeed and append the frame all the same.
  unsigned int Compute() override {
    calls.push_back("Compute");
    return 0;
  }
  // The null result is acceptable here because the Match test expects the map to work with the
  // installed object itself.
  SharedPtr<FeatureCorrelator> Clone() const override { return SharedPtr<FeatureCorrelator>(); }
  void OnNewFeatureImages() override { calls.push_back("SetFeatureImages"); }
  void OnNewPresetCamera() override { calls.push_back("SetPresetCamera"); }
  std::vector<std::string> calls;
};

// Tilt and roll are fixed but not zero, which keeps the camera axes away from the coordinate axes,
// so that swapped or transposed components show up in the comparisons.
PerspectiveCamera test_camera(double pan, const vm::Vector3& C, double k3) {
  Intrinsics in;
  in.k3 = k3;
  return make_camera(pan_tilt_roll(pan, 0.1, -0.05), C, in);
}

// H and V of the CAHV camera model contain the focal length in pixels and are far larger than the
// unit vector A, so they get 1000 times the tolerance. A tolerance of 0 demands an exact copy.
// Distortion is not compared and needs its own check.
void expect_same_geometry(const PerspectiveCamera& a, const PerspectiveCamera& b, double tol) {
  for (unsigned k = 0; k < 3; ++k) {
    EXPECT_NEAR(a.C()[k], b.C()[k], tol) << k;
    EXPECT_NEAR(a.A()[k], b.A()[k], tol) << k;
    EXPECT_NEAR(a.H()[k], b.H()[k], tol * 1e3) << k;
    EXPECT_NEAR(a.V()[k], b.V()[k], tol * 1e3) << k;
  }
}

double distance(const vm::Vector3& a, const vm::Vector3& b) {
  const vm::Vector3 d = a - b;
  // The product of two vectors is their scalar product, so this is the Euclidean length of the
  // difference.
  return std::sqrt(d * d);
}

// A map with its outlier detector and estimator installed, and frames of one manager.
class FeatureMapSteps : public ::testing::Test {
 protected:
  FeatureMapSteps() {
    detector.AllocNew();
    estimator.AllocNew();
    // The map receives base class pointers to the same objects, so the typed members still give
    // access to the recorded calls.
    map.SetOutlierDetector(SharedPtr<OutlierDetector>(detector));
    map.SetEstimator(SharedPtr<CameraEstimator>(estimator));
  }
  // Runs before any member is destroyed, so the map lets go of its frames and points while the
  // manager still exists.
  ~FeatureMapSteps() override { map.ClearAll(); }

  // The frame is made with the manager but is not in the map yet; a test passes it to Init, Match
  // or AppendFrame.
  SharedPtr<FeatureImage> frame(long index, const PerspectiveCamera& camera) {
    SharedPtr<FeatureImage> f = make_frame(&manager, index);
    f->SetCamera(camera, false);
    return f;
  }

  CameraTrackingManager manager;
  SharedPtr<RecordingDetector> detector;
  SharedPtr<RecordingEstimator> estimator;
  TestFeatureMap map;
};

TEST(FeatureMap, NewMap) {
  // The map is const, so the getters used here must also work on a const map.
  const TestFeatureMap map;
  EXPECT_TRUE(map.GetFPoint3DList().empty());
  EXPECT_TRUE(map.GetFeatureImageList().empty());
  // A root mean square error cannot be negative, so -1 is distinct from any real result.
  EXPECT_EQ(map.GetFinalRMSE(), -1.0);
  EXPECT_EQ(map.GetEstimationMethod(), FeatureMap::eFreeMove);
  EXPECT_TRUE(map.GetMovingObjects().empty());
  EXPECT_FALSE(map.IsInit());
  EXPECT_EQ(map.GetFrameRate(), 25.0f);
  EXPECT_EQ(map.GetCallback(), nullptr);
  EXPECT_EQ(map.GetCTrackMgr(), nullptr);
  EXPECT_TRUE(map.GetOutlierDetector().IsNull());
  EXPECT_TRUE(map.GetEstimator().IsNull());
  EXPECT_TRUE(map.GetGuidedMatching().IsNull());
}

TEST(FeatureMap, AddedPointsAreNumberedByPosition) {
  LogCapture log;
  TestFeatureMap map;
  for (long i = 0; i < 3; ++i) {
    const SharedPtr<FeaturePoint3D> p = new_point3d();
    // A number set beforehand must be overwritten by the position in the list.
    p->SetIdent(99);
    map.AddFPoint3D(p);
    EXPECT_EQ(p->GetIdent(), i);
  }
  map.AddFPoint3D(SharedPtr<FeaturePoint3D>());
  EXPECT_TRUE(log.Has("Warning: 3D feature point is null"));
  EXPECT_EQ(map.GetFPoint3DList().size(), 3u);
  // The list's lock is free again for readers.
  map.GetFPoint3DList().m_lock.ReadLock();
  map.GetFPoint3DList().m_lock.ReadUnlock();

  map.GetFPoint3DList()[1]->SetBitMaskValue(2, true);
  // The count leaves out the point just marked invalid, 3 - 1 = 2, while the list itself keeps all
  // three.
  EXPECT_EQ(map.GetNumFPoint3D(), 2u);
  ListFP3D other;
  other.push_back(new_point3d());
  map.SetFPoint3DList(other);
  EXPECT_EQ(map.GetFPoint3DList().size(), 1u);
  // The new list replaces the old one and shares the point objects instead of copying them.
  EXPECT_EQ(map.GetFPoint3DList()[0].GetPtr(), other[0].GetPtr());
  map.ClearFPoint3D();
  EXPECT_TRUE(map.GetFPoint3DList().empty());
}

TEST(FeatureMap, MovingObjectTransformation) {
  LogCapture log;
  FeatureMap::MovingObject object;
  object.m_scale = 2.0;
  vm::Matrix4 m;
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) m(i, j) = 10.0 * i + j;
  // The transformations are looked up by frame number, so 7 is a key and not a position.
  object.m_transformations[7] = m;

  vm::Matrix4 out;
  out.Identity();
  EXPECT_FALSE(object.GetRelativeTransformation(6, &out));
  EXPECT_EQ(out(0, 0), 1.0);  // unchanged
  ASSERT_TRUE(object.GetRelativeTransformation(7, &out));
  // The scale applies to the first three rows and leaves the last one alone: with scale 2, entry
  // (0, 1) goes from 1 to 2, while (3, 1) stays 31. The distinct entries 10 * i + j would also
  // reveal a transposed result.
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) EXPECT_EQ(out(i, j), (i < 3 ? 2.0 : 1.0) * m(i, j)) << i << j;
  EXPECT_FALSE(object.GetRelativeTransformation(7, nullptr));
  // One line in total: the null destination is reported, whereas the lookup of the unknown frame 6
  // fails without a message.
  ASSERT_EQ(log.lines.size(), 1u);
  const std::string& line = log.lines[0];
  EXPECT_EQ(line.rfind("Warning: ", 0), 0u);
  EXPECT_NE(line.find("destination 4x4 matrix not set"), std::string::npos) << line;
}

TEST(FeatureMap, FrameList) {
  LogCapture log;
  CameraTrackingManager manager;
  TestFeatureMap map;
  EXPECT_TRUE(map.GetCurrentFImage().IsNull());
  EXPECT_TRUE(log.Has("Warning: image list empty !"));
  const SharedPtr<FeatureImage> a = make_frame(&manager, 0), b = make_frame(&manager, 1);
  EXPECT_EQ(map.AppendFeatureImage(a), 1u);
  // A null frame is not stored; the returned size stays at 1.
  EXPECT_EQ(map.AppendFeatureImage(SharedPtr<FeatureImage>()), 1u);
  // The list is replaced, not extended, so the size is 2 although one frame was already there.
  EXPECT_EQ(map.SetFImageList({a, b}), 2u);
  EXPECT_EQ(map.GetCurrentFImage().GetPtr(), b.GetPtr());
  map.AddFPoint3D(new_point3d());
  map.ClearFImages();
  EXPECT_TRUE(map.GetFeatureImageList().empty());
  // Clearing the frames leaves the 3-D points in place; ClearFPoint3D or ClearAll is needed for
  // those.
  EXPECT_EQ(map.GetFPoint3DList().size(), 1u);
  EXPECT_FALSE(map.IsInit());
  SharedPtr<GuidedMatching> matcher;
  matcher.AllocNew();
  map.SetGuidedMatching(matcher);
  EXPECT_EQ(map.GetGuidedMatching().GetPtr(), matcher.GetPtr());
  // The base class has no guided matching step, so this fails even with a matcher installed.
  EXPECT_FALSE(map.RunGuidedMatcher());
  EXPECT_TRUE(log.Has("Info: not supported"));
}

// Each missing piece is logged and thrown; the map is cleared before the checks.
TEST_F(FeatureMapSteps, InitRefusesMissingPieces) {
  const SharedPtr<FeatureImage> f = frame(0, PerspectiveCamera());
  struct Case {
    bool frame, detector, estimator;
    const char* text;
  };
  // Each case leaves out exactly one piece, so the text thrown can be traced to that piece.
  const Case cases[] = {
      {false, true, true, "FeatureMap::Init: image not set"},
      {true, false, true, "FeatureMap::Init: no outlier detector has been set"},
      {true, true, false, "FeatureMap::Init: no estimator has been set"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    TestFeatureMap m;
    if (c.detector) m.SetOutlierDetector(SharedPtr<OutlierDetector>(detector));
    if (c.estimator) m.SetEstimator(SharedPtr<CameraEstimator>(estimator));
    // Something to lose: the checks at the end show that a refused Init has still emptied both
    // lists.
    m.AppendFrame(f);
    m.AddFPoint3D(new_point3d());
    try {
      m.Init(c.frame ? f : SharedPtr<FeatureImage>());
      // Reached when Init returns normally, which would otherwise go unnoticed.
      ADD_FAILURE() << c.text;
    } catch (const char* e) {
      EXPECT_STREQ(e, c.text);
    }
    const std::string text(c.text);
    // The log line carries the text without its method name. The search is for a colon followed by
    // a space, so it skips the double colon and "FeatureMap::Init: image not set" becomes "image
    // not set".
    EXPECT_TRUE(log.Has("Warning: " + text.substr(text.find(": ") + 2))) << c.text;
    EXPECT_TRUE(m.GetFeatureImageList().empty());
    EXPECT_TRUE(m.GetFPoint3DList().empty());
    EXPECT_FALSE(m.IsInit());
  }
}

TEST_F(FeatureMapSteps, InitMakesTheFrameTheFirstAndGivesOutItsCamera) {
  const PerspectiveCamera camera = test_camera(0.3, vm::Vector3(1, 2, 3), 1e-4);
  const SharedPtr<FeatureImage> old = frame(5, PerspectiveCamera()), f = frame(0, camera);
  // This frame and the point below belong to an earlier sequence; Init must drop both before it
  // takes the new first frame.
  map.AppendFrame(old);
  map.AddFPoint3D(new_point3d());
  ASSERT_TRUE(map.Init(f));
  EXPECT_TRUE(map.IsInit());
  ASSERT_EQ(map.GetFeatureImageList().size(), 1u);
  EXPECT_EQ(map.GetFeatureImageList()[0].GetPtr(), f.GetPtr());
  EXPECT_TRUE(map.GetFPoint3DList().empty());
  // A frame without preset gets its own camera as preset.
  ASSERT_NE(f->GetPresetCamera(), nullptr);
  expect_same_geometry(*f->GetPresetCamera(), camera, 0.0);
  expect_same_geometry(map.GetInitCamera(), camera, 0.0);
  // Checked separately, because the geometry comparison says nothing about distortion.
  EXPECT_EQ(map.GetInitCamera().RadialDistortionK3(), 1e-4);
  EXPECT_EQ(detector->calls, std::vector<std::string>{"SetInitCamera"});
  expect_same_geometry(detector->init, camera, 0.0);
  EXPECT_EQ(estimator->calls, std::vector<std::string>{"SetInitCamera"});
  expect_same_geometry(estimator->GetInitCamera(), camera, 0.0);

  // An existing preset stays.
  const PerspectiveCamera preset = test_camera(-0.2, vm::Vector3(0, 0, 0), 0.0);
  const SharedPtr<FeatureImage> g = frame(1, camera);
  g->SetPresetCamera(preset);
  ASSERT_TRUE(map.Init(g));
  expect_same_geometry(*g->GetPresetCamera(), preset, 0.0);
}

TEST_F(FeatureMapSteps, MatchTakesOverTheGeometryAndAppendsTheFrame) {
  const PerspectiveCamera first_camera = test_camera(0.3, vm::Vector3(1, 2, 3), 1e-4);
  const PerspectiveCamera own_camera = test_camera(-0.4, vm::Vector3(-1, 0, 5), 3e-4);
  const SharedPtr<FeatureImage> first = frame(0, first_camera), second = frame(1, own_camera);
  // The lock is set so that the check after Match can tell a cleared flag from one that was never
  // there.
  second->SetBitMaskValue(FeatureImage::eLocked, true);
  RecordingCallback callback;
  map.SetCallback(&callback);
  SharedPtr<RecordingCorrelator> correlator;
  correlator.AllocNew();
  map.SetCorrelatorTemplate(SharedPtr<FeatureCorrelator>(correlator));
  ASSERT_TRUE(map.Init(first));
  // Forgets the calls made by Init, so that the lists below hold what Match causes.
  detector->calls.clear();
  estimator->calls.clear();

  ASSERT_TRUE(map.Match(second));
  ASSERT_EQ(map.GetFeatureImageList().size(), 2u);
  EXPECT_EQ(map.GetCurrentFImage().GetPtr(), second.GetPtr());
  // The preset is the frame's own camera from before the match.
  ASSERT_NE(second->GetPresetCamera(), nullptr);
  expect_same_geometry(*second->GetPresetCamera(), own_camera, 0.0);
  EXPECT_EQ(detector->calls, std::vector<std::string>{"SetPresetCamera"});
  expect_same_geometry(detector->preset, own_camera, 0.0);
  EXPECT_EQ(estimator->calls, std::vector<std::string>{"SetPresetCamera"});
  expect_same_geometry(estimator->GetPresetCamera(), own_camera, 0.0);
  // The camera now has the last frame's geometry and its own distortion.
  expect_same_geometry(second->GetCamera(), first_camera, 1e-15);
  // The first frame has 1e-4, so a camera copied as a whole from the last frame would fail here.
  EXPECT_EQ(second->GetCamera().RadialDistortionK3(), 3e-4);
  EXPECT_FALSE(second->GetBitMaskValue(FeatureImage::eLocked));
  ASSERT_EQ(callback.reports.size(), 1u);
  EXPECT_EQ(callback.reports[0], (std::pair<int, long>(Callback::eMatch, 1)));
  // The order is part of the contract: the correlator needs the preset camera and both images
  // before Compute runs.
  EXPECT_EQ(correlator->calls,
            (std::vector<std::string>{"SetPresetCamera", "SetFeatureImages", "Compute"}));
  EXPECT_EQ(map.GetCurrentCorrelator().GetPtr(), correlator.GetPtr());
  EXPECT_EQ(correlator->GetFirstImage(), first.GetPtr());
  EXPECT_EQ(correlator->GetSecondImage(), second.GetPtr());
  expect_same_geometry(correlator->GetPresetCamera(), own_camera, 0.0);

  // A missing frame is refused and changes nothing.
  LogCapture log;
  EXPECT_FALSE(map.Match(SharedPtr<FeatureImage>()));
  EXPECT_TRUE(log.Has("Warning: image not set"));
  // The refusal must come before anything is appended or reported, so the frame count and the
  // number of callback reports stay as they were.
  EXPECT_EQ(map.GetFeatureImageList().size(), 2u);
  EXPECT_EQ(callback.reports.size(), 1u);
}

// A valid point with covariance trace `trace`, appended to the map.
SharedPtr<FeaturePoint3D> point_with_trace(TestFeatureMap& map, double trace) {
  const SharedPtr<FeaturePoint3D> p = new_point3d();
  vm::Matrix3 c;
  c.Identity();
  // The trace is spread evenly over the diagonal: a trace of 1.0 gives 1/3 in each place.
  for (unsigned i = 0; i < 3; ++i) c(i, i) = trace / 3.0;
  p->SetCoVarianceMatrix(c);
  map.AddFPoint3D(p);
  return p;
}

// A 2-D point of the frame that observes p.
SharedPtr<FeaturePoint2D> observe(const SharedPtr<FeatureImage>& frame,
                                  const SharedPtr<FeaturePoint3D>& p) {
  // A new 2-D point is made on each call. Without further links it is a track of length 1.
  const SharedPtr<FeaturePoint2D> q = add_point(frame);
  q->SetFeaturePoint3D(p);
  return q;
}

// Compares addresses, since several points in these tests have equal values.
bool contains(const ListFP3D& list, const SharedPtr<FeaturePoint3D>& p) {
  return std::find_if(list.begin(), list.end(), [&](const SharedPtr<FeaturePoint3D>& q) {
           return q.GetPtr() == p.GetPtr();
         }) != list.end();
}

TEST(FeatureMapLimit, SelectsByCovarianceThenByTrackLength) {
  CameraTrackingManager manager;
  TestFeatureMap map;
  const SharedPtr<FeatureImage> f0 = make_frame(&manager, 0), f1 = make_frame(&manager, 1),
                                f2 = make_frame(&manager, 2);
  // Equal best traces: both are kept.
  const auto a = point_with_trace(map, 1.0), b = point_with_trace(map, 1.0);
  a->SetBitMaskValue(2, true);  // selected all the same
  const auto unseen = point_with_trace(map, 4.0);
  const auto d = point_with_trace(map, 5.0), e = point_with_trace(map, 5.0),
             f = point_with_trace(map, 5.0);
  // A trace of zero does not count as a perfect point; it ranks behind the real covariances.
  const auto zero = point_with_trace(map, 0.0);
  // d is tracked over three frames, f over two, e in one.
  const auto d0 = observe(f0, d), d1 = observe(f1, d), d2 = observe(f2, d);
  link(d0, d1);
  link(d1, d2);
  const auto f1p = observe(f1, f), f2p = observe(f2, f);
  // Links are what makes a track: the points of e and zero have none and count as length 1.
  link(f1p, f2p);
  observe(f2, e);
  observe(f0, zero);

  ListFP3D out;
  out.push_back(zero);  // emptied first
  // Half of the 4 places go to the smallest traces, a and b with 1.0. The other two go to the
  // longest tracks among the points seen in the frames: d with 3 and f with 2, ahead of e and zero
  // with 1.
  FeatureMap::LimitNumFPoint3D({f0, f1, f2}, map.GetFPoint3DList(), out, 4);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(contains(out, a));
  EXPECT_TRUE(contains(out, b));
  EXPECT_EQ(out[2].GetPtr(), d.GetPtr());
  EXPECT_EQ(out[3].GetPtr(), f.GetPtr());
  // Bit 128 must not be left set on any point once the selection is done.
  for (const auto& p : map.GetFPoint3DList()) EXPECT_FALSE(p->GetBitMaskValue(128));

  EXPECT_FALSE(contains(out, unseen));  // better covariance than d, but no frame observes it

  // Room for all in the first half: every point whatever its flags, the zero trace last.
  FeatureMap::LimitNumFPoint3D({f0, f1, f2}, map.GetFPoint3DList(), out, 100);
  // Half of 100 is 50, more than the seven points, so the ranking by covariance takes them all and
  // the unobserved one is included too.
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out[6].GetPtr(), zero.GetPtr());
}

// Equal qualities and equal track lengths are ordered by point number, not by where the points
// happen to lie in memory: the points are numbered against their address order here.
TEST(FeatureMapLimit, TiesGoByPointNumber) {
  CameraTrackingManager manager;
  TestFeatureMap map;
  const SharedPtr<FeatureImage> f0 = make_frame(&manager, 0);
  std::vector<SharedPtr<FeaturePoint3D>> points;
  for (int i = 0; i < 6; ++i) points.push_back(new_point3d());
  std::sort(points.begin(), points.end(),
            [](const auto& a, const auto& b) { return b.GetPtr() < a.GetPtr(); });
  vm::Matrix3 c;
  c.Identity();
  for (const auto& p : points) {
    p->SetCoVarianceMatrix(c);
    map.AddFPoint3D(p);
    observe(f0, p);
  }
  // Half of 4 by quality (all equal), then 2 by track length (all 1).
  ListFP3D out;
  FeatureMap::LimitNumFPoint3D({f0}, map.GetFPoint3DList(), out, 4);
  ASSERT_EQ(out.size(), 4u);
  // Numbers 0 and 1 come from the quality half, 2 and 3 from the track half. Without the tie rule
  // the result would change from run to run with the memory layout.
  for (long i = 0; i < 4; ++i) EXPECT_EQ(out[i]->GetIdent(), i);
}

TEST(FeatureMapLimit, ThinsOnlyAboveTheMaximum) {
  LogCapture log;
  CameraTrackingManager manager;
  TestFeatureMap map;
  const SharedPtr<FeatureImage> f0 = make_frame(&manager, 0);
  map.AppendFrame(f0);
  // Trace i + 1 for point i; point 0 is invalid already; points 2000..3999 are observed.
  std::vector<SharedPtr<FeaturePoint3D>> points;
  for (int i = 0; i < 5001; ++i) points.push_back(point_with_trace(map, i + 1.0));
  points[0]->SetBitMaskValue(2, true);
  for (int i = 2000; i < 4000; ++i) observe(f0, points[i]);

  // Of the 5001 points one is invalid, which leaves 5000 valid ones. That reaches the maximum
  // without exceeding it, so no flag may change.
  map.LimitNumFPoint3D(FeatureMap::FMAP_NUM_FPOINT3D());
  EXPECT_TRUE(log.Has("Debug: FeatureMapMove::LimitNumFPoint3D: no. 3D points already 5000"));
  for (const auto& p : points)
    EXPECT_EQ(p->GetBitMask(), p.GetPtr() == points[0].GetPtr() ? 2u : 0u);

  // One more valid point makes 5001 and triggers the thinning.
  points.push_back(point_with_trace(map, 1e6));
  map.LimitNumFPoint3D(FeatureMap::FMAP_NUM_FPOINT3D());
  // Half of 5000 goes to the smallest traces, points 0 to 2499. Of the observed points 2500 to
  // 3999 are left, and these 1500 fit into the other half. Points from 4000 on are neither good
  // enough nor observed and become invalid.
  for (int i = 0; i < 5002; ++i) EXPECT_EQ(points[i]->GetBitMaskValue(2), i == 0 || i >= 4000) << i;
  // Points 0 to 3999 are selected, but selection does not make point 0 valid again, so 3999
  // remain.
  EXPECT_EQ(map.GetNumFPoint3D(), 3999u);
  // Thinning sets flags and removes nothing, so list positions and point numbers still agree.
  EXPECT_EQ(map.GetFPoint3DList().size(), 5002u);
}

TEST(FeatureMapLimit, ExportFlagsSkipUserPoints) {
  CameraTrackingManager manager;
  TestFeatureMap map;
  const SharedPtr<FeatureImage> f0 = make_frame(&manager, 0);
  map.AppendFrame(f0);
  // n = 5 keeps the best two and then the observed rest.
  const auto best = point_with_trace(map, 1.0), user = point_with_trace(map, 2.0),
             seen = point_with_trace(map, 3.0), unseen = point_with_trace(map, 4.0),
             unseen_user = point_with_trace(map, 5.0);
  // Bit 256 marks a user point. This one is among the best two, so its flag 32 would be cleared if
  // it were treated like the others.
  user->SetBitMaskValue(256 | 32, true);
  unseen_user->SetBitMaskValue(256, true);
  seen->SetBitMaskValue(32, true);
  observe(f0, seen);
  // Half of 5 is 2 in integer division: best and user are chosen by trace, then seen as the one
  // observed point left. Chosen points lose bit 32 and the others gain it, except that user points
  // are left as they are.
  map.LimitNumFPoint3DExport(5);
  EXPECT_FALSE(best->GetBitMaskValue(32));
  EXPECT_TRUE(user->GetBitMaskValue(32));  // user points keep their export flag
  EXPECT_FALSE(seen->GetBitMaskValue(32));
  EXPECT_TRUE(unseen->GetBitMaskValue(32));
  // Not chosen, yet still without the flag, because the user bit protects it in this direction as
  // well.
  EXPECT_FALSE(unseen_user->GetBitMaskValue(32));
}

TEST(FeatureMap, TrackLengthStopsAtAnotherPoint) {
  CameraTrackingManager manager;
  std::vector<SharedPtr<FeatureImage>> frames;
  for (long i = 0; i < 4; ++i) frames.push_back(make_frame(&manager, i));
  const auto track = make_track(frames);
  const auto p = new_point3d(), q = new_point3d();
  for (int i = 0; i < 3; ++i) track[i]->SetFeaturePoint3D(p);
  track[3]->SetFeaturePoint3D(q);
  // The walk goes forward from the given point and ends where the 3-D point changes: three points
  // share p, then q follows. Started at the third point it counts just that one.
  EXPECT_EQ(FeatureMap::GetTrackLength(track[0]), 3u);
  EXPECT_EQ(FeatureMap::GetTrackLength(track[2]), 1u);
  EXPECT_EQ(FeatureMap::GetTrackLength(track[3]), 1u);

  // Damaged links that close into a loop end the walk.
  link(track[2], track[1]);
  // Just a range is required here: the three real points must be counted, and the walk has to end
  // soon after them.
  EXPECT_GE(FeatureMap::GetTrackLength(track[0]), 3u);
  EXPECT_LE(FeatureMap::GetTrackLength(track[0]), 6u);
  EXPECT_EQ(FeatureMap::GetTrackLength(track[1]), 2u);
  track[2]->SetNextCorrespondence(SharedPtr<FeatureCorrespondence>());  // frees the loop
  track[1]->SetPreviousCorrespondence(SharedPtr<FeatureCorrespondence>());
}

TEST(FeatureMap, RemovesPointsBehindOrInTheFocalPlane) {
  CameraTrackingManager manager;
  std::vector<SharedPtr<FeatureImage>> frames{make_frame(&manager, 0), make_frame(&manager, 1)};
  // Default camera: C = 0, A = (0, 0, 1).
  const auto front = new_point3d(0, 0, 5), plane = new_point3d(1, 0, 0),
             behind = new_point3d(0, 0, -2);
  SharedPtr<FeaturePoint3D> spherical;
  // Its third value would put this point behind the camera if it were read as a Cartesian z.
  // Directions have no such depth and must be skipped.
  spherical.AllocNew(0.0, 0.0, -2.0, FeaturePoint3D::eSpherical);
  for (const auto& f : frames)
    for (const auto& p : {front, plane, behind, spherical}) observe(f, p);
  // The depth along A is 5 for front, 0 for plane and -2 for behind, and zero already counts as
  // not visible. Both frames see these points, but each removed point is counted once.
  EXPECT_EQ(FeatureMap::RemovePoint3DBehindCamera(frames), 2u);
  EXPECT_FALSE(front->GetBitMaskValue(2));
  EXPECT_TRUE(plane->GetBitMaskValue(2));
  EXPECT_TRUE(behind->GetBitMaskValue(2));
  EXPECT_FALSE(spherical->GetBitMaskValue(2));
}

TEST(FeatureMap, AlignsTheReconstructionToACamera) {
  LogCapture log;
  CameraTrackingManager manager;
  std::vector<SharedPtr<FeatureImage>> frames{make_frame(&manager, 0), make_frame(&manager, 1)};
  frames[0]->SetCamera(test_camera(0.3, vm::Vector3(1, 2, 3), 0.0), false);
  frames[1]->SetCamera(test_camera(-0.2, vm::Vector3(2, 2, 4), 0.0), false);
  ListFP3D points;
  points.push_back(new_point3d(0.5, -1, 9));
  SharedPtr<FeaturePoint3D> spherical;
  spherical.AllocNew(0.1, 0.2, 1.0, FeaturePoint3D::eSpherical);
  points.push_back(spherical);

  // The first camera itself: nothing moves.
  const PerspectiveCamera c0 = frames[0]->GetCamera(), c1 = frames[1]->GetCamera();
  // The target equals the present pose, so the transformation is the identity up to rounding.
  FeatureMap::AlignEstimationToCamera(c0, &frames, &points);
  expect_same_geometry(frames[0]->GetCamera(), c0, 1e-12);
  expect_same_geometry(frames[1]->GetCamera(), c1, 1e-12);
  EXPECT_NEAR(distance(*points[0], vm::Vector3(0.5, -1, 9)), 0.0, 1e-12);

  // Another target: the first camera takes its pose, the point keeps its place in that camera.
  const PerspectiveCamera target = test_camera(1.1, vm::Vector3(-4, 0, 1), 0.0);
  // The position relative to the first camera is taken before the move; a rigid motion of the
  // whole reconstruction has to preserve it.
  const vm::Vector3 seen = c0.RelativePosition(*points[0]);
  FeatureMap::AlignEstimationToCamera(target, &frames, &points);
  expect_same_geometry(frames[0]->GetCamera(), target, 1e-12);
  EXPECT_NEAR(distance(frames[0]->GetCamera().RelativePosition(*points[0]), seen), 0.0, 1e-12);
  // The second camera must move by the same motion, so it sees the point where its old copy c1 saw
  // the original position.
  EXPECT_NEAR(distance(frames[1]->GetCamera().RelativePosition(*points[0]),
                       c1.RelativePosition(vm::Vector3(0.5, -1, 9))),
              0.0, 1e-12);
  // The angles of a spherical point are not coordinates in space, so the motion must not be
  // applied to them.
  EXPECT_EQ((*spherical)[0], 0.1);

  // A missing point list is logged at debug level and an empty frame list as a warning. For the
  // null frame list at the end it is enough that the call returns.
  FeatureMap::AlignEstimationToCamera(target, &frames, nullptr);
  EXPECT_TRUE(log.Has("Debug: FeatureMap::AlignEstimationToCamera: 3D point list not set"));
  std::vector<SharedPtr<FeatureImage>> none;
  FeatureMap::AlignEstimationToCamera(target, &none, &points);
  EXPECT_TRUE(log.Has("Warning: empty camera list"));
  FeatureMap::AlignEstimationToCamera(target, nullptr, &points);
}

TEST(FeatureMap, DefaultCovariancesGoToTheNewestFrameOnly) {
  LogCapture log;
  CameraTrackingManager manager;
  std::vector<SharedPtr<FeatureImage>> frames;
  for (long i = 0; i < 3; ++i) {
    frames.push_back(make_frame(&manager, i));
    add_point(frames.back());
    add_point(frames.back());
  }
  // With three frames just the newest is filled in. The value is a standard deviation in pixels,
  // so 0.5 becomes a variance of 0.25 on the diagonal, which a float holds exactly.
  FeatureMap::SetCovarianceMatrices(frames, 0.5);
  for (int i = 0; i < 3; ++i)
    for (const auto& p : frames[i]->GetActiveFPointList()) {
      EXPECT_EQ(p->HasCoVariance(), i == 2) << i;
      if (i == 2) {
        EXPECT_EQ(p->GetCxx(), 0.25f);
        EXPECT_EQ(p->GetCxy(), 0.0f);
        EXPECT_EQ(p->GetCyy(), 0.25f);
      }
    }
  // Once, for the third frame (a notice of an earlier test's repeats may come first).
  EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                          [](const std::string& line) {
                            return line.find(
                                       "FeatureMap::SetCovarianceMatrices: FP2D have no "
                                       "covariance matrix assigned. Using settings from the "
                                       "random sampling options") != std::string::npos;
                          }),
            1);

  // A frame whose first point has a covariance stays, silently.
  log.lines.clear();
  // Leaves frames 0 and 1, neither of which has covariances so far.
  frames.pop_back();
  // Only the first point gets a covariance. The helper judges a frame by that point, so the second
  // one stays without.
  frames[0]->GetActiveFPointList()[0]->SetCoVariance(1.0f, 0.0f, 1.0f);
  FeatureMap::SetCovarianceMatrices({frames[0]}, 2.0);
  EXPECT_FALSE(frames[0]->GetActiveFPointList()[1]->HasCoVariance());
  EXPECT_TRUE(log.lines.empty());
  // Two frames: both are visited.
  FeatureMap::SetCovarianceMatrices(frames, 2.0);
  EXPECT_FALSE(frames[0]->GetActiveFPointList()[1]->HasCoVariance());
  // The first frame is skipped because of its first point; the second has none and gets 2.0
  // squared.
  for (const auto& p : frames[1]->GetActiveFPointList()) EXPECT_EQ(p->GetCxx(), 4.0f);
}

TEST(FeatureMap, RemoveCorrespondenceUnlinksTrustedLinks) {
  CameraTrackingManager manager;
  std::vector<SharedPtr<FeatureImage>> frames{make_frame(&manager, 0), make_frame(&manager, 1)};
  const auto trusted = make_track(frames), other = make_track(frames);
  const auto p = new_point3d(), q = new_point3d();
  for (const auto& pt : trusted) pt->SetFeaturePoint3D(p);
  for (const auto& pt : other) pt->SetFeaturePoint3D(q);
  const auto c = trusted[1]->GetPreviousCorrespondence();
  c->SetSupport(FCORR_SUPPORT_TRUE | FCORR_SUPPORT_FREEMOVE, true);
  // This link lacks the bit that RemoveCorrespondence looks for, so it serves as the control: its
  // points must keep q.
  other[1]->GetPreviousCorrespondence()->SetSupport(FCORR_SUPPORT_TRUE, false);
  // The links are found from the given frame back to the previous one, and the 3-D point is taken
  // from both ends, which is why the point in frame 0 changes too.
  FeatureMap::RemoveCorrespondence(*frames[1]);
  EXPECT_TRUE(trusted[0]->GetFeaturePoint3D().IsNull());
  EXPECT_TRUE(trusted[1]->GetFeaturePoint3D().IsNull());
  // Free-move support goes with the 3-D point, while the bit that selected the link stays set.
  EXPECT_FALSE(c->GetSupport(FCORR_SUPPORT_FREEMOVE));
  EXPECT_TRUE(c->GetSupport(FCORR_SUPPORT_TRUE));
  EXPECT_FALSE(other[1]->GetFeaturePoint3D().IsNull());
}

}  // namespace
