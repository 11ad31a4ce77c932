#pragma once

#include <vector>

#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "render/KVRTexture.h"

class Serializer;

// A mesh's texture and its texture vertices (u, v): u = 0 is the texture's left edge and 1 its
// right edge, v = 0 the edge of the first row and 1 the edge after the last. Faces refer to
// texture vertices by index.
class KVRTextureParams : public std::vector<vm::Vector2> {
 public:
  KVRTextureParams() = default;

  void SetTexture(const SharedPtr<KVRTexture>& texture) { m_texture = texture; }
  const SharedPtr<KVRTexture>& GetTexture() const { return m_texture; }
  void AddTVertex(const vm::Vector2& t) { push_back(t); }
  // Throws std::out_of_range for an index at or beyond the count.
  const vm::Vector2& GetTVertex(unsigned long i) const { return at(i); }
  unsigned long GetNumTVertices() const { return size(); }
  // A texture and at least one texture vertex: only then is the texture drawn.
  bool HasTexture() const { return !empty() && !m_texture.IsNull(); }

  // A texture-parameter chunk (count, width, height; 0 x 0 without a texture), one chunk per
  // texture vertex, then the texels as one data block when there is a texture.
  void DumpTextureParams(Serializer& s) const;
  // Replaces the texture vertices and, when the stream holds texels, the texture. Throws a
  // Serializer::Error, before allocating, when the stream cannot hold the counts it claims (10,
  // also for a data block with fewer words than width x height).
  void RestoreTextureParams(const Serializer& s);

 private:
  SharedPtr<KVRTexture> m_texture;
};
