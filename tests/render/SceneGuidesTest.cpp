// The 3-D view's guides: ground grid, orbit centre, axes cross and camera path. Their elements are
// read back into local coordinates through a rigid view transform; their pixels are checked
// against the test's own projections of the same geometry.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/KVRObject_CameraTrack.h"
#include "render/KVRObject_Cross3D.h"
#include "render/KVRObject_Grid.h"
#include "render/KVRObject_OrbitCenter.h"
#include "render/KVRObject_Scene.h"
#include "render/RecordingRender.h"
#include "render/RenderFrame.h"

namespace {

// A rigid view: local to camera space for an eye at `eye` looking at the local origin.
vm::Matrix34 rigid_view(const vm::Vector3& eye) {
  return PinholeCamera::LookAt(eye, vm::Vector3(0, 0, 0), vm::Vector3(0, 1, 0), 1.0,
                               vm::Vector2(0, 0))
      .matrix;
}

// Camera space back to local coordinates: R^T (p - t).
vm::Vector3 to_local(const vm::Matrix34& m, const vm::Vector3& p) {
  vm::Vector3 l;
  for (unsigned j = 0; j < 3; ++j) {
    l[j] = 0;
    for (unsigned i = 0; i < 3; ++i) l[j] += m(i, j) * (p[i] - m(i, 3));
  }
  return l;
}

std::vector<RecordingRender::Element> draw(const KVRObject& o, const vm::Matrix34& m) {
  RecordingRender r;
  o.Render(r, m);
  return r.GetElements();
}

struct GridCase {
  KVROrientation::Orientation orientation;
  float s1, s2;
  unsigned c1, c2;
};

// c1 + 1 lines of length s1 along axis a, spaced s2 / c1 along axis b, then c2 + 1 lines of length
// s2 along axis b, spaced s1 / c2 along axis a; centred, in the plane of a and b. The flip plays no
// part; the scene's grid (orientation 5) lies in the local z-x plane.
TEST(KVRObject_Grid, LinesSpanTheCellsInThePlaneOfItsOrientation) {
  const GridCase cases[] = {{KVROrientation::eAxisYFlipped, 200, 200, 50, 50},
                            {KVROrientation::eAxisZ, 10, 20, 2, 5},
                            {KVROrientation::eAxisX, 10, 20, 2, 5},
                            {KVROrientation::eAxisXFlipped, 10, 20, 2, 5},
                            {KVROrientation::eAxisY, 7, 3, 1, 1}};
  const vm::Matrix34 m = rigid_view(vm::Vector3(30, 45, -260));
  for (const GridCase& c : cases) {
    const std::string what = "orientation " + std::to_string(c.orientation) + " " +
                             std::to_string(c.s1) + " x " + std::to_string(c.s2);
    KVRObject_Grid grid(c.orientation, c.s1, c.s2, c.c1, c.c2, 1.25f, 0xFF555753);
    const auto e = draw(grid, m);
    ASSERT_EQ(e.size(), c.c1 + 1 + c.c2 + 1) << what;
    const unsigned a = c.orientation % 3, b = (c.orientation + 1) % 3, n = (c.orientation + 2) % 3;
    for (unsigned k = 0; k < e.size(); ++k) {
      ASSERT_EQ(e[k].kind, RecordingRender::eLine) << what;
      EXPECT_EQ(e[k].colour, 0xFF555753u) << what;
      EXPECT_EQ(e[k].size, 1.25) << what;
      EXPECT_EQ(e[k].uid, grid.GetUID()) << what;
      const vm::Vector3 p = to_local(m, e[k].points[0]), q = to_local(m, e[k].points[1]);
      const bool first = k <= c.c1;
      // Along `along`, at `offset` on `across`.
      const unsigned along = first ? a : b, across = first ? b : a;
      const double length = first ? c.s1 : c.s2, size_across = first ? c.s2 : c.s1;
      const unsigned i = first ? k : k - c.c1 - 1, cells = first ? c.c1 : c.c2;
      const double offset = -size_across / 2 + size_across * i / cells;
      EXPECT_NEAR(p[along], -length / 2, 1e-9) << what << " line " << k;
      EXPECT_NEAR(q[along], length / 2, 1e-9) << what << " line " << k;
      EXPECT_NEAR(p[across], offset, 1e-9) << what << " line " << k;
      EXPECT_NEAR(q[across], offset, 1e-9) << what << " line " << k;
      EXPECT_NEAR(p[n], 0, 1e-9) << what << " line " << k;
      EXPECT_NEAR(q[n], 0, 1e-9) << what << " line " << k;
    }
  }
}

TEST(KVRObject_Grid, SelectedGridIsLightGrey) {
  KVRObject_Grid grid(KVROrientation::eAxisZ, 10, 10, 2, 2, 1, 0xFF123456);
  EXPECT_EQ(grid.GetObjectType(), KVRObject::eGrid);
  const vm::Matrix34 m = rigid_view(vm::Vector3(3, 4, -30));
  grid.SetSelectionState(true);
  for (const auto& l : draw(grid, m)) EXPECT_EQ(l.colour, 0xFFC2C2C2u);
  grid.SetSelectionState(false);
  for (const auto& l : draw(grid, m)) EXPECT_EQ(l.colour, 0xFF123456u);
}

// Size 5: on each axis two bars from 0.5 to 2.5 units away from the centre, the centre open.
TEST(KVRObject_OrbitCenter, ThreeBarsWithAnOpenCentre) {
  KVRObject_OrbitCenter o(5, 2.5f, 0xFFAAAAAA);
  EXPECT_EQ(o.GetObjectType(), KVRObject::eOrbitCentre);
  const vm::Matrix34 m = rigid_view(vm::Vector3(-7, 12, -40));
  const auto e = draw(o, m);
  ASSERT_EQ(e.size(), 6u);
  for (unsigned k = 0; k < 6; ++k) {
    const unsigned axis = k / 2;
    const double sign = k % 2 == 0 ? -1 : 1;
    EXPECT_EQ(e[k].kind, RecordingRender::eLine);
    EXPECT_EQ(e[k].colour, 0xFFAAAAAAu);
    EXPECT_EQ(e[k].size, 2.5);
    EXPECT_EQ(e[k].uid, o.GetUID());
    const vm::Vector3 p = to_local(m, e[k].points[0]), q = to_local(m, e[k].points[1]);
    for (unsigned j = 0; j < 3; ++j) {
      EXPECT_NEAR(p[j], j == axis ? sign * 2.5 : 0, 1e-9) << k << " " << j;
      EXPECT_NEAR(q[j], j == axis ? sign * 0.5 : 0, 1e-9) << k << " " << j;
    }
  }
}

// Polygons of an axis head in local coordinates: each corner is the tip or lies on the base
// circle.
void expect_head(const std::vector<RecordingRender::Element>& e, const vm::Matrix34& m,
                 unsigned axis, unsigned colour, double base, double tip, double radius,
                 const char* what) {
  long polygons = 0, tips = 0, rims = 0;
  for (const auto& x : e) {
    if (x.kind != RecordingRender::ePolygon || x.colour != colour) continue;
    ++polygons;
    for (const vm::Vector3& c : x.points) {
      const vm::Vector3 p = to_local(m, c);
      double off = 0;
      for (unsigned j = 0; j < 3; ++j)
        if (j != axis) off += p[j] * p[j];
      off = std::sqrt(off);
      if (std::fabs(p[axis] - tip) < 1e-9 && off < 1e-9) {
        ++tips;
      } else {
        EXPECT_NEAR(p[axis], base, 1e-9) << what << " axis " << axis;
        EXPECT_NEAR(off, radius, 1e-9) << what << " axis " << axis;
        ++rims;
      }
    }
  }
  EXPECT_GT(polygons, 2) << what << " axis " << axis;
  EXPECT_GT(tips, 2) << what << " axis " << axis;
  EXPECT_GT(rims, 4) << what << " axis " << axis;
}

// Begin 0, end 50: lines from the origin to 50 on each axis, filled cones (no wire lines) of radius
// 1.5 and height 5 with their bases at 50 and tips at 55. Begin 50, end 0: the heads sit at the
// origin and point towards the negative axes.
TEST(KVRObject_Cross3D, LinesWithHeadsPointingAwayFromTheBegin) {
  const unsigned colours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  struct Case {
    double begin, end, base, tip;
  } const cases[] = {{0, 50, 50, 55}, {50, 0, 0, -5}};
  // Seen from a general direction, so that every head shows sides (and some their base).
  const vm::Matrix34 m = rigid_view(vm::Vector3(160, 130, 190));
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.begin) + " to " + std::to_string(c.end);
    KVRObject_Cross3D cross(c.begin, c.end, 1.25f, colours[0], colours[1], colours[2]);
    EXPECT_EQ(cross.GetObjectType(), KVRObject::eCross3D);
    const auto e = draw(cross, m);
    long lines = 0;
    for (const auto& x : e) {
      EXPECT_EQ(x.uid, cross.GetUID());
      if (x.kind != RecordingRender::eLine) continue;
      const unsigned axis = lines++;
      ASSERT_LT(axis, 3u) << what << ": only the axis lines";
      EXPECT_EQ(x.colour, colours[axis]);
      EXPECT_EQ(x.size, 1.25);
      const vm::Vector3 p = to_local(m, x.points[0]), q = to_local(m, x.points[1]);
      for (unsigned j = 0; j < 3; ++j) {
        EXPECT_NEAR(p[j], j == axis ? c.begin : 0, 1e-9) << what;
        EXPECT_NEAR(q[j], j == axis ? c.end : 0, 1e-9) << what;
      }
    }
    EXPECT_EQ(lines, 3);
    for (unsigned axis = 0; axis < 3; ++axis)
      expect_head(e, m, axis, colours[axis], c.base, c.tip, 1.5, what.c_str());
  }
  // Begin and end per axis.
  KVRObject_Cross3D cross(0, 1, 1, colours[0], colours[1], colours[2]);
  cross.SetBegin(vm::Vector3(0, 10, 0));
  cross.SetEnd(vm::Vector3(20, 0, 40));
  const auto e = draw(cross, m);
  expect_head(e, m, 0, colours[0], 20, 22, 0.6, "per axis");
  expect_head(e, m, 1, colours[1], 0, -1, 0.3, "per axis");
  expect_head(e, m, 2, colours[2], 40, 44, 1.2, "per axis");
}

