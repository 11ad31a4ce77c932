/*
 * Runs the synthetic correlator on short frame sequences and compares its scene, camera path,
 * feature points and links with values worked out independently. The usual order is Set,
 * Init3DScene, SetFeatureImages, then Compute, after which results are read from the frames' point
 * lists or from GetCamera. The scene points are static state that outlives a correlator, so a test
 * that needs a certain scene sets its parameters and initialises first. Some tests repeat a step
 * or leave one out to pin down what is rebuilt, kept or cleared.
 */
#include "feature/FeatureCorrelatorSyn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/FixedMatrix.h"
#include "feature/SyntheticBaseFeatureCorrelator.h"
#include "model/LogCapture.h"
#include "model/TrackingFixture.h"

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

// Searches for a substring, so a test need not know what else the logger puts on the line.
bool has_line_containing(const LogCapture& log, const std::string& text) {
  for (const auto& l : log.lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// A camera away from the origin and turned, so that path errors about the wrong centre show.
PerspectiveCamera first_camera(double k3 = 0.0, double k5 = 0.0) {
  PerspectiveCamera c;
  const double s = std::sin(0.3), co = std::cos(0.3);
  // The axis (s, 0, co) has length 1, and the other two vectors are perpendicular to it and to
  // each other, each of length 720. Changing one of them alone would skew the camera.
  c.SetCamera(vm::Vector3(100.0, -50.0, 20.0), vm::Vector3(s, 0.0, co),
              vm::Vector3(720.0 * co, 0.0, -720.0 * s), vm::Vector3(0.0, 720.0, 0.0), 720, 576, k3,
              0.1, 0.1, k5, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  return c;
}

// The first camera turned by `angle` about its own vertical axis and centre.
PerspectiveCamera panned(const PerspectiveCamera& first, double angle) {
  PerspectiveCamera c = first;
  vm::Matrix4 to, rot, back;
  to.Identity();
  rot.Identity();
  back.Identity();
  // The centre has to be moved to the origin before the rotation and back after it. With the
  // rotation alone, the centre (100, -50, 20) would swing around the world origin. The product
  // below applies its factors from right to left.
  to.SetTranslation(-first.C());
  rot.SetRotation(first.V0(), angle);
  back.SetTranslation(first.C());
  c.ApplyTransform(back * rot * to);
  return c;
}

// Owns the frames and the manager they are created with. Members are destroyed in reverse order of
// declaration, so the frames go before the manager; keep `manager` declared first.
struct Sequence {
  explicit Sequence(unsigned frames, const PerspectiveCamera& camera) {
    for (unsigned k = 0; k < frames; ++k) {
      // The constructor argument `frames` hides the member of the same name, hence the explicit
      // `this->`.
      this->frames.push_back(make_frame(&manager, k));
      this->frames.back()->SetCamera(camera, false);
    }
  }
  CameraTrackingManager manager;
  std::vector<SharedPtr<FeatureImage>> frames;
};

// Starts a new synthetic sequence with parameter `p` whose first camera is `camera`.
void start(FeatureCorrelatorSyn& c, const FeatureCorrelatorSyn::Parameter& p, Sequence& s) {
  // The parameters must be in place before the scene is built from them. The images come last, and
  // frame 0's camera becomes the start of the camera path.
  c.Set(p);
  c.Init3DScene();
  c.SetFeatureImages(*s.frames[0], *s.frames[1]);
}

}  // namespace

TEST(FeatureCorrelatorSyn, DefaultSceneIsTenThousandPointsOnTheSphere) {
  FeatureCorrelatorSyn c;
  c.Set({});
  c.Init3DScene();
  const auto& scene = FeatureCorrelatorSyn::GetScenePoints();
  ASSERT_EQ(scene.size(), 10000u);
  vm::Vector3 mean(0.0, 0.0, 0.0);
  for (const auto& p : scene) {
    EXPECT_NEAR(std::sqrt(p * p), 100000.0, 1e-6);
    mean += p * (1.0 / scene.size());
  }
  // Uniform on the sphere: each coordinate's mean has a standard deviation of about 577.
  EXPECT_LT(std::sqrt(mean * mean), 3000.0);
}

// Both runs write to the same two frames, so equal results also require the second Compute to
// replace the points of frame 1 rather than add to them.
TEST(FeatureCorrelatorSyn, SeedReproducesSceneAndNoise) {
  Sequence s(2, first_camera());
  FeatureCorrelatorSyn c;
  FeatureCorrelatorSyn::Parameter p;
  p.m_std_d = 1.0;
  p.m_nf = 3000;
  std::vector<std::vector<double>> runs;
  for (int run = 0; run < 2; ++run) {
    FeatureCorrelatorSyn::Parameter other = p;
    other.m_nf = 10;  // forces a rebuild from the seed on the second run
    c.Set(other);
    c.Init3DScene();
    start(c, p, s);
    c.Compute();
    std::vector<double> values;
    for (const auto& q : FeatureCorrelatorSyn::GetScenePoints()) values.push_back(q[0]);
    for (const auto& q : s.frames[1]->GetFPointList()) values.push_back(q->GetX());
    runs.push_back(values);
  }
  // The scene alone supplies 3000 values. A larger count proves that noisy image points are part
  // of the comparison too.
  ASSERT_GT(runs[0].size(), 3000u);
  EXPECT_EQ(runs[0], runs[1]);
}

TEST(FeatureCorrelatorSyn, PanTurnsTheCameraAboutItsOwnCentreAndVerticalAxis) {
  Sequence s(2, first_camera(1e-6, 1e-8));
  FeatureCorrelatorSyn c;
  FeatureCorrelatorSyn::Parameter p(10000, 100000, 100000, 1.0);
  // The last argument is the pan per image in degrees, so image 10 is turned by 10 degrees.
  start(c, p, s);
  const PerspectiveCamera& first = s.frames[0]->GetCamera();
  PerspectiveCamera cam;
  c.GetCamera(10, &cam);
  const PerspectiveCamera expected = panned(first, 10.0 * kDegree);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(cam.C()[i], first.C()[i], 1e-9);
    EXPECT_NEAR(cam.A()[i], expected.A()[i], 1e-12);
    EXPECT_NEAR(cam.V0()[i], first.V0()[i], 1e-12);
  }
  // The dot product of two unit axes is the cosine of the angle between them, here about 0.985.
  // This checks the size of the turn without relying on panned().
  EXPECT_NEAR(cam.A() * first.A(), std::cos(10.0 * kDegree), 1e-12);
  EXPECT_NEAR(cam.FocalLength(), first.FocalLength(), 1e-9);
  EXPECT_EQ(cam.RadialDistortionK3(), 1e-6);
  EXPECT_EQ(cam.RadialDistortionK5(), 1e-8);
}

TEST(FeatureCorrelatorSyn, ZoomStepsDownUpAndBackWithPeriod28) {
  Sequence s(2, first_camera());
  FeatureCorrelatorSyn c;
  FeatureCorrelatorSyn::Parameter p;
  p.m_dz = 0.1;
  start(c, p, s);
  const double f0 = s.frames[0]->GetCamera().FocalLength();
  // (image, exponent of 1.1)
  const int table[][2] = {{0, 0},  {1, -1}, {7, -7}, {8, -6},  {14, 0}, {21, 7},
                          {22, 6}, {27, 1}, {28, 0}, {35, -7}, {49, 7}};
  // The zoom goes down for 7 images, up for 14 and down again for 7. Image 7 thus has 1.1^-7 =
  // 0.513 of the first focal length and image 21 has 1.1^7 = 1.949. Image 35 is 28 + 7 and repeats
  // image 7.
  for (const auto& row : table) {
    PerspectiveCamera cam;
    c.GetCamera(row[0], &cam);
    EXPECT_NEAR(cam.FocalLength() / f0, std::pow(1.1, row[1]), 1e-9) << "image " << row[0];
  }
}

TEST(FeatureCorrelatorSyn, ZoomStepAtOrBelowMinusOneKeepsTheZoomWithAWarning) {
  Sequence s(2, first_camera());
  FeatureCorrelatorSyn c;
  // A step dz scales the focal length by 1 + dz, which gives 0 for -1 and -2 for -3; neither
  // yields a usable focal length.
  for (double dz : {-1.0, -3.0}) {
    FeatureCorrelatorSyn::Parameter p;
    p.m_dz = dz;
    start(c, p, s);
    // Capturing starts after the setup and anew for each step, so the warning has to come from
    // this very GetCamera call.
    LogCapture log;
    PerspectiveCamera cam;
    c.GetCamera(5, &cam);
    EXPECT_NEAR(cam.FocalLength(), s.frames[0]->GetCamera().FocalLength(), 1e-12);
    EXPECT_TRUE(has_line_containing(log, "zoom kept constant")) << dz;
  }
}

// Of the images 0 to 5, only 2 and 3 have bit one set. Those two must contain outliers, while 1, 4
// and 5 must show nothing but noise. Subtracting the exact projection from the stored position
// gives each point's displacement.
TEST(FeatureCorrelatorSyn, OutliersOnlyInImagesWithBitOneAndFlaggedBySignedDisplacement) {
  Sequence s(6, first_camera(1e-6, 1e-8));
  FeatureCorrelatorSyn c;
  FeatureCorrelatorSyn::Parameter p;
  p.m_outlier = 0.1;
  p.m_std_d = 1.0;
  p.m_s3d = true;  // the 3-D points give each point's exact projection
  start(c, p, s);
  for (unsigned n = 0; n < 6; ++n) {
    c.CreateImageFeatures(s.frames[n].GetPtr(), n);
    if (n == 0) continue;  // image 0 has no 3-D points yet
    PerspectiveCamera cam;
    c.GetCamera(n, &cam);
    int linked = 0, far = 0, flagged = 0, negative_unflagged = 0;
    double inlier_sq = 0.0;
    int inliers = 0;
    for (const auto& q : s.frames[n]->GetFPointList()) {
      if (q->GetFeaturePoint3D().IsNull()) {
        // An unlinked point has no exact position to compare with, so all that can be checked is
        // that no outlier flag appears in an image without bit one.
        EXPECT_FALSE(q->IsSyntheticOutlier() && (n & 2u) == 0);
        continue;
      }
      ++linked;
      double x, y, depth;
      bool ok;
      cam.ProjectPCS(*q->GetFeaturePoint3D(), x, y, depth, ok, false);
      const double dx = q->GetX() - x, dy = q->GetY() - y;
      // The limit is five standard deviations of the noise, so a point beyond it is practically
      // certain to be a displaced one.
      const bool is_far = std::max(std::fabs(dx), std::fabs(dy)) > 5.0;
      far += is_far;
      if (q->IsSyntheticOutlier()) {
        ++flagged;
        EXPECT_TRUE(dx > 2.326 || dy > 2.326) << dx << " " << dy;
      } else if (is_far && dx < -2.326 && dy < -2.326) {
        // The flag depends on the sign: only a displacement towards positive x or y sets it. A
        // point moved by (-9, -7) is far off yet unflagged, and such points are counted here.
        ++negative_unflagged;
      }
      if (!is_far) {
        inlier_sq += dx * dx + dy * dy;
        ++inliers;
      }
    }
    // At 300 points the measured share of far points has a standard deviation of about 0.016. With
    // far fewer, the tolerance of 0.03 below would mean little.
    ASSERT_GT(linked, 300) << n;
    if (n & 2u) {
      // 10 % outliers, displaced uniformly in +-15 px: 8/9 of them leave the 5 px box.
      EXPECT_NEAR(static_cast<double>(far) / linked, 0.1 * 8.0 / 9.0, 0.03) << n;
      EXPECT_GT(flagged, 0) << n;
      EXPECT_GT(negative_unflagged, 0) << n;
    } else {
      EXPECT_EQ(far, 0) << n;
      EXPECT_EQ(flagged, 0) << n;
    }
    // Each inlier contributes two coordinates, hence the factor 2. In images 2 and 3 about 1.2 %
    // of the points inside the box are outliers that moved only a little, which lifts the expected
    // value to about 1.04, well within the tolerance.
    EXPECT_NEAR(std::sqrt(inlier_sq / (2.0 * inliers)), 1.0, 0.15) << n;
  }
}

TEST(FeatureCorrelatorSyn, PercentageAbove100IsSetTo50WithAWarning) {
  FeatureCorrelatorSyn c;
  FeatureCorrelatorSyn::Parameter p;
  p.m_p_r2 = 150;
  p.m_nf = 200;
  c.Set(p);
  // Capturing begins after Set, so the percentage has to be checked in Init3DScene. The corrected
  // value is written back to the parameters, where GetParameter shows it.
  LogCapture log;
  c.Init3DScene();
  EXPECT_TRUE(has_line_containing(log, "bad parameter percentage on radius 2 (150), set to 50 !"));
  EXPECT_EQ(c.GetParameter().m_p_r2, 50u);
}

TEST(FeatureCorrelatorSyn, CubeFlagAloneKeepsTheScene) {
  FeatureCorrelatorSyn c;
  FeatureCorrelatorSyn::Parameter p;
  p.m_nf = 500;
  c.Set(p);
  c.Init3DScene();
  // This must be a copy. GetScenePoints returns a reference to the shared scene, and holding that
  // would compare the scene with itself.
  const std::vector<vm::Vector3> before = FeatureCorrelatorSyn::GetScenePoints();
  p.m_cube = true;
  c.Set(p);
  c.Init3DScene();
  const auto& after = FeatureCorrelatorSyn::GetScenePoints();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i][0], before[i][0]);
}

