/*
 * Walks an object tree depth first, handing this visitor to each visible object, and draws mesh
 * lines from cached vertex positions. Before RenderCachedLine, a mesh sizes the cache and the edge
 * checker and fills in its vertices.
 */
#include "render/KVRElementRender.h"

#include "render/KVRObject.h"

KVRElementRender::~KVRElementRender() = default;

void KVRElementRender::RenderObjects(const vm::Matrix34& m, const KVRObject& object) {
  if (object.GetHiddenState()) return;
  vm::Matrix34 composed;
  composed.MulEx(m, object.GetTransPosMat());
  object.Render(*this, composed);
  for (const KVRObject* c = object.GetChildrenBegin(); c != object.GetChildrenEnd();
       c = c->GetNext())
    RenderObjects(composed, *c);
}

void KVRElementRender::PutVertexIntoCache(unsigned long i, const vm::Matrix34& m,
                                          const vm::Vector3& v) {
  if (i >= m_vertex_cache.size()) return;
  m_vertex_cache[i].MulEx(m, v);
}

void KVRElementRender::RenderCachedLine(unsigned a, unsigned b, double width, unsigned colour,
                                        unsigned uid) {
  if (a >= m_vertex_cache.size() || b >= m_vertex_cache.size()) return;
  // The bounds test comes first, so an edge without cached ends is not recorded as drawn.
  if (CheckAndAddEdge(a, b)) RenderLine(m_vertex_cache[a], m_vertex_cache[b], width, colour, uid);
}
