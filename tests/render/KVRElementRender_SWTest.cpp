#include "render/KVRElementRender_SW.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "render/KVRDrawItemList.h"
#include "render/KVRDrawItem_SpanSeg.h"
#include "render/KVRDrawItem_TexSpanSeg.h"
#include "render/KVRTexture.h"
#include "render/SubSampleImage.h"

namespace {

// A w x h target at FSAA f whose camera space is the sub-sample grid scaled by 1 / f at z = 1: a
// point (x, y, z) lands on sub-sample (f x / z, f y / z).
struct Target {
  KVRRenderParameters params;
  KVRDrawItemList list;
  long counter = 0;

  Target(unsigned w, unsigned h, long f) {
    params.SetFSAA(f);
    vm::Matrix34 out;
    params.SetRenderParameters(out, vm::Matrix34(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0),
                               vm::Vector2(0.5, 0.5), RectangleArea(0, 0, w, h));
  }
  KVRElementRender_SW Renderer() { return KVRElementRender_SW(&list, params, &counter); }
  SubSampleImage Image(unsigned background = 0) {
    list.BuildIndex(params.GetSHeight());
    return SubSampleImage(list, params.GetSWidth(), params.GetSHeight(), background);
  }
};

// The colour word of the only item in the list.
unsigned long long only_word(const KVRDrawItemList& list) {
  EXPECT_GT(list.GetUsed(), 0u);
  return reinterpret_cast<const KVRDrawItem*>(list.GetItems())->GetColor();
}

TEST(KVRElementRender_SW, MarkerRadiusAndClipping) {
  struct Case {
    double x;  // sub-samples at FSAA 2
    bool drawn;
  };
  for (const Case& c : {Case{-7.6, true}, Case{-8.6, false}, Case{10, true}}) {
    Target t(20, 10, 2);
    t.Renderer().RenderMarker(vm::Vector3(c.x / 2, 4, 1), KVRElementRender::eSquare, 4, 0xFF00FF00,
                              0);
    if (!c.drawn) {
      EXPECT_EQ(t.list.GetUsed(), 0u) << c.x;
      continue;
    }
    const SubSampleImage image = t.Image();
    const long cx = std::lround(c.x);
    EXPECT_EQ(image.at(std::max(cx, 0L), 8), 0xFE00FF00u) << c.x;
    // Radius 8: rows 0 .. 16, 17 sub-samples wide where not clipped.
    EXPECT_EQ(image.Count(0xFE00FF00), 17 * (std::min(cx + 8, 39L) - std::max(cx - 8, 0L) + 1))
        << c.x;
  }
}

TEST(KVRElementRender_SW, MarkersThatDrawNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    vm::Vector3 p;
    unsigned type;
    double size;
  };
  const Case cases[] = {
      {{5, 5, 1}, 4, 2},    // no such type
      {{5, 5, 0.5}, 0, 2},  // behind the near plane
      {{nan, 5, 1}, 0, 2},
      {{5, 5, inf}, 0, 2},
      {{5, 5, 1}, 0, nan},
      {{1e300, 5, 1}, 0, 1e300},  // far off, however large
      {{-1e300, -1e300, 1}, 2, 1e9},
  };
  for (const auto& c : cases) {
    Target t(20, 10, 1);
    t.Renderer().RenderMarker(c.p, KVRElementRender::KVRMarkerType(c.type), c.size, 0xFF00FF00, 0);
    EXPECT_EQ(t.list.GetUsed(), 0u) << c.p[0] << " " << c.p[2] << " type " << c.type;
  }
  // A huge marker on the target covers all of it.
  Target t(20, 10, 1);
  t.Renderer().RenderMarker(vm::Vector3(5, 5, 1), KVRElementRender::eSquare, 1e300, 0xFF00FF00, 0);
  EXPECT_EQ(t.Image().Count(0xFE00FF00), 200);
}

