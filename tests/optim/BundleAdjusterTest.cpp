// The reprojection error shared by every adjuster.

#include <gtest/gtest.h>

#include <cmath>

#include "model/FeatureMapper.h"
#include "model/LogCapture.h"
#include "optim/BundleAdjusterSparse.h"
#include "optim/SparseSceneFixture.h"

namespace {

// Only the image size is set here. The pixel size comes from the Intrinsics defaults, and the
// millimetre expectation further down depends on it.
Intrinsics small_lens() {
  Intrinsics in;
  in.width = 1000;
  in.height = 800;
  return in;  // pixel size 0.01 mm
}

}  // namespace

// With nothing to measure, the result is the huge value 1e30 and not 0, so an empty scene can't
// pass for a perfect fit. The root follows from it: sqrt(1e30) = 1e15.
TEST(BundleAdjusterMSE, EmptyListOrNoObservedPointIsUnmeasured) {
  const BundleAdjusterSparse adjuster;
  {
    LogCapture log;
    EXPECT_EQ(adjuster.GetMSE({}, true), 1e30);
    EXPECT_TRUE(log.Has("Debug: BundleAdjuster::GetMSE: empty list of fimages, return 1e+30"));
  }
  SparseScene scene;
  scene.AddFrame(make_camera(pan_tilt_roll(0, 0, 0), vm::Vector3(0, 0, 0), small_lens()));
  // The frame does hold an observation, but without a 3-D point there is nothing to project, so it
  // adds no residual and the scene counts as unmeasured.
  add_point(scene.frames[0], 10, 20);  // no 3-D point
  EXPECT_EQ(adjuster.GetMSE(scene.frames, true), 1e30);
  EXPECT_EQ(adjuster.GetRMSE(scene.frames, true), 1e15);
  const FeatureImage::StatisticsData& s = scene.frames[0]->GetStatisticsData();
  // -1 keeps an unmeasured frame distinct from a measured one whose error or point count is 0.
  EXPECT_EQ(s.m_mse, -1);
  EXPECT_EQ(s.m_num_cartesian_fpoint3d, -1);
  EXPECT_EQ(s.m_num_spherical_fpoint3d, -1);
}

TEST(BundleAdjusterMSE, MeanOverCoordinatesInPixelsOrMillimetres) {
  SparseScene scene;
  scene.AddFrame(make_camera(pan_tilt_roll(0, 0, 0), vm::Vector3(0, 0, 0), small_lens()));
  const auto X = make_point3d(0.3, -0.2, 5, FeaturePoint3D::eCartesian);
  SharedPtr<FeaturePoint2D> p = scene.Observe(0, X, *X);
  (*p)[0] -= 3;  // the projection lies 3 px right of the observation
  const BundleAdjusterSparse adjuster;
  // The squared residuals are divided by the number of coordinates, two per observation, not by
  // the number of points: (3² + 0²) / 2 = 4.5.
  EXPECT_NEAR(adjuster.GetMSE(scene.frames, true), 4.5, 1e-9);
  const FeatureImage::StatisticsData& s = scene.frames[0]->GetStatisticsData();
  EXPECT_NEAR(s.m_mse, 4.5, 1e-9);
  EXPECT_EQ(s.m_num_cartesian_fpoint3d, 1);
  EXPECT_EQ(s.m_num_spherical_fpoint3d, 0);
  // One pixel is 0.01 mm, so the squared error scales by 0.01²: 4.5 * 0.0001 = 0.00045.
  EXPECT_NEAR(adjuster.GetMSE(scene.frames, false), 0.00045, 1e-12);
  EXPECT_NEAR(adjuster.GetRMSE(scene.frames, true), std::sqrt(4.5), 1e-9);
}

// A point flagged invalid (deleted by the user) is measured unless the measure leaves deleted
// points out.
TEST(BundleAdjusterMSE, DeletedPointsAreLeftOutOnlyWhenAsked) {
  SparseScene scene;
  scene.AddFrame(make_camera(pan_tilt_roll(0, 0, 0), vm::Vector3(0, 0, 0), small_lens()));
  const auto kept = make_point3d(0.3, -0.2, 5, FeaturePoint3D::eCartesian);
  (*scene.Observe(0, kept, *kept))[0] -= 2;  // 2 px off
  const auto deleted = make_point3d(-0.1, 0.2, 5, FeaturePoint3D::eCartesian);
  (*scene.Observe(0, deleted, *deleted))[1] += 4;  // 4 px off
  deleted->SetBitMaskValue(2, true);
  const BundleAdjusterSparse adjuster;
  EXPECT_NEAR(adjuster.GetMSE(scene.frames, true), (4.0 + 16.0) / 4, 1e-9);
  EXPECT_NEAR(adjuster.GetMSE(scene.frames, true, true), 4.0 / 2, 1e-9);
  // The count belongs to the latest measurement, which skipped the deleted point, so only the kept
  // one is in it.
  EXPECT_EQ(scene.frames[0]->GetStatisticsData().m_num_cartesian_fpoint3d, 1);
  EXPECT_NEAR(adjuster.GetRMSE(scene.frames, true, true), std::sqrt(2.0), 1e-9);
  // The flag is read at each measurement. Once it is cleared, the point counts again and the mean
  // returns from 2 to 5.
  deleted->SetBitMaskValue(2, false);
  EXPECT_NEAR(adjuster.GetMSE(scene.frames, true, true), (4.0 + 16.0) / 4, 1e-9);
}

TEST(BundleAdjusterMSE, SphericalPointsUseTheFirstFramesMapper) {
  // Two frames with different centres: the spherical point stands for the Cartesian point the
  // first frame's mapper makes of it, in both frames.
  SparseScene scene;
  scene.AddFrame(make_camera(pan_tilt_roll(0, 0, 0), vm::Vector3(0, 0, 0), small_lens()));
  scene.AddFrame(make_camera(pan_tilt_roll(0.1, 0, 0), vm::Vector3(2, 0, 0), small_lens()));
  const auto S = make_point3d(0.1, 0.05, 50, FeaturePoint3D::eSpherical);
  FeaturePoint3D first;
  FeatureMapper(scene.frames[0]->GetCamera()).ToCartesian(*S, &first);
  FeaturePoint3D own;
  FeatureMapper(scene.frames[1]->GetCamera()).ToCartesian(*S, &own);
  // Guards the test itself: if both mappers gave nearly the same point, the zero error below would
  // not show which frame's mapper was used.
  ASSERT_GT(max_abs_diff(first, own), 1.0);
  scene.Observe(0, S, first);
  // The second frame also observes the point made by the first frame's mapper. Converting with its
  // own mapper would leave a clear residual here.
  scene.Observe(1, S, first);
  const BundleAdjusterSparse adjuster;
  EXPECT_NEAR(adjuster.GetMSE(scene.frames, true), 0, 1e-12);
  EXPECT_EQ(scene.frames[1]->GetStatisticsData().m_num_spherical_fpoint3d, 1);
  EXPECT_EQ(scene.frames[1]->GetStatisticsData().m_num_cartesian_fpoint3d, 0);
}
