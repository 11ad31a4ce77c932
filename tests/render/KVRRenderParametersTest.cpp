#include "render/KVRRenderParameters.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

TEST(KVRRenderParameters, TargetOffsetAndScaleFromTheCamera) {
  KVRRenderParameters p;
  p.SetFSAA(2);
  // Focal length 500 px, camera 4 units behind the origin.
  const vm::Matrix34 camera(500, 0, 0, 0, 0, 500, 0, 0, 0, 0, 1, 4);
  vm::Matrix34 out;
  p.SetRenderParameters(out, camera, vm::Vector2(60, 45), RectangleArea(10, 20, 100, 50));
  EXPECT_EQ(p.GetSWidth(), 200u);
  EXPECT_EQ(p.GetSHeight(), 100u);
  EXPECT_EQ(p.GetXMax(), 199.5);
  EXPECT_EQ(p.GetYMax(), 99.5);
  EXPECT_EQ(p.Get2DOffset()[0], 99);
  EXPECT_EQ(p.Get2DOffset()[1], 49);
  // s = sqrt(sqrt(500^2 500^2) / 1) = 500: camera space is isotropic.
  EXPECT_EQ(p.GetProjectionFactor(), 1000);
  EXPECT_EQ(out(0, 0), 500);
  EXPECT_EQ(out(2, 2), 500);
  EXPECT_EQ(out(2, 3), 2000);
  EXPECT_DOUBLE_EQ(p.GetScale(out(2, 3)), 0.25) << "pixels per camera unit at the origin's depth";

  // The origin lands on the principal point: pixel 60, 45 is sub-sample (60 - 10.5) * 2.
  vm::Vector3 q;
  p.Project_3D_2D(q, vm::Vector3(0, 0, 2000));
  EXPECT_EQ(q[0], 99);
  EXPECT_EQ(q[1], 49);
  EXPECT_EQ(q[2], 0.5);
}

TEST(KVRRenderParameters, FSAAStaysBetween1And16) {
  KVRRenderParameters p;
  const long cases[][2] = {{0, 1}, {-3, 1}, {1, 1}, {3, 3}, {16, 16}, {17, 16}, {1000000, 16}};
  for (const auto& c : cases) EXPECT_EQ(p.SetFSAA(c[0]).GetFSAA(), unsigned(c[1])) << c[0];
}

TEST(KVRRenderParameters, NearPlane) {
  KVRRenderParameters p;  // near z 1, factor 1, offset 0
  vm::Vector3 q;
  EXPECT_EQ(p.Project_3D_2D(q, vm::Vector3(3, 4, 0.25)), 4) << "projected as if at near z";
  EXPECT_EQ(q[2], 1);
  EXPECT_EQ(p.GetScale(0), 1) << "near z instead of 0";
  EXPECT_EQ(p.GetScale(4), 0.25);

  vm::Vector3 a, b;
  EXPECT_FALSE(p.ProjectLine(a, b, vm::Vector3(0, 0, 0.5), vm::Vector3(1, 1, 0.9)));
  ASSERT_TRUE(p.ProjectLine(a, b, vm::Vector3(2, 0, 1), vm::Vector3(4, 4, 4)));
  EXPECT_EQ(a[0], 2) << "an end exactly on the plane is in front";
  ASSERT_TRUE(p.ProjectLine(a, b, vm::Vector3(0, 0, 0), vm::Vector3(4, 4, 2)));
  EXPECT_EQ(a[0], 2) << "replaced by the crossing (2, 2, 1)";
  EXPECT_EQ(a[1], 2);
  EXPECT_EQ(b[0], 2);
}

