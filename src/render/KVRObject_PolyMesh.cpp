/*
 * Keeps convex polygons as records of varying length in one raw buffer, and draws, saves and loads
 * them. AddFace is what writes records; everything else walks them from begin to end with GetNext,
 * so a record's corner count must match the space it was given. Render walks them twice, first to
 * find and transform the range of vertices in use, then to draw from the renderer's cache. The
 * save and load methods handle their chunks in the same order, and loading passes each face
 * through AddFace.
 */
#include "render/KVRObject_PolyMesh.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "render/KVRElementRender.h"
#include "render/Serializer.h"

namespace {

// Three words for colour, count and cull flag, then two indices for each of three corners: 3 + 2 *
// 3 = 9.
constexpr unsigned kMinFaceLength = 9;       // a triangle's fixed part
constexpr unsigned long kMinFaceWords = 10;  // header and a fixed part of at least 9

}  // namespace

KVRObject_PolyMesh::KVRObject_PolyMesh(unsigned colour) : KVRObject(ePolygonMesh) {
  SetObjectColor(colour);
}

KVRObject_PolyMesh::~KVRObject_PolyMesh() { ::operator delete(m_begin); }

void KVRObject_PolyMesh::AddFace(const unsigned* indices, unsigned n, bool cull, unsigned colour,
                                 const unsigned* tex_indices) {
  // The cut comes before the size is computed, so the record and both index lists agree on n, and
  // Render's arrays of kMaxCorners entries can hold any stored face.
  n = std::min(n, kMaxCorners);
  const size_t bytes = sizeof(Face) + 8 * size_t(n);
  if (size_t(m_capacity - m_end) < bytes) {
    // One step always suffices: a record has at most 520 bytes.
    const size_t used = size_t(m_end - m_begin);
    // The first buffer has 4096 bytes, later ones double. Growing moves all records, so a Face
    // pointer obtained before this call must not be used after it.
    const size_t capacity = m_begin == nullptr ? 4096 : 2 * size_t(m_capacity - m_begin);
    auto* buffer = static_cast<unsigned char*>(::operator new(capacity));
    if (used != 0) std::memcpy(buffer, m_begin, used);
    ::operator delete(m_begin);
    m_begin = buffer;
    m_end = buffer + used;
    m_capacity = buffer + capacity;
  }
  // The size of a record is a multiple of 8, a triangle's being 8 + 8 * 3 = 32 bytes, so the next
  // header starts aligned for its 32-bit colour.
  Face* f = new (m_end) Face{colour, static_cast<uint16_t>(n), uint8_t(cull ? 1 : 0), 0};
  unsigned* v = reinterpret_cast<unsigned*>(f + 1);
  if (n != 0) std::memcpy(v, indices, n * sizeof(unsigned));
  if (tex_indices != nullptr)
    std::memcpy(v + n, tex_indices, n * sizeof(unsigned));
  else
    std::fill(v + n, v + 2 * n, 0u);
  m_end += bytes;
}

const KVRVertexList* KVRObject_PolyMesh::GetVertexList() const {
  // Own vertices win even when the parent has a list too. Without a parent the cast of a null
  // pointer yields null, which Render takes as nothing to draw.
  if (HasVertices()) return this;
  return dynamic_cast<const KVRVertexList*>(GetParent());
}

void KVRObject_PolyMesh::Render(KVRElementRender& r, const vm::Matrix34& m) const {
  const bool selected = GetSelectionState();
  const KVRColor& colour = GetObjectColor();
  const unsigned front = selected ? colour.GetColorTransparent() : colour.GetColor();
  const unsigned back = selected ? colour.GetColorTransparent() : colour.GetColorDimmed();
  const unsigned edge = selected ? colour.GetColorOpaque() : 0;
  const KVRVertexList* list = GetVertexList();
  if (list == nullptr) return;

  const unsigned long n = list->GetNumVertices();
  const bool textured = HasTexture();
  const unsigned long nt = GetNumTVertices();
  // A face is drawn only when it has a polygon's corners and all its indices are in their lists.
  auto drawable = [&](const Face* f) {
    // Both passes below use this same test. If the second let through a face that the first had
    // skipped, its indices could lie outside the cached range.
    if (f->count < 3) return false;
    const unsigned* vi = f->GetVertexIndices();
    const unsigned* ti = f->GetTVertexIndices();
    for (unsigned k = 0; k < f->count; ++k)
      if (vi[k] >= n || (textured && ti[k] >= nt)) return false;
    return true;
  };

  // Only the vertices the faces use are transformed.
  unsigned long lo = n, hi = 0;
  // Starting with lo above any valid index and hi at 0 lets the first drawable face set both.
  // Faces using vertices 40 to 43 give lo = 40 and hi = 43, hence four cache entries.
  for (const Face* f = GetFacesBegin(); f != GetFacesEnd(); f = f->GetNext()) {
    if (!drawable(f)) continue;
    const unsigned* vi = f->GetVertexIndices();
    for (unsigned k = 0; k < f->count; ++k) {
      lo = std::min<unsigned long>(lo, vi[k]);
      hi = std::max<unsigned long>(hi, vi[k]);
    }
  }
  // Also leaves when no face was drawable, as lo is then still n, and when all drawable faces name
  // one single vertex, which spans no area.
  if (!(lo < hi)) return;
  const unsigned long cached = hi - lo + 1;
  r.InitVertexCache(cached);
  // Cache slot 0 holds vertex lo, so every later access through an index has to subtract lo.
  for (unsigned long i = lo; i <= hi; ++i) r.PutVertexIntoCache(i - lo, m, list->GetVertex(i));
  if (selected) r.InitEdgeChecker(static_cast<unsigned>(cached));
  const std::vector<vm::Vector3>& cache = r.GetVertexCache();
  const KVRTexture* texture = textured ? GetTexture().GetPtr() : nullptr;
  const unsigned uid = GetUID();
  // Both object colours being 0 turns filling off for the whole mesh, including faces with a
  // colour of their own.
  const bool fill = front != 0 || back != 0;

  vm::Vector3 p[kMaxCorners];
  vm::Vector2 t[kMaxCorners];
  for (const Face* f = GetFacesBegin(); f != GetFacesEnd(); f = f->GetNext()) {
    if (!drawable(f)) continue;
    const unsigned c = f->count;
    const unsigned* vi = f->GetVertexIndices();
    if (selected) {
      // Begins with the closing edge, from the last corner to the first: a triangle gives 2-0,
      // 0-1, 1-2.
      for (unsigned k = 0; k < c; ++k)
        r.RenderCachedLine(unsigned(vi[k == 0 ? c - 1 : k - 1] - lo), unsigned(vi[k] - lo), 1, edge,
                           uid);
    }
    if (!fill) continue;
    for (unsigned k = 0; k < c; ++k) p[k] = cache[vi[k] - lo];
    vm::Vector3 normal;
    normal.CrossProduct(p[0] - p[1], p[1] - p[2]);
    // The points are in camera space, so the sign of the normal's product with a corner tells
    // which side faces the eye: negative is the front.
    const double d = normal * p[0];
    if (!(d < 0 || d > 0)) continue;  // edge-on (or not finite)
    const unsigned side = d < 0 ? front : back;
    // The side's object colour decides whether the face is filled at all; the face's own colour
    // only replaces it in the call below.
    if (side == 0) continue;
    if (textured) {
      const unsigned* ti = f->GetTVertexIndices();
      for (unsigned k = 0; k < c; ++k) t[k] = GetTVertex(ti[k]);
    }
    r.RenderConvexPolygon(p, c, f->colour != 0 ? f->colour : side, uid, f->cull != 0, &normal,
                          texture, textured ? t : nullptr);
  }
}