// n points, n - 1 lines between consecutive ones; fewer than two points, nothing.
TEST(KVRObject_CameraTrack, LinesJoinConsecutivePoints) {
  const vm::Matrix34 m = rigid_view(vm::Vector3(1, 2, -20));
  for (unsigned n : {0u, 1u, 2u, 5u}) {
    KVRObject_CameraTrack path(0xFFFFFF00, 1.5f);
    EXPECT_EQ(path.GetObjectType(), KVRObject::eCameraPath);
    for (unsigned i = 0; i < n; ++i) path.GetPoints().push_back(vm::Vector3(i, i * i, -1.0 * i));
    const auto e = draw(path, m);
    ASSERT_EQ(e.size(), n < 2 ? 0u : n - 1) << n;
    for (unsigned k = 0; k < e.size(); ++k) {
      EXPECT_EQ(e[k].colour, 0xFFFFFF00u);
      EXPECT_EQ(e[k].size, 1.5);
      EXPECT_EQ(e[k].uid, path.GetUID());
      const vm::Vector3 p = to_local(m, e[k].points[0]), q = to_local(m, e[k].points[1]);
      for (unsigned j = 0; j < 3; ++j) {
        EXPECT_NEAR(p[j], path.GetPoints()[k][j], 1e-9) << n << " " << k;
        EXPECT_NEAR(q[j], path.GetPoints()[k + 1][j], 1e-9) << n << " " << k;
      }
    }
  }
}

