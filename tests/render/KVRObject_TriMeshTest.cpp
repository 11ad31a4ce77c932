/*
 * Checks a triangle mesh from drawing to streaming. A unit square of two triangles, the second
 * optionally reversed, is drawn into a RecordingRender to see colours by side, the wireframe of a
 * selected mesh, texture use and which faces are left out. Stream tests compare a mesh with its
 * restored copy, then feed hand-written chunks to RestoreSpecialData and expect a particular
 * Serializer error for each malformed one. Faces may hold indices that match no vertex; that
 * matters only when they are drawn.
 */
#include "render/KVRObject_TriMesh.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "render/RecordingRender.h"
#include "render/SceneTrees.h"

namespace {

using Element = RecordingRender::Element;

// Turns a vector of any dimension into doubles that can be compared as a whole and printed on
// failure.
template <class V>
std::vector<double> values(const V& v) {
  std::vector<double> d;
  for (unsigned i = 0; i < v.Dim(); ++i) d.push_back(v[i]);
  return d;
}

// A unit square at depth 5 as two triangles sharing the edge 0-2: 0-1-2 faces the camera (z
// forward, y down), 2-3-0 likewise unless `flip_second`.
std::unique_ptr<KVRObject_TriMesh> square_mesh(unsigned colour, bool flip_second) {
  auto m = std::make_unique<KVRObject_TriMesh>(colour);
  for (const vm::Vector3& v :
       {vm::Vector3(0, 0, 5), vm::Vector3(0, 1, 5), vm::Vector3(1, 1, 5), vm::Vector3(1, 0, 5)})
    m->AddVertex(v);
  m->AddFace(0, 1, 2, 0, 1, 2);
  // 0-3-2 goes round the second triangle the opposite way to 2-3-0, so the camera sees its back.
  // Texture indices repeat the vertex indices.
  if (flip_second)
    m->AddFace(0, 3, 2, 0, 3, 2);
  else
    m->AddFace(2, 3, 0, 2, 3, 0);
  return m;
}

std::vector<Element> draw(const KVRObject& o) {
  RecordingRender r;
  vm::Matrix34 identity;
  identity.SetScaleTrans(1, 1, 1, 0, 0, 0);
  r.RenderObjects(identity, o);
  return r.GetElements();
}

TEST(KVRObject_TriMesh, ColoursBySideAndSelection) {
  auto m = square_mesh(0xFF808080, true);
  std::vector<Element> e = draw(*m);
  ASSERT_EQ(e.size(), 2u) << "no edges";
  EXPECT_EQ(e[0].kind, RecordingRender::ePolygon);
  EXPECT_EQ(e[0].colour, 0xFF808080u) << "front";
  EXPECT_EQ(e[1].colour, 0xFF707070u) << "back: dimmed, opaque";
  for (const Element& x : e) {
    EXPECT_FALSE(x.cull);
    EXPECT_TRUE(x.has_normal);
    EXPECT_EQ(x.uid, m->GetUID());
    EXPECT_EQ(x.texture, nullptr);
  }
  // The normal passed is (p0 - p1) x (p1 - p2), unnormalised.
  EXPECT_EQ(values(e[0].normal), std::vector<double>({0, 0, -1}));

  // Selected: only the wireframe, opaque, each shared edge once.
  m->SetSelectionState(true);
  e = draw(*m);
  // 3 + 3 edges less the shared 0-2, and no fills at all.
  ASSERT_EQ(e.size(), 5u);
  for (const Element& x : e) {
    EXPECT_EQ(x.kind, RecordingRender::eLine);
    EXPECT_EQ(x.colour, 0xFF808080u);
    EXPECT_EQ(x.size, 1);
  }

  // Colour 0 draws only when selected.
  auto black = square_mesh(0, false);
  EXPECT_TRUE(draw(*black).empty());
  black->SetSelectionState(true);
  e = draw(*black);
  ASSERT_EQ(e.size(), 5u);
  // Lines take the object's colour with alpha raised to 0xFF, so colour 0 becomes opaque black.
  EXPECT_EQ(e[0].colour, 0xFF000000u);
}

TEST(KVRObject_TriMesh, FacesThatAreNotDrawn) {
  KVRObject_TriMesh m(0xFF808080);
  for (const vm::Vector3& v :
       {vm::Vector3(0, 0, 5), vm::Vector3(0, 1, 5), vm::Vector3(0, 0, 6), vm::Vector3(1, 1, 5)})
    m.AddVertex(v);
  m.AddFace(0, 1, 2, 0, 0, 0);  // in the plane x = 0, through the eye: edge-on
  m.AddFace(0, 1, 4, 0, 0, 0);  // vertex 4 of 4
  // Adding 1 to this index would wrap to 0, so a range check has to compare the index itself.
  m.AddFace(0xFFFFFFFF, 1, 3, 0, 0, 0);
  EXPECT_TRUE(draw(m).empty());
  m.SetSelectionState(true);
  // Edge 1-3 of the third face joins two existing vertices and is still not drawn: one bad index
  // drops the face with all its edges.
  EXPECT_EQ(draw(m).size(), 3u) << "the edge-on face's edges only";

  KVRObject_TriMesh empty(0xFF808080);
  // Without vertices even index 0 is out of range.
  empty.AddFace(0, 1, 2, 0, 0, 0);
  empty.SetSelectionState(true);
  EXPECT_TRUE(draw(empty).empty());
}

TEST(KVRObject_TriMesh, TextureOnlyWithTextureAndTextureVertices) {
  // Alpha is 0 but the colour as a whole is not, so the faces are still drawn and element 0
  // exists.
  auto m = square_mesh(0x00FFFFFF, false);
  EXPECT_EQ(draw(*m)[0].texture, nullptr);
  const unsigned texels[4] = {1, 2, 3, 4};
  m->SetTexture(CreateTexture(texels, 2, 2, 2));
  EXPECT_EQ(draw(*m)[0].texture, nullptr) << "no texture vertices";
  for (const vm::Vector2& t :
       {vm::Vector2(0, 0), vm::Vector2(0, 1), vm::Vector2(1, 1), vm::Vector2(1, 0)})
    m->AddTVertex(t);
  const std::vector<Element> e = draw(*m);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].texture, m->GetTexture().GetPtr());
  ASSERT_EQ(e[1].tex_coords.size(), 3u);
  EXPECT_EQ(values(e[1].tex_coords[0]), std::vector<double>({1, 1}));  // ta of face 2-3-0
  EXPECT_EQ(values(e[1].tex_coords[1]), std::vector<double>({1, 0}));
  // A texture-vertex index beyond the list: the face is left out, nothing thrown.
  m->AddFace(0, 1, 2, 0, 1, 4);
  EXPECT_EQ(draw(*m).size(), 2u);
}

