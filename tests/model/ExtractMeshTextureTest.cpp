#include "model/ExtractMeshTexture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "calib/CameraOperations.h"
#include "core/Random.h"
#include "model/FeaturePoint3D.h"
#include "model/GenTriangleMesh.h"
#include "model/SceneFixture.h"
#include "model/Triangle.h"
#include "render/KVRObject_Scene.h"
#include "render/KVRObject_TriMesh.h"
#include "render/PinholeCamera.h"
#include "render/RenderFrame.h"
#include "render/RenderPictures.h"

namespace {

int channel(unsigned pixel, int c) { return (pixel >> (8 * c)) & 0xFF; }

// The reference blend: each channel in double, positions clamped into the image.
double bilinear(const ArrayMap<const unsigned>& image, double x, double y, int c) {
  const double w = image.GetWidth(), h = image.GetHeight();
  x = std::clamp(x, 0.0, w - 1);
  y = std::clamp(y, 0.0, h - 1);
  const unsigned x0 = static_cast<unsigned>(x), y0 = static_cast<unsigned>(y);
  const unsigned x1 = std::min(x0 + 1, image.GetWidth() - 1);
  const unsigned y1 = std::min(y0 + 1, image.GetHeight() - 1);
  const double fx = x - x0, fy = y - y0;
  return (1 - fx) * (1 - fy) * channel(image.GetElementQ(x0, y0), c) +
         fx * (1 - fy) * channel(image.GetElementQ(x1, y0), c) +
         (1 - fx) * fy * channel(image.GetElementQ(x0, y1), c) +
         fx * fy * channel(image.GetElementQ(x1, y1), c);
}

// Largest channel difference between the pixel and the reference blend at (x, y).
double blend_error(const ArrayMap<const unsigned>& image, double x, double y) {
  const unsigned got = interpolate_bilin(image, x, y);
  double worst = 0;
  for (int c = 0; c < 4; ++c)
    worst = std::max(worst, std::fabs(channel(got, c) - bilinear(image, x, y, c)));
  return worst;
}

std::vector<unsigned> random_pixels(unsigned n, unsigned seed) {
  Random random(seed);
  std::vector<unsigned> p(n);
  for (unsigned& v : p) v = random.randInt();
  return p;
}

// Barycentric weights of p in the triangle (a, b, c).
vm::Vector3 barycentric(const vm::Vector2& p, const vm::Vector2& a, const vm::Vector2& b,
                        const vm::Vector2& c) {
  const double det = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
  const double wb = ((p[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (p[1] - a[1])) / det;
  const double wc = ((b[0] - a[0]) * (p[1] - a[1]) - (p[0] - a[0]) * (b[1] - a[1])) / det;
  return vm::Vector3(1 - wb - wc, wb, wc);
}

}  // namespace

TEST(InterpolateBilin, UniformImageGivesItsOwnColour) {
  // Weights rounded one by one sum to 258 at (0.5, 1/256): every channel would carry into the
  // next. Any position must give back the one colour.
  for (unsigned colour : {0xFFFFFFFFu, 0x80FF01C3u, 0x00FF00FFu, 0xFF00FF00u}) {
    const std::vector<unsigned> pixels(4 * 3, colour);
    const ArrayMap<const unsigned> image(pixels.data(), 4, 4, 3);
    const double positions[][2] = {{0.5, 1.0 / 256}, {1.0 / 256, 0.5},      {1.5, 1.5},
                                   {2.25, 0.75},     {2.998, 0.002},        {-3, 7},
                                   {1e300, -1e300},  {0.5 + 1.0 / 512, 0.5}};
    for (const auto& p : positions)
      EXPECT_EQ(interpolate_bilin(image, p[0], p[1]), colour)
          << std::hex << colour << std::dec << " at " << p[0] << ", " << p[1];
  }
}

TEST(InterpolateBilin, MatchesTheBlendInDouble) {
  const std::vector<unsigned> pixels = random_pixels(7 * 5, 11);
  const ArrayMap<const unsigned> image(pixels.data(), 7, 7, 5);
  Random random(5);
  for (int i = 0; i < 2000; ++i) {
    const double x = random.rand(8.0) - 0.5, y = random.rand(6.0) - 0.5;
    // 8-bit weights and a truncated sum: within 2 levels of the blend in double.
    ASSERT_LE(blend_error(image, x, y), 2.0) << x << ", " << y;
  }
}

TEST(InterpolateBilin, EdgesUseTheBorderPixels) {
  // Every pixel its own colour: the result names the pixel that was taken whole.
  std::vector<unsigned> pixels(6 * 4);
  for (unsigned i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | i * 0x010101u;
  const ArrayMap<const unsigned> image(pixels.data(), 6, 6, 4);
  struct Case {
    double x, y;
    unsigned pixel;
  };
  const Case cases[] = {
      {5, 3, 23},   {5.0001, 3, 23},
      {40, 50, 23}, {5, 0, 5},
      {-1, -1, 0},  {0, 0, 0},
      {-7, 2, 12},  {2, -0.5, 2},
      {2, 3.5, 20}, {std::numeric_limits<double>::quiet_NaN(), 1, 6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(interpolate_bilin(image, c.x, c.y), pixels[c.pixel]) << c.x << ", " << c.y;
}

TEST(InterpolateBilin, OnePixelWideOrHighImagesStayInside) {
  // Sized exactly, so that a read beyond fails under the address sanitizer.
  for (const auto& size : {std::pair{1u, 3u}, std::pair{3u, 1u}, std::pair{1u, 1u}}) {
    const auto [w, h] = size;
    const std::unique_ptr<unsigned[]> pixels(new unsigned[w * h]);
    const std::vector<unsigned> values = random_pixels(w * h, 3);
    std::copy(values.begin(), values.end(), pixels.get());
    const ArrayMap<const unsigned> image(pixels.get(), w, w, h);
    for (double x : {-1.0, 0.0, 0.3, 0.5, 1.0, 2.0, 2.7, 9.0})
      for (double y : {-1.0, 0.0, 0.4, 1.0, 1.5, 2.0, 5.0})
        EXPECT_LE(blend_error(image, x, y), 2.0) << w << "x" << h << " at " << x << ", " << y;
  }
  EXPECT_EQ(interpolate_bilin(ArrayMap<const unsigned>(), 0, 0), 0u) << "empty image";
}

TEST(IntersectLine, KeepsCrossingsSorted) {
  double xs[8];
  unsigned n = 0;
  n = intersect_line(xs, n, vm::Vector2(0, 0), vm::Vector2(10, 10), 5);  // 5
  n = intersect_line(xs, n, vm::Vector2(2, 0), vm::Vector2(2, 10), 5);   // 2
  n = intersect_line(xs, n, vm::Vector2(9, 10), vm::Vector2(7, 0), 5);   // 8
  n = intersect_line(xs, n, vm::Vector2(0, 5), vm::Vector2(30, 5), 5);   // horizontal: none
  n = intersect_line(xs, n, vm::Vector2(0, 6), vm::Vector2(30, 9), 5);   // misses: none
  n = intersect_line(xs, n, vm::Vector2(3, 5), vm::Vector2(3, 0), 5);    // its end: 3
  n = intersect_line(xs, n, vm::Vector2(-4, 9), vm::Vector2(-4, 5), 5);  // its end: -4
  ASSERT_EQ(n, 5u);
  const double expected[] = {-4, 2, 3, 5, 8};
  for (unsigned i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(xs[i], expected[i]) << i;
}

TEST(CreateTextureAndTransform, LayoutFillsAPowerOfTwoTextureWiderThanHigh) {
  struct Case {
    const char* what;
    std::vector<vm::Vector2> q;
  };
  const Case cases[] = {
      {"wide", {{-100, -10}, {100, -10}, {100, 10}, {-100, 10}, {0, 0}}},
      {"tall", {{-10, -300}, {10, -300}, {10, 300}, {-10, 300}}},
      {"diagonal", {{0, 0}, {400, 400}, {390, 410}, {10, -10}}},
      {"one point", {{5, 5}}},
      // Points far outside the frame: each side is capped at 4096, the layout scaled down.
      {"far", {{-2e6, -1e5}, {3e6, 0}, {0, 2e5}}},
      {"far and tall", {{0, -4e6}, {1e4, 4e6}, {-1e4, 0}}},
  };
  for (const Case& c : cases) {
    vm::Matrix3 T;
    const SharedPtr<KVRTexture> texture = create_texture_and_transform(T, c.q);
    ASSERT_FALSE(texture.IsNull()) << c.what;
    const unsigned W = texture->GetWidth(), H = texture->GetHeight();
    EXPECT_GE(W, H) << c.what;
    EXPECT_LE(W, kMaxMeshTextureSide) << c.what;
    double lx = 1e300, hx = -1e300, ly = 1e300, hy = -1e300;
    for (const vm::Vector2& q : c.q) {
      const vm::Vector3 t = T * vm::Vector3(q[0], q[1], 1.0);
      lx = std::min(lx, t[0]);
      hx = std::max(hx, t[0]);
      ly = std::min(ly, t[1]);
      hy = std::max(hy, t[1]);
    }
    // The 2-texel margin on every side, and filled up to it where the points spread.
    EXPECT_GE(lx, 2 - 1e-6) << c.what;
    EXPECT_GE(ly, 2 - 1e-6) << c.what;
    EXPECT_LE(hx, W - 2 + 1e-6) << c.what;
    EXPECT_LE(hy, H - 2 + 1e-6) << c.what;
    if (c.q.size() > 1) {
      EXPECT_NEAR(hx - lx, W - 4.0, 1e-6) << c.what;
      EXPECT_NEAR(hy - ly, H - 4.0, 1e-6) << c.what;
    }
  }
}

// A frame over the synthetic sequence, a texture and one triangle of it.
class FaceTexture : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = tracking.Frame(0);
    const PerspectiveCamera& camera = frame->GetCamera();
    // White everywhere, so that every texel the triangle covers turns non-zero.
    image_pixels.assign(camera.Width() * camera.Height(), 0xFFFFFFFFu);
    image.Set(image_pixels.data(), camera.Width(), camera.Width(), camera.Height());
    texels.assign(64 * 64, 0u);
    texture.Set(texels.data(), 64, 64, 64);
    T.Identity();  // image positions are texel positions
    // Texel corners (20, 20), (44, 24), (30, 40); their 3-D points at depth 10 in front.
    const vm::Vector2 d[3] = {{20, 20}, {44, 24}, {30, 40}};
    for (unsigned j = 0; j < 3; ++j) {
      corners[j] = d[j];
      Q.SetColumn(j, vm::Vector3(d[j][0], d[j][1], 1.0));
      Wm.SetColumn(j, camera.LineOfSight(d[j][0], d[j][1]) * 10.0);
    }
  }

  bool Filled(int x, int y) const { return texels[y * 64 + x] != 0; }

  SyntheticTracking tracking{1};
  SharedPtr<FeatureImage> frame;
  std::vector<unsigned> image_pixels, texels;
  ArrayMap<const unsigned> image;
  ArrayMap<unsigned> texture;
  vm::Matrix3 T, Q, Wm;
  vm::Vector2 corners[3];
};

TEST_F(FaceTexture, FillsExactlyTheTriangle) {
  vm::Vector2 o_t(32, 28);
  transform_face_texture(texture, image, frame.GetPtr(), Q, Wm, T, 0, o_t);
  int inside = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const vm::Vector3 w = barycentric(vm::Vector2(x, y), corners[0], corners[1], corners[2]);
      const double least = std::min({w[0], w[1], w[2]});
      if (least > 0.02) {
        EXPECT_TRUE(Filled(x, y)) << x << ", " << y;
        ++inside;
      } else if (least < -0.02) {
        EXPECT_FALSE(Filled(x, y)) << x << ", " << y;
      }
    }
  EXPECT_GT(inside, 150);
}

TEST_F(FaceTexture, BorderTriangleGrowsFiveTexelsAwayFromTheCentre) {
  vm::Vector2 o_t(32, 28);
  transform_face_texture(texture, image, frame.GetPtr(), Q, Wm, T, 7, o_t);
  for (const vm::Vector2& d : corners) {
    vm::Vector2 t = d - o_t;
    t.Normalize();
    const vm::Vector2 in = d + t * 4.0, out = d + t * 6.5;
    EXPECT_TRUE(Filled(static_cast<int>(std::lround(in[0])), static_cast<int>(std::lround(in[1]))))
        << d[0] << ", " << d[1];
    EXPECT_FALSE(
        Filled(static_cast<int>(std::lround(out[0])), static_cast<int>(std::lround(out[1]))))
        << d[0] << ", " << d[1];
  }
  // Only the edge from corner 0 to 1 on the border: corner 2 stays where it is.
  std::fill(texels.begin(), texels.end(), 0u);
  transform_face_texture(texture, image, frame.GetPtr(), Q, Wm, T, 1, o_t);
  // Halfway along the grown edge, 4 texels out.
  vm::Vector2 t0 = corners[0] - o_t, t1 = corners[1] - o_t;
  t0.Normalize();
  t1.Normalize();
  const vm::Vector2 mid = (corners[0] + t0 * 4.0 + corners[1] + t1 * 4.0) * 0.5;
  EXPECT_TRUE(Filled(static_cast<int>(std::lround(mid[0])), static_cast<int>(std::lround(mid[1]))));
  vm::Vector2 t2 = corners[2] - o_t;
  t2.Normalize();
  const vm::Vector2 beyond = corners[2] + t2 * 3.0;
  EXPECT_FALSE(
      Filled(static_cast<int>(std::lround(beyond[0])), static_cast<int>(std::lround(beyond[1]))))
      << "corner 2 not grown";
}

TEST_F(FaceTexture, TexelsBehindTheCameraAreLeftAlone) {
  Wm.Scale(Wm, -1.0);
  vm::Vector2 o_t(32, 28);
  transform_face_texture(texture, image, frame.GetPtr(), Q, Wm, T, 7, o_t);
  EXPECT_EQ(std::count(texels.begin(), texels.end(), 0u), 64 * 64);
}

// Points on a tilted plane in front of the first synthetic frame's camera, seen over most of the
// frame, and the frame itself.
class TexturedMesh : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = tracking.Frame(0);
    const PerspectiveCamera& camera = frame->GetCamera();
    width = camera.Width();
    height = camera.Height();
    // The plane through a point 12 units ahead, its normal tilted towards x and y. The points
    // span about 130 x 70 pixels, so that the texture magnifies the frame by nearly 2.
    const vm::Vector3 P0 = camera.C() + camera.A() * 12.0;
    vm::Vector3 n = camera.A() + camera.H0() * 0.6 + camera.V0() * 0.3;
    n.Normalize();
    Random jitter(9);
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 5; ++j) {
        const double x = 10 + i * 26.0 + jitter.rand(4.0), y = 25 + j * 17.0 + jitter.rand(4.0);
        const vm::Vector3 ray = camera.LineOfSight(x, y);
        const vm::Vector3 P = camera.C() + ray * (((P0 - camera.C()) * n) / (ray * n));
        owned.push_back(
            std::make_unique<FeaturePoint3D>(P[0], P[1], P[2], FeaturePoint3D::eCartesian));
        points.push_back(owned.back().get());
        centre += P;
      }
    centre *= 1.0 / points.size();
  }