TEST(KVRElementRender_SW, LineCoverage) {
  struct Case {
    vm::Vector3 a, b;
    double width;
    long fsaa;
    long x0, x1, y0, y1;  // covered sub-samples [x0, x1) x [y0, y1)
  };
  const Case cases[] = {
      {{2, 5, 1}, {12, 5, 1}, 3, 1, 2, 12, 4, 7},
      {{3, 7.3, 1}, {15, 7.3, 1}, 1, 1, 3, 15, 7, 8},    // one row, end to end
      {{6.2, 12, 1}, {6.2, 2, 1}, 1, 1, 6, 7, 2, 12},    // one column
      {{1, 2, 1}, {6, 2, 1}, 1, 2, 2, 12, 3, 5},         // FSAA 2: two rows
      {{-1e30, 5, 1}, {1e30, 5, 1}, 1, 1, 0, 20, 5, 6},  // far-off ends
      {{6, 3, 0.5}, {6, 3, 0.25}, 1, 1, 0, 0, 0, 0},     // behind the near plane
      {{4, 4, 1}, {4 + 1e-5, 4, 1}, 1, 1, 0, 0, 0, 0},   // length below 1e-4
      {{4, 4, 1}, {8, 8, 2}, 1, 1, 0, 0, 0, 0},          // one screen point
  };
  for (const auto& c : cases) {
    Target t(20, 15, c.fsaa);
    t.Renderer().RenderLine(c.a, c.b, c.width, 0xFF0000FF, 0);
    const SubSampleImage image = t.Image();
    long mismatches = 0;
    for (long y = 0; y < image.height; ++y)
      for (long x = 0; x < image.width; ++x) {
        const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
        mismatches += inside != (image.at(x, y) == 0xFFu);
      }
    EXPECT_EQ(mismatches, 0) << c.a[0] << "," << c.a[1] << " - " << c.b[0] << "," << c.b[1];
  }
}

TEST(KVRElementRender_SW, LineColourWords) {
  struct Case {
    unsigned colour;
    unsigned long long word;
  };
  const Case cases[] = {
      {0xFF102030, 0x102030},                                                 // opaque
      {0x80C86432, (0x408ull << 48) | (200ull << 32) | (100ull << 16) | 50},  // 8/16: x 8 / 8
      {0x05FF0000, (0x401ull << 48) | (31ull << 32)},                         // 1/16: 255 / 8
      {0x00FF0000, (0x401ull << 48) | (31ull << 32)},                         // 0 counts as 1/16
      {0xF0FFFFFF, (0x40Full << 48) | (478ull << 32) | (478ull << 16) | 478},
  };
  for (const auto& c : cases) {
    Target t(20, 10, 1);
    t.Renderer().RenderLine(vm::Vector3(1, 1, 1), vm::Vector3(9, 8, 1), 2, c.colour, 0);
    EXPECT_EQ(only_word(t.list), c.word) << std::hex << c.colour;
  }
}

// A square of camera-space corners at depth z, wound to face the camera (or away when `back`).
std::vector<vm::Vector3> square(double x0, double y0, double x1, double y1, double z, bool back) {
  std::vector<vm::Vector3> p = {{x0, y0, z}, {x0, y1, z}, {x1, y1, z}, {x1, y0, z}};
  if (back) std::swap(p[1], p[3]);
  return p;
}

TEST(KVRElementRender_SW, PolygonColourByAlphaAndSide) {
  // Facing the light head-on the light is 0.79, from behind along it ambient 0.3.
  struct Case {
    unsigned colour;
    bool back;
    unsigned long long word;
  };
  const Case cases[] = {
      {0x00FF0000, false, 0xFFFF0000},
      {0x00FF0000, true, 0xFFFF0000},  // flat: pure red
      {0xFFFF0000, false, 201ull << 16},
      {0xFFFF0000, true, 76ull << 16},
      {0x80FF0000, false, (0x408ull << 48) | (201ull << 32)},
      {0x80FF0000, true, (0x408ull << 48) | (76ull << 32)},
  };
  for (const auto& c : cases) {
    Target t(20, 20, 1);
    const auto p = square(2, 2, 10, 10, 1, c.back);
    t.Renderer().RenderConvexPolygon(p.data(), 4, c.colour, 0, false, nullptr, nullptr, nullptr);
    EXPECT_EQ(only_word(t.list), c.word) << std::hex << c.colour << " back " << c.back;
  }
  // Culled from behind only.
  for (bool back : {false, true}) {
    Target t(20, 20, 1);
    const auto p = square(2, 2, 10, 10, 1, back);
    t.Renderer().RenderConvexPolygon(p.data(), 4, 0xFFFF0000, 0, true, nullptr, nullptr, nullptr);
    EXPECT_EQ(t.Image().Count(201u << 16), back ? 0 : 64) << back;
  }
  // A back face whose normal points against the light is lit after all.
  Target t(20, 20, 1);
  const auto p = square(2, 2, 10, 10, 1, true);
  const vm::Vector3 normal(0, 3, -4);  // N . p1 >= 0 with p1 = (10, 10, 1)
  t.Renderer().RenderConvexPolygon(p.data(), 4, 0xFFFF0000, 0, false, &normal, nullptr, nullptr);
  EXPECT_EQ(only_word(t.list), static_cast<unsigned long long>(255 * (0.3 + 0.49 * 0.8)) << 16);
}

