#pragma once

#include "render/KVRObject.h"
#include "render/KVRVertexList.h"

// An object that only holds a vertex list, shared by the polygon meshes below it.
class KVRObject_MeshRoot : public KVRObject, public KVRVertexList {
 public:
  KVRObject_MeshRoot() : KVRObject(eMeshRoot) {}

  void DumpSpecialData(Serializer& s) const override { DumpVertices(s); }
  void RestoreSpecialData(const Serializer& s) override { RestoreVertices(s); }
};
