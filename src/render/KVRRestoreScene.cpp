/*
 * Rebuilds an object tree by recursion, reading for each node the fixed header, the optional name,
 * the class's own data, the properties and then the children. The stream has no other guide to its
 * layout here, so this order has to match the one used for writing. Counts are compared with the
 * words left before their loops start, and failures leave by exception while a unique_ptr holds
 * the node under construction.
 */
#include <memory>

#include "render/KVRObject.h"
#include "render/KVRObject_Cone.h"
#include "render/KVRObject_Cuboid.h"
#include "render/KVRObject_Cylinder.h"
#include "render/KVRObject_EditableTriQuadMesh.h"
#include "render/KVRObject_MeshRoot.h"
#include "render/KVRObject_PolyMesh.h"
#include "render/KVRObject_Rect.h"
#include "render/KVRObject_Sphere.h"
#include "render/KVRObject_Torus.h"
#include "render/KVRObject_TriMesh.h"
#include "render/KVRProperty_Name.h"
#include "render/Serializer.h"

namespace {

// Deeper trees come from damaged streams; the bound keeps the recursion off the stack's end.
constexpr int kMaxDepth = 256;
// A lower bound for the size of a child, used to reject a child count that the rest of the stream
// cannot hold.
constexpr unsigned long kMinObjectWords = 17;   // header and fixed part
constexpr unsigned long kMinPropertyWords = 2;  // type and a string header

// The constructor arguments only provide an object to start from; restore calls RestoreSpecialData
// on it afterwards. A new class needs a case here before its objects can be read.
std::unique_ptr<KVRObject> create_object(unsigned type) {
  switch (type) {
    case UIDBase::eRectangle:
      return std::make_unique<KVRObject_Rect>(-1.0f, -1.0f, 1.0f, 1.0f, 0xFFFFFFFFu,
                                              KVROrientation::eAxisZ);
    case UIDBase::eCuboid:
      return std::make_unique<KVRObject_Cuboid>(0xFFFFFFFFu, 0.0, 1.0);
    case UIDBase::eCone:
      return std::make_unique<KVRObject_Cone>(KVROrientation::eAxisZ, 0xFFFFFFFFu, 0.5f, 1.0f, 8);
    case UIDBase::eCylinder:
      return std::make_unique<KVRObject_Cylinder>(KVROrientation::eAxisZ, 0xFFFFFFFFu, 0.5f, 8);
    case UIDBase::eSphere:
      return std::make_unique<KVRObject_Sphere>(1.0f, 0);
    case UIDBase::eTorus:
      return std::make_unique<KVRObject_Torus>(0.25f, 0xFFFFFFFFu, 12, 6);
    case UIDBase::eMeshRoot:
      return std::make_unique<KVRObject_MeshRoot>();
    case UIDBase::eTriangleMesh:
      return std::make_unique<KVRObject_TriMesh>(KVRColor::kDefault);
    case UIDBase::ePolygonMesh:
      return std::make_unique<KVRObject_PolyMesh>(KVRColor::kDefault);
    case UIDBase::eEditableMesh:
      // Its colour is not stored, so the restored mesh keeps this one.
      return std::make_unique<KVRObject_EditableTriQuadMesh>(0xFFFFFFFF);
    default:
      throw Serializer::eNoRestorableClass;
  }
}

KVRObject* restore(const Serializer& s, int depth) {
  // The root has depth 0, so a chain of 257 nodes is still accepted.
  if (depth > kMaxDepth) throw Serializer::eNoRestorableClass;
  const unsigned length = s.GetChunkLength(Serializer::eObject, 16);
  std::unique_ptr<KVRObject> object = create_object(s.GetU32());
  const unsigned has_name = s.GetU32();
  const unsigned long num_properties = s.GetU32();
  const unsigned long num_children = s.GetU32();
  vm::Matrix34 m;
  s.GetMatrix(m);
  object->SetTransPosMat(m);
  // The 16 words consumed are the type, the name flag, two counts and twelve matrix entries;
  // whatever a longer chunk holds beyond them is passed over.
  s.Skip(length - 16);
  if (has_name != 0) object->SetName(s.GetString());
  object->RestoreSpecialData(s);

  // Dividing the words left avoids a product that could overflow: 10 words allow 5 properties, and
  // a count of 6 throws.
  if (num_properties > s.WordsLeft() / kMinPropertyWords) throw Serializer::ePastEnd;
  for (unsigned long i = 0; i < num_properties; ++i) {
    if (s.GetU32() != KVRProperty::eName) throw Serializer::eNoRestorableClass;
    auto p = std::make_unique<KVRProperty_Name>();
    p->RestoreData(s);
    // Ownership passes to the object only after the data has been read, so a throw in RestoreData
    // still frees the property.
    object->AddProperty(p.release());
  }

  // With 50 words left, 50 / 17 allows at most two children.
  if (num_children > s.WordsLeft() / kMinObjectWords) throw Serializer::ePastEnd;
  // In the stream's order, which is the child order they were dumped in.
  KVRObject* last = nullptr;
  for (unsigned long i = 0; i < num_children; ++i) {
    KVRObject* child = restore(s, depth + 1);
    object->Insert(child, last);
    last = child;
  }
  return object.release();
}

}  // namespace

// The caller receives ownership of the root.
KVRObject* KVRRestoreScene(const Serializer& s) { return restore(s, 0); }
