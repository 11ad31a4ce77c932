/*
 * Checks a polygon mesh from adding faces to drawing, saving and restoring them. Meshes built on a
 * shared 3 x 2 grid are drawn into a RecordingRender, whose elements show colours, sides, edges
 * and texture coordinates; one test replays such elements through the software renderer. Others
 * walk the packed face records or restore chunk streams written word by word. Faces refer to
 * vertices by index, so drawing needs the grid in the mesh itself or in a parent mesh root.
 */
#include "render/KVRObject_PolyMesh.h"

#include <memory>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "render/KVRDrawItemList.h"
#include "render/KVRElementRender_SW.h"
#include "render/KVRObject_Scene.h"
#include "render/RecordingRender.h"
#include "render/SceneTrees.h"

namespace {

using Element = RecordingRender::Element;

// The identity transform keeps recorded points in the mesh's own coordinates, so they can be
// compared with grid positions.
std::vector<Element> draw(const KVRObject& o) {
  RecordingRender r;
  vm::Matrix34 identity;
  identity.SetScaleTrans(1, 1, 1, 0, 0, 0);
  r.RenderObjects(identity, o);
  return r.GetElements();
}

// Vertices of a 3 x 2 grid at depth 5 (x right, y down), indices row by row.
void add_grid(KVRVertexList& list) {
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) list.AddVertex(vm::Vector3(x, y, 5));
}

// Two unit squares sharing the edge 1-4: the left one faces the camera, the right one away.
std::unique_ptr<KVRObject_PolyMesh> two_squares(unsigned colour, unsigned face_colour, bool cull) {
  auto m = std::make_unique<KVRObject_PolyMesh>(colour);
  add_grid(*m);
  // Front runs (0,0), (0,1), (1,1), (1,0); back runs (1,0), (2,0), (2,1), (1,1), the opposite
  // winding. The corner order alone sets which way a square faces.
  const unsigned front[4] = {0, 3, 4, 1}, back[4] = {1, 2, 5, 4};
  m->AddFace(front, 4, cull, face_colour, nullptr);
  m->AddFace(back, 4, cull, face_colour, nullptr);
  return m;
}

TEST(KVRObject_PolyMesh, FaceColoursAndSides) {
  struct Case {
    unsigned object, face;
    unsigned front, back;  // 0: not drawn
  };
  // With face colour 0 the object's colour is used, and the back lowers each channel from 0x80 to
  // 0x70 while keeping alpha. The last case loses only its front; the back still appears in the
  // face's colour.
  const Case cases[] = {
      {0xFF00FF00, 0x80FF0000, 0x80FF0000, 0x80FF0000},  // the face's colour from both sides
      {0xFF808080, 0, 0xFF808080, 0xFF707070},
      {0x40808080, 0, 0x40808080, 0x40707070},
      {0, 0x80FF0000, 0, 0x80FF0000},  // a side whose object colour is 0 is not drawn
  };
  for (const Case& c : cases) {
    const std::vector<Element> e = draw(*two_squares(c.object, c.face, false));
    std::vector<unsigned> colours;
    for (const Element& x : e) {
      EXPECT_EQ(x.kind, RecordingRender::ePolygon);
      EXPECT_EQ(x.points.size(), 4u);
      EXPECT_TRUE(x.has_normal);
      colours.push_back(x.colour);
    }
    std::vector<unsigned> expected;
    for (unsigned x : {c.front, c.back})
      if (x != 0) expected.push_back(x);
    EXPECT_EQ(colours, expected) << std::hex << c.object << " " << c.face;
  }
}

TEST(KVRObject_PolyMesh, CullFacesReachTheVisitorAndTheRasteriserDropsThem) {
  auto m = two_squares(0xFF808080, 0, true);
  const std::vector<Element> e = draw(*m);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_TRUE(e[0].cull);
  EXPECT_TRUE(e[1].cull);

  KVRRenderParameters params;
  vm::Matrix34 camera;
  params.SetRenderParameters(camera, vm::Matrix34(10, 0, 0, 0, 0, 10, 0, 0, 0, 0, 1, 0),
                             vm::Vector2(0.5, 0.5), RectangleArea(0, 0, 40, 40));
  // Each pass has a new, empty list, so GetUsed speaks for this one polygon: the front face must
  // use space, the back face none.
  for (bool second : {false, true}) {
    KVRDrawItemList list;
    long counter = 0;
    KVRElementRender_SW r(&list, params, &counter);
    const Element& x = e[second ? 1 : 0];
    r.RenderConvexPolygon(x.points.data(), 4, x.colour, x.uid, x.cull, &x.normal, nullptr, nullptr);
    EXPECT_EQ(list.GetUsed() == 0, second) << "the back face is dropped";
  }
}

