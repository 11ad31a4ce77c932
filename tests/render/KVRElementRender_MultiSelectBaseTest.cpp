/*
 * Checks the circle, rectangle and lasso pickers, first on small scenes whose hits can be worked
 * out by hand, then on random points against a projection computed in the test. A typical test
 * fills a scene root, runs a Collect call with a camera and compares the picker's UID set with the
 * expected one. The Select functions go further: they change selection state and return how many
 * objects changed. Pick positions lie half a pixel below projected positions, hence the recurring
 * 0.5. The last two tests cover the point-in-polygon rule alone.
 */
#include "render/KVRElementRender_MultiSelectBase.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/UIDManager.h"
#include "model/TrackingFixture.h"
#include "render/ElementObject.h"
#include "render/KVRElementRender_AreaSelect.h"
#include "render/KVRElementRender_CircleSelect.h"
#include "render/KVRElementRender_RectSelect.h"
#include "render/KVRObject_EditableTriQuadMesh.h"
#include "render/KVRObject_FeaturePoints.h"
#include "render/KVRObject_Scene.h"
#include "render/PinholeCamera.h"
#include "render/UnitCamera.h"

namespace {

// A scene root that owns its children, with a helper to add one-element objects at depth 2.
struct Elements {
  KVRObject_Scene root;
  ElementObject* Marker(double u, double v) {
    auto* o = Add();
    o->AddMarker(shown_at(u, v, 2), KVRElementRender::eSquare, 3, 0xFFFFFFFF);
    return o;
  }
  ElementObject* Line(double u1, double v1, double u2, double v2) {
    auto* o = Add();
    o->AddLine(shown_at(u1, v1, 2), shown_at(u2, v2, 2), 1, 0xFFFFFFFF);
    return o;
  }
  // An axis-aligned rectangle from (u1, v1) to (u2, v2), facing the camera.
  ElementObject* Rect(double u1, double v1, double u2, double v2, bool cull = false) {
    auto* o = Add();
    // This corner order counts as facing the camera. The culling check in the circle test lists
    // its corners the other way round to get a back face.
    o->AddPolygon(
        {shown_at(u1, v1, 2), shown_at(u1, v2, 2), shown_at(u2, v2, 2), shown_at(u2, v1, 2)},
        0xFF808080, cull);
    return o;
  }
  ElementObject* Add() {
    auto* o = new ElementObject;
    root.Insert(o);
    return o;
  }
};

// Pickers report a set of UIDs, so comparing sets keeps the tests independent of the order in
// which objects are visited.
std::set<unsigned> uids(std::initializer_list<const KVRObject*> objects) {
  std::set<unsigned> s;
  for (const KVRObject* o : objects) s.insert(o->GetUID());
  return s;
}

TEST(KVRElementRender_CircleSelect, LinesThroughItAndPolygonsOverItsCentre) {
  Elements e;
  // Radius 5 around (0, 0); positions are those of the unit camera (pick position + 0.5).
  ElementObject* through = e.Line(-20, 1, 20, 1);
  e.Line(-20, 8, 20, 8);
  // One end at distance 3 is enough for a hit; the next line starts at distance 6 and runs away
  // from the circle, so it misses.
  ElementObject* end_inside = e.Line(3, 0, 30, 0);
  e.Line(6, 0, 30, 0);
  e.Rect(2, -3, 10, 3);  // overlaps the circle, not its centre
  ElementObject* over_centre = e.Rect(-1, -1, 10, 3);
  ElementObject* marker_in = e.Marker(3, 3);
  // The border belongs to the circle: (4, 3) is exactly 5 from the centre, while (4, 3.01) is
  // about 5.006 away and misses.
  ElementObject* marker_on_border = e.Marker(4, 3);
  e.Marker(4, 3.01);
  // Same outline as the rectangle over the centre, so only its hidden state keeps it out of the
  // result.
  e.Rect(-1, -1, 10, 3, true)->SetHiddenState(true);
  KVRElementRender_CircleSelect picker(5);
  // The centre is a pick position: -0.5 plus the half-pixel shift puts it at (0, 0).
  picker.CollectWithinCircle(unit_camera(), e.root, -0.5, -0.5, 5);
  EXPECT_EQ(picker.GetUIDSet(),
            uids({through, end_inside, over_centre, marker_in, marker_on_border}));
  // Facing away with cull: ignored.
  Elements back;
  back.Add()->AddPolygon(
      {shown_at(-1, -1, 2), shown_at(1, -1, 2), shown_at(1, 1, 2), shown_at(-1, 1, 2)}, 0xFF808080,
      true);
  KVRElementRender_CircleSelect culled(5);
  culled.CollectWithinCircle(unit_camera(), back.root, -0.5, -0.5, 5);
  EXPECT_TRUE(culled.GetUIDSet().empty());
}

TEST(KVRElementRender_RectSelect, HalfOpenRectangleInAnyCornerOrder) {
  Elements e;
  // The rectangle (10, 40, 0, 20) covers positions x in [0.5, 10.5), y in [20.5, 40.5).
  ElementObject* left = e.Marker(0.5, 30);
  // The lower bound is included and the upper one is not: 0.5 counts, 10.5 doesn't. The markers at
  // y = 20.5 and 40.5 check the same for rows.
  e.Marker(10.5, 30);
  ElementObject* top = e.Marker(5, 20.5);
  e.Marker(5, 40.5);
  ElementObject* corner = e.Marker(10.499, 40.499);
  e.Marker(0.499, 30);
  ElementObject* line_in = e.Line(1, 21, 10, 40);
  // Lines and polygons must lie inside with all their corners. Here the end at x = 11 is past
  // 10.5, and the second rectangle below fails through its corners at y = 41.
  e.Line(1, 21, 11, 40);
  ElementObject* rect_in = e.Rect(1, 21, 10, 40);
  e.Rect(1, 21, 10, 41);
  // Behind the near plane a marker is not drawn, wherever its clamped projection would fall.
  e.Add()->AddMarker(vm::Vector3(5, 30, 0.5), KVRElementRender::eSquare, 3, 0xFFFFFFFF);
  const std::set<unsigned> expected = uids({left, top, corner, line_in, rect_in});
  // Each row is x1, y1, x2, y2 for the same rectangle, naming both diagonals in both directions,
  // so the result can't depend on which corner the drag began at.
  const double corners[4][4] = {{10, 40, 0, 20}, {0, 20, 10, 40}, {0, 40, 10, 20}, {10, 20, 0, 40}};
  for (const auto& c : corners) {
    KVRElementRender_RectSelect picker;
    picker.CollectWithinRectangle(unit_camera(), e.root, c[0], c[1], c[2], c[3]);
    EXPECT_EQ(picker.GetUIDSet(), expected) << c[0] << " " << c[1] << " " << c[2] << " " << c[3];
  }
}

TEST(KVRElementRender_RectSelect, SelectionCountsAndListing) {
  Elements e;
  ElementObject* a = e.Marker(1, 1);
  ElementObject* b = e.Marker(2, 2);
  ElementObject* locked = e.Marker(3, 3);
  locked->SetUnselectable();
  ElementObject* hidden = e.Marker(4, 4);
  hidden->SetHiddenState(true);
  e.Marker(50, 50);
  const vm::Matrix34 camera = unit_camera();
  // The result counts objects whose state changed, so only a and b contribute; the same call
  // repeated below gives 0.
  EXPECT_EQ(SelectWithinRectangle(camera, e.root, 0, 0, 10, 10, true), 2);
  EXPECT_TRUE(g_uid_data_base.GetSelectionState(a->GetUID()));
  EXPECT_TRUE(g_uid_data_base.GetSelectionState(b->GetUID()));
  EXPECT_FALSE(locked->GetSelectionState()) << "unselectable objects are never collected";
  EXPECT_FALSE(hidden->GetSelectionState()) << "hidden objects are never hit";
  EXPECT_EQ(SelectWithinRectangle(camera, e.root, 0, 0, 10, 10, true), 0) << "already selected";
  EXPECT_EQ(SelectWithinRectangle(camera, e.root, 10, 10, 0, 0, false), 2);
  EXPECT_FALSE(a->GetSelectionState());

  EXPECT_EQ(GetObjectsWithinRectangle(nullptr, camera, e.root, 0, 0, 10, 10), 0);
  // The existing null entry shows that results are appended and the list is not cleared first.
  std::vector<const UIDBase*> list = {nullptr};
  EXPECT_EQ(GetObjectsWithinRectangle(&list, camera, e.root, 0, 0, 10, 10), 2);
  // The listing comes in ascending UID order, so the expected order is derived from the UIDs
  // instead of assuming that a was numbered before b.
  const UIDBase* first = a->GetUID() < b->GetUID() ? a : b;
  const UIDBase* second = first == a ? b : a;
  EXPECT_EQ(list, (std::vector<const UIDBase*>{nullptr, first, second}));
  EXPECT_FALSE(a->GetSelectionState()) << "listing does not select";
}

// The selected mesh's vertex markers stand in for a point cloud: a rectangle collects exactly the
// vertices the test's own projection puts inside it, none behind the camera.
TEST(KVRElementRender_RectSelect, CollectsExactlyThePointsProjectedInside) {
  // With the principal point at (0, 0), projected positions are already relative to it, as pick
  // positions are.
  const PinholeCamera camera = PinholeCamera::LookAt(vm::Vector3(1.5, -2, -9), vm::Vector3(0, 0, 0),
                                                     vm::Vector3(0, -1, 0), 300, vm::Vector2(0, 0));
  KVRObject_Scene root;
  auto* cloud = new KVRObject_EditableTriQuadMesh(0xFF808080);
  root.Insert(cloud);
  cloud->SetSelectionState(true);
  std::mt19937 random(60);
  std::uniform_real_distribution<double> coordinate(-4, 4);
  for (int i = 0; i < 400; ++i) {
    const vm::Vector3 X(coordinate(random), coordinate(random), coordinate(random));
    cloud->AddVertex(X);
  }
  // And points behind the camera close to its axis, which projected at the near plane would land
  // near the principal point, inside the rectangle.
  const vm::Vector3 eye(1.5, -2, -9);
  vm::Vector3 axis, right, down;
  for (unsigned j = 0; j < 3; ++j) {
    // The first two matrix rows are the image axes scaled by the focal length of 300, and the
    // third is the unscaled view axis. A principal point other than (0, 0) would mix the view axis
    // into the first two.
    right[j] = camera.matrix(0, j) / 300;
    down[j] = camera.matrix(1, j) / 300;
    axis[j] = camera.matrix(2, j);
  }
  // These lie 1 to 5 units behind the eye and at most 4e-7 off the axis on each side. At depth 1
  // that offset is about 300 * 4e-7 = 0.00012 pixels, so a picker that clamped the depth would
  // wrongly collect them all.
  for (int i = 0; i < 50; ++i)
    cloud->AddVertex(eye - axis * (1 + std::fabs(coordinate(random))) +
                     right * (1e-7 * coordinate(random)) + down * (1e-7 * coordinate(random)));

  const double x1 = 63.2, y1 = -80.7, x2 = -95.5, y2 = 40.1;  // pick positions
  std::set<unsigned> expected;
  for (const auto& v : cloud->GetVertices()) {
    // The random cloud starts about 4 units in front of the eye, so the sign of the depth is
    // enough to separate it from the points behind.
    if (camera.Depth(v.position) <= 0) continue;
    const vm::Vector2 p = camera.Project(v.position);  // relative to the principal point (0, 0)
    // Offsets from the smaller corner, moved by half a pixel. For x the corner is -95.5 + 0.5 =
    // -95 and the width 158.7, so projected positions in [-95, 63.7) count.
    const double u = p[0] - (std::min(x1, x2) + 0.5), w = p[1] - (std::min(y1, y2) + 0.5);
    if (u >= 0 && u < std::fabs(x2 - x1) && w >= 0 && w < std::fabs(y2 - y1))
      expected.insert(v.uid);
  }
  // Guards against a camera or rectangle that leaves almost nothing to compare.
  ASSERT_GT(expected.size(), 20u);
  KVRElementRender_RectSelect picker;
  picker.CollectWithinRectangle(camera.matrix, root, x1, y1, x2, y2);
  EXPECT_EQ(picker.GetUIDSet(), expected);
}

// The same over the 3-D view's point cloud: a rectangle selects exactly the points the test's own
// projection puts inside it, and nothing else changes state.
TEST(KVRElementRender_RectSelect, SelectsExactlyTheCloudPointsProjectedInside) {
  const PinholeCamera camera = PinholeCamera::LookAt(vm::Vector3(-1, -3, -10), vm::Vector3(0, 0, 0),
                                                     vm::Vector3(0, -1, 0), 400, vm::Vector2(0, 0));
  ListFP3D points;
  std::mt19937 random(61);
  std::uniform_real_distribution<double> coordinate(-4, 4);
  for (int i = 0; i < 500; ++i)
    points.push_back(new_point3d(coordinate(random), coordinate(random), coordinate(random)));
  KVRObject_Scene root;
  auto* cloud = new KVRObject_FeaturePoints;
  root.Insert(cloud);
  cloud->SetFPoint3DList(&points);
  cloud->SetViewFlags(BitMask(0x8));  // ordinary points

  const double x1 = -120.3, y1 = 95.6, x2 = 70.8, y2 = -33.1;
  std::set<unsigned> expected;
  // No depth test is needed here: the eye is about 10.5 from the origin, and even the nearest
  // corner of the cube of points has a depth of about 5.
  for (const auto& p : points) {
    const vm::Vector3 X(p->GetX(), p->GetY(), p->GetZ());
    const vm::Vector2 q = camera.Project(X);
    const double u = q[0] - (std::min(x1, x2) + 0.5), w = q[1] - (std::min(y1, y2) + 0.5);
    if (u >= 0 && u < std::fabs(x2 - x1) && w >= 0 && w < std::fabs(y2 - y1))
      expected.insert(p->GetUID());
  }
  ASSERT_GT(expected.size(), 50u);
  // More than 50 points must also stay outside, or a picker that selects everything could pass.
  ASSERT_LT(expected.size(), points.size() - 50);
  // Every point starts unselected, so the number of changes equals the number of points inside.
  // The deselecting call below matches it for the same reason.
  EXPECT_EQ(SelectWithinRectangle(camera.matrix, root, x1, y1, x2, y2, true),
            static_cast<int>(expected.size()));
  for (const auto& p : points)
    EXPECT_EQ(p->GetSelectionState(), expected.count(p->GetUID()) == 1) << p->GetUID();
  EXPECT_EQ(SelectWithinRectangle(camera.matrix, root, x1, y1, x2, y2, false),
            static_cast<int>(expected.size()));
  for (const auto& p : points) EXPECT_FALSE(p->GetSelectionState());
  cloud->Clear();
}

TEST(KVRElementRender_AreaSelect, LassoSelection) {
  Elements e;
  ElementObject* in = e.Marker(5, 5);
  e.Marker(35, 5);
  ElementObject* line_in = e.Line(2, 2, 8, 8);
  e.Line(2, 2, 35, 8);
  ElementObject* rect_in = e.Rect(1, 1, 9, 9);
  e.Rect(1, 1, 35, 9);
  // The corners decide: a rectangle spanning the notch with all corners inside counts.
  ElementObject* across_notch = e.Rect(1, 1, 21, 9);
  // A concave lasso: a U with its opening at the top (y = 0) between x = 10 and 20; lasso points
  // are pick positions, so a marker at position p sits at lasso coordinate p - 0.5.
  const std::vector<vm::Vector2> u = {{-0.5, -0.5}, {9.5, -0.5},  {9.5, 9.5},   {19.5, 9.5},
                                      {19.5, -0.5}, {29.5, -0.5}, {29.5, 19.5}, {-0.5, 19.5}};
  // At lasso coordinate (24.5, 2.5) this is in the right arm, which spans 19.5 to 29.5. The next
  // marker, at (14.5, 4.5), is within the lasso's bounding box but in the gap between the arms.
  ElementObject* in_right_arm = e.Marker(25, 3);
  e.Marker(15, 5);  // in the opening
  KVRElementRender_AreaSelect picker(u);
  picker.CollectWithinArea(unit_camera(), e.root);
  EXPECT_EQ(picker.GetUIDSet(), uids({in, line_in, rect_in, across_notch, in_right_arm}));

  // A lasso of fewer than 3 points selects nothing, even a marker on its points.
  Elements two;
  // The two markers sit exactly on the lasso points (0, 0) and (10, 10) once the half pixel is
  // taken off.
  two.Marker(0.5, 0.5);
  two.Marker(10.5, 10.5);
  EXPECT_EQ(SelectWithinArea(unit_camera(), two.root, {{0, 0}, {10, 10}}, true), 0);
  EXPECT_EQ(SelectWithinArea(unit_camera(), two.root, {}, true), 0);
}

TEST(KVRElementRender_AreaSelect, InsidePolygonRules) {
  struct Case {
    const char* what;
    std::vector<vm::Vector2> polygon;
    double x, y;
    bool inside;
  };
  const std::vector<vm::Vector2> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // The expected answers fit counting edge crossings to the left, with an edge covering its
  // smaller y but not its larger. At (8, 5) only one of the two edges meeting at (0, 5) counts,
  // giving 1, which is odd and so inside; at (12, 5) the corner (10, 5) adds another, giving 2,
  // outside.
  const std::vector<vm::Vector2> diamond = {{5, 0}, {10, 5}, {5, 10}, {0, 5}};
  // On row y = 7 the notch's sides end and its floor is horizontal, so none of them count. From
  // (8, 7) only the edge at x = 0 is crossed.
  const std::vector<vm::Vector2> u = {{0, 0}, {3, 0},  {3, 7},   {7, 7},
                                      {7, 0}, {10, 0}, {10, 10}, {0, 10}};
  // The outline crosses itself at (5, 5). From (5, 2) the crossings at x = 0 and x = 2 make an
  // even count, so the space between the lobes is outside.
  const std::vector<vm::Vector2> bow_tie = {{0, 0}, {10, 10}, {10, 0}, {0, 10}};
  const Case cases[] = {
      {"centre", square, 5, 5, true},
      {"right of it", square, 15, 5, false},
      {"left of it", square, -1, 5, false},
      {"on the top edge (y = 0, half open)", square, 5, 0, true},
      {"on the bottom edge", square, 5, 10, false},
      {"on the right edge (crossings strictly left)", square, 10, 5, true},
      {"on the left edge", square, 0, 5, false},
      {"ray through a vertex, inside", diamond, 8, 5, true},
      {"ray through two vertices, outside", diamond, 12, 5, false},
      {"ray along a horizontal edge", u, 8, 7, true},
      {"ray along horizontal edges, outside", u, 12, 7, false},
      {"in the notch of a U", u, 5, 3, false},
      {"in an arm of a U", u, 8, 3, true},
      {"left lobe of a bow tie", bow_tie, 2, 5, true},
      {"right lobe of a bow tie", bow_tie, 8, 5, true},
      {"between the lobes", bow_tie, 5, 2, false},
      {"two points", {{0, 0}, {10, 10}}, 5, 5, false},
      {"no points", {}, 0, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(inside_polygon(c.x, c.y, c.polygon), c.inside) << c.what;
}

TEST(KVRElementRender_AreaSelect, InsidePolygonAgreesWithCrossProductsOnConvexPolygons) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> angle(0, 2 * M_PI), unit(0, 1), coordinate(-60, 60);
  int inside = 0, tested = 0;
  for (int trial = 0; trial < 200; ++trial) {
    // Corners on an ellipse in angle order: convex, counter-clockwise or clockwise.
    const int n = 3 + int(unit(random) * 10);
    std::vector<double> a(n);
    for (double& x : a) x = angle(random);
    std::sort(a.begin(), a.end());
    // Descending angles reverse the winding on odd trials, so the answer is tested for both
    // directions.
    if (trial % 2 == 1) std::reverse(a.begin(), a.end());
    const double rx = 10 + 40 * unit(random), ry = 10 + 40 * unit(random);
    const double cx = coordinate(random) / 3, cy = coordinate(random) / 3;
    std::vector<vm::Vector2> polygon;
    for (double x : a) polygon.emplace_back(cx + rx * std::cos(x), cy + ry * std::sin(x));
    for (int k = 0; k < 50; ++k) {
      const double x = coordinate(random), y = coordinate(random);
      int positive = 0, negative = 0;
      double closest = INFINITY;
      for (int i = 0; i < n; ++i) {
        const vm::Vector2& p = polygon[i];
        const vm::Vector2& q = polygon[(i + 1) % n];
        // The sign tells which side of the edge line the point is on. In a convex polygon an
        // inside point is on the same side of every edge, whichever way the corners run, so one of
        // the two counters stays at zero.
        const double cross = (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0]);
        (cross > 0 ? positive : negative)++;
        // Dividing the cross product by the edge length gives the distance to the line through the
        // edge.
        closest = std::min(closest, std::fabs(cross) / std::hypot(q[0] - p[0], q[1] - p[1]));
      }
      if (closest < 1e-6) continue;  // on an edge: either answer is right
      const bool expected = positive == 0 || negative == 0;
      EXPECT_EQ(inside_polygon(x, y, polygon), expected)
          << "trial " << trial << " (" << x << ", " << y << ")";
      inside += expected;
      ++tested;
    }
  }
  // At least some of the sampled points must be inside, more than a tenth here, or a function that
  // always answers false would pass.
  EXPECT_GT(inside, tested / 10);
}

}  // namespace
