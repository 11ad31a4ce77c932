/*
 * Checks the 3-D point: what a new one holds, how its covariance is set and guarded, and what
 * copying carries over. make_marked_point gives the fields unusual values, and expect_same_data
 * then compares such a point with its copy, so a field forgotten in copying shows up. Both expect
 * helpers take a label that names the failing case.
 */
#include "model/FeaturePoint3D.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LogCapture.h"
#include "core/Matrix.h"
#include "core/SharedPtr.h"

namespace {

// A new point has the ident -1, no name and the identity as covariance, but already a UID other
// than 0.
void expect_fresh(const FeaturePoint3D& p, double x, double y, double z,
                  FeaturePoint3D::CoordSystemType type, const char* what) {
  EXPECT_EQ(p.GetX(), x) << what;
  EXPECT_EQ(p.GetY(), y) << what;
  EXPECT_EQ(p.GetZ(), z) << what;
  EXPECT_EQ(p.GetCoordSystemType(), type) << what;
  EXPECT_EQ(p.GetBitMask(), 0u) << what;
  EXPECT_EQ(p.GetName(), nullptr) << what;
  EXPECT_EQ(p.GetIdent(), -1) << what;
  EXPECT_EQ(p.GetObjectType(), UIDBase::eFeaturePoint3D) << what;
  EXPECT_NE(p.GetUID(), 0u) << what;
  EXPECT_FALSE(p.GetFlag(0xffff)) << what;
  EXPECT_EQ(p.GetUpdateFlags().GetBitMask(), 0u) << what;
  EXPECT_EQ(p.GetFirstUpdateFrameNumber(), 0u) << what;
  EXPECT_EQ(p.GetNumberOfTriangulationViews(), 0u) << what;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) EXPECT_EQ(p.GetCoVariance(i, j), i == j ? 1.0 : 0.0) << what;
}

TEST(FeaturePoint3D, NewPoints) {
  static_assert(FeaturePoint3D::eSpherical == 0 && FeaturePoint3D::eCartesian == 1);
  const FeaturePoint3D spherical(FeaturePoint3D::eSpherical);
  const FeaturePoint3D cartesian(1.5, -2.0, 3.25, FeaturePoint3D::eCartesian);
  expect_fresh(spherical, 0, 0, 0, FeaturePoint3D::eSpherical, "spherical at the origin");
  expect_fresh(cartesian, 1.5, -2.0, 3.25, FeaturePoint3D::eCartesian, "cartesian");
  EXPECT_NE(spherical.GetUID(), cartesian.GetUID());

  SharedPtr<FeaturePoint3D> shared;
  shared.AllocNew(4.0, 5.0, 6.0, FeaturePoint3D::eSpherical);
  expect_fresh(*shared, 4, 5, 6, FeaturePoint3D::eSpherical, "shared");
  SharedPtr<FeaturePoint3D> plain;
  // Without arguments the type is Cartesian, although the value 0 stands for spherical.
  plain.AllocNew();
  expect_fresh(*plain, 0, 0, 0, FeaturePoint3D::eCartesian, "shared, default");
}

TEST(FeaturePoint3D, CovarianceFromAGeneralMatrix) {
  FeaturePoint3D p;
  vm::Matrix c(3, 3);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) c(i, j) = 10.0 * i + j;
  // Each entry spells its own row and column, 12 for (1, 2) and 21 for (2, 1), so a transposed or
  // symmetrised copy would be noticed.
  p.SetCoVarianceMatrix(c);
  EXPECT_EQ(p.GetCoVariance(1, 2), 12.0);
  EXPECT_EQ(p.GetCoVariance(2, 1), 21.0);
  EXPECT_EQ(p.GetCoVarianceMatrix()(2, 0), 20.0);

  LogCapture log;
  const unsigned bad[][2] = {{3, 4}, {2, 3}, {0, 0}};
  for (const auto& size : bad) {
    vm::Matrix wrong(size[0], size[1]);
    wrong.Clear();
    // A matrix of the wrong size, even an empty one, is refused as a whole: a warning is logged
    // and the earlier entries stay.
    p.SetCoVarianceMatrix(wrong);
    EXPECT_TRUE(log.Has("Warning: bad matrix dimension (" + std::to_string(size[0]) + "x" +
                        std::to_string(size[1]) + ")"))
        << size[0] << "x" << size[1];
    EXPECT_EQ(p.GetCoVariance(1, 2), 12.0) << size[0] << "x" << size[1];
  }

  const vm::Matrix3 fixed(1, 0, 0, 0, 2, 0.5, 0, 0.5, 3);
  p.SetCoVarianceMatrix(fixed);
  EXPECT_EQ(p.GetCoVariance(1, 2), 0.5);
}

