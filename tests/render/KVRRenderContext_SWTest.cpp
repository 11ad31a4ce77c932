#include "render/KVRRenderContext_SW.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/TaskServer.h"
#include "render/ElementObject.h"
#include "render/KVRObject_Scene.h"
#include "render/LMix.h"
#include "render/RayCast.h"
#include "render/RenderFrame.h"

namespace {

constexpr unsigned kBackground = 0x00203040;

// Camera at the origin looking along +z with image x = world x and image y = world y.
PinholeCamera straight_camera(double focal, double cx, double cy) {
  return PinholeCamera::LookAt(vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 1), vm::Vector3(0, -1, 0),
                               focal, vm::Vector2(cx, cy));
}

TEST(KVRRenderContext_SW, EmptyOrOversizedTargetsRenderNothing) {
  KVRObject_Scene root;
  auto* o = new ElementObject;
  o->AddPolygon({{-100, -100, 5}, {-100, 100, 5}, {100, 100, 5}, {100, -100, 5}}, 0x00FF0000,
                false);
  root.Insert(o);
  const PinholeCamera camera = straight_camera(10, 2, 2);

  KVRRenderContext_SW context;
  context.Set2DOffset(camera.principal);
  context.SetPMat(camera.Projection());
  std::vector<unsigned> buffer(20000 * 2, 0x11223344);
  const ArrayMap<unsigned> small(buffer.data(), 4, 4, 4);
  context.SetSWBuffer(small, RectangleArea(0, 0, 4, 4));
  context.RenderScene(root);
  ASSERT_EQ(context.GetLists().size(), size_t(std::max(1L, js::GlobalTaskServer.GetNumThreads())));
  const size_t used = context.GetLists()[0].GetUsed();
  EXPECT_GT(used, 0u);
  EXPECT_EQ(buffer[0], 0xFFFF0000u);
  std::fill(buffer.begin(), buffer.end(), 0x11223344);

  struct Case {
    RectangleArea rect;
    unsigned buffer_width, buffer_height;
    long fsaa;
  };
  const Case cases[] = {
      {RectangleArea(1, 1, 0, 3), 4, 4, 1},          // no width
      {RectangleArea(5, 0, 3, 3), 4, 4, 1},          // outside the buffer
      {RectangleArea(0, 0, 20000, 2), 20000, 2, 2},  // 40000 sub-samples wide
      {RectangleArea(0, 0, 2, 2048), 2, 2048, 16},   // 32768 sub-samples high
  };
  for (const auto& c : cases) {
    context.SetFSAA(c.fsaa);
    context.SetSWBuffer(
        ArrayMap<unsigned>(buffer.data(), c.buffer_width, c.buffer_width, c.buffer_height), c.rect);
    context.RenderScene(root);
    EXPECT_EQ(context.GetLists()[0].GetUsed(), used) << "lists untouched";
    long changed = 0;
    for (unsigned p : buffer) changed += p != 0x11223344;
    EXPECT_EQ(changed, 0) << c.rect.GetWidth() << " x " << c.rect.GetHeight() << " at FSAA "
                          << c.fsaa;
  }
}

TEST(KVRRenderContext_SW, RowsWithoutItemsKeepTheirPixels) {
  // FSAA 2: a dot covering one sub-sample of the lower sub-row of pixel (3, 2) makes that pixel the
  // mean of its four samples, three of them the background; other rows are not touched at all.
  KVRObject_Scene root;
  auto* o = new ElementObject;
  o->AddMarker(vm::Vector3(4, 3, 1), KVRElementRender::eSquare, 0.2, 0xFF50A0F0);
  root.Insert(o);
  const Picture p = render_frame(root, straight_camera(1, 0, 0), 8, 5, 2, 0xAA102030);
  for (unsigned y = 0; y < 5; ++y)
    for (unsigned x = 0; x < 8; ++x) {
      const unsigned expected = y != 2 ? 0xAA102030 : x == 3 ? 0x00204060 : 0x00102030;
      EXPECT_EQ(p.at(x, y), expected) << x << ", " << y;
    }

  // Nothing visible: the buffer keeps every pixel, alpha included.
  KVRObject_Scene empty;
  auto* hidden = new ElementObject;
  hidden->AddMarker(vm::Vector3(4, 3, 1), KVRElementRender::eSquare, 3, 0xFF50A0F0);
  hidden->SetHiddenState(true);
  empty.Insert(hidden);
  const Picture q = render_frame(empty, straight_camera(1, 0, 0), 8, 5, 2, 0xAA102030);
  EXPECT_EQ(q.pixels, std::vector<unsigned>(40, 0xAA102030));
}