// Distance from pixel position u to the segment a-b.
double segment_distance(const vm::Vector2& u, const vm::Vector2& a, const vm::Vector2& b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1], l2 = dx * dx + dy * dy;
  double t = l2 > 0 ? ((u[0] - a[0]) * dx + (u[1] - a[1]) * dy) / l2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = a[0] + t * dx - u[0], ey = a[1] + t * dy - u[1];
  return std::sqrt(ex * ex + ey * ey);
}

// All four guides through the rasteriser (FSAA 1): pixels more than 1.5 px from every segment the
// test projects itself (and away from the heads) keep the background; around each point along a
// segment, away from its ends, a pixel is drawn; points inside each head show its axis colour.
TEST(SceneGuides, PixelsFollowTheProjectedGeometry) {
  constexpr unsigned kW = 320, kH = 240, kBackground = 0xFF000000;
  const PinholeCamera camera =
      PinholeCamera::LookAt(vm::Vector3(70, 55, -110), vm::Vector3(5, 0, 5), vm::Vector3(0, 1, 0),
                            330, vm::Vector2(kW / 2.0 + 0.25, kH / 2.0 - 0.4));
  KVRObject_Scene root;
  auto* grid = new KVRObject_Grid(KVROrientation::eAxisYFlipped, 80, 60, 3, 4, 1, 0xFF808080);
  auto* orbit = new KVRObject_OrbitCenter(20, 1, 0xFFAAAAAA);
  orbit->SetPosition(vm::Vector3(-20, 10, -10));
  auto* cross = new KVRObject_Cross3D(0, 30, 1, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF);
  auto* path = new KVRObject_CameraTrack(0xFFFFFF00, 1);
  const vm::Vector3 stations[4] = {{-30, 20, 20}, {-10, 25, 25}, {10, 22, 30}, {30, 28, 28}};
  for (const auto& s : stations) path->GetPoints().push_back(s);
  for (KVRObject* o : std::initializer_list<KVRObject*>{grid, orbit, cross, path}) root.Insert(o);
  const Picture image = render_frame(root, camera, kW, kH, 1, kBackground);

  // The test's own geometry, in world coordinates.
  std::vector<std::pair<vm::Vector3, vm::Vector3>> segments;
  for (unsigned k = 0; k <= 3; ++k)  // along z, spaced 20 along x
    segments.push_back({{-30.0 + 20 * k, 0, -40}, {-30.0 + 20 * k, 0, 40}});
  for (unsigned k = 0; k <= 4; ++k)  // along x, spaced 20 along z
    segments.push_back({{-30, 0, -40.0 + 20 * k}, {30, 0, -40.0 + 20 * k}});
  for (unsigned i = 0; i < 3; ++i) {
    for (double s : {-1.0, 1.0}) {
      vm::Vector3 a(-20, 10, -10), b(-20, 10, -10);
      a[i] += s * 10;
      b[i] += s * 2;
      segments.push_back({a, b});
    }
    vm::Vector3 end(0, 0, 0);
    end[i] = 30;
    segments.push_back({vm::Vector3(0, 0, 0), end});
  }
  for (unsigned k = 0; k + 1 < 4; ++k) segments.push_back({stations[k], stations[k + 1]});
  std::vector<std::pair<vm::Vector2, vm::Vector2>> projected;
  for (const auto& s : segments)
    projected.push_back({camera.Project(s.first), camera.Project(s.second)});

  Picture reference(kW, kH, kBackground);
  long background_checked = 0;
  for (unsigned y = 0; y < kH; ++y) {
    for (unsigned x = 0; x < kW; ++x) {
      const vm::Vector2 u(x + 0.5, y + 0.5);
      double d = 1e9;
      for (const auto& s : projected) d = std::min(d, segment_distance(u, s.first, s.second));
      // The heads: within 1.5 + their projected size of the axis end.
      for (unsigned i = 0; i < 3; ++i) {
        vm::Vector3 mid(0, 0, 0);
        mid[i] = 31.5;
        const vm::Vector2 c = camera.Project(mid);
        const double r = std::hypot(u[0] - c[0], u[1] - c[1]);
        d = std::min(d, std::max(0.0, r - 12));
      }
      if (d < 0.5) reference.at(x, y) = 0xFFFFFFFF;
      if (d <= 1.5) continue;
      EXPECT_EQ(image.at(x, y), kBackground) << x << ", " << y;
      ++background_checked;
    }
  }
  EXPECT_GT(background_checked, long(kW * kH) / 2);
  long drawn_checked = 0;
  for (const auto& s : projected) {
    const double length = std::hypot(s.second[0] - s.first[0], s.second[1] - s.first[1]);
    for (double t = 2; t < length - 2; t += 1) {
      const double px = s.first[0] + (s.second[0] - s.first[0]) * t / length;
      const double py = s.first[1] + (s.second[1] - s.first[1]) * t / length;
      // The four pixels whose centres lie around the point: a 1-pixel line covers one of them.
      const long x0 = long(std::floor(px - 0.5)), y0 = long(std::floor(py - 0.5));
      if (x0 < 0 || y0 < 0 || x0 + 1 >= long(kW) || y0 + 1 >= long(kH)) continue;
      bool drawn = false;
      for (long y = y0; y <= y0 + 1; ++y)
        for (long x = x0; x <= x0 + 1; ++x) drawn = drawn || image.at(x, y) != kBackground;
      EXPECT_TRUE(drawn) << px << ", " << py;
      ++drawn_checked;
    }
  }
  EXPECT_GT(drawn_checked, 500);
  // Inside each head, on its axis between base and tip: only the axis colour's channel.
  for (unsigned i = 0; i < 3; ++i) {
    vm::Vector3 p(0, 0, 0);
    p[i] = 31;
    const vm::Vector2 c = camera.Project(p);
    const unsigned pixel = image.at(unsigned(c[0]), unsigned(c[1])) & 0xFFFFFF;
    const unsigned channel = 0xFF0000u >> (8 * i);
    EXPECT_NE(pixel & channel, 0u) << "head " << i;
    EXPECT_EQ(pixel & ~channel, 0u) << "head " << i;
  }
  write_comparison("scene-guides", image, reference);
}

}  // namespace