TEST(FeaturePoint3DDeathTest, BadCovarianceIndexEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the library may have started threads
  const FeaturePoint3D p;
  // EXPECT_DEATH runs the statement in a child process and matches the text against its error
  // output. 3 is the first index past the end.
  EXPECT_DEATH((void)p.GetCoVariance(3, 0), "bad indices 3, 0");
}

FeaturePoint3D make_marked_point() {
  FeaturePoint3D p(1, 2, 3, FeaturePoint3D::eSpherical);
  p.SetName("corner");
  p.SetBitMaskValue(2 | 256, true);
  p.SetFlag(UIDBase::eHidden, true);
  p.SetIdent(42);
  p.SetCoVarianceMatrix(vm::Matrix3(4, 0, 0, 0, 5, 0, 0, 0, 6));
  p.GetUpdateFlags().SetBitMaskValue(FeaturePoint3D::eUpdateRejected, true);
  p.SetFirstUpdateFrameNumber(7);
  p.SetNumberOfTriangulationViews(3);
  return p;
}

void expect_same_data(const FeaturePoint3D& a, const FeaturePoint3D& b, const char* what) {
  EXPECT_EQ(a.GetX(), b.GetX()) << what;
  EXPECT_EQ(a.GetZ(), b.GetZ()) << what;
  EXPECT_EQ(a.GetBitMask(), b.GetBitMask()) << what;
  // The flag is tested for true, not for equality, so this helper fits just points that carry the
  // marks of make_marked_point.
  EXPECT_TRUE(a.GetFlag(UIDBase::eHidden)) << what;
  EXPECT_EQ(a.GetIdent(), b.GetIdent()) << what;
  EXPECT_EQ(a.GetCoVariance(2, 2), b.GetCoVariance(2, 2)) << what;
  EXPECT_EQ(a.GetCoordSystemType(), b.GetCoordSystemType()) << what;
  EXPECT_EQ(a.GetUpdateFlags().GetBitMask(), b.GetUpdateFlags().GetBitMask()) << what;
  EXPECT_EQ(a.GetFirstUpdateFrameNumber(), b.GetFirstUpdateFrameNumber()) << what;
  EXPECT_EQ(a.GetNumberOfTriangulationViews(), b.GetNumberOfTriangulationViews()) << what;
  // Two missing names would pass the string comparison as equal, so a null ends the helper here;
  // the calling test goes on.
  ASSERT_NE(a.GetName(), nullptr) << what;
  EXPECT_STREQ(a.GetName(), b.GetName()) << what;
  EXPECT_NE(a.GetName(), b.GetName()) << what;  // each has its own copy
}

// Each copy owns its own name; the sanitizer build catches a name freed twice.
TEST(FeaturePoint3D, CopiesOwnTheirNamesAndGetNewIdentities) {
  // The source lives on the heap so that it can be destroyed while its copies are still in use.
  auto* source = new FeaturePoint3D(make_marked_point());
  const unsigned source_uid = source->GetUID();

  FeaturePoint3D copy(*source);
  expect_same_data(copy, *source, "copy");
  EXPECT_NE(copy.GetUID(), source_uid);
  EXPECT_EQ(copy.GetObjectType(), UIDBase::eFeaturePoint3D);

  FeaturePoint3D assigned(0, 0, 0, FeaturePoint3D::eCartesian);
  const unsigned assigned_uid = assigned.GetUID();
  // The target already owns a name, so the assignment has to replace one and not merely fill an
  // empty place.
  assigned.SetName("old");
  assigned = *source;
  expect_same_data(assigned, *source, "assigned");
  EXPECT_EQ(assigned.GetUID(), assigned_uid);

  source->SetName("renamed");
  delete source;
  EXPECT_STREQ(copy.GetName(), "corner");
  EXPECT_STREQ(assigned.GetName(), "corner");
  // Source and target are one object here, so freeing the old name before copying it would lose
  // the text.
  assigned = assigned;  // self-assignment keeps the name
  EXPECT_STREQ(assigned.GetName(), "corner");
}

}  // namespace
