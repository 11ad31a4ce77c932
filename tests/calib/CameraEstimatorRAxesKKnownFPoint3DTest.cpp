/*
 * Checks the fit of cameras that turn on one head about a known pivot, using known 3-D points.
 * HeadScene builds the true cameras, projects the points into each of them with noise and links
 * the observations of neighbouring frames. Some tests load these frames into
 * ModelRAxesKKnownFPoint3DData and look at its parameters or measurement count; others call
 * Optimize, which leaves its result in the cameras of the frames, and compare those with
 * scene.truth. Frames are held by shared pointer, so a copied frame list still refers to the
 * scene's own cameras.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "calib/CameraEstimatorRAxesKKnownFPoint3D.h"
#include "calib/KnownPointScene.h"
#include "calib/OptimizerLM_RAxesKKnownFPoint3D.h"
#include "image/RadialDistortion.h"
#include "model/LogCapture.h"
#include "model/TrackingFixture.h"

namespace {

struct Angles {
  double pan, tilt, roll;
};

// Frames of a camera turned on a head about pivot, its projection centre offset by T (camera
// coordinates) from the pivot, each frame seeing every point, the observations of consecutive
// frames linked with the given support bits.
struct HeadScene {
  HeadScene(const std::vector<Angles>& angles, unsigned n_points, unsigned support = 0x40,
            double noise_px = kNoisePx)
      : pivot(0.5, -0.2, 1.0), T(0.05, -0.02, 0.1) {
    Intrinsics in;
    in.cx = 15.0;
    in.cy = -9.0;
    for (const auto& a : angles) {
      const vm::Matrix3 Q = pan_tilt_roll(a.pan, a.tilt, a.roll);  // columns H0, V0, A = R^T
      vm::Vector3 C;
      // T is in camera coordinates and the columns of Q are the camera axes, so Q * T is the
      // offset in world coordinates. With zero angles the centre becomes (0.5, -0.2, 1.0) + (0.05,
      // -0.02, 0.1) = (0.55, -0.22, 1.1).
      C.Mul(Q, T);
      C.Add(C, pivot);
      truth.push_back(make_camera(Q, C, in));
    }
    points3d = scatter_points(truth[0], n_points, 5, 20.0, 40.0);
    // A fixed seed repeats the same noise on each run, so the tolerances below do not depend on
    // chance.
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, noise_px);
    std::vector<SharedPtr<FeaturePoint2D>> previous;
    for (unsigned k = 0; k < truth.size(); ++k) {
      frames.push_back(make_frame(&manager, k));
      frames.back()->SetCamera(truth[k], false);
      std::vector<SharedPtr<FeaturePoint2D>> current;
      for (unsigned i = 0; i < points3d.size(); ++i) {
        double x, y;
        truth[k].ProjectPCS(*points3d[i], x, y);
        current.push_back(add_point(frames.back(), x + noise(rng), y + noise(rng)));
        current.back()->SetFeaturePoint3D(points3d[i]);
        // Index i is the same 3-D point in both lists, so a link joins two views of one point. The
        // first frame has no predecessor: K frames of n points give (K - 1) * n links.
        if (k > 0) link(previous[i], current.back())->SetSupport(support, true);
      }
      previous = current;
    }
  }

  CameraTrackingManager manager;
  vm::Vector3 pivot, T;
  std::vector<PerspectiveCamera> truth;
  std::vector<SharedPtr<FeaturePoint3D>> points3d;
  std::vector<SharedPtr<FeatureImage>> frames;
};

const std::vector<Angles> kThreeViews = {{0.0, 0.0, 0.0}, {0.15, -0.05, 0.02}, {-0.1, 0.08, -0.03}};
// The first camera turned too: every camera is modelled alike.
const std::vector<Angles> kTurnedFirst = {{0.2, 0.1, -0.05}, {0.35, 0.05, 0.0}, {0.05, 0.15, 0.03}};

}  // namespace

TEST(CameraEstimatorRAxesKKnownFPoint3D, ParametersPerFrameAndZeroStartNudged) {
  HeadScene scene(kThreeViews, 5);
  for (bool focal : {false, true}) {
    ModelRAxesKKnownFPoint3DData data;
    data.SetFImageList(scene.frames, focal, &scene.pivot);
    data.SetInitialParameters(scene.frames);
    const auto& p = data.GetInitialParameters();
    // Three values for the shared offset plus three angles per frame make 3 + 3 * 3 = 12; a free
    // focal length per frame adds three more.
    ASSERT_EQ(p.size(), focal ? 15u : 12u);
    // The start offset reproduces the first camera; its zero angles start at 1e-16.
    for (unsigned j = 0; j < 3; ++j) {
      EXPECT_NEAR(p[j], scene.T[j], 1e-12);
    }
    EXPECT_EQ(p[3], 1e-16);
    EXPECT_EQ(p[4], 1e-16);
    EXPECT_EQ(p[5], 1e-16);
    if (focal) {
      // With free focal lengths each frame takes four values, so the first focal length follows
      // the offset (0 to 2) and the first three angles (3 to 5).
      EXPECT_NEAR(p[6], 10.0, 1e-12);
    }
  }
}

TEST(CameraEstimatorRAxesKKnownFPoint3D, HeadRecoveredFromPerturbedCameras) {
  for (unsigned run = 0; run < 4; ++run) {
    // Odd runs free the focal lengths and runs 2 and 3 use the turned first camera, so the four
    // runs cover each combination once.
    const bool focal = run % 2;
    const std::vector<Angles>& views = run < 2 ? kThreeViews : kTurnedFirst;
    HeadScene scene(views, 40);
    // Start: every camera turned a little and moved, focal lengths off when they are free.
    for (unsigned k = 0; k < scene.frames.size(); ++k) {
      const Angles& a = views[k];
      Intrinsics in;
      in.cx = 15.0;
      in.cy = -9.0;
      in.focal_mm = focal ? 10.0 + 0.1 * k : 10.0;
      vm::Vector3 C = scene.truth[k].C();
      // The same world shift is a different offset in each turned camera, so the start no longer
      // has one common T and the fit has to restore it.
      C[0] += 0.01;
      scene.frames[k]->SetCamera(
          make_camera(pan_tilt_roll(a.pan + 0.01, a.tilt - 0.01, a.roll + 0.005), C, in), false);
    }
    std::vector<SharedPtr<FeatureImage>> frames = scene.frames;
    ASSERT_TRUE(CameraEstimatorRAxesKKnownFPoint3D().Optimize(frames, focal, &scene.pivot))
        << "run " << run;
    for (unsigned k = 0; k < frames.size(); ++k) {
      const PerspectiveCamera& c = frames[k]->GetCamera();
      expect_same_pose(c, scene.truth[k], 1e-5, run < 2 ? "first camera aligned" : "turned");
      EXPECT_NEAR(c.FocalLength(), 10.0, 1e-5) << "frame " << k;
      // The centre is pivot + R^T T with the camera's own axes.
      vm::Vector3 C;
      // Uses the fitted axes with the true offset, so it tests the head constraint itself and not
      // just closeness to the true pose.
      for (unsigned j = 0; j < 3; ++j)
        C[j] = scene.pivot[j] + c.H0()[j] * scene.T[0] + c.V0()[j] * scene.T[1] +
               c.A()[j] * scene.T[2];
      EXPECT_LT(max_abs_diff(c.C(), C), 1e-5) << "frame " << k;
      EXPECT_NEAR(c.CenterPointX(), 15.0, 1e-9);
      EXPECT_NEAR(c.CenterPointY(), -9.0, 1e-9);
      EXPECT_EQ(c.RadialDistortionK3(), 0.0);
      EXPECT_EQ(c.Width(), scene.truth[k].Width());
      EXPECT_EQ(c.PixelSizeX(), scene.truth[k].PixelSizeX());
      EXPECT_EQ(c.RadialDistortionFactorFunction(), RD_Factor_Poly3);
    }
  }
}

TEST(CameraEstimatorRAxesKKnownFPoint3D, OnlyRotationOrFreeMoveLinksWithValidPointsMeasured) {
  const struct {
    unsigned support;
    unsigned invalid;  // points flagged 2
    // Counts observations, not links: 10 points in 3 frames give 30 although there are 20 links
    // and the middle frame belongs to two of them. Four flagged points leave 6 * 3 = 18.
    unsigned measured;
  } cases[] = {{0x40, 0, 30}, {0x20, 0, 30}, {0x1, 0, 0}, {0x40, 4, 18}};
  for (const auto& c : cases) {
    HeadScene scene(kThreeViews, 10, c.support);
    for (unsigned i = 0; i < c.invalid; ++i) scene.points3d[i]->SetBitMask(2);
    ModelRAxesKKnownFPoint3DData data;
    data.SetFImageList(scene.frames, true, nullptr);
    EXPECT_EQ(data.GetNumberOfMeasurePoints(), c.measured) << "support " << c.support;
    EXPECT_EQ(data.GetPivot().Length(), 0.0);  // no pivot given: the origin
  }
}

TEST(CameraEstimatorRAxesKKnownFPoint3D, RefusalsLeaveCamerasUnchanged) {
  HeadScene scene(kThreeViews, 5);
  LogCapture log;
  for (unsigned n : {0u, 1u}) {
    std::vector<SharedPtr<FeatureImage>> frames(scene.frames.begin(), scene.frames.begin() + n);
    EXPECT_FALSE(CameraEstimatorRAxesKKnownFPoint3D().Optimize(frames, true, nullptr));
  }
  EXPECT_TRUE(log.Has("Warning: image list < 2"));
  // Compared with zero tolerance: a refused call must not even rewrite the camera with rounded
  // values.
  EXPECT_EQ(max_abs_diff(scene.frames[0]->GetCamera().C(), scene.truth[0].C()), 0.0);
}

// Hundreds of frames make a dense Jacobian of hundreds of megabytes: refused before allocation.
TEST(CameraEstimatorRAxesKKnownFPoint3D, ProblemTooLargeForDenseOptimiserRefused) {
  std::vector<Angles> angles(300);
  // The pans grow to 0.299 at the last frame, so the 300 views differ but stay close together.
  for (unsigned k = 0; k < angles.size(); ++k) angles[k] = {0.001 * k, 0.0, 0.0};
  HeadScene scene(angles, 60);
  LogCapture log;
  // 300 frames of 60 points are 18000 observations. With two coordinates each and 3 + 4 * 300 =
  // 1203 parameters, a dense Jacobian of doubles would take 36000 * 1203 * 8 bytes, about 346 MB.
  EXPECT_FALSE(CameraEstimatorRAxesKKnownFPoint3D().Optimize(scene.frames, true, nullptr));
  EXPECT_TRUE(
      log.Has("Warning: 18000 observations of 300 frames too many for the dense optimiser"));
  EXPECT_EQ(max_abs_diff(scene.frames[1]->GetCamera().A(), scene.truth[1].A()), 0.0);
}
