/*
 * Runs the cuboid, cone and cylinder generators against a recording renderer and checks the
 * polygons and lines they emit, along with the fill and wire colours that LocalColor derives. A
 * shape test builds a view matrix from an eye point, calls a generator through record() and
 * examines the returned elements. Expected points are worked out in model space and mapped through
 * the same matrix, or drawn points are mapped back by its inverse. In view space the eye is the
 * origin, which makes the facing checks a single dot product.
 */
#include "render/KVRShapeGenerators.h"

#include <climits>
#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "render/KVRObject.h"
#include "render/LocalColor.h"
#include "render/ShapeElements.h"

namespace {

using Element = RecordingRender::Element;
constexpr unsigned kFill = 0x80204060, kWire = 0xFF102030, kUid = 4321;

// Gives draw a fresh renderer on each call, so elements of two calls cannot mix. The list is
// returned by value and outlives the local renderer.
template <class Draw>
std::vector<Element> record(Draw draw) {
  RecordingRender r;
  draw(r);
  return r.GetElements();
}

TEST(LocalColor, SelectionDecidesFillAndWire) {
  KVRObject o(UIDBase::eCuboid);
  struct Case {
    unsigned colour;
    bool selected;
    unsigned fill, wire;
  };
  // A wire colour of 0 means no lines, so an unselected object shows only its fill. In the
  // see-through case each channel moves halfway to 255: 0x33 (51) becomes 153 (0x99) and 0x66
  // (102) becomes 179 (0xB3). The fill keeps its alpha of 0x40 while the wire gets full alpha.
  const Case cases[] = {
      {0xFF336699, false, 0xFF336699, 0},
      {0xFF336699, true, 0x7F336699, 0xFF336699},  // opaque: half transparent
      {0x40336699, true, 0x4099B3CC, 0xFF336699},  // see-through already: lighted
      {0, false, 0, 0},
  };
  for (const Case& c : cases) {
    o.SetSelectionState(c.selected);
    const LocalColor l(o, KVRColor(c.colour));
    EXPECT_EQ(l.GetSFCol(), c.fill) << std::hex << c.colour << " selected " << c.selected;
    EXPECT_EQ(l.GetWFCol(), c.wire) << std::hex << c.colour << " selected " << c.selected;
  }
  // Both colours start at 0, so the values checked below can come only from SetColor, which
  // replaces fill and wire together.
  LocalColor part(0, 0);
  part.SetColor(0xFFFF0000, false);
  EXPECT_EQ(part.GetSFCol(), 0xFFFF0000u);
  EXPECT_EQ(part.GetWFCol(), 0u);
  part.SetColor(0xFFFF0000, true);
  EXPECT_EQ(part.GetSFCol(), 0x7FFF0000u);
  EXPECT_EQ(part.GetWFCol(), 0xFFFF0000u);
}

TEST(Render_Cuboid, GeneralViewShowsThreeFacesAndNineEdgesOnce) {
  const vm::Vector3 corner(-0.5, -0.4, -0.3), size(1.0, 0.8, 0.6);
  // Every eye lies outside the box on all three axes, so exactly three faces show. They have 3 x 4
  // = 12 edges, of which three are shared by two faces, leaving 9.
  for (const vm::Vector3& eye : {vm::Vector3(3, 2.2, 4.1), vm::Vector3(-2.7, 3.3, -4),
                                 vm::Vector3(1.5, -4, -2), vm::Vector3(-3, -2.5, 1.9)}) {
    const vm::Matrix34 M = view_from(eye);
    const std::vector<Element> e = record([&](RecordingRender& r) {
      Render_Cuboid(r, M, LocalColor(kFill, kWire), kUid, corner, size);
    });
    // The faces the eye is outside of, by their centres.
    std::set<std::array<long long, 3>> expected;
    for (unsigned axis = 0; axis < 3; ++axis) {
      // Starts from the box centre and moves along one axis onto the near face. Eye x = 3 is above
      // -0.5 + 1.0, so the centre's x becomes 0.5. The else branch relies on the eye being below
      // the corner, as x = -2.7 is.
      vm::Vector3 centre = corner + size * 0.5;
      if (eye[axis] > corner[axis] + size[axis])
        centre[axis] = corner[axis] + size[axis];
      else
        centre[axis] = corner[axis];
      expected.insert(point_key(map_point(M, centre)));
    }
    std::set<std::array<long long, 3>> drawn;
    for (const Element& x : e) {
      EXPECT_EQ(x.uid, kUid);
      if (x.kind != RecordingRender::ePolygon) continue;
      ASSERT_EQ(x.points.size(), 4u);
      EXPECT_EQ(x.colour, kFill);
      EXPECT_TRUE(x.cull);
      ASSERT_TRUE(x.has_normal);
      // With the eye at the origin, points[0] is also the vector from the eye to the face, so a
      // negative product means the normal points back towards the eye.
      EXPECT_LT(x.normal * x.points[0], 0) << "faces the eye";
      // Corners 0 and 2 are opposite each other as long as the corners run around the face in
      // order, so their midpoint is the face centre.
      drawn.insert(point_key((x.points[0] + x.points[2]) * 0.5));
    }
    EXPECT_EQ(drawn, expected) << "eye " << eye[0] << ", " << eye[1] << ", " << eye[2];

    // Nine lines in total and nine distinct ones together rule out repeats; neither count would do
    // so alone.
    const auto lines = line_counts(e);
    EXPECT_EQ(count_kind(e, RecordingRender::eLine), 9);
    EXPECT_EQ(lines.size(), 9u) << "each shared edge once";
    for (const Element& x : e) {
      if (x.kind != RecordingRender::eLine) continue;
      EXPECT_EQ(x.colour, kWire);
      EXPECT_EQ(x.size, 1.0);
      // The view matrix only turns and moves the box, so an edge keeps its model length.
      const double l = (x.points[1] - x.points[0]).Length();
      EXPECT_TRUE(std::fabs(l - 1.0) < 1e-12 || std::fabs(l - 0.8) < 1e-12 ||
                  std::fabs(l - 0.6) < 1e-12)
          << "a box edge, length " << l;
    }

    // Without a wire colour no lines, without a fill colour no polygons.
    EXPECT_EQ(count_kind(record([&](RecordingRender& r) {
                           Render_Cuboid(r, M, LocalColor(kFill, 0), kUid, corner, size);
                         }),
                         RecordingRender::eLine),
              0);
    const std::vector<Element> wire_only = record(
        [&](RecordingRender& r) { Render_Cuboid(r, M, LocalColor(0, kWire), kUid, corner, size); });
    EXPECT_EQ(count_kind(wire_only, RecordingRender::ePolygon), 0);
    EXPECT_EQ(count_kind(wire_only, RecordingRender::eLine), 9);
  }
}

// The cone's base circle: the polygon of n points.
const Element* base_of(const std::vector<Element>& e, unsigned n) {
  // The result points into e, which must outlive it. Null means no polygon has n points, which is
  // how callers notice that the base was not drawn.
  for (const Element& x : e)
    if (x.kind == RecordingRender::ePolygon && x.points.size() == n) return &x;
  return nullptr;
}

TEST(Render_Cone, BaseLiesAtHeightAlongAxisCFlippedOpensTheOtherWay) {
  const double radius = 0.7, height = 1.3;
  // Any count other than 3 lets base_of tell the base from the triangular sides.
  const unsigned n = 12;
  for (unsigned o = 0; o < 6; ++o) {
    vm::Vector3 a(0, 0, 0), b(0, 0, 0), c(0, 0, 0);
    a[o % 3] = 1;
    b[(o + 1) % 3] = 1;
    c[(o + 2) % 3] = 1;
    // Orientations 3 to 5 reverse both c and b, which is a half turn about a and not a mirror
    // image, so the base keeps its winding. For o = 4 and i = 3, a is y, b is z, c is x and t is a
    // quarter turn, giving the point (-1.3, 0, -0.7).
    const double side = o > 2 ? -1 : 1;
    // From beyond the base, a little off the axis.
    const vm::Matrix34 M = view_from(c * (side * 5.0) + a * 0.3 + b * 0.2);
    const std::vector<Element> e = record([&](RecordingRender& r) {
      Render_Cone(r, M, LocalColor(kFill, 0), kUid, radius, height, n, o);
    });
    const Element* base = base_of(e, n);
    ASSERT_NE(base, nullptr) << "orientation " << o;
    for (unsigned i = 0; i < n; ++i) {
      const double t = 2 * M_PI * i / n;
      const vm::Vector3 p =
          c * (side * height) + a * (radius * std::cos(t)) + b * (side * radius * std::sin(t));
      // Points are compared index by index, so the starting point and direction of the circle
      // matter, not just its shape.
      EXPECT_LT((base->points[i] - map_point(M, p)).Length(), 1e-12)
          << "orientation " << o << " point " << i;
    }
    EXPECT_LT(base->normal * base->points[0], 0);
    // Every side face runs from the tip to two neighbouring base points.
    for (const Element& x : e) {
      if (&x == base) continue;
      ASSERT_EQ(x.points.size(), 3u);
      EXPECT_LT((x.points[0] - M.GetColumn(3)).Length(), 1e-12);
    }
  }
}

TEST(Render_Cone, RimLinesComeFromTheBaseWhenItShowsElseFromTheSides) {
  const unsigned n = 10;
  struct Case {
    const char* what;
    vm::Vector3 eye;
    bool base_visible;
  };
  // Orientation 0 with height 1.0 puts the base in the plane z = 1, so it shows only to an eye
  // with z above 1: 4 does, -4 and 0.5 do not.
  const Case cases[] = {{"from beyond the base", vm::Vector3(3, 1, 4), true},
                        {"from beyond the tip", vm::Vector3(0.8, -0.5, -4), false},
                        {"from the side", vm::Vector3(5, 1, 0.5), false}};
  for (const Case& c : cases) {
    const vm::Matrix34 M = view_from(c.eye);
    // The tip sits at the model origin, and column 3, the translation, is where the matrix sends
    // that origin.
    const vm::Vector3 tip = M.GetColumn(3);
    const std::vector<Element> e = record([&](RecordingRender& r) {
      Render_Cone(r, M, LocalColor(kFill, kWire), kUid, 0.5, 1.0, n, 0);
    });
    EXPECT_EQ(base_of(e, n) != nullptr, c.base_visible) << c.what;
    long sides = 0, rims = 0;
    for (const Element& x : e) {
      if (x.kind == RecordingRender::ePolygon) sides += x.points.size() == 3;
      // A line with neither end at the tip is a rim line; the others run along the sides.
      if (x.kind == RecordingRender::eLine)
        rims += (x.points[0] - tip).Length() > 1e-9 && (x.points[1] - tip).Length() > 1e-9;
    }
    // Keeps the next check from passing as 0 == 0 when the base is hidden.
    EXPECT_GT(sides, 0) << c.what;
    EXPECT_EQ(rims, c.base_visible ? long(n) : sides) << c.what;
    for (const auto& [line, count] : line_counts(e)) EXPECT_EQ(count, 1) << c.what;
  }
}

TEST(Render_Cylinder, FlippedOrientationsDrawAsUnflipped) {
  const vm::Matrix34 M = view_from(vm::Vector3(2.5, -3.1, 4.2));
  for (unsigned o = 0; o < 3; ++o) {
    const auto draw = [&](long orientation) {
      return record([&](RecordingRender& r) {
        Render_Cylinder(r, M, LocalColor(kFill, kWire), kUid, 0.6, 16, orientation);
      });
    };
    const std::vector<Element> plain = draw(o), flipped = draw(o + 3);
    ASSERT_EQ(plain.size(), flipped.size());
    // Two empty recordings would compare as equal, so the shape must have drawn something.
    ASSERT_FALSE(plain.empty());
    for (size_t i = 0; i < plain.size(); ++i) {
      ASSERT_EQ(plain[i].points.size(), flipped[i].points.size());
      for (size_t k = 0; k < plain[i].points.size(); ++k)
        EXPECT_EQ(point_key(plain[i].points[k]), point_key(flipped[i].points[k]));
    }
  }
}

TEST(Render_Cylinder, ClosedSurfaceAroundAxisC) {
  const double radius = 0.6;
  const unsigned n = 16;
  for (const vm::Vector3& eye :
       {vm::Vector3(0.3, 0.2, 5), vm::Vector3(0.3, 0.2, -4), vm::Vector3(4, 1, 0.5)}) {
    const vm::Matrix34 M = view_from(eye);
    // Mapping points back to model space gives checks that do not depend on the eye: distance 0.6
    // from the z axis, and z at 0 or 1.
    vm::Matrix34 inverse;
    inverse.InvertEx(M);
    const std::vector<Element> e = record([&](RecordingRender& r) {
      Render_Cylinder(r, M, LocalColor(kFill, kWire), kUid, radius, n, 0);
    });
    long caps = 0;
    for (const Element& x : e) {
      for (const vm::Vector3& p : x.points) {
        const vm::Vector3 l = map_point(inverse, p);
        EXPECT_NEAR(std::hypot(l[0], l[1]), radius, 1e-9);
        EXPECT_TRUE(std::fabs(l[2]) < 1e-9 || std::fabs(l[2] - 1) < 1e-9) << l[2];
      }
      if (x.kind != RecordingRender::ePolygon) continue;
      EXPECT_LT(x.normal * x.points[0], 0);
      caps += x.points.size() == n;
    }
    // Only a view from the side sees neither cap; the cylinder's height is 1.
    EXPECT_EQ(caps, eye[2] > 1 || eye[2] < 0 ? 1 : 0);
    // This includes the edges where a cap meets a side, which both could claim.
    for (const auto& [line, count] : line_counts(e)) EXPECT_EQ(count, 1);
  }
}

// The generators hold at most 64 circle points and need 3.
TEST(ShapeGenerators, ConeAndCylinderSegmentCountsAreClamped) {
  // This eye is above z = 1, so the cone's base and the cylinder's upper cap both face it and
  // reveal the segment count used.
  const vm::Matrix34 M = view_from(vm::Vector3(0.2, 0.1, 5));
  // Pairs of requested and used counts. UINT_MAX covers arithmetic done before clamping, since
  // adding 1 to it wraps to 0.
  const unsigned counts[][2] = {{0, 3},   {1, 3},   {2, 3},     {3, 3},        {20, 20},
                                {64, 64}, {65, 64}, {1000, 64}, {UINT_MAX, 64}};
  for (const auto& [given, used] : counts) {
    const std::vector<Element> cone = record([&](RecordingRender& r) {
      Render_Cone(r, M, LocalColor(kFill, kWire), kUid, 0.5, 1, given, 0);
    });
    ASSERT_NE(base_of(cone, used), nullptr) << given;
    const std::vector<Element> cylinder = record([&](RecordingRender& r) {
      Render_Cylinder(r, M, LocalColor(kFill, kWire), kUid, 0.5, given, 0);
    });
    ASSERT_NE(base_of(cylinder, used), nullptr) << given;
  }
}

}  // namespace
