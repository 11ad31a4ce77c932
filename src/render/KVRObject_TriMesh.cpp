/*
 * Draws, saves and loads a mesh of triangles that index the object's own vertex and texture-vertex
 * lists. Render transforms the whole vertex list into the renderer's cache, then goes through the
 * faces, drawing edges when selected and filled triangles otherwise. Loading reads the lists first
 * and then replaces all faces.
 */
#include "render/KVRObject_TriMesh.h"

#include "render/KVRElementRender.h"
#include "render/Serializer.h"

namespace {

constexpr unsigned long kMinFaceWords = 7;  // header and six indices

}  // namespace

KVRObject_TriMesh::KVRObject_TriMesh(unsigned colour) : KVRObject(eTriangleMesh) {
  SetObjectColor(colour);
}

void KVRObject_TriMesh::Render(KVRElementRender& r, const vm::Matrix34& m) const {
  const bool selected = GetSelectionState();
  const KVRColor& colour = GetObjectColor();
  // Selected, both fill colours are 0 and only the wireframe is drawn.
  const unsigned front = selected ? 0 : colour.GetColor();
  const unsigned back = selected ? 0 : colour.GetColorDimmed() | 0xFF000000u;
  const unsigned edge = selected ? colour.GetColorOpaque() : 0;
  const unsigned long n = GetNumVertices();
  if (n == 0) return;

  r.InitVertexCache(n);
  // Every vertex is cached at its own index, so face indices serve directly as cache slots.
  for (unsigned long i = 0; i < n; ++i) r.PutVertexIntoCache(i, m, GetVertex(i));
  if (selected) r.InitEdgeChecker(static_cast<unsigned>(n));
  const std::vector<vm::Vector3>& cache = r.GetVertexCache();
  const bool textured = HasTexture();
  const KVRTexture* texture = textured ? GetTexture().GetPtr() : nullptr;
  const unsigned long nt = GetNumTVertices();
  const unsigned uid = GetUID();

  for (const Face& f : m_faces) {
    // Loading stores indices unchecked, so each face is tested here before it reaches the cache.
    if (f.a >= n || f.b >= n || f.c >= n) continue;
    if (textured && (f.ta >= nt || f.tb >= nt || f.tc >= nt)) continue;
    if (selected) {
      r.RenderCachedLine(f.a, f.b, 1, edge, uid);
      r.RenderCachedLine(f.b, f.c, 1, edge, uid);
      r.RenderCachedLine(f.c, f.a, 1, edge, uid);
    }
    // A front colour of 0 turns off filling for both sides.
    if (front == 0) continue;
    const vm::Vector3 p[3] = {cache[f.a], cache[f.b], cache[f.c]};
    vm::Vector3 normal;
    normal.CrossProduct(p[0] - p[1], p[1] - p[2]);
    // Negative when the front faces the eye, which sits at the origin of camera space.
    const double d = normal * p[0];
    if (!(d < 0 || d > 0)) continue;  // edge-on (or not finite)
    vm::Vector2 t[3];
    if (textured) {
      t[0] = GetTVertex(f.ta);
      t[1] = GetTVertex(f.tb);
      t[2] = GetTVertex(f.tc);
    }
    r.RenderConvexPolygon(p, 3, d < 0 ? front : back, uid, false, &normal, texture,
                          textured ? t : nullptr);
  }
}

void KVRObject_TriMesh::DumpSpecialData(Serializer& s) const {
  s.PutChunkHdr(Serializer::eSpecialData, 2);
  s.PutU32(GetObjectColor().GetColor());
  s.PutU32(static_cast<unsigned>(m_faces.size()));
  DumpVertices(s);
  DumpTextureParams(s);
  for (const Face& f : m_faces) {
    s.PutChunkHdr(Serializer::eTriangleFace, 6);
    for (unsigned i : {f.a, f.b, f.c, f.ta, f.tb, f.tc}) s.PutU32(i);
  }
}

void KVRObject_TriMesh::RestoreSpecialData(const Serializer& s) {
  const unsigned length = s.GetChunkLength(Serializer::eSpecialData, 2);
  SetObjectColor(s.GetU32());
  const unsigned long count = s.GetU32();
  s.Skip(length - 2);
  RestoreVertices(s);
  RestoreTextureParams(s);
  // Checked before the resize, so that a false count cannot ask for a huge allocation: with 70
  // words left, at most 10 faces pass.
  if (count > s.WordsLeft() / kMinFaceWords) throw Serializer::ePastEnd;
  m_faces.resize(count);
  for (Face& f : m_faces) {
    const unsigned l = s.GetChunkLength(Serializer::eTriangleFace, 6);
    f.a = s.GetU32();
    f.b = s.GetU32();
    f.c = s.GetU32();
    f.ta = s.GetU32();
    f.tb = s.GetU32();
    f.tc = s.GetU32();
    // The minimum length of 6 passed above keeps this difference from going below zero.
    s.Skip(l - 6);
  }
}
