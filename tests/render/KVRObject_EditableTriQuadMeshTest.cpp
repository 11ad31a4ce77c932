/*
 * Checks an editable mesh of triangles and quads from the outside: what it draws, what a pick on
 * it returns, what its stream holds and when its UIDs are freed. The drawing tests build a small
 * mesh, render it into a recorder and inspect the recorded polygons, lines and markers in order.
 * Selection is the state that switches between plain faces and the editing view with edges and
 * vertex markers. The last tests go through the global UID table, where the UID of a face or
 * vertex leads to the mesh that holds it.
 */
#include "render/KVRObject_EditableTriQuadMesh.h"

#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/UIDManager.h"
#include "render/KVRElementRender_PointSelect.h"
#include "render/KVRObject_Scene.h"
#include "render/KVRProperty_Name.h"
#include "render/RecordingRender.h"
#include "render/SceneTrees.h"

namespace {

using Element = RecordingRender::Element;

std::vector<Element> draw(const KVRObject& o) {
  RecordingRender r;
  vm::Matrix34 identity;
  // With an identity matrix and an untransformed mesh, the recorded points equal the vertices, so
  // tests can compare the two directly.
  identity.SetScaleTrans(1, 1, 1, 0, 0, 0);
  r.RenderObjects(identity, o);
  return r.GetElements();
}

// A quad 0-1-2-3 at depth 5 facing the camera (z forward, y down) and a triangle 0-1-4 beside
// it, seen from its back.
std::unique_ptr<KVRObject_EditableTriQuadMesh> quad_and_triangle(unsigned colour) {
  auto m = std::make_unique<KVRObject_EditableTriQuadMesh>(colour);
  for (const vm::Vector3& v : {vm::Vector3(0, 0, 5), vm::Vector3(0, 1, 5), vm::Vector3(1, 1, 5),
                               vm::Vector3(1, 0, 5), vm::Vector3(-1, 0.5, 5)})
    m->AddVertex(v);
  m->AddFace(0, 1, 2, 3);
  // The corner order turns this face away from the camera: (p0 - p1) x (p1 - p4) = (0, -1, 0) x
  // (1, 0.5, 0) has z = +1, while the quad's normal has z = -1.
  m->AddFace(0, 1, 4, -1);
  return m;
}

TEST(KVRObject_EditableTriQuadMesh, EmptyDrawsNothing) {
  KVRObject_EditableTriQuadMesh m(0xFF808080);
  EXPECT_TRUE(draw(m).empty());
  m.SetSelectionState(true);
  EXPECT_TRUE(draw(m).empty());
  // Faces without vertices draw nothing either.
  m.AddFace(0, 1, 2);
  // The mesh is still selected here, so this covers the face's edges as well as its polygon.
  EXPECT_TRUE(draw(m).empty());
}

TEST(KVRObject_EditableTriQuadMesh, UnselectedDrawsFacesOnly) {
  auto m = quad_and_triangle(0xFF808080);
  const std::vector<Element> e = draw(*m);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].kind, RecordingRender::ePolygon);
  EXPECT_EQ(e[0].points.size(), 4u);
  EXPECT_EQ(e[0].colour, 0xFF808080u) << "front";
  EXPECT_EQ(e[0].uid, m->GetFaces()[0].uid);
  EXPECT_EQ(e[1].points.size(), 3u) << "a fourth index -1 is a triangle";
  EXPECT_EQ(e[1].colour, 0xFF707070u) << "back: dimmed";
  EXPECT_EQ(e[1].uid, m->GetFaces()[1].uid);
  for (const Element& x : e) {
    // Without culling the triangle, seen from its back, still appears.
    EXPECT_FALSE(x.cull);
    EXPECT_TRUE(x.has_normal);
    EXPECT_EQ(x.texture, nullptr);
    // The normal passed is (p0 - p1) x (p1 - p2) of the drawn corners.
    vm::Vector3 n;
    n.CrossProduct(x.points[0] - x.points[1], x.points[1] - x.points[2]);
    EXPECT_EQ((n - x.normal).Length(), 0.0);
  }
}

