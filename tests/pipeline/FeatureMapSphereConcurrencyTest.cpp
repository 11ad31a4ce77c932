#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pipeline/RotationScene.h"

using namespace rotation_scene;

// The 3-D view walks the directions under the list's read lock while the tracking thread renews
// them in the final estimation and turns them into Cartesian points.
TEST(FeatureMapSphereConcurrency, ReaderWalksPointsDuringFinalEstimationAndConversion) {
  FeatureCorrelatorSyn::Parameter p = pan_shot();
  p.m_nf = 4000;
  p.m_dp = 0.5 * kDegree;
  Scene s(p);
  s.Run(30, camera());
  const ListFP3D& list = s.map.GetFPoint3DList();
  ASSERT_FALSE(list.empty());

  std::atomic<bool> done{false};
  std::atomic<long> walks{0};
  std::thread viewer([&] {
    do {
      list.m_lock.ReadLock();
      double sum = 0.0;
      int cartesian = 0;
      for (const auto& X : list) {
        sum += (*X)[0] + (*X)[1] + (*X)[2];
        cartesian += X->GetCoordSystemType() == FeaturePoint3D::eCartesian;
      }
      list.m_lock.ReadUnlock();
      if (sum == sum && cartesian >= 0) walks.fetch_add(1);
    } while (!done.load());
  });
  // The estimation starts once the viewer has walked the list: a viewer the scheduler starts late
  // would otherwise find the estimation over and make no walk at all.
  while (walks.load() == 0) std::this_thread::yield();
  const bool estimated = s.map.FinalEstimation();
  const bool converted = s.map.ConvertFPoint2DToCartesian(FeatureMapSphere::eFixedDistance);
  done.store(true);
  viewer.join();
  EXPECT_TRUE(estimated);
  EXPECT_TRUE(converted);
  EXPECT_GT(walks.load(), 0);
  int cartesian = 0;
  for (const auto& X : list) cartesian += X->GetCoordSystemType() == FeaturePoint3D::eCartesian;
  EXPECT_GT(cartesian, 0);
}