TEST(FeatureCorrelatorSyn, CubeAndSphereGridShapes) {
  FeatureCorrelatorSyn c;
  FeatureCorrelatorSyn::Parameter p;
  p.m_nf = 600;  // 10 x 10 per face
  p.m_r = 1000.0;
  p.m_r2 = 3000.0;
  p.m_cube = true;
  p.m_nf = 601;  // a change the cube flag alone would not make
  c.Set(p);
  c.Init3DScene();
  // 601 / 6 is about 100.2 points per face, whose root rounds down to 10, so the scene has 6 * 10
  // * 10 points. In z the cube reaches from m_r to m_r2, and in x and y from -m_r to m_r.
  EXPECT_EQ(FeatureCorrelatorSyn::GetScenePoints().size(), 600u);
  for (const auto& q : FeatureCorrelatorSyn::GetScenePoints()) {
    EXPECT_LE(std::fabs(q[0]), 1000.0 + 1e-9);
    EXPECT_LE(std::fabs(q[1]), 1000.0 + 1e-9);
    EXPECT_GE(q[2], 1000.0 - 1e-9);
    EXPECT_LE(q[2], 3000.0 + 1e-9);
  }

  // Starts again from the defaults so that the cube flag and radii above do not carry over.
  p = FeatureCorrelatorSyn::Parameter();
  p.m_nf = 400;
  p.m_sphere_grid = true;
  p.m_dist = false;
  p.m_r2 = 50000.0;
  c.Set(p);
  c.Init3DScene();
  // o = m = sqrt(200) = 14.1: two grids of 12 rows by 14 columns.
  const auto& grid = FeatureCorrelatorSyn::GetScenePoints();
  ASSERT_EQ(grid.size(), 2u * 12u * 14u);
  // The first 12 * 14 = 168 points form the grid at radius m_r2; the second grid lies at the
  // default radius of 100000.
  for (size_t i = 0; i < grid.size(); ++i)
    EXPECT_NEAR(std::sqrt(grid[i] * grid[i]), i < 168 ? 50000.0 : 100000.0, 1e-6);
}

