// The shapes through the whole rasteriser, against pictures the test computes in double from its
// own projection of the shape.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/KVRObject_Cuboid.h"
#include "render/KVRObject_Rect.h"
#include "render/KVRObject_Scene.h"
#include "render/KVRObject_Sphere.h"
#include "render/RayCast.h"
#include "render/RenderFrame.h"

namespace {

constexpr unsigned kBackground = 0x00FF00FF;

// Channels times the light, truncated as the rasteriser does; `tie` when a channel lies so near
// a whole number that the last bits decide.
unsigned lit(unsigned colour, double light, bool& tie) {
  unsigned out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const double v = ((colour >> shift) & 0xFF) * light;
    tie |= std::fabs(v - std::round(v)) < 1e-6;
    out |= unsigned(v) << shift;
  }
  return out;
}

TEST(ShapePixels, CuboidFacesLitByTheirAngleToTheView) {
  const double h = 0.8;
  const unsigned colour = 0xFFE08040;
  const double a = 0.6, c = std::cos(a), s = std::sin(a);
  const vm::Matrix34 pose(c, -s, 0, 0.1, s, c, 0, -0.2, 0, 0, 1, 0.15);  // turned about z
  KVRObject_Scene root;
  auto* cuboid = new KVRObject_Cuboid(colour, -h, h);
  cuboid->SetTransPosMat(pose);
  root.Insert(cuboid);
  const PinholeCamera camera =
      PinholeCamera::LookAt(vm::Vector3(2.9, -3.4, 4.6), vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 1),
                            160, vm::Vector2(64.3, 48.6));
  const Picture image = render_frame(root, camera, 128, 96, 1, kBackground);

  // The corners and edges as the camera sees them.
  const auto corner = [&](int i) {
    vm::Vector3 w;
    w.MulEx(pose, vm::Vector3(i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h));
    return camera.Project(w);
  };
  std::vector<std::pair<vm::Vector2, vm::Vector2>> edges;
  for (int i = 0; i < 8; ++i)
    for (int bit = 1; bit < 8; bit <<= 1)
      if (!(i & bit)) edges.emplace_back(corner(i), corner(i | bit));
  const vm::Vector3 axis(camera.matrix(2, 0), camera.matrix(2, 1), camera.matrix(2, 2));

  Picture reference(128, 96, kBackground);
  long checked = 0, inside = 0, mismatches = 0;
  for (unsigned y = 0; y < 96; ++y) {
    for (unsigned x = 0; x < 128; ++x) {
      vm::Vector3 o, d, ob, db;
      camera.Ray(x + 0.5, y + 0.5, o, d);
      vm::Matrix3 R;
      vm::Vector3 t;
      for (unsigned i = 0; i < 3; ++i) {
        for (unsigned j = 0; j < 3; ++j) R(i, j) = pose(i, j);
        t[i] = pose(i, 3);
      }
      ob.MulATB(R, o - t);
      db.MulATB(R, d);
      int face = -1;
      const bool hit = !std::isinf(ray_box(ob, db, h, face));
      bool tie = false;
      if (hit) {
        vm::Vector3 n(0, 0, 0), w;
        n[face / 2] = face % 2 == 0 ? 1 : -1;
        w.Mul(R, n);
        reference.at(x, y) = lit(colour, 0.3 + 0.49 * std::fabs(w * axis), tie);
      }
      bool near = tie;
      for (const auto& e : edges)
        near |= segment_distance(e.first, e.second, x + 0.5, y + 0.5) <= 1e-6;
      if (near) continue;
      ++checked;
      inside += hit;
      mismatches += image.at(x, y) != reference.at(x, y);
    }
  }
  write_comparison("cuboid", image, reference);
  EXPECT_GT(inside, 1500);
  EXPECT_GT(checked, 128 * 96 * 9 / 10);
  EXPECT_EQ(mismatches, 0);
}