// Sub-samples covered by a triangle in the sub-sample plane, by the half-open rule on each row:
// row y is scanned from ceil(top) and sub-sample i is covered when x left <= i < x right. Samples
// within 1e-9 of an edge are left out (-1).
std::vector<int> triangle_reference(const vm::Vector2 v[3], long w, long h) {
  std::vector<int> covered(size_t(w) * h, 0);
  const double top = std::min({v[0][1], v[1][1], v[2][1]});
  const double bottom = std::max({v[0][1], v[1][1], v[2][1]});
  for (long y = 0; y < h; ++y) {
    if (y < top || y >= bottom) continue;
    double lo = 1e300, hi = -1e300;
    for (int e = 0; e < 3; ++e) {
      const vm::Vector2 &p = v[e], &q = v[(e + 1) % 3];
      if ((p[1] <= y && q[1] >= y) || (q[1] <= y && p[1] >= y)) {
        if (p[1] == q[1]) {
          lo = std::min({lo, p[0], q[0]});
          hi = std::max({hi, p[0], q[0]});
          continue;
        }
        const double x = p[0] + (y - p[1]) * (q[0] - p[0]) / (q[1] - p[1]);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
    }
    for (long x = 0; x < w; ++x) {
      int& c = covered[size_t(y) * w + x];
      c = lo <= x && x < hi ? 1 : 0;
      if (std::fabs(x - lo) < 1e-9 || std::fabs(x - hi) < 1e-9) c = -1;
    }
  }
  return covered;
}

TEST(KVRElementRender_SW, PolygonsCoverTheirSubSamples) {
  const vm::Vector2 triangles[][3] = {
      {{5, 0}, {12, 10}, {-2, 10}},  // top vertex exactly on row 0
      {{3.3, 1.7}, {17.9, 6.2}, {8.1, 13.6}},
      {{-40, 2.5}, {1e30, 9}, {-40, 11.5}},  // a vertex far off to the right
      {{10, -5}, {25, 30}, {-5, 30}},        // clipped on three sides
  };
  for (const auto& tri : triangles) {
    for (bool back : {false, true}) {
      Target t(20, 14, 1);
      std::vector<vm::Vector3> p;
      for (const auto& v : tri) p.emplace_back(v[0], v[1], 1);
      if (back) std::swap(p[1], p[2]);
      t.Renderer().RenderConvexPolygon(p.data(), 3, 0x00ABCDEF, 0, false, nullptr, nullptr,
                                       nullptr);
      const SubSampleImage image = t.Image();
      const std::vector<int> ref = triangle_reference(tri, 20, 14);
      long covered = 0, mismatches = 0;
      for (long i = 0; i < 20 * 14; ++i) {
        const bool drawn = image.rgb[i] == 0xFFABCDEF;
        covered += drawn;
        if (ref[i] >= 0) mismatches += drawn != (ref[i] == 1);
      }
      EXPECT_GT(covered, 0) << tri[0][0] << " back " << back;
      EXPECT_EQ(mismatches, 0) << tri[0][0] << " back " << back;
    }
  }
}

// The texture planes: on a quad tilted in depth (z = 1 + x / 100 in camera space), every covered
// sub-sample shows the texel the exact perspective mapping puts there, give or take one.
TEST(KVRElementRender_SW, TexturePlanesFollowThePerspective) {
  std::vector<unsigned> texels(64);
  for (unsigned i = 0; i < 64; ++i) texels[i] = 0xFF000000u | (i / 8) << 8 | (i % 8);
  const SharedPtr<KVRTexture> texture = CreateTexture(texels.data(), 8, 8, 8);
  auto point = [](double x, double y) { return vm::Vector3(x, y, 1 + x / 100); };
  const vm::Vector3 p[4] = {point(4, 4), point(4, 60), point(60, 60), point(60, 4)};
  const vm::Vector2 t[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  Target target(64, 64, 1);
  target.Renderer().RenderConvexPolygon(p, 4, 0x00FFFFFF, 0, false, nullptr, texture.GetPtr(), t);
  const SubSampleImage image = target.Image(0x11);
  long checked = 0, exact = 0;
  for (long y = 0; y < 64; ++y) {
    for (long x = 0; x < 64; ++x) {
      // The ray s (x, y, 1) meets the plane where s = 1 / (1 - x / 100).
      const double s = 1 / (1 - x / 100.0);
      const double u = (x * s - 4) / 56, v = (y * s - 4) / 56;
      if (u < 0.01 || u > 0.99 || v < 0.01 || v > 0.99) continue;
      const unsigned got = image.at(x, y);
      ASSERT_NE(got, 0x11u) << x << ", " << y;
      const long c = long(u * 8), r = long(v * 8);
      EXPECT_LE(std::labs(long(got & 0xFF) - c), 1) << x << ", " << y;
      EXPECT_LE(std::labs(long((got >> 8) & 0xFF) - r), 1) << x << ", " << y;
      ++checked;
      exact += long(got & 0xFF) == c && long((got >> 8) & 0xFF) == r;
    }
  }
  EXPECT_GT(checked, 500);
  EXPECT_GT(double(exact) / checked, 0.9);
}

// Where the texture mapping is undefined (the first three points in line with the eye, or
// non-finite texture coordinates) the polygon is drawn in its colour instead.
TEST(KVRElementRender_SW, UndefinedTextureMappingDrawsTheColour) {
  const unsigned texel = 0xFF0000FF;
  const SharedPtr<KVRTexture> texture = CreateTexture(&texel, 1, 1, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // p0, p1 on one ray and p2 in the plane y = 0 with them; p3 gives the polygon its area.
  const vm::Vector3 singular[4] = {{2, 0, 1}, {4, 0, 2}, {12, 0, 1}, {2, 10, 1}};
  const vm::Vector3 plain[4] = {{2, 2, 1}, {2, 12, 1}, {12, 12, 1}, {12, 2, 1}};
  const vm::Vector2 good[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  const vm::Vector2 bad[4] = {{nan, 0}, {0, 1}, {1, 1}, {1, 0}};
  struct Case {
    const char* what;
    const vm::Vector3* points;
    const vm::Vector2* coords;
    bool textured;
  };
  for (const Case& c : {Case{"plain", plain, good, true}, Case{"singular", singular, good, false},
                        Case{"NaN coordinate", plain, bad, false}}) {
    Target target(20, 20, 1);
    target.Renderer().RenderConvexPolygon(c.points, 4, 0x00FFFFFF, 0, false, nullptr,
                                          texture.GetPtr(), c.coords);
    ASSERT_GT(target.list.GetUsed(), 0u) << c.what;
    const KVRDrawItem* item = reinterpret_cast<const KVRDrawItem*>(target.list.GetItems());
    EXPECT_EQ(item->GetSize(),
              c.textured ? sizeof(KVRDrawItem_TexSpanSeg) : sizeof(KVRDrawItem_SpanSeg))
        << c.what;
    const SubSampleImage image = target.Image(0x11);
    EXPECT_GT(image.Count(c.textured ? texel : 0xFFFFFFFFu), 20) << c.what;
  }
}

TEST(KVRElementRender_SW, PolygonsThatDrawNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<vm::Vector3> cases[] = {
      {{1, 1, 1}, {5, 1, 1}},             // two points
      {{1, 1, 1}, {5, 1, 1}, {9, 1, 1}},  // no area
      {{1, 1, 1}, {nan, 8, 1}, {9, 1, 1}},
      {{1, 1, 0.1}, {1, 8, 0.2}, {9, 1, 0.3}},             // behind the near plane
      std::vector<vm::Vector3>(65, vm::Vector3(3, 3, 1)),  // more than 64 points
  };
  for (const auto& c : cases) {
    Target t(20, 10, 1);
    t.Renderer().RenderConvexPolygon(c.data(), long(c.size()), 0xFF00FF00, 0, false, nullptr,
                                     nullptr, nullptr);
    EXPECT_EQ(t.list.GetUsed(), 0u) << c.size() << " points";
  }
}

TEST(KVRElementRender_SW, FocalLengthFactor) {
  // Applying 256 and then 1 / 256 leaves the projection as it was.
  Target plain(24, 16, 2), bracketed(24, 16, 2);
  const auto p = square(1, 1, 7, 5, 1.5, false);
  for (Target* t : {&plain, &bracketed}) {
    KVRElementRender_SW r = t->Renderer();
    if (t == &bracketed) {
      r.ApplyFocalLengthFactor(256);
      EXPECT_EQ(r.GetScale(2), 128);
      r.ApplyFocalLengthFactor(1.0 / 256);
    }
    EXPECT_EQ(r.GetScale(2), 0.5);
    r.RenderConvexPolygon(p.data(), 4, 0xFF808080, 0, false, nullptr, nullptr, nullptr);
    r.RenderLine(vm::Vector3(0.3, 7, 2), vm::Vector3(11, 1, 3), 1.5, 0x80FFFFFF, 0);
    r.RenderMarker(vm::Vector3(5, 2, 1.2), KVRElementRender::eCircle, 2, 0xFF00FF00, 0);
  }
  const SubSampleImage a = plain.Image(), b = bracketed.Image();
  EXPECT_EQ(a.rgb, b.rgb);
  EXPECT_EQ(a.depth, b.depth);
  EXPECT_EQ(a.acc, b.acc);

  // Drawn under 256 with x and y divided by 256, a marker keeps its place and lies in front of
  // anything nearer.
  Target t(24, 16, 1);
  KVRElementRender_SW r = t.Renderer();
  const auto wall = square(0, 0, 24, 16, 1, false);
  r.RenderConvexPolygon(wall.data(), 4, 0x00FFFFFF, 0, false, nullptr, nullptr, nullptr);
  r.ApplyFocalLengthFactor(256);
  r.RenderMarker(vm::Vector3(50.0 / 256, 40.0 / 256, 5), KVRElementRender::eSquare, 1, 0xFF0000FF,
                 0);
  r.ApplyFocalLengthFactor(1.0 / 256);
  const SubSampleImage image = t.Image();
  EXPECT_EQ(image.at(10, 8), 0xFE0000FFu);
  EXPECT_EQ(image.Count(0xFE0000FF), 9);
}

TEST(KVRElementRender_SW, EveryObjectIsDealtToOneRenderer) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 20; ++trial) {
    KVRDrawItemList lists[3];
    KVRRenderParameters params;
    long counter = 0;
    std::vector<std::unique_ptr<KVRElementRender_SW>> renderers;
    for (auto& list : lists)
      renderers.push_back(std::make_unique<KVRElementRender_SW>(&list, params, &counter));
    // Each renderer passes the 30 objects in order; the calls interleave at random.
    const int objects = 30;
    std::vector<int> next(3, 0), owners(objects, 0);
    for (int left = 3 * objects; left > 0; --left) {
      int r;
      do r = random() % 3;
      while (next[r] == objects);
      if (renderers[r]->CheckAndProceed()) ++owners[next[r]];
      ++next[r];
    }
    for (int o = 0; o < objects; ++o)
      EXPECT_EQ(owners[o], 1) << "trial " << trial << " object " << o;
  }
}

}  // namespace