// Initialises once and then advances pair by pair, with each frame serving first as the second
// image and then as the first image of the next pair.
TEST(FeatureCorrelatorSyn, DrivenLikeTheFeatureMapRendersTheWholePannedSequence) {
  const PerspectiveCamera first = first_camera();
  Sequence s(4, first);
  FeatureCorrelatorSyn c;
  FeatureCorrelatorSyn::Parameter p(10000, 100000, 100000, 1.0);
  // The expected positions come from panned(first), which has no distortion, so the synthetic path
  // must have none either.
  p.m_k3 = p.m_k5 = 0.0;
  c.Set(p);
  c.Init3DScene();
  const auto& scene = FeatureCorrelatorSyn::GetScenePoints();
  // Scene points surround the camera, so the depth test is needed: a point behind the camera can
  // also project into the image area.
  auto visible = [&](const PerspectiveCamera& cam, const vm::Vector3& P) {
    double x, y, depth;
    bool ok;
    cam.ProjectPCS(P, x, y, depth, ok, true);
    return ok && depth > 0.0;
  };
  std::vector<size_t> counts;
  for (unsigned k = 1; k < 4; ++k) {
    // This frame still has the unturned first camera, so the pan must come from the pair number
    // and not from the preset.
    c.SetPresetCamera(s.frames[k]->GetCamera());
    c.SetFeatureImages(*s.frames[k - 1], *s.frames[k]);
    const unsigned links = c.Compute();
    EXPECT_EQ(c.GetImagePairNumber(), k);
    const PerspectiveCamera before = panned(first, (k - 1) * kDegree);
    const PerspectiveCamera now = panned(first, k * kDegree);
    unsigned shared = 0;
    // Scene points are stored relative to the first camera's centre; adding that centre gives
    // world coordinates.
    for (const auto& S : scene)
      shared += visible(before, S + first.C()) && visible(now, S + first.C());
    EXPECT_EQ(links, shared) << k;
    // Every point sits on its projection; the previous frame's points are the linked ones.
    for (const auto& q : s.frames[k]->GetFPointList()) {
      EXPECT_TRUE(q->GetFeaturePoint3D().IsNull());
      if (q->GetPreviousCorrespondence().IsNull()) continue;
      EXPECT_EQ(q->GetPreviousCorrespondence()->GetFirstFPoint()->GetFeatureImage(),
                s.frames[k - 1].GetPtr());
    }
    // The first pair fills frame 0 as well, so its count is stored too and counts[k] belongs to
    // frame k.
    if (k == 1) counts.push_back(s.frames[0]->GetFPointList().size());
    counts.push_back(s.frames[k]->GetFPointList().size());
  }
  // Earlier frames keep their points and their forward links.
  for (unsigned k = 0; k < 4; ++k) {
    EXPECT_EQ(s.frames[k]->GetFPointList().size(), counts[k]);
    EXPECT_GT(counts[k], 300u);
  }
  // Positions: each frame's points are exactly the projections through the panned camera.
  for (unsigned k = 0; k < 4; ++k) {
    const PerspectiveCamera cam = panned(first, k * kDegree);
    std::vector<std::pair<double, double>> expected;
    for (const auto& S : scene) {
      double x, y, depth;
      bool ok;
      cam.ProjectPCS(S + first.C(), x, y, depth, ok, true);
      if (ok && depth > 0.0) expected.emplace_back(x, y);
    }
    const auto& points = s.frames[k]->GetFPointList();
    ASSERT_EQ(points.size(), expected.size()) << k;
    // Comparing by index relies on the points being stored in scene order with the invisible ones
    // left out.
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_NEAR(points[i]->GetX(), expected[i].first, 1e-9);
      EXPECT_NEAR(points[i]->GetY(), expected[i].second, 1e-9);
    }
    size_t forward = 0;
    for (const auto& q : points) forward += !q->GetNextCorrespondence().IsNull();
    if (k < 3) {
      // One degree shifts the image centre by about 720 * tan(1 degree) = 12.6 pixels of a width
      // of 720, so far more than half of the points stay in view. The last frame has no successor
      // to link to.
      EXPECT_GT(forward, counts[k] / 2) << k;
    }
  }
}