TEST(KVRObject_EditableTriQuadMesh, SelectedDrawsTransparentFacesEdgesAndVertexMarkers) {
  auto m = quad_and_triangle(0xFF808080);
  m->SetSelectionState(true);
  const std::vector<Element> e = draw(*m);
  std::vector<Element> polygons, markers;
  std::vector<std::pair<vm::Vector3, vm::Vector3>> lines;
  // Sorted by kind, because faces and edges may be interleaved; the order within each kind is
  // kept.
  for (const Element& x : e) {
    if (x.kind == RecordingRender::ePolygon) polygons.push_back(x);
    if (x.kind == RecordingRender::eMarker) markers.push_back(x);
    if (x.kind == RecordingRender::eLine) {
      lines.emplace_back(x.points[0], x.points[1]);
      EXPECT_EQ(x.colour, 0xFF808080u) << "edges opaque";
      EXPECT_EQ(x.size, 1);
      // Edges carry the mesh's own UID, unlike faces and markers, which carry the UID of their
      // part.
      EXPECT_EQ(x.uid, m->GetUID());
    }
  }
  ASSERT_EQ(polygons.size(), 2u);
  for (const Element& p : polygons) EXPECT_EQ(p.colour, 0x7F808080u) << "transparent both sides";
  // Quad 0-1, 1-2, 2-3, 3-0; triangle 0-1 (drawn already), 1-4 and the closing 4-0.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ((lines[5].first - m->GetVertex(4)).Length(), 0.0);
  EXPECT_EQ((lines[5].second - m->GetVertex(0)).Length(), 0.0);
  ASSERT_EQ(markers.size(), 5u);
  for (size_t i = 0; i < markers.size(); ++i) {
    EXPECT_EQ(markers[i].type, KVRElementRender::eCircle);
    EXPECT_EQ(markers[i].size, 4);
    EXPECT_EQ(markers[i].colour, 0xFF7070F0u);
    EXPECT_EQ(markers[i].uid, m->GetVertices()[i].uid);
    EXPECT_EQ((markers[i].points[0] - m->GetVertex(i)).Length(), 0.0);
  }
  // The markers come after every face and edge.
  EXPECT_EQ(e[e.size() - 5].kind, RecordingRender::eMarker);
  EXPECT_NE(e[e.size() - 6].kind, RecordingRender::eMarker);

  // A lone triangle closes its edge list from v2 back to v0.
  KVRObject_EditableTriQuadMesh t(0xFF808080);
  for (const vm::Vector3& v : {vm::Vector3(0, 0, 5), vm::Vector3(0, 1, 5), vm::Vector3(1, 1, 5)})
    t.AddVertex(v);
  t.AddFace(0, 1, 2, -1);
  t.SetSelectionState(true);
  const std::vector<Element> te = draw(t);
  ASSERT_GE(te.size(), 3u);
  // The closing edge is third only if the polygon does not precede the edges; recorded first, it
  // would push 2-0 to index 3.
  ASSERT_EQ(te[2].kind, RecordingRender::eLine);
  EXPECT_EQ((te[2].points[0] - t.GetVertex(2)).Length(), 0.0);
  EXPECT_EQ((te[2].points[1] - t.GetVertex(0)).Length(), 0.0);
}

TEST(KVRObject_EditableTriQuadMesh, FacesOutsideTheVerticesAreNotDrawn) {
  KVRObject_EditableTriQuadMesh m(0xFF808080);
  for (const vm::Vector3& v : {vm::Vector3(0, 0, 5), vm::Vector3(0, 1, 5), vm::Vector3(1, 1, 5)})
    m.AddVertex(v);
  // Three vertices make 2 the highest valid index, so 3 is just past the end.
  m.AddFace(0, 1, 3);
  // A bad fourth index drops the whole face; it does not fall back to the valid triangle 0-1-2.
  m.AddFace(0, 1, 2, 7);
  // Only the fourth index has a negative value with a meaning, the -1 of a triangle.
  m.AddFace(-2, 1, 2);
  m.AddFace(0, 1, 1);  // degenerate: no area, no polygon
  EXPECT_TRUE(draw(m).empty());
  m.SetSelectionState(true);
  // Selected, the mesh may still record edges and markers, so only polygons are ruled out.
  for (const Element& x : draw(m)) EXPECT_NE(x.kind, RecordingRender::ePolygon);
}

