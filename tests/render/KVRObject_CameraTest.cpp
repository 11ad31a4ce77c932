// The camera frustum: its placement and size from the frame's camera, its texture from the image
// cache, its elements, and the frame image it shows through the rasteriser.

#include "render/KVRObject_Camera.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "calib/CalibFixture.h"
#include "image/ImageCache.h"
#include "image/SequenceFiles.h"
#include "model/TrackingFixture.h"
#include "render/KVRObject_Scene.h"
#include "render/RecordingRender.h"
#include "render/RenderFrame.h"

namespace {

constexpr unsigned kColour = 0xFFFFFFFF;

// A smooth picture: red along x, green along y, blue a slow wave. 0x00RRGGBB.
unsigned smooth_pixel(unsigned /*f*/, unsigned x, unsigned y) {
  const unsigned r = x * 255 / 255, g = y * 255 / 191;
  const unsigned b = unsigned(128 + 100 * std::sin(x * 0.02) * std::cos(y * 0.03));
  return (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
}

// A frame with a camera at C, turned by Q, 35 mm, 0.01 mm pixels.
SharedPtr<FeatureImage> camera_frame(long index, unsigned width, unsigned height,
                                     const vm::Matrix3& Q, const vm::Vector3& C) {
  Intrinsics in;
  in.focal_mm = 35;
  in.width = int(width);
  in.height = int(height);
  SharedPtr<FeatureImage> frame = make_frame(nullptr, index);
  frame->SetCamera(make_camera(Q, C, in), false);
  return frame;
}

std::vector<RecordingRender::Element> draw(const KVRObject_Camera& o, const vm::Matrix34& m) {
  RecordingRender r;
  o.Render(r, m);
  return r.GetElements();
}

void expect_near(const vm::Vector3& a, const vm::Vector3& b, double tolerance, const char* what) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], tolerance) << what << " " << k;
}

// 1920 x 1080 pixels of 0.01 mm at 35 mm: the rectangle is the field of view cut at half the focal
// length; the transform is the scene transform times the camera's camera-to-world transform.
TEST(KVRObject_Camera, PlacedAndSizedFromTheFramesCamera) {
  KVRObject_Camera o(kColour, 1);
  EXPECT_EQ(o.GetObjectType(), KVRObject::eCamera);
  expect_near(o.GetFrustumSize(), vm::Vector3(1, 1, 1), 0, "unit at construction");
  const vm::Matrix3 Q = pan_tilt_roll(0.3, 0.2, -0.1);
  const vm::Vector3 C(1, 2, -5);
  const SharedPtr<FeatureImage> frame = camera_frame(0, 1920, 1080, Q, C);
  vm::Matrix4 m;
  m.Identity();
  m(0, 0) = m(1, 1) = m(2, 2) = 2;
  m(0, 3) = 10;
  o.SetParameters(*frame, m, nullptr);
  expect_near(o.GetFrustumSize(), vm::Vector3(4.8, 2.7, 17.5), 1e-12, "size");
  EXPECT_TRUE(o.GetTexture().IsNull());
  // The local origin goes to 2 C + (10, 0, 0), local axes to 2 H0, 2 V0, 2 A.
  const vm::Matrix34& T = o.GetTransPosMat();
  expect_near(T.GetColumn(3), C * 2 + vm::Vector3(10, 0, 0), 1e-12, "centre");
  for (unsigned j = 0; j < 3; ++j) expect_near(T.GetColumn(j), Q.GetColumn(j) * 2, 1e-12, "axis");
}