// The caller owns the result, which is null if the restored object is of another type.
KVRObject_TriMesh* restore_through_scene(const KVRObject& o) {
  Serializer s = stream_of(dump_words(o));
  KVRObject* r = KVRRestoreScene(s);
  EXPECT_TRUE(s.AtEOF());
  return dynamic_cast<KVRObject_TriMesh*>(r);
}

TEST(KVRObject_TriMesh, StreamRoundTrip) {
  auto m = square_mesh(0x80123456, false);
  const unsigned texels[2] = {0xFF00FF00, 0xFFFF0000};
  m->SetTexture(CreateTexture(texels, 2, 2, 1));
  m->AddTVertex(vm::Vector2(0.5, 0.25));
  // These indices lie beyond the 4 vertices and 1 texture vertex; the stream must carry them
  // unchanged.
  m->AddFace(7, 8, 9, 10, 11, 12);
  std::unique_ptr<KVRObject_TriMesh> r(restore_through_scene(*m));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetObjectType(), UIDBase::eTriangleMesh);
  EXPECT_EQ(r->GetObjectColor().GetColor(), 0x80123456u);
  EXPECT_EQ(r->GetNumVertices(), 4u);
  EXPECT_EQ(values(r->GetVertex(2)), std::vector<double>({1, 1, 5}));
  ASSERT_EQ(r->GetFaces().size(), 3u);
  const KVRObject_TriMesh::Face& f = r->GetFaces()[2];
  EXPECT_EQ(std::vector<unsigned>({f.a, f.b, f.c, f.ta, f.tb, f.tc}),
            std::vector<unsigned>({7, 8, 9, 10, 11, 12}));
  ASSERT_TRUE(r->HasTexture());
  EXPECT_EQ(r->GetTexture()->GetData()[1], 0xFFFF0000u);
  // Equal dumps also cover what is not compared above, such as the texture vertex.
  EXPECT_EQ(dump_words(*r), dump_words(*m));
}