TEST(FeatureCorrelatorSyn, GroundTruthPointsStartOneImageAfterTheTrack) {
  const PerspectiveCamera first = first_camera();
  Sequence s(4, first);
  FeatureCorrelatorSyn c;
  FeatureCorrelatorSyn::Parameter p(10000, 100000, 100000, 1.0);
  p.m_s3d = true;
  c.Set(p);
  c.Init3DScene();
  for (unsigned k = 1; k < 4; ++k) {
    c.SetFeatureImages(*s.frames[k - 1], *s.frames[k]);
    c.Compute();
  }
  int started_late = 0;
  for (unsigned k = 0; k < 4; ++k)
    for (const auto& q : s.frames[k]->GetFPointList()) {
      const auto& prev = q->GetPreviousCorrespondence();
      const auto& next = q->GetNextCorrespondence();
      // Only a point with a link has a 3-D point, and the whole track shares it.
      EXPECT_EQ(q->GetFeaturePoint3D().IsNull(), prev.IsNull() && next.IsNull());
      if (!prev.IsNull()) {
        EXPECT_EQ(prev->GetFirstFPoint()->GetFeaturePoint3D().GetPtr(),
                  q->GetFeaturePoint3D().GetPtr());
      }
      // Counts tracks that began in frame 1: the point in frame 2 has a predecessor which has none
      // itself. Without them the test would cover only tracks starting in frame 0.
      if (k == 2 && !prev.IsNull() && prev->GetFirstFPoint()->GetPreviousCorrespondence().IsNull())
        ++started_late;
      if (!q->GetFeaturePoint3D().IsNull()) {
        double x, y, depth;
        bool ok;
        PerspectiveCamera cam;
        c.GetCamera(k, &cam);  // with the synthetic distortion
        cam.ProjectPCS(*q->GetFeaturePoint3D(), x, y, depth, ok, false);
        EXPECT_NEAR(x, q->GetX(), 1e-6);
        EXPECT_NEAR(y, q->GetY(), 1e-6);
      }
    }
  EXPECT_GT(started_late, 0);
}

