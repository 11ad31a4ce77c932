/*
 * Stores an editable surface and draws it for picking: polygons and markers go out under their own
 * UIDs, edges under the mesh's. Adding an element allocates its UID, and Clear, which the
 * destructor also runs, frees it. Render first transforms the vertices into the renderer's cache,
 * from which edges, faces and markers are then drawn.
 */
#include "render/KVRObject_EditableTriQuadMesh.h"

#include "core/UIDManager.h"

KVRObject_EditableTriQuadMesh::KVRObject_EditableTriQuadMesh(unsigned colour)
    : KVRObject(eEditableMesh) {
  SetObjectColor(colour);
}

KVRObject_EditableTriQuadMesh::~KVRObject_EditableTriQuadMesh() { Clear(); }

void KVRObject_EditableTriQuadMesh::Clear() {
  // The records hold the UIDs, so these go back before the lists are emptied; a second call frees
  // nothing.
  for (const Vertex& v : m_vertices) g_uid_data_base.FreeUID(v.uid);
  for (const Face& f : m_faces) g_uid_data_base.FreeUID(f.uid);
  m_vertices.clear();
  m_faces.clear();
}

unsigned KVRObject_EditableTriQuadMesh::AddVertex(const vm::Vector3& position) {
  const unsigned uid = g_uid_data_base.AllocUID(this, 0);
  m_vertices.push_back(Vertex{uid, position});
  return uid;
}

unsigned KVRObject_EditableTriQuadMesh::AddFace(int a, int b, int c, int d) {
  const unsigned uid = g_uid_data_base.AllocUID(this, 0);
  m_faces.push_back(Face{uid, {a, b, c, d}});
  return uid;
}

void KVRObject_EditableTriQuadMesh::Render(KVRElementRender& r, const vm::Matrix34& m) const {
  const bool selected = GetSelectionState();
  const KVRColor& colour = GetObjectColor();
  const unsigned front = selected ? colour.GetColorTransparent() : colour.GetColor();
  const unsigned back = selected ? colour.GetColorTransparent() : colour.GetColorDimmed();
  const unsigned edge = selected ? colour.GetColorOpaque() : 0;
  const unsigned long n = m_vertices.size();
  if (n == 0) return;

  r.InitVertexCache(n);
  for (unsigned long i = 0; i < n; ++i) r.PutVertexIntoCache(i, m, m_vertices[i].position);
  if (selected) r.InitEdgeChecker(static_cast<unsigned>(n));
  const std::vector<vm::Vector3>& cache = r.GetVertexCache();
  const auto in_range = [n](int i) { return i >= 0 && static_cast<unsigned long>(i) < n; };

  for (const Face& f : m_faces) {
    // A corrupt index must not read outside the cache: such a face is skipped whole.
    if (!in_range(f.index[0]) || !in_range(f.index[1]) || !in_range(f.index[2])) continue;
    // The sign alone picks the shape: -1 makes a triangle, while 7 in a mesh of 5 vertices drops
    // the face instead of drawing three corners.
    const bool quad = f.index[3] >= 0;
    if (quad && !in_range(f.index[3])) continue;
    const unsigned corners = quad ? 4 : 3;
    unsigned v[4];
    for (unsigned k = 0; k < corners; ++k) v[k] = static_cast<unsigned>(f.index[k]);
    if (selected) {
      // The modulo closes the outline, 0-1, 1-2, 2-0 for a triangle; edge-on faces still get
      // theirs, as the facing test comes later.
      for (unsigned k = 0; k < corners; ++k)
        r.RenderCachedLine(v[k], v[(k + 1) % corners], 1, edge, GetUID());
    }
    vm::Vector3 p[4];
    for (unsigned k = 0; k < corners; ++k) p[k] = cache[v[k]];
    vm::Vector3 normal;
    normal.CrossProduct(p[0] - p[1], p[1] - p[2]);
    // The eye is at the origin, so the sign tells the side seen: corners (0,0,5), (1,0,5), (0,1,5)
    // give normal (0,0,1) and d = 5, the back.
    const double d = normal * p[0];
    if (!(d < 0 || d > 0)) continue;  // edge-on (or not finite)
    r.RenderConvexPolygon(p, corners, d < 0 ? front : back, f.uid, false, &normal, nullptr,
                          nullptr);
  }

  if (!selected) return;
  for (unsigned long i = 0; i < n; ++i)
    r.RenderMarker(cache[i], m_marker_type, m_marker_size, m_marker_colour, m_vertices[i].uid);
}