TEST(KVRObject_PolyMesh, FaceRecordsArePacked) {
  KVRObject_PolyMesh m(0xFF808080);
  std::vector<unsigned> idx(70), tex(70);
  std::iota(idx.begin(), idx.end(), 100);
  std::iota(tex.begin(), tex.end(), 500);
  // 70 corners are asked for but 64 are kept, so the last stored entries are 100 + 63 = 163 and
  // 500 + 63 = 563.
  m.AddFace(idx.data(), 70, true, 0x12345678, tex.data());
  m.AddFace(idx.data(), 3, false, 0, nullptr);
  const KVRObject_PolyMesh::Face* f = m.GetFacesBegin();
  EXPECT_EQ(f->count, 64);
  EXPECT_EQ(f->cull, 1);
  EXPECT_EQ(f->colour, 0x12345678u);
  EXPECT_EQ(f->GetVertexIndices()[63], 163u);
  EXPECT_EQ(f->GetTVertexIndices()[63], 563u);
  const KVRObject_PolyMesh::Face* g = f->GetNext();
  // 64 vertex and 64 texture indices of 4 bytes take 512 bytes, leaving 8 for count, cull and
  // colour. The size depends on the corner count, so records can only be reached one after another
  // through GetNext.
  EXPECT_EQ(reinterpret_cast<const char*>(g) - reinterpret_cast<const char*>(f), 520);
  EXPECT_EQ(g->count, 3);
  EXPECT_EQ(g->cull, 0);
  EXPECT_EQ(g->GetTVertexIndices()[2], 0u) << "no texture indices: zeros";
  EXPECT_EQ(g->GetNext(), m.GetFacesEnd());
  // Growing past the first 4096 bytes keeps the records.
  for (int i = 0; i < 20; ++i) m.AddFace(idx.data(), 64, false, unsigned(i), nullptr);
  // Twenty records of 520 bytes add 10400. Record n >= 2 must carry colour n - 2 from the loop
  // above, which shows that both order and contents survived the growth.
  int n = 0;
  for (const auto* h = m.GetFacesBegin(); h != m.GetFacesEnd(); h = h->GetNext(), ++n) {
    if (n >= 2) {
      EXPECT_EQ(h->colour, unsigned(n - 2));
    }
    EXPECT_EQ(h->GetVertexIndices()[2], 102u);
  }
  EXPECT_EQ(n, 22);
}

TEST(KVRObject_PolyMesh, VerticesFromAMeshRoot) {
  KVRObject_MeshRoot root;
  add_grid(root);
  // The mesh gets no vertices of its own; once inserted, its face indices count into the root's
  // grid.
  auto* m = new KVRObject_PolyMesh(0xFF808080);
  const unsigned face[4] = {1, 4, 5, 2};
  m->AddFace(face, 4, false, 0, nullptr);
  root.Insert(m);
  EXPECT_EQ(m->GetVertexList(), static_cast<const KVRVertexList*>(&root));
  std::vector<Element> e = draw(root);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].points[2][0], 2);
  EXPECT_EQ(e[0].points[2][1], 1);

  KVRObject_Scene scene;
  // The mesh leaves the root before joining the scene. A scene supplies no vertices, so the list
  // becomes null and drawing yields nothing.
  m->Unlink();
  scene.Insert(m);
  EXPECT_EQ(m->GetVertexList(), nullptr);
  EXPECT_TRUE(draw(scene).empty());
}

