#include "render/KVRElementRender_PointSelect.h"

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/UIDManager.h"
#include "render/ElementObject.h"
#include "render/KVRElementRender_AreaSelect.h"
#include "render/KVRElementRender_CircleSelect.h"
#include "render/KVRElementRender_RectSelect.h"
#include "render/KVRObject_Scene.h"
#include "render/KVRObject_Sphere.h"
#include "render/PinholeCamera.h"
#include "render/RayCast.h"
#include "render/RenderFrame.h"
#include "render/UnitCamera.h"

namespace {

// The UID picked at position (u, v) of the unit camera.
unsigned pick(const KVRObject& root, double u, double v) {
  return KVRPickObjectUID(unit_camera(), root, u - 0.5, v - 0.5);
}

// A square of half side h around position (u, v) at depth z, facing the camera.
std::vector<vm::Vector3> square_at(double u, double v, double h, double z) {
  return {shown_at(u - h, v - h, z), shown_at(u - h, v + h, z), shown_at(u + h, v + h, z),
          shown_at(u + h, v - h, z)};
}

TEST(KVRElementRender_PointSelect, MarkerHitsByShape) {
  struct Case {
    KVRElementRender::KVRMarkerType type;
    double du, dv;
    bool hit;
  };
  // Size 3: hit within 4 pixels, by shape.
  const auto other = static_cast<KVRElementRender::KVRMarkerType>(4);
  const Case cases[] = {
      {KVRElementRender::eSquare, 3.999, 0, true},
      {KVRElementRender::eSquare, 4, 0, false},
      {KVRElementRender::eSquare, 0, -4, false},
      {KVRElementRender::eSquare, -3.999, 3.999, true},
      {KVRElementRender::eDiamond, 2, 1.999, true},
      {KVRElementRender::eDiamond, 2, 2, false},
      {KVRElementRender::eCircle, 2.8, 2.8, true},
      {KVRElementRender::eCircle, 2.83, 2.83, false},
      {KVRElementRender::eCross, 3.9, 1, true},
      {KVRElementRender::eCross, -1, 3.9, true},
      {KVRElementRender::eCross, 3.9, 1.01, false},
      {other, 0, 0, false},
  };
  for (const Case& c : cases) {
    ElementObject o;
    o.AddMarker(shown_at(0, 0, 2), c.type, 3, 0xFFFFFFFF);
    EXPECT_EQ(pick(o, c.du, c.dv), c.hit ? o.GetUID() : 0u)
        << "type " << c.type << " at (" << c.du << ", " << c.dv << ")";
  }
  // Behind the near plane the rasteriser draws no marker: nothing to pick there either.
  ElementObject behind;
  behind.AddMarker(vm::Vector3(0, 0, 0.5), KVRElementRender::eSquare, 3, 0xFFFFFFFF);
  EXPECT_EQ(pick(behind, 0, 0), 0u);
}

TEST(KVRElementRender_PointSelect, LineHitsWithinHalfItsWidthPlusOne) {
  struct Case {
    double u, v;
    bool hit;
  };
  // Width 2 from (-10, 0) to (0, 0): hit below 2 pixels, measured to an end beyond the ends.
  const Case cases[] = {
      {-5, 1.999, true}, {-5, 2, false},     {-5, -1.999, true},  {1.5, 1, true},
      {1.5, 1.5, false}, {-11.2, 1.2, true}, {-11.5, 1.5, false},
  };
  for (const Case& c : cases) {
    ElementObject o;
    o.AddLine(shown_at(-10, 0, 2), shown_at(0, 0, 2), 2, 0xFFFFFFFF);
    EXPECT_EQ(pick(o, c.u, c.v), c.hit ? o.GetUID() : 0u) << "(" << c.u << ", " << c.v << ")";
  }
  // One end behind the near plane: the visible part ends at the crossing.
  ElementObject o;
  o.AddLine(vm::Vector3(-20, 0, 2), vm::Vector3(-20, 0, -2), 2,
            0xFFFFFFFF);  // (-10, 0) to (-20, 0)
  EXPECT_EQ(pick(o, -19, 1), o.GetUID());
  EXPECT_EQ(pick(o, -23, 0), 0u);
  // Elements with UID 0 (axis lines of the handle) are never hit.
  FixedUIDObject zero(0, shown_at(-10, 0, 2), shown_at(10, 0, 2));
  EXPECT_EQ(pick(zero, 0, 0), 0u);
}

TEST(KVRElementRender_PointSelect, NearestWinsAndHandlePartsWinOverEverything) {
  KVRObject_Scene root;
  auto add = [&root](double z, UIDBase::ObjectType type) {
    auto* o = new ElementObject(type);
    o->AddPolygon(square_at(0, 0, 5, z), 0xFF808080, false);
    root.Insert(o);
    return o;
  };
  // Children are visited from the most recently inserted one.
  add(6, UIDBase::eCuboid);
  ElementObject* near = add(3, UIDBase::eCuboid);
  EXPECT_EQ(pick(root, 1, 1), near->GetUID());
  ElementObject* nearer = add(2, UIDBase::eCuboid);
  EXPECT_EQ(pick(root, 1, 1), nearer->GetUID()) << "reported first and nearest";
  ElementObject* tie = add(2, UIDBase::eCuboid);
  EXPECT_EQ(pick(root, 1, 1), tie->GetUID()) << "equal depths: the first reported stays";
  delete tie;

  // A handle part behind everything wins, whether it is reported first or last.
  for (bool handle_first : {false, true}) {
    KVRObject_Scene scene;
    auto* object = new ElementObject(UIDBase::eCuboid);
    object->AddPolygon(square_at(0, 0, 5, 1.5), 0xFF808080, false);
    auto* handle = new ElementObject(UIDBase::eHandle);
    handle->AddPolygon(square_at(0, 0, 5, 9), 0xFF808080, false);
    scene.Insert(handle_first ? object : handle);
    scene.Insert(handle_first ? handle : object);
    EXPECT_EQ(pick(scene, 1, 1), handle->GetUID()) << "handle first " << handle_first;
    // Among handle parts the nearest wins.
    auto* nearer_handle = new ElementObject(UIDBase::eHandle);
    nearer_handle->AddPolygon(square_at(0, 0, 5, 4), 0xFF808080, false);
    scene.Insert(nearer_handle);
    EXPECT_EQ(pick(scene, 1, 1), nearer_handle->GetUID());
    EXPECT_EQ(pick(scene, 7, 7), 0u) << "outside every square";
  }
}

TEST(KVRElementRender_PointSelect, UnselectableAndHiddenObjects) {
  KVRObject_Scene root;
  auto* back = new ElementObject;
  back->AddPolygon(square_at(0, 0, 5, 4), 0xFF808080, false);
  auto* front = new ElementObject;
  front->AddPolygon(square_at(0, 0, 5, 2), 0xFF808080, false);
  root.Insert(back);
  root.Insert(front);
  front->SetUnselectable();
  EXPECT_EQ(pick(root, 0, 0), 0u) << "an unselectable nearest hit hides what lies behind";
  KVRElementRender_PointSelect picker;
  EXPECT_EQ(picker.PickObjectUID(unit_camera(), root, -0.5, -0.5), front->GetUID());
  front->SetHiddenState(true);
  EXPECT_EQ(pick(root, 0, 0), back->GetUID()) << "hidden objects are never hit";

  // A UID that names no object (any more) answers 0.
  auto* gone = new ElementObject;
  FixedUIDObject orphan(gone->GetUID(), shown_at(-10, 0, 2), shown_at(10, 0, 2));
  delete gone;
  EXPECT_EQ(pick(orphan, 0, 0), 0u);
}

TEST(KVRElementRender_PointSelect, BackFacesHitOnlyWithoutCulling) {
  struct Case {
    bool facing;
    bool cull;
    bool hit;
  };
  for (const Case& c : {Case{true, true, true}, Case{true, false, true}, Case{false, false, true},
                        Case{false, true, false}}) {
    std::vector<vm::Vector3> p = square_at(0, 0, 5, 2);
    if (!c.facing) std::swap(p[1], p[3]);
    ElementObject o;
    o.AddPolygon(p, 0xFF808080, c.cull);
    EXPECT_EQ(pick(o, 1, 1), c.hit ? o.GetUID() : 0u)
        << "facing " << c.facing << " cull " << c.cull;
  }
}

TEST(KVRElementRender_PointSelect, CornerOnThePickRow) {
  // A diamond whose left and right corners lie exactly on the row of the picks.
  ElementObject o;
  o.AddPolygon({shown_at(0, -10, 2), shown_at(-10, 0, 2), shown_at(0, 10, 2), shown_at(10, 0, 2)},
               0xFF808080, true);
  for (double u : {-9.0, -5.0, 0.5, 9.0}) EXPECT_EQ(pick(o, u, 0), o.GetUID()) << u;
  EXPECT_EQ(pick(o, 10.5, 0), 0u);
  KVRElementRender_CircleSelect circle(0.5);
  circle.CollectWithinCircle(unit_camera(), o, 5 - 0.5, -0.5, 0.5);
  EXPECT_EQ(circle.GetUIDSet().size(), 1u);
}

TEST(KVRElementRender_PointSelect, PolygonsCrossingTheNearPlaneUseTheirClippedOutline) {
  // Corners (-5, -5) and (5, -5) in front; the third behind the near plane z = 1. Clipped, the
  // outline is the rectangle (-5, -5) to (5, 10); the corner behind, merely projected at the near
  // plane, would make a triangle with its tip at (0, 30).
  ElementObject o;
  o.AddPolygon({vm::Vector3(-10, -10, 2), vm::Vector3(10, -10, 2), vm::Vector3(0, 30, 0)},
               0xFF808080, false);
  EXPECT_EQ(pick(o, 4, 9), o.GetUID()) << "inside the clipped outline only";
  EXPECT_EQ(pick(o, 0, 12), 0u) << "inside the unclipped triangle only";
  ElementObject behind;
  behind.AddPolygon({vm::Vector3(-10, -10, 0.5), vm::Vector3(10, -10, 0.5), vm::Vector3(0, 30, 0)},
                    0xFF808080, false);
  EXPECT_EQ(pick(behind, 0, 0), 0u);
  EXPECT_EQ(pick(behind, 4, 9), 0u);
}

// A 64-corner face around the view axis whose corners alternate in front of and behind the near
// plane: clipped, it has 96 points, beyond a buffer sized for one clip point.
TEST(KVRElementRender_PointSelect, EveryPickerTakesTheLongestClippedOutline) {
  std::vector<vm::Vector3> star;
  for (int i = 0; i < 64; ++i) {
    const double a = 2 * M_PI * (i + 0.25) / 64;
    const double z = i % 2 == 0 ? 2 : 0.5;
    star.push_back(vm::Vector3(40 * std::cos(a), 40 * std::sin(a), z));
  }
  ElementObject o;
  o.AddPolygon(star, 0xFF808080, false);
  EXPECT_EQ(pick(o, 0, 0), o.GetUID());
  KVRElementRender_CircleSelect circle(3);
  circle.CollectWithinCircle(unit_camera(), o, -0.5, -0.5, 3);
  EXPECT_EQ(circle.GetUIDSet().count(o.GetUID()), 1u);
  KVRElementRender_RectSelect rect;
  rect.CollectWithinRectangle(unit_camera(), o, -100, -100, 100, 100);
  EXPECT_EQ(rect.GetUIDSet().count(o.GetUID()), 1u);
  KVRElementRender_AreaSelect lasso({{-100, -100}, {100, -100}, {100, 100}, {-100, 100}});
  lasso.CollectWithinArea(unit_camera(), o);
  EXPECT_EQ(lasso.GetUIDSet().count(o.GetUID()), 1u);
}

// Entry of the ray origin + t direction (t > 0) into the sphere: t, or infinity.
double ray_sphere(const vm::Vector3& origin, const vm::Vector3& direction,
                  const vm::Vector3& centre, double radius) {
  const vm::Vector3 oc = origin - centre;
  const double a = direction * direction, b = oc * direction, c = oc * oc - radius * radius;
  const double disc = b * b - a * c;
  if (disc < 0) return INFINITY;
  const double t = (-b - std::sqrt(disc)) / a;
  return t > 0 ? t : INFINITY;
}

// A cube, a finely subdivided sphere beside it, a square behind both and a square partly in front
// of the cube, each in a flat colour of its own, seen obliquely.
struct KnownScene {
  static constexpr double kSphereRadius = 1.0;
  const vm::Vector3 sphere_centre{-2.2, 1.0, 0.6};
  KVRObject_Scene root;
  KVRObject_Sphere* sphere;
  ElementObject* cube;
  ElementObject* back;
  ElementObject* front;
  std::vector<vm::Vector3> back_corners, front_corners;
  PinholeCamera camera = PinholeCamera::LookAt(vm::Vector3(2.5, -1.7, -7), vm::Vector3(0.2, 0.1, 0),
                                               vm::Vector3(0, -1, 0), 70, vm::Vector2(41.3, 33.6));