// Eight lines from the centre and round the rectangle in the object colour, selected or not;
// the textured rectangle only once there is an image.
TEST(KVRObject_Camera, LinesAndTheTexturedRectangle) {
  KVRObject_Camera o(0xFF80FF40, 1.5f);
  const vm::Matrix34 m(2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3);
  const vm::Vector3 centre(1, 2, 3);
  const vm::Vector3 corners[4] = {{3, 4, 5}, {-1, 4, 5}, {-1, 0, 5}, {3, 0, 5}};  // unit frustum
  for (bool selected : {false, true}) {
    o.SetSelectionState(selected);
    const auto e = draw(o, m);
    ASSERT_EQ(e.size(), 8u) << selected;
    for (int i = 0; i < 4; ++i) {
      const auto& spoke = e[2 * i];
      const auto& side = e[2 * i + 1];
      ASSERT_EQ(spoke.kind, RecordingRender::eLine);
      ASSERT_EQ(side.kind, RecordingRender::eLine);
      expect_near(spoke.points[0], centre, 0, "spoke from the centre");
      expect_near(spoke.points[1], corners[i], 0, "spoke to the corner");
      expect_near(side.points[0], corners[i], 0, "side");
      expect_near(side.points[1], corners[(i + 1) % 4], 0, "side");
      for (const auto* l : {&spoke, &side}) {
        EXPECT_EQ(l->colour, 0xFF80FF40u) << selected;
        EXPECT_EQ(l->size, 1.5);
        EXPECT_EQ(l->uid, o.GetUID());
      }
    }
  }

  sequence_files::Folder folder;
  ImageCache cache;
  ASSERT_EQ(cache.SetImageList(folder.WriteSequence("c", 2, 64, 32, smooth_pixel), -1, -1), 0);
  vm::Matrix4 identity;
  identity.Identity();
  o.SetParameters(*camera_frame(1, 64, 32, pan_tilt_roll(0, 0, 0), vm::Vector3(0, 0, 0)), identity,
                  &cache);
  ASSERT_FALSE(o.GetTexture().IsNull());
  EXPECT_EQ(o.GetTexture()->GetWidth(), 32u);  // the half-size image, 32 x 16
  EXPECT_EQ(o.GetTexture()->GetHeight(), 16u);
  const auto e = draw(o, m);
  ASSERT_EQ(e.size(), 9u);
  const auto& polygon = e[8];
  ASSERT_EQ(polygon.kind, RecordingRender::ePolygon);
  EXPECT_EQ(polygon.colour, 0x00FFFFFFu);
  EXPECT_EQ(polygon.uid, o.GetUID());
  EXPECT_FALSE(polygon.cull);
  EXPECT_FALSE(polygon.has_normal);
  EXPECT_EQ(polygon.texture, o.GetTexture().GetPtr());
  ASSERT_EQ(polygon.points.size(), 4u);
  ASSERT_EQ(polygon.tex_coords.size(), 4u);
  const double uv[4][2] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};
  for (int i = 0; i < 4; ++i) {
    expect_near(polygon.points[i], e[2 * i].points[1], 0, "polygon corner");
    EXPECT_EQ(polygon.tex_coords[i][0], uv[i][0]) << i;
    EXPECT_EQ(polygon.tex_coords[i][1], uv[i][1]) << i;
  }
}

// Without a cache, and with a cache that holds no image for the frame, the frustum moves and the
// texture stays; a cache with the frame's image replaces it.
TEST(KVRObject_Camera, TextureChangesOnlyWithAnImage) {
  sequence_files::Folder folder;
  ImageCache cache;
  ASSERT_EQ(cache.SetImageList(folder.WriteSequence("t", 2, 64, 32, smooth_pixel), -1, -1), 0);
  ImageCache empty;
  vm::Matrix4 identity;
  identity.Identity();
  KVRObject_Camera o(kColour, 1);
  const vm::Matrix3 Q = pan_tilt_roll(0, 0, 0);
  o.SetParameters(*camera_frame(0, 64, 32, Q, vm::Vector3(0, 0, 0)), identity, &cache);
  const SharedPtr<KVRTexture> first = o.GetTexture();
  ASSERT_FALSE(first.IsNull());

  struct Case {
    const char* what;
    long index;
    const ImageCache* cache;
  };
  const Case keep[] = {{"no cache", 1, nullptr},
                       {"cache without a list", 1, &empty},
                       {"frame beyond the list", 7, &cache},
                       {"negative frame index", -1, &cache}};
  double x = 0;
  for (const Case& c : keep) {
    x += 1;
    o.SetParameters(*camera_frame(c.index, 64, 32, Q, vm::Vector3(x, 0, 0)), identity, c.cache);
    EXPECT_EQ(o.GetTexture().GetPtr(), first.GetPtr()) << c.what;
    EXPECT_EQ(o.GetPosition()[0], x) << c.what;
  }
  o.SetParameters(*camera_frame(1, 64, 32, Q, vm::Vector3(0, 0, 0)), identity, &cache);
  ASSERT_FALSE(o.GetTexture().IsNull());
  EXPECT_NE(o.GetTexture().GetPtr(), first.GetPtr());
}