TEST(FeatureCorrelatorSyn, NewSequenceDoesNotLinkToThePreviousOne) {
  FeatureCorrelatorSyn::Parameter p;
  for (bool init : {true, false}) {
    {
      // This sequence and its correlator are destroyed before the next one starts. A link kept
      // from them would show up as a previous correspondence in the new frame 0.
      Sequence old(2, first_camera());
      FeatureCorrelatorSyn c;
      start(c, p, old);
      ASSERT_GT(c.Compute(), 0u);
    }  // the old frames are gone
    Sequence s(2, first_camera());
    FeatureCorrelatorSyn c;
    c.Set(p);
    // Without this call the new correlator uses the scene left by the old one, and must still
    // start without links.
    if (init) c.Init3DScene();
    c.SetFeatureImages(*s.frames[0], *s.frames[1]);
    const unsigned links = c.Compute();
    ASSERT_GT(s.frames[0]->GetFPointList().size(), 0u);
    for (const auto& q : s.frames[0]->GetFPointList())
      EXPECT_TRUE(q->GetPreviousCorrespondence().IsNull()) << init;
    EXPECT_EQ(links, s.frames[0]->GetFPointList().size()) << init;  // no motion: all seen again
  }
}

TEST(FeatureCorrelatorSyn, InitRestartsThePairNumberAndCloneHandsOutTheCounter) {
  Sequence s(3, first_camera());
  FeatureCorrelatorSyn c;
  start(c, {}, s);
  c.Compute();
  EXPECT_EQ(c.GetImagePairNumber(), 1u);
  c.Init3DScene();
  EXPECT_EQ(c.GetImagePairNumber(), 0u);
  // Each clone takes the current pair number and the counter moves on, so clones made in a row
  // receive successive pairs.
  for (unsigned expected : {0u, 1u, 2u}) {
    SharedPtr<FeatureCorrelator> clone = c.Clone();
    auto* syn = dynamic_cast<FeatureCorrelatorSyn*>(clone.GetPtr());
    ASSERT_NE(syn, nullptr);
    EXPECT_EQ(syn->GetImagePairNumber(), expected);
  }
  LogCapture log;
  c.CreateImageFeatures(nullptr, 1);
  EXPECT_TRUE(has_line_containing(log, "input image == NULL"));
}