// A level-6 sphere seen from distance d shows the disc of radius f r / sqrt(d^2 - r^2) around the
// projection of its centre, lit 0.79 x its colour where it faces the camera.
TEST(ShapePixels, SphereShowsItsAnalyticDisc) {
  const double r = 1.0, f = 300;
  const unsigned colour = 0xFFC0A080;
  const vm::Vector3 centre(0.4, -0.3, 0.2), eye = centre + vm::Vector3(1.3, -2.1, 4.3);
  const double d = (eye - centre).Length();
  KVRObject_Scene root;
  auto* sphere = new KVRObject_Sphere(float(r), 6);
  sphere->SetObjectColor(colour);
  sphere->SetPosition(centre);
  root.Insert(sphere);
  const PinholeCamera camera =
      PinholeCamera::LookAt(eye, centre, vm::Vector3(0, 1, 0), f, vm::Vector2(80.3, 79.6));
  const Picture image = render_frame(root, camera, 160, 160, 1, kBackground);

  const vm::Vector2 c = camera.Project(centre);
  const double R = f * r / std::sqrt(d * d - r * r);
  const vm::Vector3 axis(camera.matrix(2, 0), camera.matrix(2, 1), camera.matrix(2, 2));
  Picture reference(160, 160, kBackground);
  long covered = 0, misplaced = 0;
  for (unsigned y = 0; y < 160; ++y) {
    for (unsigned x = 0; x < 160; ++x) {
      const double rho = std::hypot(x + 0.5 - c[0], y + 0.5 - c[1]);
      const bool shown = image.at(x, y) != kBackground;
      covered += shown;
      if ((rho < R - 0.5 && !shown) || (rho > R + 0.5 && shown)) ++misplaced;
      // The reference: where the pixel's ray meets the true sphere, lit by its normal there.
      vm::Vector3 o, dir;
      camera.Ray(x + 0.5, y + 0.5, o, dir);
      dir.Normalize();
      const vm::Vector3 oc = o - centre;
      const double b = oc * dir, disc = b * b - (oc * oc - r * r);
      if (disc < 0) continue;
      vm::Vector3 n = oc + dir * (-b - std::sqrt(disc));
      n.Normalize();
      bool tie = false;
      reference.at(x, y) = lit(colour, 0.3 + 0.49 * std::fabs(n * axis), tie);
    }
  }
  write_comparison("sphere", image, reference);
  EXPECT_EQ(misplaced, 0) << "disc radius " << R;
  EXPECT_NEAR(double(covered), M_PI * R * R, 0.005 * M_PI * R * R);
  const unsigned middle = image.at(unsigned(c[0]), unsigned(c[1]));
  for (int shift = 0; shift < 24; shift += 8) {
    const double expected = ((colour >> shift) & 0xFF) * 0.79;
    EXPECT_NEAR(double((middle >> shift) & 0xFF), expected, 1.0) << "channel at bit " << shift;
  }
}

// Seen straight on, a rectangle's front is lit fully (0.79) and its back is dimmed and left in the
// ambient light (0.3), for the flipped orientation as for the plain one.
TEST(ShapePixels, RectangleFrontLitBackDimmedInEitherOrientation) {
  const unsigned colour = 0xFF80C0FF, dimmed = KVRColor(colour).GetColorDimmed();
  struct Case {
    KVROrientation::Orientation orientation;
    double eye_z;
    unsigned colour;
    double light;
  };
  const Case cases[] = {{KVROrientation::eAxisZ, 5, colour, 0.79},
                        {KVROrientation::eAxisZ, -5, dimmed, 0.3},
                        {KVROrientation::eAxisZFlipped, -5, colour, 0.79},
                        {KVROrientation::eAxisZFlipped, 5, dimmed, 0.3}};
  for (const Case& c : cases) {
    KVRObject_Scene root;
    root.Insert(new KVRObject_Rect(-1, -1, 1, 1, colour, c.orientation));
    const PinholeCamera camera =
        PinholeCamera::LookAt(vm::Vector3(0.01, 0.02, c.eye_z), vm::Vector3(0, 0, 0),
                              vm::Vector3(0, 1, 0), 100, vm::Vector2(16.3, 12.2));
    const Picture image = render_frame(root, camera, 32, 24, 1, kBackground);
    bool tie = false;
    const unsigned expected = lit(c.colour, c.light, tie);
    // Off the axis by a hundredth: the light differs from the axis value in the fifth digit.
    for (int shift = 0; shift < 24; shift += 8)
      EXPECT_NEAR(double((image.at(16, 12) >> shift) & 0xFF), double((expected >> shift) & 0xFF),
                  1.0)
          << "orientation " << c.orientation << " eye z " << c.eye_z;
  }
}

}  // namespace
