#pragma once

#include <vector>

#include "core/FixedVector.h"

class Serializer;

// Vertex positions in the owning object's coordinates; meshes refer to them by index.
class KVRVertexList : public std::vector<vm::Vector3> {
 public:
  void AddVertex(const vm::Vector3& v) { push_back(v); }
  unsigned long GetNumVertices() const { return size(); }
  bool HasVertices() const { return !empty(); }
  // Throws std::out_of_range for an index at or beyond the count.
  const vm::Vector3& GetVertex(unsigned long i) const { return at(i); }

  // A vertex-list chunk (the count), then one vertex chunk (x, y, z) per vertex.
  void DumpVertices(Serializer& s) const;
  // Replaces the list; throws a Serializer::Error, without allocating, when the stream cannot
  // hold the count it claims.
  void RestoreVertices(const Serializer& s);
};
