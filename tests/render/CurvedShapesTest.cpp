// The sphere and the torus: their meshes, the elements they draw and their special data.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "render/KVRObject_Scene.h"
#include "render/KVRObject_Sphere.h"
#include "render/KVRObject_Torus.h"
#include "render/KVRShapeGenerators.h"
#include "render/LocalColor.h"
#include "render/RenderFrame.h"
#include "render/SceneTrees.h"
#include "render/ShapeElements.h"

namespace {

using Element = RecordingRender::Element;
constexpr unsigned kFill = 0xFF6080A0, kWire = 0xFF102030, kUid = 99;

template <class Draw>
std::vector<Element> record(Draw draw) {
  RecordingRender r;
  draw(r);
  return r.GetElements();
}

TEST(KVRObject_Sphere, LevelsAboveSixBecomeSix) {
  const unsigned levels[][2] = {{0, 0}, {5, 5}, {6, 6}, {7, 6}, {9, 6}, {0xFFFFFFFF, 6}};
  for (const auto& [given, kept] : levels) {
    KVRObject_Sphere sphere(1, given);
    EXPECT_EQ(sphere.GetLevel(), kept) << given;
    sphere.SetLevel(2);
    sphere.SetLevel(given);
    EXPECT_EQ(sphere.GetLevel(), kept) << given;
  }
  EXPECT_EQ(KVRObject_Sphere(1, 0).GetObjectColor().GetColor(), 0xFFC0C0C0u);
}

// Every level: 10 x 4^L + 2 vertices at the radius, 20 x 4^L outward faces, a closed surface (each
// edge in exactly two faces). At level 6 indices pass 32767, where a signed midpoint table breaks.
TEST(build_sphere, SubdividedIcosahedronIsClosedAndRound) {
  const double radius = 2.5;
  for (long level = 0; level <= 7; ++level) {
    std::vector<vm::Vector3> v;
    std::vector<uint16_t> f;
    build_sphere(v, f, radius, level);
    const long power = 1L << (2 * std::min(level, 6L));
    ASSERT_EQ(long(v.size()), 10 * power + 2) << level;
    ASSERT_EQ(long(f.size()), 3 * 20 * power) << level;
    for (const vm::Vector3& p : v) ASSERT_NEAR(p.Length(), radius, 1e-12) << level;
    std::map<std::pair<unsigned, unsigned>, int> edges;
    for (size_t i = 0; i < f.size(); i += 3) {
      const vm::Vector3 t[3] = {v[f[i]], v[f[i + 1]], v[f[i + 2]]};
      vm::Vector3 n;
      poly_normal(n, t);
      ASSERT_GT(n * t[0], 0) << "level " << level << " face " << i / 3 << " faces outwards";
      for (unsigned k = 0; k < 3; ++k) {
        const unsigned a = f[i + k], b = f[i + (k + 1) % 3];
        ++edges[{std::min(a, b), std::max(a, b)}];
      }
    }
    EXPECT_EQ(long(edges.size()), 30 * power) << level;
    for (const auto& [edge, count] : edges) ASSERT_EQ(count, 2) << level;
  }
}

TEST(build_sphere, LevelOneAddsOneVertexPerIcosahedronEdge) {
  std::vector<vm::Vector3> v0, v1;
  std::vector<uint16_t> f0, f1;
  build_sphere(v0, f0, 1.0, 0);
  build_sphere(v1, f1, 3.0, 1);
  ASSERT_EQ(v1.size(), 42u);
  for (size_t i = 0; i < 12; ++i) EXPECT_LT((v1[i] - v0[i] * 3.0).Length(), 1e-12);
  // Each new vertex is the middle of one edge, pushed out to the radius.
  std::set<std::pair<unsigned, unsigned>> used;
  for (size_t i = 12; i < 42; ++i) {
    int found = 0;
    for (size_t k = 0; k < f0.size(); k += 3) {
      for (unsigned e = 0; e < 3; ++e) {
        const unsigned a = f0[k + e], b = f0[k + (e + 1) % 3];
        vm::Vector3 m = v0[a] + v0[b];
        m *= 3.0 / m.Length();
        if ((m - v1[i]).Length() < 1e-12 && used.insert({std::min(a, b), std::max(a, b)}).second)
          ++found;
      }
    }
    EXPECT_EQ(found, 1) << "vertex " << i;
  }
  EXPECT_EQ(used.size(), 30u);
}

// The edges of the drawn polygons, each once.
std::set<LineKey> polygon_edges(const std::vector<Element>& e) {
  std::set<LineKey> edges;
  for (const Element& x : e)
    if (x.kind == RecordingRender::ePolygon)
      for (size_t k = 0; k < x.points.size(); ++k)
        edges.insert(line_key(x.points[k], x.points[(k + 1) % x.points.size()]));
  return edges;
}

TEST(Render_Sphere, FillsTheFacesTowardsTheEyeAndDrawsEachEdgeOnce) {
  for (long level : {0L, 2L, 4L}) {
    const vm::Matrix34 M = view_from(vm::Vector3(1.2, -2.3, 3.1));
    const std::vector<Element> e = record([&](RecordingRender& r) {
      Render_Sphere(r, M, LocalColor(kFill, kWire), kUid, 0.9, level);
    });
    const long faces = count_kind(e, RecordingRender::ePolygon);
    EXPECT_GT(faces, 20 * (1L << (2 * level)) / 3) << level;
    EXPECT_LT(faces, 20 * (1L << (2 * level)) / 2) << level;
    for (const Element& x : e) {
      EXPECT_EQ(x.uid, kUid);
      if (x.kind == RecordingRender::ePolygon) {
        EXPECT_LT(x.normal * x.points[0], 0);
        EXPECT_TRUE(x.cull);
        EXPECT_EQ(x.colour, kFill);
      } else {
        EXPECT_EQ(x.colour, kWire);
      }
    }
    const auto lines = line_counts(e);
    for (const auto& [line, count] : lines) EXPECT_EQ(count, 1) << level;
    std::set<LineKey> drawn;
    for (const auto& [line, count] : lines) drawn.insert(line);
    EXPECT_EQ(drawn, polygon_edges(e)) << "the edges of the drawn faces, level " << level;
  }
}

TEST(Render_Torus, QuadsCloseIntoOneSurface) {
  // Every quad of 12 x 6 shows from one of these eyes; mapped back to local coordinates they
  // must form a closed surface: 72 quads, each edge shared by exactly two.
  std::set<std::array<std::array<long long, 3>, 4>> quads;
  std::vector<vm::Vector3> eyes = {{0.01, 0.02, 0.3}, {0.02, 0.01, -0.3}};
  for (int az = 0; az < 8; ++az)
    for (double el : {-1.2, -0.5, 0.0, 0.5, 1.2}) {
      const double a = az * M_PI / 4 + 0.1;
      eyes.emplace_back(4 * std::cos(el) * std::cos(a), 4 * std::cos(el) * std::sin(a),
                        4 * std::sin(el));
    }
  for (const vm::Vector3& eye : eyes) {
    const vm::Matrix34 M = view_from(eye);
    vm::Matrix34 inverse;
    inverse.InvertEx(M);
    const std::vector<Element> e = record(
        [&](RecordingRender& r) { Render_Torus(r, M, LocalColor(kFill, 0), kUid, 0.3, 12, 6); });
    for (const Element& x : e) {
      ASSERT_EQ(x.kind, RecordingRender::ePolygon);
      ASSERT_EQ(x.points.size(), 4u);
      EXPECT_LT(x.normal * x.points[0], 0);
      std::array<std::array<long long, 3>, 4> q;
      for (unsigned k = 0; k < 4; ++k) {
        const vm::Vector3 l = map_point(inverse, x.points[k]);
        // On the torus: distance 0.3 from the unit circle.
        EXPECT_NEAR(std::hypot(std::hypot(l[0], l[1]) - 1, l[2]), 0.3, 1e-9);
        q[k] = {std::llround(l[0] * 1e6), std::llround(l[1] * 1e6), std::llround(l[2] * 1e6)};
      }
      std::sort(q.begin(), q.end());
      quads.insert(q);
    }
  }
  EXPECT_EQ(quads.size(), 72u);
  std::map<std::pair<std::array<long long, 3>, std::array<long long, 3>>, int> edges;
  for (const auto& q : quads) {
    // All six corner pairs: on a closed surface a quad's four sides are each shared with one
    // other quad, its two diagonals with none.
    for (unsigned i = 0; i < 4; ++i)
      for (unsigned k = i + 1; k < 4; ++k) ++edges[{q[i], q[k]}];
  }
  long shared = 0;
  for (const auto& [edge, count] : edges) {
    EXPECT_TRUE(count == 1 || count == 2);
    shared += count == 2;
  }
  EXPECT_EQ(shared, 144) << "12 x 6 edges along the rings and 12 x 6 along the tubes";
}

TEST(Render_Torus, WireLinesAreTheDrawnQuadsEdgesEachOnce) {
  for (const vm::Vector3& eye :
       {vm::Vector3(0.5, 0.7, 3), vm::Vector3(3.2, -0.4, 0.6), vm::Vector3(-1, 2, -2.5)}) {
    const vm::Matrix34 M = view_from(eye);
    const std::vector<Element> e = record([&](RecordingRender& r) {
      Render_Torus(r, M, LocalColor(kFill, kWire), kUid, 0.35, 12, 6);
    });
    ASSERT_GT(count_kind(e, RecordingRender::ePolygon), 0);
    const auto lines = line_counts(e);
    std::set<LineKey> drawn;
    for (const auto& [line, count] : lines) {
      EXPECT_EQ(count, 1);
      drawn.insert(line);
    }
    EXPECT_EQ(drawn, polygon_edges(e));
  }
}

TEST(Render_Torus, CountsBelowThreeDrawNothing) {
  const vm::Matrix34 M = view_from(vm::Vector3(0.5, 0.7, 3));
  const unsigned counts[][2] = {{0, 6}, {12, 0}, {2, 6}, {12, 2}, {0, 0}};
  for (const auto& [ring, tube] : counts) {
    EXPECT_TRUE(record([&](RecordingRender& r) {
                  Render_Torus(r, M, LocalColor(kFill, kWire), kUid, 0.3, ring, tube);
                }).empty())
        << ring << " x " << tube;
  }
  EXPECT_FALSE(record([&](RecordingRender& r) {
                 Render_Torus(r, M, LocalColor(kFill, kWire), kUid, 0.3, 3, 3);
               }).empty());
}

TEST(CurvedShapes, UnselectedDrawNoLines) {
  KVRObject_Sphere sphere(1, 2);
  KVRObject_Torus torus(0.25f, 0xFFFFFFFF, 12, 6);
  const vm::Matrix34 M = view_from(vm::Vector3(0.5, 0.7, 4));
  for (const KVRObject* o : std::vector<const KVRObject*>{&sphere, &torus}) {
    for (bool selected : {false, true}) {
      o->SetSelectionState(selected);
      RecordingRender r;
      r.RenderObjects(M, *o);
      EXPECT_GT(count_kind(r.GetElements(), RecordingRender::ePolygon), 0);
      EXPECT_EQ(count_kind(r.GetElements(), RecordingRender::eLine) > 0, selected)
          << o->GetObjectType();
      for (const Element& x : r.GetElements()) EXPECT_EQ(x.uid, o->GetUID());
    }
  }
}

uint32_t f32(float f) { return std::bit_cast<uint32_t>(f); }
uint32_t special(unsigned length) { return Serializer::eSpecialData | length << 16; }

TEST(CurvedShapes, SpecialDataLimitsLevelAndCounts) {
  {
    KVRObject_Sphere sphere(1, 0);
    Serializer s = stream_of({special(4), 0x80102030, 9, f32(2.5f), 77});
    sphere.RestoreSpecialData(s);
    EXPECT_EQ(sphere.GetLevel(), 6u) << "a stream's level is limited as SetLevel does";
    EXPECT_FLOAT_EQ(sphere.GetRadius(), 2.5f);
    EXPECT_EQ(sphere.GetObjectColor().GetColor(), 0x80102030u);
    EXPECT_TRUE(s.AtEOF());
  }
  struct Case {
    unsigned ring_word, tube_word, ring, tube;
  };
  // Low 16 bits, then at most 256.
  const Case cases[] = {{65548, 6, 12, 6}, {0xFFFF, 257, 256, 256}, {256, 0x10002, 256, 2}};
  for (const Case& c : cases) {
    KVRObject_Torus torus(0.25f, 0xFFFFFFFF, 12, 6);
    Serializer s = stream_of({special(4), 0xFF00FF00, c.ring_word, c.tube_word, f32(0.5f)});
    torus.RestoreSpecialData(s);
    EXPECT_EQ(torus.GetRingSegments(), c.ring) << c.ring_word;
    EXPECT_EQ(torus.GetTubeSegments(), c.tube) << c.tube_word;
    EXPECT_FLOAT_EQ(torus.GetTubeRadius(), 0.5f);
    const KVRObject_Torus made(0.25f, 0xFFFFFFFF, c.ring_word, c.tube_word);
    EXPECT_EQ(made.GetRingSegments(), c.ring) << c.ring_word;
    EXPECT_EQ(made.GetTubeSegments(), c.tube) << c.tube_word;
  }
  for (const auto& words :
       std::vector<std::vector<uint32_t>>{{special(2), 1, 2, 3}, {special(3), 1, 2}}) {
    KVRObject_Sphere sphere(1, 0);
    Serializer s = stream_of(words);
    try {
      sphere.RestoreSpecialData(s);
      ADD_FAILURE() << "restored";
    } catch (Serializer::Error e) {
      EXPECT_TRUE(e == Serializer::eChunkTooShort || e == Serializer::eF32Expected) << int(e);
    }
  }
  KVRObject_Torus torus(0.25f, 0xFFFFFFFF, 12, 6);
  Serializer s = stream_of({special(3), 1, 2, 3});
  EXPECT_THROW(torus.RestoreSpecialData(s), Serializer::Error);
}

TEST(CurvedShapes, StreamRoundTripThroughTheSceneReader) {
  KVRObject_Sphere sphere(1.75f, 3);
  sphere.SetObjectColor(0x12345678);
  KVRObject_Torus torus(0.125f, 0x9ABCDEF0, 20, 9);
  for (const KVRObject* o : std::vector<const KVRObject*>{&sphere, &torus}) {
    Serializer s = stream_of(dump_words(*o));
    std::unique_ptr<KVRObject> r(KVRRestoreScene(s));
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(s.AtEOF());
    EXPECT_EQ(r->GetObjectType(), o->GetObjectType());
    EXPECT_EQ(dump_words(*r), dump_words(*o)) << o->GetObjectType();
  }
}

// The largest counts a file can hold, selected (lines too), through the rasteriser: under CTest an
// allocation above 64 MiB fails, and 1024 x 1024 quads would take more than 128 MiB of draw items.
TEST(KVRObject_Torus, LargestCountsFromAFileStayDrawable) {
  auto* torus = new KVRObject_Torus(0.25f, 0xFFFFFFFF, 12, 6);
  Serializer s = stream_of({special(4), 0xFFFFA040, 0xFFFF, 0xFFFF, f32(0.3f)});
  torus->RestoreSpecialData(s);
  EXPECT_EQ(torus->GetRingSegments(), kMaxTorusSegments);
  torus->SetSelectionState(true);
  KVRObject_Scene root;
  root.Insert(torus);
  const PinholeCamera camera = PinholeCamera::LookAt(vm::Vector3(0.5, 1, -5), vm::Vector3(0, 0, 0),
                                                     vm::Vector3(0, 1, 0), 20, vm::Vector2(16, 12));
  const Picture image = render_frame(root, camera, 32, 24, 2, 0);
  long shown = 0;
  for (unsigned p : image.pixels) shown += p != 0;
  EXPECT_GT(shown, 20);
}

}  // namespace