TEST(KVRRenderParameters, PolygonClipping) {
  KVRRenderParameters p;
  p.SetFSAA(1);
  vm::Matrix34 out;
  p.SetRenderParameters(out, vm::Matrix34(100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 100, 0),
                        vm::Vector2(50.5, 50.5), RectangleArea(0, 0, 100, 100));
  // Factor 1, offset (50, 50); the points are in camera space. A tilted square whose corners lie
  // at the given depths: each corner behind the near plane (z < 1) is replaced by the crossings of
  // its two edges.
  struct Case {
    double z[4];
    long count;
  };
  const Case cases[] = {
      {{2, 2, 4, 4}, 4},        // all in front
      {{0.5, 3, 3, 3}, 5},      // one corner behind: two crossings for one corner
      {{0.5, 0.5, 3, 3}, 4},    // two behind: two crossings for two corners
      {{0.5, 0.5, 0.5, 3}, 3},  // three behind
      {{1, 1, 3, 3}, 4},        // exactly on the plane counts as in front
      {{0.5, 0.5, 0.5, 0.5}, 0},
  };
  vm::Vector3 v[KVRRenderParameters::kMaxPolygonOutput];
  RectangleArea area;
  for (const auto& c : cases) {
    const vm::Vector3 square[4] = {
        {-1, -1, c.z[0]}, {1, -1, c.z[1]}, {1, 1, c.z[2]}, {-1, 1, c.z[3]}};
    const long count = p.ProjectPolygon(area, v, square, 4, false);
    EXPECT_EQ(count, c.count) << c.z[0] << " " << c.z[1] << " " << c.z[2] << " " << c.z[3];
    for (long i = 0; i < count; ++i) EXPECT_LE(v[i][2], 1.0) << "depth at most factor / near z";
  }

  // Outside the target: all left of it, or ending above it.
  const vm::Vector3 left[3] = {{-90, 0, 1}, {-60, 1, 1}, {-60, -1, 1}};
  EXPECT_EQ(p.ProjectPolygon(area, v, left, 3, false), 0);
  const vm::Vector3 above[3] = {{0, -90, 1}, {1, -50, 1}, {-1, -50, 1}};
  EXPECT_EQ(p.ProjectPolygon(area, v, above, 3, false), 0);
  EXPECT_EQ(p.ProjectPolygon(area, v, left, 65, false), 0) << "more than 64 points";
}

TEST(KVRRenderParameters, PolygonStartsAtTheTopAndBoundsItsSubSamples) {
  KVRRenderParameters p;  // factor 1, offset 0, target 1 x 1 until set
  vm::Matrix34 out;
  p.SetRenderParameters(out, vm::Matrix34(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0),
                        vm::Vector2(0.5, 0.5), RectangleArea(0, 0, 20, 10));
  const vm::Vector3 tri[3] = {{2.5, 8, 1}, {-3, 1.2, 1}, {15.5, 3, 1}};
  vm::Vector3 v[KVRRenderParameters::kMaxPolygonOutput];
  RectangleArea area;
  ASSERT_EQ(p.ProjectPolygon(area, v, tri, 3, false), 3);
  EXPECT_EQ(v[0][1], 1.2);
  EXPECT_EQ(v[1][0], 15.5) << "input order kept";
  EXPECT_EQ(area.GetX0(), 0);
  EXPECT_EQ(area.GetY0(), 2);
  EXPECT_EQ(area.GetX1(), 16);
  EXPECT_EQ(area.GetY1(), 8);
  ASSERT_EQ(p.ProjectPolygon(area, v, tri, 3, true), 3);
  EXPECT_EQ(v[0][1], 1.2);
  EXPECT_EQ(v[1][0], 2.5) << "reversed";

  const vm::Vector3 tall[3] = {{2, -5, 1}, {3, 50, 1}, {40, 5, 1}};
  ASSERT_EQ(p.ProjectPolygon(area, v, tall, 3, false), 3);
  EXPECT_EQ(area.GetY0(), 0);
  EXPECT_EQ(area.GetY1(), 10) << "clipped to the sub-sampled height";
  EXPECT_EQ(area.GetX1(), 20);
}

TEST(KVRRenderParameters, Illumination) {
  KVRRenderParameters p;  // light along +z, ambient 0.3
  const double c60 = std::cos(M_PI / 3), s60 = std::sin(M_PI / 3);
  struct Case {
    vm::Vector3 normal;
    bool back;
    double expected;
  };
  const Case cases[] = {
      {{0, 0, -2}, false, 0.79},  // facing the light: 0.3 + 0.7 * 0.7
      {{0, s60, -c60}, false, 0.3 + 0.49 * 0.5},
      {{0, 0, 3}, false, 0.79},  // a front face lit from behind, as from the front
      {{0, 0, 3}, true, 0.3},    // a back face along the light: ambient only
      {{0, 0, -3}, true, 0.79},  // a back face against the light is lit
      {{0, 0, 0}, false, 0.3},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(p.GetIllumination(c.normal, c.back), c.expected, 1e-12)
        << c.normal[1] << " " << c.normal[2] << " back " << c.back;
  p.SetLight(vm::Vector3(0, 0, 5), 0.5);
  EXPECT_NEAR(p.GetIllumination(vm::Vector3(0, 0, -1), false), 0.75, 1e-12);
}

}  // namespace