TEST(KVRObject_PolyMesh, FacesThatAreNotDrawn) {
  KVRObject_PolyMesh m(0xFF808080);
  add_grid(m);
  // The grid has vertices 0 to 5: on5 is in range but its edges join a vertex to itself, while the
  // 6 in beyond is the first index out of range.
  const unsigned on5[3] = {5, 5, 5}, beyond[3] = {0, 3, 6}, two[2] = {0, 1};
  m.AddFace(on5, 3, false, 0, nullptr);
  // Selection turns on edges, so the empty results below cover lines as well as fills.
  m.SetSelectionState(true);
  EXPECT_TRUE(draw(m).empty()) << "lo = hi";
  m.AddFace(beyond, 3, false, 0, nullptr);
  m.AddFace(two, 2, false, 0, nullptr);
  m.AddFace(two, 0, false, 0, nullptr);
  EXPECT_TRUE(draw(m).empty()) << "an index beyond the list, fewer than 3 corners";
  // Texture indices beyond the texture vertices leave the face out too.
  KVRObject_PolyMesh t(0xFF808080);
  add_grid(t);
  const unsigned face[3] = {0, 3, 4}, tex[3] = {0, 1, 2};
  t.AddFace(face, 3, false, 0, tex);
  const unsigned texel = 0xFFFFFFFF;
  t.SetTexture(CreateTexture(&texel, 1, 1, 1));
  // One texture vertex serves index 0 but not 1 and 2, so the whole face is dropped. With three,
  // the same face is drawn.
  t.AddTVertex(vm::Vector2(0, 0));
  EXPECT_TRUE(draw(t).empty());
  t.AddTVertex(vm::Vector2(0, 1));
  t.AddTVertex(vm::Vector2(1, 1));
  const std::vector<Element> e = draw(t);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].texture, t.GetTexture().GetPtr());
  ASSERT_EQ(e[0].tex_coords.size(), 3u);
  EXPECT_EQ(e[0].tex_coords[2][0], 1);
}

TEST(KVRObject_PolyMesh, SelectedShowsTransparentFacesAndEachEdgeOnce) {
  auto m = two_squares(0xFF808080, 0, false);
  m->SetSelectionState(true);
  const std::vector<Element> e = draw(*m);
  long lines = 0;
  std::vector<unsigned> fills;
  for (const Element& x : e) {
    if (x.kind == RecordingRender::eLine) {
      ++lines;
      EXPECT_EQ(x.colour, 0xFF808080u);
    } else {
      fills.push_back(x.colour);
    }
  }
  // Two squares have 4 + 4 sides, and edge 1-4 belongs to both, which leaves 7. The fills go from
  // alpha 0xFF to 0x7F, and the back keeps 0x808080 instead of being dimmed.
  EXPECT_EQ(lines, 7) << "the shared edge once";
  EXPECT_EQ(fills, std::vector<unsigned>({0x7F808080, 0x7F808080}));
}

std::unique_ptr<KVRObject_PolyMesh> restore(const std::vector<uint32_t>& words) {
  Serializer s = stream_of(words);
  std::unique_ptr<KVRObject> o(KVRRestoreScene(s));
  EXPECT_TRUE(s.AtEOF());
  auto* m = dynamic_cast<KVRObject_PolyMesh*>(o.get());
  // Ownership passes to the result only if the cast succeeded; otherwise o still deletes what was
  // restored and the caller gets null.
  if (m != nullptr) o.release();
  return std::unique_ptr<KVRObject_PolyMesh>(m);
}

TEST(KVRObject_PolyMesh, StreamRoundTrip) {
  auto m = two_squares(0xFF808080, 0x80FF0000, true);
  const unsigned idx[5] = {0, 1, 2, 5, 3}, tex[5] = {4, 3, 2, 1, 0};
  m->AddFace(idx, 5, false, 0, tex);
  const unsigned texels[4] = {1, 2, 3, 4};
  m->SetTexture(CreateTexture(texels, 2, 2, 2));
  for (int i = 0; i < 5; ++i) m->AddTVertex(vm::Vector2(i, -i));
  std::unique_ptr<KVRObject_PolyMesh> r = restore(dump_words(*m));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(dump_words(*r), dump_words(*m));
  const KVRObject_PolyMesh::Face* f = r->GetFacesBegin()->GetNext()->GetNext();
  EXPECT_EQ(f->count, 5);
  EXPECT_EQ(f->GetTVertexIndices()[0], 4u);
  EXPECT_EQ(r->GetFacesBegin()->cull, 1);
  EXPECT_EQ(r->GetFacesBegin()->colour, 0x80FF0000u);

  // Without a texture every texture index comes back 0.
  m->SetTexture(SharedPtr<KVRTexture>());
  r = restore(dump_words(*m));
  ASSERT_NE(r, nullptr);
  // Assigning r destroyed the previous mesh along with the records f pointed into, so f must be
  // fetched again.
  f = r->GetFacesBegin()->GetNext()->GetNext();
  for (int k = 0; k < 5; ++k) EXPECT_EQ(f->GetTVertexIndices()[k], 0u);
  EXPECT_EQ(f->GetVertexIndices()[4], 3u);
}

