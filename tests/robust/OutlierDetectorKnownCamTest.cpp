#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "robust/MotionPair.h"
#include "robust/OutlierDetectorKnownCam.h"

namespace {

constexpr double kDeg = 0.017453292519943295;

// A camera with a pixel of 2^-7 mm, so that half a pixel is exact in millimetres.
PerspectiveCamera binary_camera() {
  const double psx = 0.0078125, f_px = 800.0;
  PerspectiveCamera c;
  c.SetCamera(vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 1), vm::Vector3(f_px, 0, 0),
              vm::Vector3(0, f_px, 0), 640, 480, 0.0, psx, psx, 0.0, PerspectiveCamera::RD_DIM_MM,
              RD_Factor_Poly3);
  return c;
}

// With the reference equal to the preset camera the rays meet at the centre, so a point is
// predicted where it was in the first image: a correspondence moved by d pixels is d away.
TEST(OutlierDetectorKnownCam, DistanceEqualToTheLimitIsNotAnInlier) {
  const PerspectiveCamera cam = binary_camera();
  SharedPtr<FeatureImage> f0 = make_frame(nullptr, 0), f1 = make_frame(nullptr, 1);
  const double cx = cam.CenterPointX(), cy = cam.CenterPointY();
  const auto near = link(add_point(f0, cx, cy), add_point(f1, cx + 0.5, cy));
  const auto far = link(add_point(f0, cx, cy), add_point(f1, cx + 2.0, cy));
  far->SetSupport(1, true);  // a verdict of an earlier run

  OutlierDetectorKnownCam d;
  EXPECT_EQ(d.GetParameter().max_distance, 0.8);
  d.GetParameter().max_distance = 0.5;
  d.SetInitCamera(cam);
  d.SetCurrentCamera(cam);
  d.SetPresetCamera(cam);
  d.SetCorrespondences({near, far});
  d.Run(1);
  EXPECT_FALSE(near->GetSupport(1));
  EXPECT_FALSE(far->GetSupport(1));  // cleared, not kept
  EXPECT_EQ(d.GetNumberOfInliers(), 0);
  EXPECT_EQ(d.GetNumberOfOutliers(), 2);

  d.GetParameter().max_distance = std::nextafter(0.5, 1.0);
  d.Run(1);
  EXPECT_TRUE(near->GetSupport(1));
  EXPECT_FALSE(far->GetSupport(1));
  EXPECT_EQ(d.GetNumberOfInliers(), 1);
  EXPECT_EQ(d.GetNumberOfOutliers(), 1);
  EXPECT_TRUE(d.GetBestParameterSet().IsNull());
}

TEST(OutlierDetectorKnownCam, EmptyListChangesNothing) {
  OutlierDetectorKnownCam d;
  const PerspectiveCamera cam = binary_camera();
  PerspectiveCamera preset = cam;
  CameraOperations::ApplyPTRZToCamera(preset, 0.1, 0.0, 0.0, 1.0);
  d.SetInitCamera(cam);
  d.SetPresetCamera(preset);
  d.Run(1);
  EXPECT_EQ(d.GetReferenceCamera().A()[0], cam.A()[0]);
}

// The true cameras of a pair that turns, zooms and moves; outliers moved across their epipolar
// lines. The zoom makes the preset focal length differ from the reference's: the first ray must
// use the reference's own.
TEST(OutlierDetectorKnownCam, MarksTheInliersOfAPairWithKnownCameras) {
  const motion_pair::Motion motions[] = {
      {3 * kDeg, -2 * kDeg, 1 * kDeg, 1.0, vm::Vector3(0.8, 0.1, 0.3)},
      {-2 * kDeg, 1 * kDeg, 2 * kDeg, 0.85, vm::Vector3(-0.6, 0.2, -0.4)},
  };
  for (const auto& m : motions) {
    const two_view::Scene s = motion_pair::make_pair(m, 300, 0.2, 0.3, 13, true);
    OutlierDetectorKnownCam d;
    d.SetInitCamera(s.camera0);
    d.SetCurrentCamera(s.camera0);
    d.SetPresetCamera(s.camera1);
    d.SetCorrespondences(s.correspondences);
    ASSERT_EQ(d.GetCorrElements().size(), 300u);
    d.Run(1);
    const motion_pair::Verdict v = motion_pair::judge(s, 1);
    std::printf("KnownCam zoom %.2f: precision %.4f recall %.4f\n", m.zoom, v.precision, v.recall);
    EXPECT_GE(v.precision, 0.97);
    EXPECT_GE(v.recall, 0.97);
    EXPECT_EQ(d.GetNumberOfInliers() + d.GetNumberOfOutliers(), 300);

    // The preset camera is now the reference: a second run sees no motion, so only the points
    // that hardly moved in the image stay inliers.
    const PerspectiveCamera& ref = d.GetReferenceCamera();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ref.C()[i], s.camera1.C()[i]);
      EXPECT_EQ(ref.A()[i], s.camera1.A()[i]);
      EXPECT_EQ(ref.H()[i], s.camera1.H()[i]);
    }
    d.Run(2);
    for (size_t i = 0; i < s.correspondences.size(); ++i) {
      const auto& c = s.correspondences[i];
      const double moved = std::hypot((*c->GetSecondFPoint())[0] - (*c->GetFirstFPoint())[0],
                                      (*c->GetSecondFPoint())[1] - (*c->GetFirstFPoint())[1]);
      if (moved > 1.0) {
        EXPECT_FALSE(c->GetSupport(2)) << i;
      }
    }
  }
}

}  // namespace
