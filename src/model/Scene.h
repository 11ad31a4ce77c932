#pragma once

#include "render/KVRObject_Scene.h"

class DataBaseIn;
class DataBaseOut;

// The scene of the 3-D view: the root of the tree the views render and pick from. In project
// files it keeps the user 3-D objects (the root's children of types 12 to 23) as "Obj3D" records
// of scene tokens. Used on the GUI thread only.
class Scene : public KVRObject_Scene {
 public:
  // Words of one record a reader accepts: 256 MiB of tokens.
  static constexpr unsigned long kMaxRecordWords = 1ul << 26;

  Scene() = default;

  // One Obj3D record per user 3-D object, in child order, then one end separator.
  void Save3DObjects(DataBaseOut& out) const;
  // Reads one Obj3D record and inserts the rebuilt object as the root's first child. Throws the
  // reader's texts and "Scene3D::LoadObject: ..." ones; objects loaded before stay.
  void Load3DObject(DataBaseIn& in);

  // Two upper-case hexadecimal digits of the low 8 bits of b.
  static void PutHexByte(DataBaseOut& out, unsigned b);
  // Two raw bytes as hexadecimal digits of either case; other characters are not checked.
  static unsigned GetHexByte(DataBaseIn& in);
};
