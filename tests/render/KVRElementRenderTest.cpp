/*
 * Drives the render base through a recorder that keeps the emitted elements, so the tests can read
 * back their colours, points, sizes and UIDs. One path walks an object tree, composing transforms
 * from the camera downwards and skipping hidden subtrees. The other draws mesh lines from a vertex
 * cache while an edge checker suppresses repeats; there the cache and the checker are both set up
 * before the first line is drawn.
 */
#include "render/KVRElementRender.h"

#include <gtest/gtest.h>

#include "render/ElementObject.h"
#include "render/KVRObject_Scene.h"
#include "render/RecordingRender.h"

namespace {

vm::Matrix34 translation(double x, double y, double z) {
  vm::Matrix34 m;
  m.SetScaleTrans(1, 1, 1, x, y, z);
  return m;
}

// A tree root - {a - {a1}, b}, each object emitting one marker at its origin with its own colour.
struct MarkerTree {
  KVRObject_Scene root;
  ElementObject *a, *a1, *b;

  MarkerTree() : a(new ElementObject), a1(new ElementObject), b(new ElementObject) {
    a->AddMarker(vm::Vector3(0, 0, 0), KVRElementRender::eSquare, 1, 0xA);
    a1->AddMarker(vm::Vector3(0, 0, 0), KVRElementRender::eSquare, 1, 0xA1);
    b->AddMarker(vm::Vector3(0, 0, 0), KVRElementRender::eSquare, 1, 0xB);
    root.SetTransPosMat(translation(100, 0, 0));
    a->SetTransPosMat(translation(0, 10, 0));
    a1->SetTransPosMat(translation(0, 0, 1));
    b->SetTransPosMat(translation(0, 20, 0));
    a->Insert(a1);
    // A newly inserted child is visited before the older ones, so b has to go in first to make the
    // walk a, a1, b.
    root.Insert(b);
    root.Insert(a);  // children: a, b
  }
};

std::vector<unsigned> colours_of(const RecordingRender& r) {
  std::vector<unsigned> c;
  for (const auto& e : r.GetElements()) c.push_back(e.colour);
  return c;
}

TEST(KVRElementRender, WalkComposesTransformsInChildOrder) {
  MarkerTree t;
  RecordingRender r;
  r.RenderObjects(translation(0, 0, 5), t.root);
  ASSERT_EQ(colours_of(r), (std::vector<unsigned>{0xA, 0xA1, 0xB}));
  const auto& e = r.GetElements();
  // camera (0, 0, 5) x root (100, 0, 0) x a (0, 10, 0) x a1 (0, 0, 1)
  EXPECT_EQ(e[1].points[0][0], 100);
  EXPECT_EQ(e[1].points[0][1], 10);
  EXPECT_EQ(e[1].points[0][2], 6);
  // The height is 20, not 30: the offset of 10 that a applies must not leak into its sibling.
  EXPECT_EQ(e[2].points[0][1], 20);
  EXPECT_EQ(e[0].uid, t.a->GetUID());
}

TEST(KVRElementRender, HiddenObjectsHideTheirSubtree) {
  {
    MarkerTree t;
    t.root.SetHiddenState(true);
    RecordingRender r;
    r.RenderObjects(translation(0, 0, 0), t.root);
    EXPECT_TRUE(r.GetElements().empty());
  }
  {
    MarkerTree t;
    // Only a carries the flag; a1 vanishes because the walk doesn't descend into a hidden object.
    t.a->SetHiddenState(true);
    RecordingRender r;
    r.RenderObjects(translation(0, 0, 0), t.root);
    EXPECT_EQ(colours_of(r), (std::vector<unsigned>{0xB}));
  }
}

TEST(KVRElementRender, CachedLinesDrawASharedEdgeOnce) {
  RecordingRender r;
  r.InitVertexCache(6);
  for (unsigned i = 0; i < 6; ++i)
    r.PutVertexIntoCache(i, translation(0, 0, 10), vm::Vector3(i, 0, 0));
  r.InitEdgeChecker(6);
  r.RenderCachedLine(2, 5, 1.5, 0xFF112233, 7);
  r.RenderCachedLine(5, 2, 1.5, 0xFF112233, 8);
  // Edges 2-5 and 4-5 share vertex 5 but are distinct, so this one is drawn and the total is two.
  r.RenderCachedLine(5, 4, 1.5, 0xFF112233, 9);
  ASSERT_EQ(r.GetElements().size(), 2u);
  const auto& line = r.GetElements()[0];
  EXPECT_EQ(line.points[0][0], 2);
  EXPECT_EQ(line.points[1][0], 5);
  EXPECT_EQ(line.points[1][2], 10);
  EXPECT_EQ(line.size, 1.5);
  EXPECT_EQ(line.uid, 7u);

  // Indices beyond the cache draw nothing instead of reading past it.
  r.RenderCachedLine(6, 1, 1, 0, 0);
  // Index 6 is one past a cache of 6, so the write is dropped.
  r.PutVertexIntoCache(6, translation(0, 0, 0), vm::Vector3(1, 1, 1));
  EXPECT_EQ(r.GetElements().size(), 2u);

  // A new mesh: the cache grows with zeros, the checker forgets.
  r.InitVertexCache(8);
  EXPECT_EQ(r.GetVertexCache()[7][0], 0);
  EXPECT_EQ(r.GetVertexCache()[5][0], 5);
  r.InitEdgeChecker(8);
  // Edge 2-5 was already drawn above; it is emitted again only because the checker was
  // reinitialised.
  r.RenderCachedLine(5, 2, 1, 0, 0);
  EXPECT_EQ(r.GetElements().size(), 3u);
}

TEST(KVRElementRender, BaseScaleIsOne) {
  RecordingRender r;
  for (double z : {0.0, 1e-9, 1.0, 1e6}) EXPECT_EQ(r.GetScale(z), 1.0) << z;
}

}  // namespace
