#include "pipeline/FeatureMap.h"

#include <gtest/gtest.h>

#include "model/LogCapture.h"
#include "model/TrackingFixture.h"

namespace {

TEST(FeatureMap, NewMap) {
  const TestFeatureMap map;
  EXPECT_TRUE(map.GetFPoint3DList().empty());
  EXPECT_TRUE(map.GetFeatureImageList().empty());
  EXPECT_EQ(map.GetFinalRMSE(), -1.0);
  EXPECT_EQ(map.GetEstimationMethod(), FeatureMap::eFreeMove);
  EXPECT_TRUE(map.GetMovingObjects().empty());
}

TEST(FeatureMap, AddedPointsAreNumberedByPosition) {
  LogCapture log;
  TestFeatureMap map;
  for (long i = 0; i < 3; ++i) {
    const SharedPtr<FeaturePoint3D> p = new_point3d();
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
}

TEST(FeatureMap, MovingObjectTransformation) {
  LogCapture log;
  FeatureMap::MovingObject object;
  object.m_scale = 2.0;
  vm::Matrix4 m;
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) m(i, j) = 10.0 * i + j;
  object.m_transformations[7] = m;

  vm::Matrix4 out;
  out.Identity();
  EXPECT_FALSE(object.GetRelativeTransformation(6, &out));
  EXPECT_EQ(out(0, 0), 1.0);  // unchanged
  ASSERT_TRUE(object.GetRelativeTransformation(7, &out));
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) EXPECT_EQ(out(i, j), (i < 3 ? 2.0 : 1.0) * m(i, j)) << i << j;
  EXPECT_FALSE(object.GetRelativeTransformation(7, nullptr));
  ASSERT_EQ(log.lines.size(), 1u);
  const std::string& line = log.lines[0];
  EXPECT_EQ(line.rfind("Warning: ", 0), 0u);
  EXPECT_NE(line.find("destination 4x4 matrix not set"), std::string::npos) << line;
}

}  // namespace
