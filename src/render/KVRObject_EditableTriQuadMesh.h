#pragma once

#include <vector>

#include "core/FixedVector.h"
#include "render/KVRElementRender.h"
#include "render/KVRObject.h"

// A surface of triangles and quads whose vertices and faces each carry a UID of their own (it
// names the mesh in the UIDManager), so a picker tells which face or vertex lies under the mouse.
// Selected it shows its faces half transparent, its wireframe and a marker per vertex. Neither
// geometry nor colour goes into the token stream: a restored mesh is empty.
class KVRObject_EditableTriQuadMesh : public KVRObject {
 public:
  struct Vertex {
    unsigned uid;
    vm::Vector3 position;  // object coordinates
  };
  // Corners in order around the face; a negative fourth index makes it a triangle.
  struct Face {
    unsigned uid;
    int index[4];
  };

  static constexpr unsigned kVertexMarkerColour = 0xFF7070F0;

  explicit KVRObject_EditableTriQuadMesh(unsigned colour);
  // Gives the vertex and face UIDs back.
  ~KVRObject_EditableTriQuadMesh() override;

  // Gives every vertex's UID, then every face's UID back and empties the mesh.
  void Clear();
  // Appends a vertex with a new UID; returns the UID.
  unsigned AddVertex(const vm::Vector3& position);
  // Appends a face with a new UID; d < 0 for a triangle. Indices are not checked here: a face with
  // one outside the vertices is not drawn. Returns the UID.
  unsigned AddFace(int a, int b, int c, int d = -1);

  unsigned long GetNumVertices() const { return m_vertices.size(); }
  unsigned long GetNumFaces() const { return m_faces.size(); }
  // Position of vertex i (i below the vertex count).
  const vm::Vector3& GetVertex(unsigned long i) const { return m_vertices[i].position; }
  const std::vector<Vertex>& GetVertices() const { return m_vertices; }
  const std::vector<Face>& GetFaces() const { return m_faces; }

  // Faces in the object's colours (half transparent when selected) with the face UIDs; when
  // selected also the edges, opaque, with the mesh's UID and one marker per vertex with its UID.
  void Render(KVRElementRender& r, const vm::Matrix34& m) const override;

 private:
  std::vector<Vertex> m_vertices;
  std::vector<Face> m_faces;
  unsigned m_marker_colour = kVertexMarkerColour;
  KVRElementRender::KVRMarkerType m_marker_type = KVRElementRender::eCircle;
  float m_marker_size = 4.0f;
};
