#pragma once

#include <cstdint>

#include "render/KVRObject.h"
#include "render/KVRTextureParams.h"
#include "render/KVRVertexList.h"

// A surface of convex polygons, each with its own colour and cull flag, packed one after the
// other into one buffer. Without vertices of its own it uses its parent's (a mesh root, so that
// several polygon meshes share one vertex list). Selected it shows its faces half transparent and
// its wireframe.
class KVRObject_PolyMesh : public KVRObject, public KVRVertexList, public KVRTextureParams {
 public:
  static constexpr unsigned kMaxCorners = 64;

  // One face record: this header, then `count` vertex indices and `count` texture-vertex
  // indices, 8 + 8 count bytes in all.
  struct Face {
    uint32_t colour;  // 0: the object's colours
    uint16_t count;
    uint8_t cull;  // 1: dropped when seen from its back
    uint8_t reserved;

    const unsigned* GetVertexIndices() const { return reinterpret_cast<const unsigned*>(this + 1); }
    const unsigned* GetTVertexIndices() const { return GetVertexIndices() + count; }
    // The record right behind this one.
    const Face* GetNext() const {
      return reinterpret_cast<const Face*>(reinterpret_cast<const char*>(this) + sizeof(Face) +
                                           8 * count);
    }
  };
  static_assert(sizeof(Face) == 8);

  explicit KVRObject_PolyMesh(unsigned colour);
  ~KVRObject_PolyMesh() override;

  // Appends a face of n corners (more than 64 are cut to 64); null texture indices store zeros.
  // Indices are not checked here: a face with one beyond its lists, or of fewer than 3 corners, is
  // not drawn.
  void AddFace(const unsigned* indices, unsigned n, bool cull, unsigned colour,
               const unsigned* tex_indices);
  const Face* GetFacesBegin() const { return reinterpret_cast<const Face*>(m_begin); }
  const Face* GetFacesEnd() const { return reinterpret_cast<const Face*>(m_end); }
  // Its own vertices when it has any, else its parent's when the parent holds a vertex list, else
  // null.
  const KVRVertexList* GetVertexList() const;

  void Render(KVRElementRender& r, const vm::Matrix34& m) const override;
  // Colour and face count, its own vertices (possibly none), the texture parameters, one chunk
  // per face.
  void DumpSpecialData(Serializer& s) const override;
  // Replaces colour, vertices and texture vertices and appends the stream's faces; a face of more
  // than 64 corners is read whole and cut to 64. Throws a Serializer::Error, before allocating,
  // when the stream cannot hold its counts.
  void RestoreSpecialData(const Serializer& s) override;

 private:
  unsigned char* m_begin = nullptr;
  unsigned char* m_end = nullptr;
  unsigned char* m_capacity = nullptr;
};
