#pragma once

#include <vector>

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "render/KVREdgeChecker.h"

class KVRObject;
class KVRTexture;

// The visitor through which scene objects draw themselves: markers, lines and convex polygons in
// the camera space of the traversal (x right, y down, z away from the camera, isotropic), each with
// a 32-bit ARGB colour and the UID a picker reports. The rasteriser turns them into pixels, the
// pickers test them against the mouse. A visitor is used by one thread at a time.
class KVRElementRender {
 public:
  enum KVRMarkerType : unsigned {
    eSquare = 0,
    eDiamond = 1,
    eCircle = 2,  // drawn as an octagon
    eCross = 3,
  };

  KVRElementRender() = default;
  KVRElementRender(const KVRElementRender&) = delete;
  KVRElementRender& operator=(const KVRElementRender&) = delete;
  virtual ~KVRElementRender();

  // A marker at p; `size` is its half-extent in output pixels whatever its depth. Markers are
  // opaque and unlit; a type outside 0..3 draws nothing.
  virtual void RenderMarker(const vm::Vector3& p, KVRMarkerType type, double size, unsigned colour,
                            unsigned uid) = 0;
  // A line from a to b, `width` output pixels wide whatever its depth. Alpha 0xFF is opaque, any
  // other alpha transparent (opacity max(1, A >> 4) / 16); lines are never lit.
  virtual void RenderLine(const vm::Vector3& a, const vm::Vector3& b, double width, unsigned colour,
                          unsigned uid) = 0;
  // A convex polygon of at most 64 points. It faces the camera when N . p1 < 0 with
  // N = (p0 - p1) x (p1 - p2); `normal`, when given, replaces N and must point the same way.
  // `cull` drops polygons facing away. Alpha 0 is a flat opaque colour, 0xFF a lit opaque one, any
  // other alpha lit and transparent. `texture` and `tex_coords` (one pair a point, in texture
  // widths and heights) are optional.
  virtual void RenderConvexPolygon(const vm::Vector3* points, long n, unsigned colour, unsigned uid,
                                   bool cull, const vm::Vector3* normal, const KVRTexture* texture,
                                   const vm::Vector2* tex_coords) = 0;
  // Output pixels per camera-space unit at depth z.
  virtual double GetScale(double /*z*/) const { return 1.0; }
  // Draws `object` with the composed transform m x its own, then its children in list order; a
  // hidden object is skipped with its subtree. The caller passes the camera matrix for the root.
  virtual void RenderObjects(const vm::Matrix34& m, const KVRObject& object);
  // Multiplies the projection factor for everything drawn afterwards; callers bracket their
  // drawing with `factor` and 1 / `factor`. Depth grows with the factor, so what is drawn under a
  // factor above 1 lies in front.
  virtual void ApplyFocalLengthFactor(double factor) = 0;

  // Camera-space positions of the current mesh's vertices: n entries, new ones (0, 0, 0).
  void InitVertexCache(unsigned long n) { m_vertex_cache.resize(n, vm::Vector3(0, 0, 0)); }
  // cache[i] = m v (v as a point); an index beyond the cache is ignored.
  void PutVertexIntoCache(unsigned long i, const vm::Matrix34& m, const vm::Vector3& v);
  const std::vector<vm::Vector3>& GetVertexCache() const { return m_vertex_cache; }
  // Forgets every drawn edge; room for n vertices.
  void InitEdgeChecker(unsigned n) { m_edge_checker.Init(n); }
  // True when the undirected edge has not been drawn yet (and records it); see
  // KVREdgeChecker::CheckAndAdd.
  bool CheckAndAddEdge(unsigned a, unsigned b) { return m_edge_checker.CheckAndAdd(a, b); }
  // RenderLine between cached vertices a and b unless that edge was drawn already. An index
  // beyond the cache draws nothing.
  void RenderCachedLine(unsigned a, unsigned b, double width, unsigned colour, unsigned uid);

 private:
  KVREdgeChecker m_edge_checker;
  std::vector<vm::Vector3> m_vertex_cache;
};