// Builds special data without vertices or texture, followed by the given face words. A chunk
// header has the type in its low 16 bits and the number of words after it in the high 16. The face
// count is passed separately so that it can disagree with the faces.
std::vector<uint32_t> special(unsigned count, std::vector<uint32_t> faces) {
  std::vector<uint32_t> w = {Serializer::eSpecialData | 2u << 16,
                             0xFF808080,
                             count,
                             Serializer::eVertexList | 1u << 16,
                             0,
                             Serializer::eTextureParameters | 3u << 16,
                             0,
                             0,
                             0};
  w.insert(w.end(), faces.begin(), faces.end());
  return w;
}

TEST(KVRObject_PolyMesh, RestoringFaceChunks) {
  // A face chunk holds colour, corner count, cull word, then n vertex and n texture indices: 2n +
  // 3 words, so 9 for a triangle.
  const uint32_t face9 = Serializer::ePolygonFace | 9u << 16;
  {
    // Appended to the faces already there; a longer chunk's extra word skipped.
    KVRObject_PolyMesh m(0);
    const unsigned one[3] = {7, 8, 9};
    m.AddFace(one, 3, false, 0, nullptr);
    Serializer s = stream_of(
        special(1, {Serializer::ePolygonFace | 10u << 16, 0x11, 3, 5, 0, 1, 2, 6, 6, 6, 42}));
    m.RestoreSpecialData(s);
    EXPECT_TRUE(s.AtEOF());
    const KVRObject_PolyMesh::Face* g = m.GetFacesBegin()->GetNext();
    ASSERT_NE(g, m.GetFacesEnd());
    EXPECT_EQ(g->colour, 0x11u);
    EXPECT_EQ(g->cull, 1) << "any word other than 0";
    EXPECT_EQ(g->GetVertexIndices()[2], 2u);
    EXPECT_EQ(g->GetNext(), m.GetFacesEnd());
  }
  {
    // 70 corners are read whole and cut to 64.
    std::vector<uint32_t> face = {Serializer::ePolygonFace | 143u << 16, 0, 70, 0};
    // The header states 2 * 70 + 3 = 143 words. The dropped corners must be consumed too, or the
    // stream would not be at its end.
    for (uint32_t k = 0; k < 140; ++k) face.push_back(k);
    KVRObject_PolyMesh m(0);
    Serializer s = stream_of(special(1, face));
    m.RestoreSpecialData(s);
    EXPECT_TRUE(s.AtEOF());
    EXPECT_EQ(m.GetFacesBegin()->count, 64);
    EXPECT_EQ(m.GetFacesBegin()->GetVertexIndices()[63], 63u);
  }
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    int error;
  };
  // The third case supplies the 11 words that four corners need, but its chunk ends at 9: the
  // chunk's length is the limit, not the stream's. In the fourth, 2n + 3 wraps to 3 in 32 bits,
  // which a plain length comparison would accept.
  const Case cases[] = {
      {"a triangle face chunk",
       special(1, {Serializer::eTriangleFace | 9u << 16, 0, 3, 0, 1, 2, 3, 0, 0, 0}),
       Serializer::eWrongChunkType},
      {"shorter than 9",
       special(1, {Serializer::ePolygonFace | 8u << 16, 0, 3, 0, 1, 2, 3, 0, 0, 0}),
       Serializer::eChunkTooShort},
      {"shorter than 2n + 3", special(1, {face9, 0, 4, 0, 1, 2, 3, 4, 0, 0, 0, 0}),
       Serializer::ePastEnd},
      {"corner count near 2^32", special(1, {face9, 0, 0x80000000, 0, 1, 2, 3, 0, 0, 0}),
       Serializer::ePastEnd},
      {"face count beyond the words", special(1000, {face9, 0, 3, 0, 1, 2, 3, 0, 0, 0}),
       Serializer::ePastEnd},
  };
  for (const Case& c : cases) {
    Serializer s = stream_of(c.words);
    KVRObject_PolyMesh m(0);
    try {
      m.RestoreSpecialData(s);
      ADD_FAILURE() << c.what << ": restored";
    } catch (Serializer::Error e) {
      EXPECT_EQ(int(e), c.error) << c.what;
    }
  }
}

}  // namespace