  // The largest channel difference between a texel well inside a face and the frame at the
  // projection of the 3-D point with the texel's barycentric weights; `checked` counts texels.
  double WorstTexel(const KVRObject_TriMesh& mesh, const ArrayMap<const unsigned>& image,
                    long& checked) const {
    const KVRTexture& texture = *mesh.GetTexture();
    const unsigned W = texture.GetWidth(), H = texture.GetHeight();
    double worst = 0;
    checked = 0;
    for (const KVRObject_TriMesh::Face& f : mesh.GetFaces()) {
      vm::Vector2 t[3];
      const unsigned idx[3] = {f.ta, f.tb, f.tc};
      for (int k = 0; k < 3; ++k) {
        const vm::Vector2& tv = mesh.GetTVertex(idx[k]);
        t[k] = vm::Vector2(tv[0] * W - 0.5, tv[1] * H - 0.5);
      }
      const int x0 = std::max(0, static_cast<int>(std::min({t[0][0], t[1][0], t[2][0]})));
      const int x1 =
          std::min<int>(W - 1, static_cast<int>(std::max({t[0][0], t[1][0], t[2][0]})) + 1);
      const int y0 = std::max(0, static_cast<int>(std::min({t[0][1], t[1][1], t[2][1]})));
      const int y1 =
          std::min<int>(H - 1, static_cast<int>(std::max({t[0][1], t[1][1], t[2][1]})) + 1);
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          const vm::Vector3 w = barycentric(vm::Vector2(x, y), t[0], t[1], t[2]);
          if (std::min({w[0], w[1], w[2]}) < 0.01) continue;
          const vm::Vector3 P = *points[f.a] * w[0] + *points[f.b] * w[1] + *points[f.c] * w[2];
          double px, py;
          frame->GetCamera().ProjectPCS(P, px, py);
          const unsigned texel = texture.GetData()[y * W + x];
          for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::fabs(channel(texel, c) - bilinear(image, px, py, c)));
          ++checked;
        }
    }
    return worst;
  }

  // Renders the mesh from the frame's camera (the mesh passes to a scene root), writes it beside
  // the image, and returns the mean channel difference over the pixels at least a little inside a
  // projected face.
  double RenderDifference(KVRObject_TriMesh* mesh, const ArrayMap<const unsigned>& image,
                          const char* name, long& count) const {
    const PerspectiveCamera& camera = frame->GetCamera();
    vm::Matrix34 P;
    CameraOperations::GetProjectionMatrixFromCamera(camera, P);
    PinholeCamera view;
    view.matrix = P;
    // Centred image coordinates; the rasteriser's pixel centres lie at integer + 0.5.
    view.principal = vm::Vector2(width / 2.0, height / 2.0);
    KVRObject_Scene root;
    root.Insert(mesh);
    const Picture render = render_frame(root, view, width, height, 1, 0xFF000000u);
    Picture reference(width, height, 0);
    for (unsigned y = 0; y < height; ++y)
      for (unsigned x = 0; x < width; ++x) reference.at(x, y) = image.GetElementQ(x, y);
    write_comparison(name, render, reference);

    std::vector<vm::Vector2> q;
    for (const FeaturePoint3D* p : points) {
      double x, y;
      camera.ProjectPCS(*p, x, y);
      q.emplace_back(x, y);
    }
    double sum = 0;
    count = 0;
    for (unsigned y = 0; y < height; ++y)
      for (unsigned x = 0; x < width; ++x) {
        bool inside = false;
        for (const KVRObject_TriMesh::Face& f : mesh->GetFaces()) {
          const vm::Vector3 w = barycentric(vm::Vector2(x, y), q[f.a], q[f.b], q[f.c]);
          inside = inside || std::min({w[0], w[1], w[2]}) > 0.05;
        }
        if (!inside) continue;
        // The rasteriser modulates texels by the mesh colour, white here: 255 t >> 8.
        for (int c = 0; c < 3; ++c)
          sum +=
              std::abs(channel(render.at(x, y), c) - (255 * channel(reference.at(x, y), c) >> 8));
        ++count;
      }
    return count > 0 ? sum / (3.0 * count) : 1e300;
  }

  SyntheticTracking tracking{1};
  SharedPtr<FeatureImage> frame;
  unsigned width = 0, height = 0;
  std::vector<std::unique_ptr<FeaturePoint3D>> owned;
  std::vector<const FeaturePoint3D*> points;
  vm::Vector3 centre{0, 0, 0};
};