void KVRObject_PolyMesh::DumpSpecialData(Serializer& s) const {
  unsigned count = 0;
  // No face count is stored, so the records are walked once to have the number ready for the chunk
  // ahead of them.
  for (const Face* f = GetFacesBegin(); f != GetFacesEnd(); f = f->GetNext()) ++count;
  s.PutChunkHdr(Serializer::eSpecialData, 2);
  s.PutU32(GetObjectColor().GetColor());
  s.PutU32(count);
  DumpVertices(s);
  DumpTextureParams(s);
  for (const Face* f = GetFacesBegin(); f != GetFacesEnd(); f = f->GetNext()) {
    // A reader takes no face chunk shorter than a triangle's: a face of fewer corners, which a
    // damaged file can give, is padded with zero words to that length, or its save would not open.
    const unsigned length = std::max(2u * f->count + 3, kMinFaceLength);
    s.PutChunkHdr(Serializer::ePolygonFace, length);
    s.PutU32(f->colour);
    s.PutU32(f->count);
    s.PutU32(f->cull);
    const unsigned* v = f->GetVertexIndices();
    // The texture indices lie right behind the vertex indices in the record, so one loop over 2 *
    // count words writes both lists.
    for (unsigned k = 0; k < 2u * f->count; ++k) s.PutU32(v[k]);
    // A face of two corners has written 3 + 4 = 7 words by now and gets two zeros to reach 9.
    for (unsigned k = 2u * f->count + 3; k < length; ++k) s.PutU32(0);
  }
}

void KVRObject_PolyMesh::RestoreSpecialData(const Serializer& s) {
  const unsigned length = s.GetChunkLength(Serializer::eSpecialData, 2);
  SetObjectColor(s.GetU32());
  const unsigned long count = s.GetU32();
  // A longer chunk is accepted, and the words beyond the two known ones are passed over.
  s.Skip(length - 2);
  RestoreVertices(s);
  RestoreTextureParams(s);
  // Compares the count with what the remaining words could hold at best: with 100 words left, more
  // than 10 faces are refused. This has to follow the vertices and texture parameters, whose words
  // are then already used up.
  if (count > s.WordsLeft() / kMinFaceWords) throw Serializer::ePastEnd;
  unsigned vi[kMaxCorners], ti[kMaxCorners];
  for (unsigned long i = 0; i < count; ++i) {
    const unsigned l = s.GetChunkLength(Serializer::ePolygonFace, kMinFaceLength);
    const unsigned colour = s.GetU32();
    const unsigned long n = s.GetU32();
    const bool cull = s.GetU32() != 0;
    // The chunk must cover both index lists: four corners need 2 * 4 + 3 = 11 words.
    if (l < 2 * n + 3) throw Serializer::ePastEnd;
    // A longer face than a writer makes is read whole and keeps its first 64 corners.
    const unsigned long kept = std::min<unsigned long>(n, kMaxCorners);
    for (unsigned long k = 0; k < kept; ++k) vi[k] = s.GetU32();
    // The dropped corners have to be skipped in each list separately, since the texture indices
    // start only after all n vertex indices.
    s.Skip(n - kept);
    for (unsigned long k = 0; k < kept; ++k) ti[k] = s.GetU32();
    s.Skip(n - kept);
    s.Skip(l - 2 * n - 3);
    AddFace(vi, static_cast<unsigned>(kept), cull, colour, HasTexture() ? ti : nullptr);
  }
}
