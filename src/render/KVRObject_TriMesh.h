#pragma once

#include <vector>

#include "render/KVRObject.h"
#include "render/KVRTextureParams.h"
#include "render/KVRVertexList.h"

// A surface of triangles over its own vertices, optionally textured. Unselected it fills front
// faces in its colour and back faces dimmed; selected it shows only its wireframe.
class KVRObject_TriMesh : public KVRObject, public KVRVertexList, public KVRTextureParams {
 public:
  // Corners a, b, c in the vertex list, their texture vertices ta, tb, tc.
  struct Face {
    unsigned a, b, c;
    unsigned ta, tb, tc;
  };

  explicit KVRObject_TriMesh(unsigned colour);

  // Indices are not checked here: a face with one beyond its lists is not drawn.
  void AddFace(unsigned a, unsigned b, unsigned c, unsigned ta, unsigned tb, unsigned tc) {
    m_faces.push_back(Face{a, b, c, ta, tb, tc});
  }
  const std::vector<Face>& GetFaces() const { return m_faces; }

  void Render(KVRElementRender& r, const vm::Matrix34& m) const override;
  // Colour and face count, the vertices, the texture parameters, one chunk per face.
  void DumpSpecialData(Serializer& s) const override;
  // Replaces colour, vertices, texture vertices and faces (the texture only when the stream holds
  // one). Throws a Serializer::Error, before allocating, when the stream cannot hold its counts.
  void RestoreSpecialData(const Serializer& s) override;

 private:
  std::vector<Face> m_faces;
};
