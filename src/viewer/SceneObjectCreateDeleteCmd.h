#pragma once

#include "viewer/Command.h"

class KVRObject;

namespace uic {

// Undo of adding a user 3-D object to the scene or of deleting one from it. Both the object and
// its parent are found again by their identifiers. Undo takes the object out of the tree or puts
// it back as the parent's first child, so Redo is the same operation. While the object is out of
// the tree the command holds it and deletes it with itself.
class SceneObjectCreateDeleteCmd : public Command {
 public:
  // For an object just inserted into the scene.
  explicit SceneObjectCreateDeleteCmd(KVRObject* object);
  // For an object about to be detached from parent; pushed before KVRObject::Unlink.
  SceneObjectCreateDeleteCmd(KVRObject* object, KVRObject* parent);
  // Deletes the object when the command holds it detached.
  ~SceneObjectCreateDeleteCmd() override;

  void CreateCommand() override {}
  // Clears the scene's selection, then detaches the object or re-inserts it under its former
  // parent, and repaints. Nothing when the identifier no longer names a scene object; a parent
  // that cannot be found leaves the object detached.
  void Undo() override;
  void Redo() override { Undo(); }
  // Bytes.
  unsigned long GetCommandSize() const override { return 16; }

 private:
  unsigned int m_uid;
  unsigned int m_parentUid;  // not 0: the object is out of the tree, under this parent before
};

}  // namespace uic