  KnownScene() {
    cube = new ElementObject;
    const unsigned colours[6] = {0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000};
    add_cube(*cube, vm::Vector3(0, 0, 0), 1, colours, true);
    // Planar, tilted quads: z on a plane through each.
    const auto on_plane = [](double x, double y, double z0, double a, double b) {
      return vm::Vector3(x, y, z0 + a * x + b * y);
    };
    back_corners = {on_plane(-3.1, -2.9, 2.5, 0.05, -0.04), on_plane(3.2, -2.8, 2.5, 0.05, -0.04),
                    on_plane(3.0, 3.1, 2.5, 0.05, -0.04), on_plane(-2.9, 3.0, 2.5, 0.05, -0.04)};
    back = new ElementObject;
    back->AddPolygon(back_corners, 0x00FF00, false);
    front_corners = {on_plane(0.3, -0.4, -2, 0.1, 0.05), on_plane(1.9, -0.5, -2, 0.1, 0.05),
                     on_plane(1.8, 1.2, -2, 0.1, 0.05), on_plane(0.4, 1.1, -2, 0.1, 0.05)};
    front = new ElementObject;
    front->AddPolygon(front_corners, 0x0000FF, false);
    // Level 3: its facets stay within 0.3 % of the radius of the true sphere, a few hundredths of
    // a pixel here.
    sphere = new KVRObject_Sphere(float(kSphereRadius), 3);
    sphere->SetObjectColor(0xFFFF00);
    sphere->SetPosition(sphere_centre);
    root.Insert(back);
    root.Insert(cube);
    root.Insert(sphere);
    root.Insert(front);
  }

