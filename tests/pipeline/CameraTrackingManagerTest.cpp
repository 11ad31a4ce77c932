/*
 * Checks a manager straight after construction, before it has any frame, image list or solution:
 * the free-move map is current and empty, the frame range is 0 to 0, and lookups with nothing to
 * return log a warning and give null or a default.
 */
#include "pipeline/CameraTrackingManager.h"

#include <gtest/gtest.h>

#include "model/LogCapture.h"

namespace {

TEST(CameraTrackingManager, NewManager) {
  LogCapture log;
  CameraTrackingManager manager;
  EXPECT_EQ(manager.GetActiveFeaturePointListIndex(), CameraTrackingManager::eAllFeaturePoints);
  // The free-move reconstruction is current, bound to its manager, empty.
  const CameraTrackingPool& pool = manager.GetCameraTrackingPool();
  ASSERT_FALSE(manager.GetFeatureMap().IsNull());
  EXPECT_EQ(manager.GetFeatureMap().GetPtr(), pool.m_fmap_move.GetPtr());
  EXPECT_EQ(manager.GetFeatureMap()->GetCTrackMgr(), &manager);
  EXPECT_EQ(manager.GetFeatureMap()->GetEstimationMethod(), FeatureMap::eFreeMove);
  EXPECT_TRUE(manager.GetFeatureMap()->GetFeatureImageList().empty());
  EXPECT_TRUE(manager.GetFeatureMap()->GetFPoint3DList().empty());
  EXPECT_TRUE(manager.GetFeatureImageList().empty());
  EXPECT_EQ(manager.GetStartFrame(), 0);
  EXPECT_EQ(manager.GetEndFrame(), 0);
  EXPECT_EQ(manager.GetVisualisationMode(), 1);
  EXPECT_EQ(manager.GetActiveSolution(), nullptr);
  // With no solutions the last valid index is 0 - 1 = -1, hence the empty range in the message.
  EXPECT_TRUE(log.Has("Warning: active solution -1 out of range [0...-1]"));
  // The result is a reference, so a bad index still has to yield a camera, here one with the
  // default width.
  const PerspectiveCamera& camera = manager.GetCamera(0);
  EXPECT_TRUE(log.Has("Warning: bad index: 0"));
  EXPECT_EQ(camera.Width(), PerspectiveCamera().Width());
  manager.SetActiveFeaturePointList(CameraTrackingManager::eOtherFeaturePoints);
  EXPECT_EQ(manager.GetActiveFeaturePointListIndex(), 2u);
  EXPECT_TRUE(manager.GetImageCache().GetCachedImage(0).IsNull());  // no image list installed
}

}  // namespace