TEST(KVRObject_EditableTriQuadMesh, PickingTellsFaceFromVertex) {
  KVRObject_Scene root;
  // The raw pointer is handed to the scene and not deleted here; it stays usable while the mesh is
  // in the scene.
  auto* m = quad_and_triangle(0xFF808080).release();
  root.Insert(m);
  m->SetSelectionState(true);
  // Focal length 1: a point (x, y, z) shows x / z, y / z pixels from the principal point, and a
  // pick position names the pixel whose centre (+ 0.5) is tested.
  const vm::Matrix34 camera(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0);
  // Only x and y are scaled and the depth stays 5, so vertex 2 at (1, 1, 5) becomes (100, 100, 5)
  // and shows at 100 / 5 = 20.
  m->SetTransPosMat(vm::Matrix34(100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 1, 0));
  // In pixels the quad spans (0, 0) to (20, 20), the triangle is (0, 0), (0, 20), (-20, 10) (the
  // pick's row runs through its corner), and the marker of vertex 3 (radius 4, hit within 5) sits
  // at (20, 0), off both faces.
  EXPECT_EQ(KVRPickObjectUID(camera, root, 10 - 0.5, 10 - 0.5), m->GetFaces()[0].uid);
  EXPECT_EQ(KVRPickObjectUID(camera, root, -5 - 0.5, 10 - 0.5), m->GetFaces()[1].uid);
  // The tested point (22, -2) is about 2.8 pixels from the marker's centre, within its reach but
  // outside the quad.
  EXPECT_EQ(KVRPickObjectUID(camera, root, 22 - 0.5, -2 - 0.5), m->GetVertices()[3].uid);
  EXPECT_EQ(g_uid_data_base.GetPointer(m->GetVertices()[3].uid), m) << "a part names the mesh";
  // Unselected the markers are gone.
  m->SetSelectionState(false);
  EXPECT_EQ(KVRPickObjectUID(camera, root, 22 - 0.5, -2 - 0.5), 0u);
}

TEST(KVRObject_EditableTriQuadMesh, StreamRoundTripGivesAnEmptyMesh) {
  // The colour differs from the white expected after restoring, so a restored colour would be
  // noticed.
  auto m = quad_and_triangle(0x80123456);
  m->SetTransPosMat(vm::Matrix34(0, -2, 0, 10, 2, 0, 0, -20, 0, 0, 2, 0.5));
  m->SetName("editable");
  m->AddProperty(new KVRProperty_Name("shown"));
  Serializer s = stream_of(dump_words(*m));
  std::unique_ptr<KVRObject> r(KVRRestoreScene(s));
  // Nothing may be left over, or an object following this one in a stream would be read from the
  // wrong place.
  EXPECT_TRUE(s.AtEOF());
  auto* e = dynamic_cast<KVRObject_EditableTriQuadMesh*>(r.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetNumVertices(), 0u);
  EXPECT_EQ(e->GetNumFaces(), 0u);
  EXPECT_EQ(e->GetObjectColor().GetColor(), 0xFFFFFFFFu);
  EXPECT_STREQ(e->GetName(), "editable");
  EXPECT_NE(e->FindProperty(KVRProperty::eName), nullptr);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 4; ++j)
      EXPECT_EQ(e->GetTransPosMat()(i, j), m->GetTransPosMat()(i, j));
  // The two meshes differ in colour as well, so equal words mean that the colour is not written
  // either.
  EXPECT_EQ(dump_words(*e), dump_words(*m)) << "nothing of the geometry is written";
}

TEST(KVRObject_EditableTriQuadMesh, ClearAndDestructionGiveEveryPartUIDBack) {
  auto m = std::make_unique<KVRObject_EditableTriQuadMesh>(0xFF808080);
  // The UIDs are kept outside the mesh, since it cannot list its parts once they are cleared.
  std::vector<unsigned> parts;
  for (int i = 0; i < 3; ++i) parts.push_back(m->AddVertex(vm::Vector3(i, 0, 1)));
  parts.push_back(m->AddFace(0, 1, 2));
  for (unsigned u : parts) EXPECT_EQ(g_uid_data_base.GetPointer(u), m.get());
  m->Clear();
  for (unsigned u : parts) EXPECT_EQ(g_uid_data_base.GetPointer(u), nullptr) << u;
  EXPECT_EQ(m->GetNumVertices(), 0u);
  EXPECT_EQ(m->GetNumFaces(), 0u);
  EXPECT_EQ(g_uid_data_base.GetPointer(m->GetUID()), m.get()) << "its own UID stays";

  // Braced initialisers run left to right, so the vertex exists before the face refers to it. The
  // face has no area, yet it gets a UID that must be freed too.
  parts = {m->AddVertex(vm::Vector3(0, 0, 1)), m->AddFace(0, 0, 0)};
  // Read before the reset, after which m is null.
  const unsigned own = m->GetUID();
  m.reset();
  for (unsigned u : parts) EXPECT_EQ(g_uid_data_base.GetPointer(u), nullptr) << u;
  EXPECT_EQ(g_uid_data_base.GetPointer(own), nullptr);
}

}  // namespace
