/*
 * Checks the mean squared reprojection error that FeatureMapMove computes over a list of frames,
 * and its root. Frames are built with a known camera, and 2-D points are planted at a chosen pixel
 * offset from the exact projection of a 3-D point, so each expected error follows from the offsets
 * alone. The sum of squared offsets is divided by the number of coordinates, two per counted
 * point. A call also writes statistics into the frames and, when verbose, debug lines, so the
 * tests read back both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/LogCapture.h"
#include "model/TrackingFixture.h"
#include "pipeline/FeatureMapMove.h"

namespace {

// A frame whose camera looks along +z from the origin with 0.01 mm pixels and some distortion.
SharedPtr<FeatureImage> make_camera_frame(CameraTrackingManager* manager, long index) {
  SharedPtr<FeatureImage> frame = make_frame(manager, index);
  PerspectiveCamera camera;
  // The horizontal and vertical vectors are in pixels: 1000 pixels of 0.01 mm make a focal length
  // of 10 mm. The 0.004 is the distortion coefficient.
  camera.SetCamera(vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 1), vm::Vector3(1000, 0, 0),
                   vm::Vector3(0, 1000, 0), 720, 576, 0.004, 0.01, 0.01, 0.0,
                   PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  frame->SetCamera(camera, false);
  return frame;
}

// A 2-D point of frame observing X, placed at X's distorted projection plus (dx, dy) pixels.
SharedPtr<FeaturePoint2D> observe(const SharedPtr<FeatureImage>& frame,
                                  const SharedPtr<FeaturePoint3D>& X, double dx, double dy) {
  double x, y;
  frame->GetCamera().ProjectPCS(*X, x, y);
  SharedPtr<FeaturePoint2D> p = add_point(frame, x + dx, y + dy);
  // Without this link the 2-D point has no 3-D counterpart and adds nothing to the error.
  p->SetFeaturePoint3D(X);
  return p;
}

void expect_statistics_untouched(const FeatureImage& frame) {
  // These are the values a frame holds until GetMSE finds a usable point in it, so a -1 here shows
  // that nothing was written.
  const FeatureImage::StatisticsData& s = frame.GetStatisticsData();
  EXPECT_EQ(s.m_num_cartesian_fpoint3d, -1);
  EXPECT_EQ(s.m_num_spherical_fpoint3d, -1);
  EXPECT_EQ(s.m_mse, -1.0);
}

}  // namespace

TEST(ReprojectionError, EmptyListGivesTheSentinel) {
  LogCapture log;
  const std::vector<SharedPtr<FeatureImage>> none;
  EXPECT_EQ(FeatureMapMove::GetMSE(none, true, false), 1e20);
  // The root of the sentinel: sqrt(1e20) = 1e10.
  EXPECT_EQ(FeatureMapMove::GetRMSE(none, false, true), 1e10);
  EXPECT_TRUE(log.Has("Debug: FeatureMapMove::GetMSE: empty list of fimages, return 1e20"));
}

TEST(ReprojectionError, OneObservationOffByThreePixels) {
  CameraTrackingManager manager;
  const std::vector<SharedPtr<FeatureImage>> frames = {make_camera_frame(&manager, 0)};
  // Off the axis, so that the distortion matters.
  observe(frames[0], new_point3d(0.8, -0.5, 4.0), 3.0, 0.0);
  // The second argument chooses pixels (true) or millimetres (false), the third verbose logging.
  // Here (3^2 + 0^2) / 2 coordinates = 4.5.
  EXPECT_NEAR(FeatureMapMove::GetMSE(frames, true, false), 4.5, 1e-9);
  // A reference into the frame, not a copy: the later call in millimetres overwrites m_mse and the
  // last check of s sees the new value.
  const FeatureImage::StatisticsData& s = frames[0]->GetStatisticsData();
  EXPECT_EQ(s.m_num_cartesian_fpoint3d, 1);
  EXPECT_EQ(s.m_num_spherical_fpoint3d, 0);
  EXPECT_NEAR(s.m_mse, 4.5, 1e-9);
  // In millimetres at 0.01 mm pixels: (0.03 mm)^2 / 2.
  EXPECT_NEAR(FeatureMapMove::GetMSE(frames, false, false), 0.00045, 1e-12);
  EXPECT_NEAR(s.m_mse, 0.00045, 1e-12);
  EXPECT_NEAR(FeatureMapMove::GetRMSE(frames, true, false), std::sqrt(4.5), 1e-9);
}

TEST(ReprojectionError, OnlySphericalOrInvalidPointsGiveZeroAndLeaveTheStatistics) {
  CameraTrackingManager manager;
  const std::vector<SharedPtr<FeatureImage>> frames = {make_camera_frame(&manager, 4)};
  SharedPtr<FeaturePoint3D> sphere;
  sphere.AllocNew(0.3, 0.1, 1.0, FeaturePoint3D::eSpherical);
  // The point is first placed with a Cartesian stand-by that can be projected, then its link is
  // switched to the spherical point, which is counted separately and gives no error.
  observe(frames[0], new_point3d(0.1, 0.1, 5.0), 0.0, 0.0)->SetFeaturePoint3D(sphere);
  SharedPtr<FeaturePoint3D> invalid = new_point3d(0.0, 0.0, 5.0);
  // Flag 2 marks the 3-D point invalid. Its 50 pixel offset would give 2500 / 2 = 1250 if it were
  // counted, so the expected 0.0 proves that it is skipped.
  invalid->SetBitMaskValue(2, true);
  observe(frames[0], invalid, 50.0, 0.0);
  add_point(frames[0], 10.0, 10.0);  // no 3-D point at all
  LogCapture log;
  EXPECT_EQ(FeatureMapMove::GetMSE(frames, true, true), 0.0);
  expect_statistics_untouched(*frames[0]);
  EXPECT_TRUE(
      log.Has("Debug: FeatureMapMove::GetMSE: frame index 4 no 3DFPs found No.Sphere_3DFPs=1"));
}

TEST(ReprojectionError, SyntheticOutlierIsCountedAndKeepsItsError) {
  CameraTrackingManager manager;
  const std::vector<SharedPtr<FeatureImage>> frames = {make_camera_frame(&manager, 0),
                                                       make_camera_frame(&manager, 1)};
  SharedPtr<FeaturePoint3D> a = new_point3d(-0.2, 0.3, 6.0), b = new_point3d(0.4, 0.1, 3.0);
  a->SetIdent(7);
  b->SetIdent(8);
  observe(frames[0], a, 0.0, 0.0);
  observe(frames[0], b, 0.0, 2.0);
  SharedPtr<FeaturePoint2D> outlier = observe(frames[1], a, 0.0, 4.0);
  // The mark only adds log lines; the 4 pixel error stays in the sum.
  outlier->SetSyntheticOutlier(true);
  LogCapture log;
  // (4 + 16) / 6 components.
  EXPECT_NEAR(FeatureMapMove::GetMSE(frames, true, true), 20.0 / 6.0, 1e-9);
  // Frame 1 has one point, 16 / 2 = 8; frame 0 has two, (0 + 4) / 4 = 1. The total weights by
  // coordinates, so it is 20 / 6 and not the mean of the two frame values, 4.5.
  EXPECT_NEAR(frames[1]->GetStatisticsData().m_mse, 8.0, 1e-9);
  EXPECT_NEAR(frames[0]->GetStatisticsData().m_mse, 1.0, 1e-9);
  char line[200];
  snprintf(line, sizeof line,
           "Debug: FeatureMapMove::GetMSE: synthetic outlier detected: frame index=1, x=%f y=%f "
           "Id=7",
           outlier->GetX(), outlier->GetY());
  EXPECT_TRUE(log.Has(line));
  EXPECT_TRUE(log.Has("Debug: FeatureMapMove::GetMSE: total synthetic outliers: 1"));
  EXPECT_TRUE(log.Has(
      "Debug: FeatureMapMove::GetMSE: frame index 1 No.3DFPs=1 No.Sphere_3DFPs=0 RMSE 2.828427 "));
  EXPECT_TRUE(log.Has(
      "Debug: FeatureMapMove::GetMSE: frame index 0 No.3DFPs=2 No.Sphere_3DFPs=0 RMSE 1.000000 "));
  // N = 2 frames, M = 6 components: sqrt(1 - 12 / 12) is not above 0.
  for (const std::string& l : log.lines) EXPECT_EQ(l.find("Theoretic"), std::string::npos) << l;

  // Frame 0 alone holds two points, hence four coordinates, enough for the residual line that the
  // two frames together do not get.
  LogCapture single_frame_log;
  const std::vector<SharedPtr<FeatureImage>> first = {frames[0]};
  FeatureMapMove::GetMSE(first, true, true);
  // N = 1, M = 4: sqrt(1 - 6 / 8) = 0.5.
  EXPECT_TRUE(single_frame_log.Has(
      "Debug: FeatureMapMove::GetMSE: Theoretic residual = 0.500000 * Std Deviation"));
  FeatureMapMove::GetMSE(first, true, false);
  EXPECT_EQ(single_frame_log.lines.size(), 2u);  // not verbose: nothing more
}
