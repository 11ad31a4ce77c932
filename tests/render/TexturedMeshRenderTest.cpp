// Textured meshes through the whole rasteriser, against references the test computes in double by
// casting each pixel centre's ray.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/ElementObject.h"
#include "render/KVRObject_Scene.h"
#include "render/KVRObject_TriMesh.h"
#include "render/RayCast.h"
#include "render/RenderFrame.h"

namespace {

constexpr unsigned kBackground = 0x00FF00FF;
constexpr unsigned kSide = 16;  // texels

// Texel (c, r) holds r << 8 | c: every texel its own colour.
SharedPtr<KVRTexture> index_texture() {
  std::vector<unsigned> p(kSide * kSide);
  for (unsigned r = 0; r < kSide; ++r)
    for (unsigned c = 0; c < kSide; ++c) p[r * kSide + c] = 0xFF000000u | r << 8 | c;
  return CreateTexture(p.data(), kSide, kSide, kSide);
}

// The square s ex + t ey, |s|, |t| <= 1, with texture coordinates ((s + 1) / 2, (t + 1) / 2), as
// two triangles wound to face a camera at `eye`.
KVRObject_TriMesh* textured_square(const vm::Vector3& ex, const vm::Vector3& ey,
                                   const vm::Vector3& eye, unsigned colour,
                                   const SharedPtr<KVRTexture>& texture) {
  auto* m = new KVRObject_TriMesh(colour);
  const double st[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const auto& c : st) {
    m->AddVertex(ex * c[0] + ey * c[1]);
    m->AddTVertex(vm::Vector2((c[0] + 1) / 2, (c[1] + 1) / 2));
  }
  // 0-1-2 faces the eye when ((p0 - p1) x (p1 - p2)) . (p0 - eye) < 0.
  vm::Vector3 n;
  n.CrossProduct(m->GetVertex(0) - m->GetVertex(1), m->GetVertex(1) - m->GetVertex(2));
  if (n * (m->GetVertex(0) - eye) < 0) {
    m->AddFace(0, 1, 2, 0, 1, 2);
    m->AddFace(2, 3, 0, 2, 3, 0);
  } else {
    m->AddFace(2, 1, 0, 2, 1, 0);
    m->AddFace(0, 3, 2, 0, 3, 2);
  }
  m->SetTexture(texture);
  return m;
}

// Where a pixel centre's ray meets the plane of ex, ey: (s, t) and the ray parameter.
bool plane_hit(const PinholeCamera& camera, unsigned x, unsigned y, const vm::Vector3& ex,
               const vm::Vector3& ey, double& s, double& t, double& along) {
  vm::Vector3 o, d, n;
  camera.Ray(x + 0.5, y + 0.5, o, d);
  n.CrossProduct(ex, ey);
  along = -(n * o) / (n * d);
  if (!(along > 0)) return false;
  vm::Vector3 p;
  p.Triad(o, d, along);
  s = (p * ex) / (ex * ex);
  t = (p * ey) / (ey * ey);
  return true;
}

// A square tilted 60 degrees away from the camera, FSAA 1, at least 4 pixels a texel: each pixel
// centre well inside shows a texel within one of the exact perspective mapping, and so it does
// beside a nearer strip that hides the square's middle (each row then draws two runs).
TEST(TexturedMeshRender, TiltedSquareShowsTheTexelOfItsExactMapping) {
  const double a = M_PI / 3;
  const vm::Vector3 ex(1, 0, 0), ey(0, std::cos(a), std::sin(a)), eye(0, 0, -4);
  const PinholeCamera camera = PinholeCamera::LookAt(
      eye, vm::Vector3(0, 0, 0), vm::Vector3(0, -1, 0), 400, vm::Vector2(120, 100));
  const SharedPtr<KVRTexture> texture = index_texture();
  const std::vector<vm::Vector3> strip = {
      {-0.25, -2, -2}, {0.25, -2, -2}, {0.25, 2, -2}, {-0.25, 2, -2}};
  for (bool hidden : {false, true}) {
    KVRObject_Scene root;
    root.Insert(textured_square(ex, ey, eye, 0x00FFFFFF, texture));
    if (hidden) {
      auto* near = new ElementObject;
      near->AddPolygon(strip, 0x00000080, false);
      root.Insert(near);
    }
    const Picture image = render_frame(root, camera, 240, 200, 1, kBackground);
    Picture reference(240, 200, kBackground);
    long checked = 0, exact = 0, strip_pixels = 0;
    for (unsigned y = 0; y < 200; ++y) {
      for (unsigned x = 0; x < 240; ++x) {
        double s, t, along;
        if (!plane_hit(camera, x, y, ex, ey, s, t, along)) continue;
        const unsigned got = image.at(x, y) & 0xFFFF;
        if (hidden) {
          vm::Vector3 o, d;
          camera.Ray(x + 0.5, y + 0.5, o, d);
          const double hit = ray_polygon(o, d, strip);
          const double sx = o[0] + hit * d[0];  // the strip's x where the ray meets it
          if (hit < along && std::fabs(std::fabs(sx) - 0.25) > 0.01) {
            reference.at(x, y) = 0x80;
            EXPECT_EQ(got, 0x80u) << x << ", " << y;
            ++strip_pixels;
            continue;
          }
          if (hit < along || std::fabs(std::fabs(sx) - 0.25) <= 0.01) continue;  // at its edge
        }
        if (std::fabs(s) > 0.97 || std::fabs(t) > 0.97) continue;  // at the square's edges
        const long c = long(std::floor((s + 1) / 2 * kSide));
        const long r = long(std::floor((t + 1) / 2 * kSide));
        reference.at(x, y) = unsigned(r << 8 | c);
        const long gc = long(got & 0xFF), gr = long(got >> 8);
        EXPECT_LE(std::labs(gc - c), 1) << x << ", " << y << " hidden " << hidden;
        EXPECT_LE(std::labs(gr - r), 1) << x << ", " << y << " hidden " << hidden;
        ++checked;
        exact += gc == c && gr == r;
      }
    }
    write_comparison(hidden ? "textured-square-hidden" : "textured-square", image, reference);
    EXPECT_GT(checked, 8000);
    EXPECT_GT(double(exact) / checked, 0.95) << "hidden " << hidden;
    if (hidden) {
      EXPECT_GT(strip_pixels, 1000);
    }
  }
}

// Under a lit opaque colour each channel is (colour channel x illumination, truncated) x texel
// channel >> 8; facing the camera, whose light runs along its axis, the illumination is
// 0.3 + 0.7 x 0.7.
TEST(TexturedMeshRender, LitColourModulatesTheTexels) {
  const unsigned texels[4] = {0xFFFFFFFF, 0xFF102030, 0xFF80FF01, 0xFFC0C0C0};
  const SharedPtr<KVRTexture> texture = CreateTexture(texels, 2, 2, 2);
  const vm::Vector3 eye(0, 0, -4);
  const PinholeCamera camera = PinholeCamera::LookAt(
      eye, vm::Vector3(0, 0, 0), vm::Vector3(0, -1, 0), 200, vm::Vector2(100, 100));
  const unsigned colour = 0xFFC08040;
  KVRObject_Scene root;
  root.Insert(textured_square(vm::Vector3(1, 0, 0), vm::Vector3(0, 1, 0), eye, colour, texture));
  const Picture image = render_frame(root, camera, 200, 200, 1, kBackground);
  const double light = 0.3 + 0.7 * 0.7;
  long checked = 0;
  for (unsigned y = 0; y < 200; ++y) {
    for (unsigned x = 0; x < 200; ++x) {
      double s, t, along;
      if (!plane_hit(camera, x, y, vm::Vector3(1, 0, 0), vm::Vector3(0, 1, 0), s, t, along))
        continue;
      // Away from the texel borders and the square's edges.
      if (std::fabs(s) > 0.95 || std::fabs(t) > 0.95 || std::fabs(s) < 0.05 || std::fabs(t) < 0.05)
        continue;
      const unsigned texel = texels[(t > 0 ? 2 : 0) + (s > 0 ? 1 : 0)];
      unsigned expected = 0;
      for (int shift : {0, 8, 16}) {
        const unsigned c = unsigned(double((colour >> shift) & 0xFF) * light);
        expected |= ((c * ((texel >> shift) & 0xFF)) >> 8) << shift;
      }
      ASSERT_EQ(image.at(x, y) & 0xFFFFFF, expected) << x << ", " << y;
      ++checked;
    }
  }
  EXPECT_GT(checked, 5000);
}

}  // namespace
