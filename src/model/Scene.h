#pragma once

#include "render/KVRObject_Scene.h"

class CameraTrackingManager;
class DataBaseIn;
class DataBaseOut;
class ListFP3D;

// The scene of the 3-D view: the root of the tree the views render and pick from. In project
// files it keeps the user 3-D objects (the root's children of types 12 to 23) as "Obj3D" records
// of scene tokens. Used on the GUI thread only.
//
// The tree holds no point cloud, camera path or camera object yet, so the refresh steps that would
// fill them have nothing to fill.
class Scene : public KVRObject_Scene {
 public:
  // Words of one record a reader accepts: 256 MiB of tokens.
  static constexpr unsigned long kMaxRecordWords = 1ul << 26;

  Scene() = default;

  // Deletes every user 3-D object among the root's children and empties the point clouds.
  void ClearScene();
  // Refreshes the scene from the manager: the reconstruction in progress (visualisation mode 1)
  // or the active solution (mode 0). False when the manager has no feature map (warning, nothing
  // changes), in mode 0 without an active solution and in any other mode.
  bool SetData(const CameraTrackingManager& manager);
  // Hands the 3-D points to the point cloud, which keeps a pointer to the list, so the list must
  // outlive the hand-over. True.
  bool SetFPoints3D(const ListFP3D& points);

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