// A view redrawn in part (the viewer's update of a region) must show what the whole frame shows
// there: thin lines that reach one sub-row of a pixel row, markers and a polygon at generated
// places, drawn into generated regions at FSAA 1, 2 (the viewer's) and 4. Not 3: its mean of 9
// samples is taken a unit or so low, so a row drawn in the whole frame but not in the region (its
// items clipped away) keeps a background a unit brighter.
TEST(KVRRenderContext_SW, ARegionRendersAsItsPartOfTheWholeFrame) {
  constexpr unsigned kW = 48, kH = 36, kFill = 0xFF304050;
  std::mt19937 random(20261217);
  const auto uniform = [&random](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  KVRObject_Scene root;
  auto* o = new ElementObject;
  // Each element at a depth of its own (where two meet at one depth, rounding picks the one in
  // front); with focal 10, image = 10 / z x world + principal point.
  for (int i = 0; i < 12; ++i) {
    const double z = 4 + 0.25 * i, s = z / 5;
    const double y = uniform(-8, 8) * s, x0 = uniform(-12, 0) * s, x1 = uniform(0, 12) * s;
    const double slope = i % 3 == 0 ? 0.0 : uniform(-0.3, 0.3);
    o->AddLine({x0, y, z}, {x1, y + slope * (x1 - x0), z}, uniform(0.3, 1.5),
               0xFF000000u | unsigned(random() & 0xFFFFFF));
  }
  for (int i = 0; i < 6; ++i) {
    const double z = 3.1 + 0.25 * i, s = z / 5;
    o->AddMarker({uniform(-11, 11) * s, uniform(-8, 8) * s, z}, KVRElementRender::eSquare,
                 uniform(0.2, 2.0), 0xFF000000u | unsigned(random() & 0xFFFFFF));
  }
  o->AddPolygon({{-3, -2, 9}, {-3, 2.3, 9}, {4.1, 2.3, 9}, {4.1, -2, 9}}, 0x00A08060, false);
  root.Insert(o);
  const PinholeCamera camera = straight_camera(10, kW / 2.0, kH / 2.0);
  for (long f : {1L, 2L, 4L}) {
    const Picture whole = render_frame(root, camera, kW, kH, f, kFill);
    for (int k = 0; k < 25; ++k) {
      const int x0 = int(random() % kW), y0 = int(random() % kH);
      const unsigned w = 1 + random() % (kW - x0), h = 1 + random() % (kH - y0);
      Picture part(kW, kH, kFill);
      KVRRenderContext_SW context;
      context.SetFSAA(f);
      context.SetSWBuffer(ArrayMap<unsigned>(part.pixels.data(), kW, kW, kH),
                          RectangleArea(x0, y0, w, h));
      context.Set2DOffset(camera.principal);
      context.SetPMat(camera.Projection());
      context.RenderScene(root);
      long differ = 0;
      for (unsigned y = 0; y < kH; ++y)
        for (unsigned x = 0; x < kW; ++x) {
          const bool inside = int(x) >= x0 && x < x0 + w && int(y) >= y0 && y < y0 + h;
          // A drawn row's alpha is 0 with FSAA; the whole frame's rows reach items the region
          // clips away, so alpha may differ where the colour does not.
          const unsigned compared = f > 1 ? 0xFFFFFFu : ~0u;
          differ += ((part.at(x, y) ^ (inside ? whole.at(x, y) : kFill)) & compared) != 0;
        }
      EXPECT_EQ(differ, 0) << "FSAA " << f << ", region " << x0 << ", " << y0 << ", " << w << " x "
                           << h;
    }
  }
}

TEST(KVRRenderContext_SW, SixteenBySixteenSamplesStillSumToWhite) {
  // The anti-aliasing sums keep 16 bits a channel: room for 16 x 16 samples of 255 and no more,
  // so a larger factor is taken as 16.
  KVRObject_Scene root;
  auto* o = new ElementObject;
  o->AddPolygon({{-9, -9, 5}, {-9, 9, 5}, {9, 9, 5}, {9, -9, 5}}, 0x00FFFFFF, false);
  root.Insert(o);
  for (long f : {16L, 40L}) {
    const Picture p = render_frame(root, straight_camera(10, 2, 2), 4, 4, f, 0);
    EXPECT_EQ(p.pixels, std::vector<unsigned>(16, 0x00FFFFFF)) << "FSAA " << f;
  }
}

TEST(KVRRenderContext_SW, RowDispatcherSplitsAndSteals) {
  JobDispatcher d;
  d.Init(3, 10);
  ASSERT_EQ(d.GetNumSegments(), 3);
  EXPECT_EQ(d.GetSegment(0).GetEnd(), 3);
  EXPECT_EQ(d.GetSegment(1).GetBegin(), 3);
  EXPECT_EQ(d.GetSegment(2).GetEnd(), 10);

  // Job 0 has used up [0, 50) while job 1 took 50 .. 60: job 0 steals [80, 100).
  d.Init(2, 100);
  for (long r = 0; r < 50; ++r) ASSERT_EQ(d.GetJob(0), r);
  for (long r = 50; r <= 60; ++r) ASSERT_EQ(d.GetJob(1), r);
  EXPECT_EQ(d.GetJob(0), 80);
  EXPECT_EQ(d.GetSegment(0).GetEnd(), 100);
  EXPECT_EQ(d.GetSegment(1).GetBegin(), 61);
  EXPECT_EQ(d.GetSegment(1).GetEnd(), 80);

  // Every row once, then -1 for everyone.
  std::vector<int> seen(100, 0);
  for (long r = 0; r <= 60; ++r) seen[r] = 1;
  seen[80] = 1;
  for (long call = 0, r; (r = d.GetJob(call % 2)) >= 0; ++call) ++seen[r];
  EXPECT_EQ(seen, std::vector<int>(100, 1));
  EXPECT_EQ(d.GetJob(0), -1);
  EXPECT_EQ(d.GetJob(1), -1);
}

// Two cubes of six flat or lit colours: a turned one near the origin, drawn from both sides so that
// its back faces must lose the depth test, and a small one in front of it.
struct CubeScene {
  static constexpr double kBig = 1.0, kSmall = 0.45;
  KVRObject_Scene root;
  vm::Matrix34 big_pose;  // object to world
  vm::Vector3 small_centre{1.0, 0.9, -2.4};
  unsigned colours[6];

  explicit CubeScene(unsigned alpha) {
    const unsigned rgb[6] = {0xE02020, 0x20C040, 0x3050F0, 0xF0D010, 0x10E0E0, 0xC040C0};
    for (int i = 0; i < 6; ++i) colours[i] = alpha << 24 | rgb[i];
    const double a = 0.5, c = std::cos(a), s = std::sin(a);
    big_pose = vm::Matrix34(c, 0, s, 0.2, 0, 1, 0, -0.1, -s, 0, c, 0.3);
    auto* big = new ElementObject;
    add_cube(*big, vm::Vector3(0, 0, 0), kBig, colours, false);
    big->SetTransPosMat(big_pose);
    auto* small = new ElementObject;
    add_cube(*small, small_centre, kSmall, colours, true);
    root.Insert(big);
    root.Insert(small);
  }

  // The face the ray through pixel position (u, v) enters first (0 .. 5), its cube (0 big, 1
  // small), or -1 when it misses both.
  int Hit(const PinholeCamera& camera, double u, double v, int& cube) const {
    vm::Vector3 o, d;
    camera.Ray(u, v, o, d);
    // Into the big cube's coordinates: x = R^T (X - t).
    vm::Matrix3 R;
    vm::Vector3 t;
    for (unsigned i = 0; i < 3; ++i) {
      for (unsigned j = 0; j < 3; ++j) R(i, j) = big_pose(i, j);
      t[i] = big_pose(i, 3);
    }
    vm::Vector3 ob, db;
    ob.MulATB(R, o - t);
    db.MulATB(R, d);
    int face_big = -1, face_small = -1;
    const double tb = ray_box(ob, db, kBig, face_big);
    const double ts = ray_box(o - small_centre, d, kSmall, face_small);
    if (std::isinf(tb) && std::isinf(ts)) return -1;
    cube = ts < tb ? 1 : 0;
    return ts < tb ? face_small : face_big;
  }

  // The outward normal of face f in world coordinates.
  vm::Vector3 Normal(int cube, int f) const {
    vm::Vector3 n(0, 0, 0);
    n[f / 2] = f % 2 == 0 ? 1 : -1;
    if (cube == 1) return n;
    vm::Vector3 w;
    for (unsigned i = 0; i < 3; ++i)
      w[i] = big_pose(i, 0) * n[0] + big_pose(i, 1) * n[1] + big_pose(i, 2) * n[2];
    return w;
  }

  // The projected edges of both cubes.
  std::vector<std::pair<vm::Vector2, vm::Vector2>> Edges(const PinholeCamera& camera) const {
    std::vector<std::pair<vm::Vector2, vm::Vector2>> edges;
    for (int cube = 0; cube < 2; ++cube) {
      const double h = cube == 0 ? kBig : kSmall;
      const auto corner = [&](int i) {
        vm::Vector3 p((i & 1 ? h : -h), (i & 2 ? h : -h), (i & 4 ? h : -h));
        if (cube == 1) return camera.Project(p + small_centre);
        vm::Vector3 w;
        w.MulEx(big_pose, p);
        return camera.Project(w);
      };
      for (int i = 0; i < 8; ++i)
        for (int bit = 1; bit < 8; bit <<= 1)
          if (!(i & bit)) edges.emplace_back(corner(i), corner(i | bit));
    }
    return edges;
  }
};

bool near_an_edge(const std::vector<std::pair<vm::Vector2, vm::Vector2>>& edges, double u,
                  double v) {
  for (const auto& e : edges)
    if (segment_distance(e.first, e.second, u, v) <= 1e-6) return true;
  return false;
}

TEST(KVRRenderContext_SW, FlatCubesShowTheFaceARayHitsFirst) {
  const CubeScene scene(0x00);
  for (const PinholeCamera& camera :
       {PinholeCamera::LookAt(vm::Vector3(3.1, 2.3, -6.2), vm::Vector3(0.1, -0.2, 0.3),
                              vm::Vector3(0, 1, 0), 150, vm::Vector2(64.3, 48.7)),
        PinholeCamera::LookAt(vm::Vector3(-4, -3, -3), vm::Vector3(0, 0, 0), vm::Vector3(0.2, 1, 0),
                              110, vm::Vector2(60, 50))}) {
    const Picture image = render_frame(scene.root, camera, 128, 96, 1, kBackground);
    Picture reference(128, 96, kBackground);
    const auto edges = scene.Edges(camera);
    long checked = 0, mismatches = 0;
    for (unsigned y = 0; y < 96; ++y) {
      for (unsigned x = 0; x < 128; ++x) {
        int cube = 0;
        const int face = scene.Hit(camera, x + 0.5, y + 0.5, cube);
        if (face >= 0) reference.at(x, y) = scene.colours[face] | 0xFF000000u;
        if (near_an_edge(edges, x + 0.5, y + 0.5)) continue;
        ++checked;
        mismatches += image.at(x, y) != reference.at(x, y);
      }
    }
    write_comparison("flat-cubes-" + std::to_string(long(camera.principal[0])), image, reference);
    EXPECT_GT(checked, 128 * 96 * 9 / 10);
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(KVRRenderContext_SW, LitFacesFollowTheirAngleToTheLight) {
  const CubeScene scene(0xFF);
  const PinholeCamera camera =
      PinholeCamera::LookAt(vm::Vector3(3.1, 2.3, -6.2), vm::Vector3(0.1, -0.2, 0.3),
                            vm::Vector3(0, 1, 0), 150, vm::Vector2(64.3, 48.7));
  const Picture image = render_frame(scene.root, camera, 128, 96, 1, kBackground);
  Picture reference(128, 96, kBackground);
  const auto edges = scene.Edges(camera);
  const vm::Vector3 axis(camera.matrix(2, 0), camera.matrix(2, 1), camera.matrix(2, 2));
  long checked = 0, mismatches = 0;
  for (unsigned y = 0; y < 96; ++y) {
    for (unsigned x = 0; x < 128; ++x) {
      int cube = 0;
      const int face = scene.Hit(camera, x + 0.5, y + 0.5, cube);
      if (face < 0) continue;
      // Light along the optical axis: channel x (0.3 + 0.49 |cos|), truncated.
      const double light = 0.3 + 0.49 * std::fabs(scene.Normal(cube, face) * axis);
      bool tie = false;
      unsigned expected = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        const double v = ((scene.colours[face] >> shift) & 0xFF) * light;
        tie |= std::fabs(v - std::round(v)) < 1e-6;
        expected |= unsigned(v) << shift;
      }
      reference.at(x, y) = expected;
      if (tie || near_an_edge(edges, x + 0.5, y + 0.5)) continue;
      ++checked;
      mismatches += image.at(x, y) != expected;
    }
  }
  write_comparison("lit-cubes", image, reference);
  EXPECT_GT(checked, 1000);
  EXPECT_EQ(mismatches, 0);
}

TEST(KVRRenderContext_SW, TransparentCubeHasNoSeams) {
  // A cube turned 45 degrees about the vertical, seen along that diagonal from its mid-height: its
  // front and back vertical edges project onto the centres of pixel column 32. Every pixel whose
  // ray crosses it takes one layer of a front face (and, without culling, one of a back face),
  // so inside the outline all pixels are equal, on the edges too.
  for (bool cull : {true, false}) {
    KVRObject_Scene root;
    auto* cube = new ElementObject;
    const unsigned colours[6] = {0x80FF8040, 0x80FF8040, 0x80FF8040,
                                 0x80FF8040, 0x80FF8040, 0x80FF8040};
    add_cube(*cube, vm::Vector3(0, 0, 0), 1, colours, cull);
    const double c = std::sqrt(0.5);
    cube->SetTransPosMat(vm::Matrix34(c, 0, c, 0, 0, 1, 0, 0, -c, 0, c, 0));
    root.Insert(cube);
    const PinholeCamera camera =
        PinholeCamera::LookAt(vm::Vector3(0, 0, -5), vm::Vector3(0, 0, 0), vm::Vector3(0, 1, 0), 40,
                              vm::Vector2(32.5, 24.25));
    const Picture image = render_frame(root, camera, 64, 48, 1, kBackground);

    // Outline edges: all projected cube edges except the two vertical ones on the diagonal.
    std::vector<std::pair<vm::Vector2, vm::Vector2>> outline;
    for (int i = 0; i < 8; ++i)
      for (int bit = 1; bit < 8; bit <<= 1) {
        if (i & bit) continue;
        const auto corner = [&](int k) {
          vm::Vector3 p(k & 1 ? 1 : -1, k & 2 ? 1 : -1, k & 4 ? 1 : -1), w;
          w.MulEx(cube->GetTransPosMat(), p);
          return w;
        };
        const vm::Vector3 a = corner(i), b = corner(i | bit);
        if (std::fabs(a[0]) < 1e-9 && std::fabs(b[0]) < 1e-9) continue;
        outline.emplace_back(camera.Project(a), camera.Project(b));
      }
    const unsigned inside = image.at(27, 24);
    EXPECT_NE(inside, kBackground);
    long on_edge = 0, mismatches = 0;
    for (unsigned y = 0; y < 48; ++y)
      for (unsigned x = 0; x < 64; ++x) {
        vm::Vector3 o, d, ob;
        camera.Ray(x + 0.5, y + 0.5, o, d);
        vm::Matrix3 R;
        for (unsigned i = 0; i < 3; ++i)
          for (unsigned j = 0; j < 3; ++j) R(i, j) = cube->GetTransPosMat()(i, j);
        vm::Vector3 db;
        ob.MulATB(R, o);
        db.MulATB(R, d);
        int face;
        const bool hit = !std::isinf(ray_box(ob, db, 1, face));
        if (near_an_edge(outline, x + 0.5, y + 0.5)) continue;
        on_edge += hit && x == 32;
        mismatches += image.at(x, y) != (hit ? inside : kBackground);
      }
    EXPECT_GT(on_edge, 20) << "cull " << cull;
    EXPECT_EQ(mismatches, 0) << "cull " << cull;
    if (!cull) write_comparison("transparent-cube", image, image);
  }
}

TEST(KVRRenderContext_SW, AntiAliasedEdgesAverageTheirSamples) {
  // A foreground half-plane, in front of a background plane or over the buffer alone, at FSAA 2
  // and 3: each pixel is the scaled sum of its samples at x + 0.5 + m / f, y + 0.5 + n / f, each
  // the colour its ray hits (the buffer's where it hits nothing). Without the plane, a sub-row no
  // item reaches still holds its share of the pixel: the horizontal edge shows it. The buffer is
  // black, which the inexact division by 9 keeps whether or not a row was drawn.
  const unsigned foreground = 0x00F08020, fill = 0xFF000000;
  const PinholeCamera camera = straight_camera(50, 20.3, 15.1);
  for (const bool walled : {true, false}) {
    for (long f : {2L, 3L}) {
      const unsigned back = walled ? 0x00104080 : fill & 0xFFFFFF;
      for (double degrees : {0.0, 17.0, 45.0, 90.0, 123.0, 180.0, 200.0, 271.0}) {
        const double a = degrees * M_PI / 180;
        const vm::Vector3 d(std::cos(a), std::sin(a), 0), n(-std::sin(a), std::cos(a), 0);
        const vm::Vector3 c(0.03, -0.02, 5);
        const std::vector<vm::Vector3> half = {c - d * 100, c + d * 100, c + d * 100 + n * 100,
                                               c - d * 100 + n * 100};
        const std::vector<vm::Vector3> wall = {
            {-100, -100, 10}, {-100, 100, 10}, {100, 100, 10}, {100, -100, 10}};
        KVRObject_Scene root;
        auto* o = new ElementObject;
        if (walled) o->AddPolygon(wall, back, false);
        o->AddPolygon(half, foreground, false);
        root.Insert(o);
        const Picture image = render_frame(root, camera, 40, 30, f, fill);

        const vm::Vector2 e0 = camera.Project(c - d * 100), e1 = camera.Project(c + d * 100);
        Picture reference(40, 30, 0);
        long checked = 0, mismatches = 0;
        for (unsigned y = 0; y < 30; ++y) {
          for (unsigned x = 0; x < 40; ++x) {
            unsigned long long sum = 0;
            bool ambiguous = false;
            for (long m = 0; m < f; ++m) {
              for (long k = 0; k < f; ++k) {
                const double u = x + 0.5 + double(k) / f, v = y + 0.5 + double(m) / f;
                vm::Vector3 o, dir;
                camera.Ray(u, v, o, dir);
                const bool front = !std::isinf(ray_polygon(o, dir, half));
                ambiguous |= segment_distance(e0, e1, u, v) <= 1e-6;
                const unsigned p = front ? foreground : back;
                sum += t_u_64((p >> 16) & 0xFF) << 32 | t_u_64((p >> 8) & 0xFF) << 16 | (p & 0xFF);
              }
            }
            scale_64_32(&reference.at(x, y), &sum, f * f, 1);
            if (ambiguous) continue;
            ++checked;
            // Alpha is 0 where a row was drawn and the buffer's where nothing reached it.
            mismatches += (image.at(x, y) & 0xFFFFFF) != reference.at(x, y);
          }
        }
        if (degrees == 17.0 && walled)
          write_comparison("edge-fsaa" + std::to_string(f), image, reference);
        EXPECT_GT(checked, 1100) << f << " " << degrees;
        EXPECT_EQ(mismatches, 0) << "FSAA " << f << ", " << degrees << " degrees, walled "
                                 << walled;
      }
    }
  }
}

TEST(KVRRenderContext_SW, StackedTransparentLayersBlendByTheirMean) {
  // Three wide horizontal lines (never lit) over a flat wall, overlapping so that pixels hold 0 to
  // 3 layers. The pixel is (wall x background weight + lane sum x layer weight) >> 16 with the
  // weights of j layers of opacity sum k: a = 32767 or 32768 / j, background 65535 - (a k) >> 3.
  struct Layer {
    double u0, u1, v, width;  // pixel positions: a line from (u0, v) to (u1, v)
    unsigned colour;
  };
  const Layer layers[] = {{2.2, 30.7, 10.3, 12, 0x80FF2000},
                          {9.6, 40.1, 14.1, 9, 0x40FFFFFF},
                          {-5.0, 20.4, 18.6, 7.2, 0xF00060C0}};
  const unsigned wall = 0x00406080;
  const PinholeCamera camera = straight_camera(20, 0, 0);
  const auto build = [&](const std::vector<int>& order) {
    auto root = std::make_unique<KVRObject_Scene>();
    auto* o = new ElementObject;
    o->AddPolygon({{-100, -100, 10}, {-100, 100, 10}, {100, 100, 10}, {100, -100, 10}}, wall,
                  false);
    for (int i : order) {
      const Layer& l = layers[i];
      const double z = 2 + i;  // pixel (u, v) at depth z is at world (u z / 20, v z / 20, z)
      o->AddLine(vm::Vector3(l.u0 * z / 20, l.v * z / 20, z),
                 vm::Vector3(l.u1 * z / 20, l.v * z / 20, z), l.width, l.colour);
    }
    root->Insert(o);
    return root;
  };
  const Picture image = render_frame(*build({0, 1, 2}), camera, 44, 28, 1, 0);
  const Picture reversed = render_frame(*build({2, 0, 1}), camera, 44, 28, 1, 0);
  EXPECT_EQ(image.pixels, reversed.pixels) << "the order of the layers does not matter";

  Picture reference(44, 28, 0);
  for (unsigned y = 0; y < 28; ++y) {
    for (unsigned x = 0; x < 44; ++x) {
      unsigned j = 0, k = 0, lanes[3] = {0, 0, 0};
      for (const Layer& l : layers) {
        const double u = x + 0.5, v = y + 0.5;
        if (!(u >= l.u0 && u < l.u1 && v >= l.v - l.width / 2 && v < l.v + l.width / 2)) continue;
        const unsigned b = std::max(1u, l.colour >> 28);
        ++j;
        k += b;
        for (int c = 0; c < 3; ++c) lanes[c] += (((l.colour >> (8 * c)) & 0xFF) * b) >> 3;
      }
      unsigned pixel = wall | 0xFF000000u;
      if (j > 0) {
        const unsigned a = j == 1 ? 32767 : 32768 / j, wb = 65535 - ((a * k) >> 3);
        pixel = 0;
        for (int c = 0; c < 3; ++c)
          pixel |= ((((wall >> (8 * c)) & 0xFF) * wb + lanes[c] * a) >> 16) << (8 * c);
      }
      reference.at(x, y) = pixel;
    }
  }
  write_comparison("transparent-layers", image, reference);
  EXPECT_EQ(image.pixels, reference.pixels);
}

}  // namespace