// Both correlators run on the same frames, so the second must leave none of the first one's
// unmarked points behind.
TEST(FeatureCorrelatorSyn, BaseFeatureHelperMarksBothFrames) {
  Sequence s(2, first_camera());
  FeatureCorrelatorSyn plain;
  start(plain, {}, s);
  plain.Compute();
  for (const auto& f : s.frames)
    for (const auto& q : f->GetFPointList()) EXPECT_FALSE(q->IsBaseFeature());

  SyntheticBaseFeatureCorrelator c;
  FeatureCorrelatorSyn::Parameter p;
  p.m_std_d = 0.5;
  p.m_set_covariance = true;
  start(c, p, s);
  c.Compute();
  for (const auto& f : s.frames) {
    ASSERT_GT(f->GetFPointList().size(), 0u);
    for (const auto& q : f->GetFPointList()) {
      EXPECT_TRUE(q->IsBaseFeature());
      EXPECT_TRUE(q->HasCoVariance());
      // The variance is the square of the noise, 0.5 * 0.5 = 0.25, which a float holds exactly, so
      // exact comparison works. The covariance between x and y is zero.
      EXPECT_EQ(q->GetCxx(), 0.25f);
      EXPECT_EQ(q->GetCxy(), 0.0f);
      EXPECT_EQ(q->GetCyy(), 0.25f);
    }
  }
}