TEST_F(TexturedMesh, TexelsHoldTheFrameAtTheirPoints) {
  const SharedPtr<const ImageCache::CachedImage> cached = frame->GetCachedImage();
  ASSERT_FALSE(cached.IsNull());
  std::unique_ptr<KVRObject_TriMesh> mesh(
      gen_triangle_mesh(0xFFFFFF, 1.0, points, &centre, frame.GetPtr(), true));
  ASSERT_NE(mesh, nullptr);
  ASSERT_TRUE(mesh->HasTexture());
  ASSERT_EQ(mesh->GetNumTVertices(), points.size());
  ASSERT_GT(mesh->GetFaces().size(), 30u);
  for (const KVRObject_TriMesh::Face& f : mesh->GetFaces()) {
    EXPECT_EQ(f.a, f.ta);
    EXPECT_EQ(f.b, f.tb);
    EXPECT_EQ(f.c, f.tc);
  }
  long checked = 0;
  // 8-bit weights and a truncated sum stay within 2 levels of the blend in double.
  EXPECT_LE(WorstTexel(*mesh, cached->GetMap_BGRA(), checked), 2.0);
  EXPECT_GT(checked, 1000);
  long count = 0;
  RenderDifference(mesh.release(), cached->GetMap_BGRA(), "model-textured-mesh", count);
  EXPECT_GT(count, 5000);
}

