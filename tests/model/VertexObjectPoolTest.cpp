/*
 * Checks the shapes drawn over an image sequence, whose vertices carry positions keyed by frame,
 * and the pool that owns them. The first tests work on polygon masks and line strips directly:
 * point in polygon, distance, frame range and keyed positions. The later ones go through the pool,
 * which creates shapes from drawn vertices, inserts and deletes vertices, and drops a mask or
 * strip that has too few left. Identifiers matter throughout, since copies must get new ones while
 * assignment keeps the target's.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/UIDManager.h"
#include "model/LogCapture.h"
#include "model/VertexObjectPool.h"

namespace {

// Gives the vertex a single position key, at the given frame, with z = 0.
Vertex vertex_at(double x, double y, long frame = 0) {
  Vertex v;
  v.SetValue(frame, vm::Vector3(x, y, 0.0));
  return v;
}

std::vector<Vertex> vertices(std::initializer_list<std::pair<double, double>> points) {
  std::vector<Vertex> list;
  for (const auto& p : points) list.push_back(vertex_at(p.first, p.second));
  return list;
}

std::vector<vm::Vector3> positions(const VertexObject& o, unsigned long frame) {
  std::vector<vm::Vector3> out;
  o.GetVertexPositions(&out, frame);
  return out;
}

// A 10 by 10 square valid in frames 0 to 10. Its corners have a key at frame 0 only, and that
// position also holds for later frames.
PolygonMask square_mask() {
  PolygonMask mask;
  mask.SetImageIndexRange(0, 10);
  for (const auto& v : vertices({{0, 0}, {10, 0}, {10, 10}, {0, 10}})) mask.AddVertex(v);
  return mask;
}

}  // namespace

TEST(VertexObject, PointInPolygonFollowsTheEdgeRule) {
  const PolygonMask square = square_mask();
  struct Case {
    double x, y;
    bool inside;
  };
  // Points on the border are decided by side: y = 0 and x = 10 count as inside, y = 10 and x = 0
  // as outside. So (5, 0) and (10, 5) are in, while (5, 10) and (0, 5) are out.
  const Case cases[] = {{5, 5, true},  {15, 5, false}, {5, 0, true},   {5, 10, false},
                        {0, 5, false}, {10, 5, true},  {-1, 5, false}, {5, -0.001, false}};
  for (const Case& c : cases)
    EXPECT_EQ(square.InsidePolygon(c.x, c.y, 0), c.inside) << c.x << "," << c.y;

  PolygonMask reversed;  // the other winding gives the same answers
  for (const auto& v : vertices({{0, 10}, {10, 10}, {10, 0}, {0, 0}})) reversed.AddVertex(v);
  for (const Case& c : cases)
    EXPECT_EQ(reversed.InsidePolygon(c.x, c.y, 0), c.inside) << c.x << "," << c.y;

  // Two vertices enclose nothing, so even a point on the line between them is outside.
  PolygonMask two;
  for (const auto& v : vertices({{0, 0}, {10, 10}})) two.AddVertex(v);
  EXPECT_FALSE(two.InsidePolygon(5, 5, 0));
}

TEST(VertexObject, LineStripDistanceCountsOnlyFeetOnSegments) {
  LineStrip strip;
  for (const auto& v : vertices({{0, 0}, {10, 0}})) strip.AddVertex(v);
  EXPECT_DOUBLE_EQ(strip.GetDistance(5, 3, 0), 3.0);
  // The foot of (15, 3) would be (15, 0), past the end of the segment. The result is then 1e16,
  // meaning no segment was hit, and not the distance of about 5.83 to the end point. A foot
  // exactly on the end, as for (10, 3), still counts.
  EXPECT_DOUBLE_EQ(strip.GetDistance(15, 3, 0), 1e16);
  EXPECT_DOUBLE_EQ(strip.GetDistance(10, 3, 0), 3.0);
  EXPECT_DOUBLE_EQ(strip.GetDistance(5, -4, 0), 4.0);

  // A repeated vertex is a segment without direction: it must not claim distance 0 everywhere.
  LineStrip repeated;
  for (const auto& v : vertices({{0, 0}, {0, 0}, {10, 0}})) repeated.AddVertex(v);
  EXPECT_DOUBLE_EQ(repeated.GetDistance(50, 50, 0), 1e16);
  EXPECT_DOUBLE_EQ(repeated.GetDistance(5, 2, 0), 2.0);

  // A single vertex forms no segment, so even its own position gives 1e16.
  LineStrip single;
  single.AddVertex(vertex_at(1, 1));
  EXPECT_DOUBLE_EQ(single.GetDistance(1, 1, 0), 1e16);
}

TEST(VertexObject, RangeGatesCountsButNotTheGeometry) {
  LogCapture log;
  PolygonMask mask = square_mask();
  // Both ends of the range are included: frames 2 and 5 have all four vertices, frames 1 and 6
  // none. InsidePolygon does not look at the range and still answers for frame 6.
  mask.SetImageIndexRange(2, 5);
  EXPECT_EQ(mask.GetNumVertices(1), 0u);
  EXPECT_EQ(mask.GetNumVertices(2), 4u);
  EXPECT_EQ(mask.GetNumVertices(5), 4u);
  EXPECT_EQ(mask.GetNumVertices(6), 0u);
  EXPECT_TRUE(mask.InsidePolygon(5, 5, 6));
  EXPECT_TRUE(positions(mask, 6).empty());
  EXPECT_EQ(positions(mask, 3).size(), 4u);
  vm::Vector3 p;
  EXPECT_FALSE(mask.GetVertexPosition(&p, mask.GetVertexList().front(), 6));
  EXPECT_TRUE(mask.GetVertexPosition(&p, mask.GetVertexList().front(), 4));
  // It has the same position as the mask's first corner but is refused, so membership is not
  // judged by position.
  const Vertex stranger = vertex_at(0, 0);
  EXPECT_FALSE(mask.GetVertexPosition(&p, stranger, 4));

  VertexObject o;
  o.SetImageIndexRange(0, 5);
  // A setter that would put start after end warns and changes nothing, so the range stays 0 to 5
  // through all three attempts.
  o.SetStartImageIndex(7);
  EXPECT_TRUE(log.Has("Warning: start > end (7 < 5)"));
  EXPECT_EQ(o.GetStartIndex(), 0);
  o.SetEndImageIndex(-1);
  EXPECT_TRUE(log.Has("Warning: end < start (-1 < 0)"));
  o.SetImageIndexRange(4, 3);
  EXPECT_TRUE(log.Has("Warning: start > end (4 < 3)"));
  EXPECT_EQ(o.GetStartIndex(), 0);
  EXPECT_EQ(o.GetEndIndex(), 5);
  // Unsigned comparison: a negative start admits no frame.
  o.SetImageIndexRange(-2, 5);
  EXPECT_EQ(o.GetNumVertices(0), 0u);
}

TEST(VertexObject, PositionsMoveAndVanishPerFrame) {
  LogCapture log;
  PolygonMask mask = square_mask();
  Vertex& first = mask.GetVertexList().front();
  // Adds a second key to this corner, which now moves from (0, 0) at frame 0 to (2, 2) at frame 4.
  mask.SetVertexPosition(&first, vm::Vector3(2, 2, 0), 4);
  vm::Vector3 p;
  ASSERT_TRUE(mask.GetVertexPosition(&p, first, 2));
  EXPECT_DOUBLE_EQ(p.GetX(), 1.0);  // halfway between the keys at 0 and 4
  Vertex stranger;
  mask.SetVertexPosition(&stranger, vm::Vector3(), 0);
  mask.SetVertexPosition(nullptr, vm::Vector3(), 0);
  EXPECT_TRUE(log.Has("Warning: bad vertex, null or not part of object."));
  // The return value counts the removed keys: only the first corner has one at frame 4, but all
  // four have one at frame 0. After that no vertex has a position, so the mask has no shape left
  // to contain a point.
  EXPECT_EQ(mask.RemoveVertexPositions(4), 1u);
  EXPECT_EQ(mask.RemoveVertexPositions(0), 4u);
  EXPECT_EQ(positions(mask, 0).size(), 0u);
  EXPECT_FALSE(mask.InsidePolygon(5, 5, 0));
}

TEST(VertexObjectPool, AddingNeedsEnoughVertices) {
  LogCapture log;
  VertexObjectPool pool;
  EXPECT_EQ(pool.AddPolygonMask(10, vertices({{0, 0}, {1, 1}}), 0), nullptr);
  EXPECT_TRUE(log.Has("Warning: less than 3 polygon vertices"));
  EXPECT_EQ(pool.AddLineStrip(vertices({{0, 0}}), 0, -1, -1), nullptr);
  EXPECT_TRUE(log.Has("Warning: less than 2  vertices"));
  EXPECT_EQ(pool.GetNumPolygonMasks(), 0u);

  // Four vertices are handed over, and dropping the one without a position leaves three, just
  // enough for a mask.
  std::vector<Vertex> drawn = vertices({{0, 0}, {10, 0}, {10, 10}});
  drawn[1] = Vertex();  // without a position: left out
  drawn[2] = vertex_at(10, 10, 7);
  drawn.push_back(vertex_at(0, 10));
  // The 20 is a number of frames and gives the range 0 to 19. The 3 is the frame at which the
  // vertices are keyed, whatever frame they were drawn with, so the vertex keyed at 7 must read 3
  // below.
  VertexObject* mask = pool.AddPolygonMask(20, drawn, 3);
  ASSERT_NE(mask, nullptr);
  // The caller gets a pointer to the object inside the pool's own list, not to a copy.
  EXPECT_EQ(mask, &pool.GetPolygonMaskList().front());
  EXPECT_EQ(mask->GetVertexList().size(), 3u);
  EXPECT_EQ(mask->GetStartIndex(), 0);
  EXPECT_EQ(mask->GetEndIndex(), 19);
  for (const Vertex& v : mask->GetVertexList()) {
    long t;
    vm::Vector3 value;
    ASSERT_TRUE(v.GetTimeDataValue(&t, &value, 0));
    EXPECT_EQ(t, 3);
  }

  // With a start of -1, the strip begins at the frame its vertices are keyed at, here 4, while the
  // end of 9 is taken as given.
  VertexObject* strip = pool.AddLineStrip(vertices({{0, 0}, {5, 5}}), 4, -1, 9);
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->GetStartIndex(), 4);
  EXPECT_EQ(strip->GetEndIndex(), 9);
  EXPECT_EQ(pool.GetVertexObject(strip->GetVertexList().back()), strip);
}

TEST(VertexObjectPool, InsertingNearTheClosingEdgeAppendsAMovedFirstVertex) {
  VertexObjectPool pool;
  ASSERT_NE(pool.AddPolygonMask(5, vertices({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), 0), nullptr);
  const PolygonMask& mask = pool.GetPolygonMaskList().front();
  const unsigned first_uid = mask.GetVertexList().front().GetUID();

  // Near (0, 10)-(0, 0), the edge from the last vertex back to the first.
  ASSERT_EQ(pool.InsertMaskVertex(vm::Vector3(-0.5, 3, 0), 0), 0);
  ASSERT_EQ(mask.GetVertexList().size(), 5u);
  const Vertex& added = mask.GetVertexList().back();
  EXPECT_NE(added.GetUID(), first_uid);
  vm::Vector3 p = added.GetValue(0, nullptr);
  EXPECT_DOUBLE_EQ(p.GetX(), -0.5);
  EXPECT_DOUBLE_EQ(p.GetY(), 3.0);

  // Near (10, 0)-(10, 10): inserted between them as a moved copy of (10, 10).
  ASSERT_EQ(pool.InsertMaskVertex(vm::Vector3(10.5, 2, 0), 0), 0);
  std::vector<vm::Vector3> got;
  mask.GetVertexPositions(&got, 0);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_DOUBLE_EQ(got[2].GetX(), 10.5);
  EXPECT_DOUBLE_EQ(got[2].GetY(), 2.0);
  EXPECT_DOUBLE_EQ(got[3].GetY(), 10.0);

  LogCapture log;
  VertexObjectPool empty;
  EXPECT_EQ(empty.InsertMaskVertex(vm::Vector3(), 0), -1);
  EXPECT_TRUE(log.Has("Warning: no vertex list found"));
}

TEST(VertexObjectPool, DeletingSelectedVertices) {
  VertexObjectPool pool;
  pool.AddPolygonMask(5, vertices({{0, 0}, {10, 0}, {10, 10}}), 0);
  pool.AddLineStrip(vertices({{0, 0}, {5, 0}, {9, 0}}), 0, -1, -1);
  FocalGizmo gizmo;
  for (const auto& v : vertices({{1, 1}, {2, 2}})) gizmo.AddVertex(v);
  pool.AppendFocalGizmo(gizmo);

  // Every vertex of the triangle: the first deletion takes the whole mask, and the later entries,
  // whose vertices went with it, must not be touched.
  std::vector<UIDBase*> selected;
  // The pool hands out its lists as const, but DeleteObjects takes pointers to non-const objects,
  // hence the casts here and below.
  for (auto& v : const_cast<PolygonMask&>(pool.GetPolygonMaskList().front()).GetVertexList())
    selected.push_back(&v);
  auto& strip = const_cast<LineStrip&>(pool.GetLineStripList().front());
  selected.push_back(&strip.GetVertexList().front());
  selected.push_back(
      &const_cast<FocalGizmo&>(pool.GetFocalGizmoList().front()).GetVertexList().front());
  selected.push_back(&strip);  // an object itself: skipped
  EXPECT_TRUE(pool.DeleteObjects(selected));
  EXPECT_EQ(pool.GetNumPolygonMasks(), 0u);
  ASSERT_EQ(pool.GetNumLineStrips(), 1u);
  // The strip went from three vertices to two, the fewest it may have, so it stays. The gizmo
  // keeps both vertices although one of them was selected.
  EXPECT_EQ(strip.GetVertexList().size(), 2u);
  EXPECT_EQ(pool.GetFocalGizmoList().front().GetVertexList().size(), 2u);

  // A foreign first entry stops at once.
  UIDBase scene_object(UIDBase::eCuboid);
  // The strip's vertex comes second and must survive, because the call gives up at the first
  // entry.
  EXPECT_FALSE(pool.DeleteObjects({&scene_object, &strip.GetVertexList().front()}));
  EXPECT_EQ(strip.GetVertexList().size(), 2u);

  // The line strip left with one vertex goes.
  EXPECT_TRUE(pool.DeleteObjects({&strip.GetVertexList().front()}));
  // The strip reference is dangling from here on, so only the pool's count is checked.
  EXPECT_EQ(pool.GetNumLineStrips(), 0u);
}

TEST(VertexObjectPool, CopiesGetNewIdentities) {
  VertexObjectPool pool;
  pool.AddPolygonMask(5, vertices({{0, 0}, {10, 0}, {10, 10}}), 0);
  pool.AddLineStrip(vertices({{0, 0}, {5, 0}}), 0, -1, -1);
  const VertexObjectPool copy(pool);
  const PolygonMask& a = pool.GetPolygonMaskList().front();
  const PolygonMask& b = copy.GetPolygonMaskList().front();
  EXPECT_NE(a.GetUID(), b.GetUID());
  auto va = a.GetVertexList().begin();
  // Vertices are compared in pairs, since each copied vertex needs an identifier different from
  // its source.
  for (const Vertex& vb : b.GetVertexList()) EXPECT_NE((va++)->GetUID(), vb.GetUID());
  EXPECT_NE(pool.GetLineStripList().front().GetUID(), copy.GetLineStripList().front().GetUID());
  EXPECT_TRUE(b.InsidePolygon(7, 2, 0));

  // Assignment keeps the identities of the vertices already there.
  PolygonMask target;
  target.AddVertex(vertex_at(1, 1));
  const unsigned kept = target.GetVertexList().front().GetUID();
  const unsigned target_uid = target.GetUID();
  // The one vertex already there keeps its identifier but takes the position of the source's first
  // vertex, so x changes from 1 to 0. The other two vertices are added.
  target = a;
  EXPECT_EQ(target.GetVertexList().size(), 3u);
  EXPECT_EQ(target.GetVertexList().front().GetUID(), kept);
  EXPECT_EQ(target.GetUID(), target_uid);
  EXPECT_DOUBLE_EQ(target.GetVertexList().front().GetValue(0, nullptr).GetX(), 0.0);
}