// The special data of a mesh with no vertices and no texture, then `faces`.
std::vector<uint32_t> special(unsigned f, std::vector<uint32_t> faces) {
  std::vector<uint32_t> w = {Serializer::eSpecialData | 2u << 16,
                             0xFF808080,
                             f,
                             Serializer::eVertexList | 1u << 16,
                             0,
                             Serializer::eTextureParameters | 3u << 16,
                             0,
                             0,
                             0};
  w.insert(w.end(), faces.begin(), faces.end());
  return w;
}

TEST(KVRObject_TriMesh, RestoringFaceChunks) {
  const uint32_t face6 = Serializer::eTriangleFace | 6u << 16;
  const uint32_t face7 = Serializer::eTriangleFace | 7u << 16;
  {
    Serializer s = stream_of(special(0, {}));
    KVRObject_TriMesh m(0);
    // This face must be gone afterwards: restoring replaces the faces, even with an empty set, and
    // the colour as well.
    m.AddFace(1, 2, 3, 4, 5, 6);
    m.RestoreSpecialData(s);
    EXPECT_TRUE(m.GetFaces().empty());
    EXPECT_EQ(m.GetObjectColor().GetColor(), 0xFF808080u);
  }
  {
    // The first chunk states 7 words where a face needs 6. If 99 were not skipped, it would be
    // taken for the next chunk's header.
    Serializer s = stream_of(special(2, {face7, 1, 2, 3, 4, 5, 6, 99, face6, 6, 5, 4, 3, 2, 1}));
    KVRObject_TriMesh m(0);
    m.RestoreSpecialData(s);
    EXPECT_TRUE(s.AtEOF());
    ASSERT_EQ(m.GetFaces().size(), 2u);
    EXPECT_EQ(m.GetFaces()[0].tc, 6u);
    EXPECT_EQ(m.GetFaces()[1].a, 6u) << "the extra word was skipped";
  }
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    int error;
  };
  // The huge count must end in a stream error; any other exception, such as a failed allocation,
  // would escape the catch below and fail the test. The last two cases supply all six words, and
  // only the type or the stated length is wrong.
  const Case cases[] = {
      {"face count beyond the words", special(0x7FFFFFFF, {}), Serializer::ePastEnd},
      {"face count one too many", special(2, {face6, 1, 2, 3, 4, 5, 6}), Serializer::ePastEnd},
      {"a polygon face chunk", special(1, {Serializer::ePolygonFace | 6u << 16, 1, 2, 3, 4, 5, 6}),
       Serializer::eWrongChunkType},
      {"face chunk too short", special(1, {Serializer::eTriangleFace | 5u << 16, 1, 2, 3, 4, 5, 6}),
       Serializer::eChunkTooShort},
  };
  for (const Case& c : cases) {
    Serializer s = stream_of(c.words);
    KVRObject_TriMesh m(0);
    try {
      m.RestoreSpecialData(s);
      ADD_FAILURE() << c.what << ": restored";
    } catch (Serializer::Error e) {
      EXPECT_EQ(int(e), c.error) << c.what;
    }
  }
}

}  // namespace