TEST_F(TexturedMesh, RenderedFromTheFrameCameraItShowsTheFrame) {
  // A smooth picture of the frame's size: the texture is sampled twice (from the frame, then by
  // the rasteriser at the nearest texel), which the frame's fine noise would not survive.
  std::vector<unsigned> pixels(width * height);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      const unsigned r = static_cast<unsigned>(128 + 100 * std::sin(x / 9.0));
      const unsigned g = static_cast<unsigned>(128 + 100 * std::cos(y / 7.0));
      const unsigned b = static_cast<unsigned>(128 + 90 * std::sin((x + 2.0 * y) / 13.0));
      pixels[y * width + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  const ArrayMap<const unsigned> image(pixels.data(), width, width, height);

  // The triangulation of the untextured mesh, textured from the picture.
  const std::unique_ptr<KVRObject_TriMesh> plain(
      gen_triangle_mesh(1, 1.0, points, &centre, frame.GetPtr(), false));
  ASSERT_NE(plain, nullptr);
  std::vector<Triangle> triangles;
  for (const KVRObject_TriMesh::Face& f : plain->GetFaces()) triangles.emplace_back(f.a, f.b, f.c);
  vm::Matrix34 P;
  CameraOperations::GetProjectionMatrixFromCamera(frame->GetCamera(), P);
  std::vector<vm::Vector2> q;
  for (const FeaturePoint3D* p : points) {
    const vm::Vector3 h = P * vm::Vector4((*p)[0], (*p)[1], (*p)[2], 1.0);
    q.emplace_back(h[0] / h[2], h[1] / h[2]);
  }
  auto* mesh = new KVRObject_TriMesh(0xFFFFFF);
  for (unsigned long i = 0; i < plain->GetNumVertices(); ++i) mesh->AddVertex(plain->GetVertex(i));
  mesh->SetTransPosMat(plain->GetTransPosMat());
  extract_mesh_texture(*mesh, points, q, triangles, *frame, image);
  long checked = 0;
  EXPECT_LE(WorstTexel(*mesh, image, checked), 2.0);
  long count = 0;
  const double mean = RenderDifference(mesh, image, "model-textured-mesh-smooth", count);
  EXPECT_LT(mean, 2.0);
  EXPECT_GT(count, 5000);
}