// Seen from the frame's own camera the textured rectangle fills the view with the frame upright:
// the mean difference to the frame itself stays below 2 levels, while the same frame mirrored or
// shifted by 4 pixels differs by more.
TEST(KVRObject_Camera, FrameShowsUprightFromItsOwnCamera) {
  constexpr unsigned kW = 256, kH = 192;
  sequence_files::Folder folder;
  ImageCache cache;
  ASSERT_EQ(cache.SetImageList(folder.WriteSequence("u", 1, kW, kH, smooth_pixel), -1, -1), 0);
  const vm::Matrix3 Q = pan_tilt_roll(0.5, -0.3, 0.2);
  const vm::Vector3 C(3, -1, 2);
  const SharedPtr<FeatureImage> frame = camera_frame(0, kW, kH, Q, C);
  auto* o = new KVRObject_Camera(0xFFFF0000, 1);
  vm::Matrix4 identity;
  identity.Identity();
  o->SetParameters(*frame, identity, &cache);
  KVRObject_Scene root;
  root.Insert(o);

  // The frame's camera as the view: rows f H0, f V0, A (f in pixels), principal point at the
  // centre.
  const PerspectiveCamera& cam = frame->GetCamera();
  const double f = cam.FocalLength() / cam.PixelSizeX();
  PinholeCamera view;
  const vm::Vector3 rows[3] = {cam.H0(), cam.V0(), cam.A()};
  for (unsigned i = 0; i < 3; ++i) {
    const double s = i < 2 ? f : 1.0;
    for (unsigned j = 0; j < 3; ++j) view.matrix(i, j) = s * rows[i][j];
    view.matrix(i, 3) = -s * (rows[i] * C);
  }
  view.principal = vm::Vector2(kW / 2.0, kH / 2.0);
  const Picture image = render_frame(root, view, kW, kH, 1, 0xFF000000);
  Picture reference(kW, kH, 0);
  for (unsigned y = 0; y < kH; ++y)
    for (unsigned x = 0; x < kW; ++x) reference.at(x, y) = smooth_pixel(0, x, y);
  write_comparison("frustum-own-camera", image, reference);

  // Mean channel difference of the image to reference pixel (map(x), y'); edges left out, where
  // the frustum's lines lie.
  const auto mean_difference = [&](auto map_x, long dy) {
    double sum = 0;
    long n = 0;
    for (long y = 4; y < long(kH) - 4; ++y) {
      for (long x = 4; x < long(kW) - 4; ++x) {
        const long rx = map_x(x), ry = y + dy;
        if (rx < 0 || ry < 0 || rx >= long(kW) || ry >= long(kH)) continue;
        const unsigned a = image.at(x, y), b = reference.at(rx, ry);
        for (int shift : {0, 8, 16})
          sum += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
        n += 3;
      }
    }
    return sum / n;
  };
  const double same = mean_difference([](long x) { return x; }, 0);
  EXPECT_LT(same, 2.0);
  EXPECT_GT(mean_difference([](long x) { return long(kW) - 1 - x; }, 0), 2.0);
  EXPECT_GT(mean_difference([](long x) { return x; }, 4), 2.0);
  EXPECT_GT(mean_difference([](long x) { return x + 4; }, 0), 2.0);
}

}  // namespace