  // The UID of the surface the ray through position (u, v) of the buffer hits first, 0 for none.
  unsigned RayUID(double u, double v) const {
    vm::Vector3 o, d;
    camera.Ray(u, v, o, d);
    int face;
    const double t[4] = {ray_box(o, d, 1, face), ray_polygon(o, d, back_corners),
                         ray_polygon(o, d, front_corners),
                         ray_sphere(o, d, sphere_centre, kSphereRadius)};
    const unsigned uids[4] = {cube->GetUID(), back->GetUID(), front->GetUID(), sphere->GetUID()};
    unsigned best = 0;
    double best_t = INFINITY;
    for (int i = 0; i < 4; ++i) {
      if (t[i] < best_t) {
        best_t = t[i];
        best = uids[i];
      }
    }
    return best;
  }
};

TEST(KVRElementRender_PointSelect, PicksTheSurfaceTheRayHitsFirst) {
  KnownScene s;
  std::map<unsigned, int> counts;
  for (int j = 0; j < 72; ++j) {
    for (int i = 0; i < 88; ++i) {
      const double u = i + 0.5, v = j + 0.5;
      const unsigned expected = s.RayUID(u, v);
      bool near_silhouette = false;
      for (int dj = -1; dj <= 1; ++dj)
        for (int di = -1; di <= 1; ++di)
          if (s.RayUID(u + di, v + dj) != expected) near_silhouette = true;
      if (near_silhouette) continue;
      // The viewer's pick position: the pixel minus the principal point.
      EXPECT_EQ(KVRPickObjectUID(s.camera.matrix, s.root, i - s.camera.principal[0],
                                 j - s.camera.principal[1]),
                expected)
          << "pixel (" << i << ", " << j << ")";
      ++counts[expected];
    }
  }
  // Every surface and the background were tested on many pixels.
  for (unsigned uid :
       {0u, s.cube->GetUID(), s.back->GetUID(), s.front->GetUID(), s.sphere->GetUID()})
    EXPECT_GT(counts[uid], 50) << uid;
}

// The pick at a pixel names the object the render shows there. The pick frame moves a whole-pixel
// position to that pixel's centre, where the rasteriser samples; adding a further half pixel, as a
// pick to the pixel centre on top of it would, tests a point half a pixel right of and below the
// sample and misses along every silhouette.
TEST(KVRElementRender_PointSelect, PickedIsDrawn) {
  KnownScene s;
  const unsigned width = 88, height = 72, background = 0x404040;
  const Picture picture = render_frame(s.root, s.camera, width, height, 1, background);
  write_png(render_output_folder() + "/picking-scene.png", picture);
  const std::map<unsigned, unsigned> colour_of = {{0, background},
                                                  {s.cube->GetUID(), 0xFF0000},
                                                  {s.back->GetUID(), 0x00FF00},
                                                  {s.front->GetUID(), 0x0000FF},
                                                  {s.sphere->GetUID(), 0xFFFF00}};
  int mismatches = 0, shifted_mismatches = 0;
  for (unsigned j = 0; j < height; ++j) {
    for (unsigned i = 0; i < width; ++i) {
      const double x = i - s.camera.principal[0], y = j - s.camera.principal[1];
      const unsigned shown = picture.at(i, j) & 0xFFFFFF;
      const unsigned picked = KVRPickObjectUID(s.camera.matrix, s.root, x, y);
      if (colour_of.at(picked) != shown) {
        ++mismatches;
        ADD_FAILURE() << "pixel (" << i << ", " << j << ") shows " << std::hex << shown;
      }
      KVRElementRender_PointSelect shifted;
      if (colour_of.at(shifted.PickObjectUID(s.camera.matrix, s.root, x + 0.5, y + 0.5)) != shown)
        ++shifted_mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(shifted_mismatches, 100) << "the further half pixel shows along the silhouettes";
  RecordProperty("half_pixel_mismatches", shifted_mismatches);
}

}  // namespace
