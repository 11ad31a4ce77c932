#pragma once

#include "core/FixedMatrix.h"
#include "viewer/Command.h"

class KVRObject;

namespace uic {

// Undo of moving, turning or scaling one scene object: created and pushed before its transform
// changes. The object is found again by its identifier, so the command outlives its deletion. Undo
// swaps the recorded transform with the present one, so Redo is the same operation.
class SceneObjectTransformCmd : public Command {
 public:
  explicit SceneObjectTransformCmd(KVRObject* object);

  void CreateCommand() override {}
  // Swaps the transforms and repaints; nothing when the identifier no longer names a scene object.
  void Undo() override;
  void Redo() override { Undo(); }
  // The object panel pushes one command for consecutive edits of one object.
  unsigned int GetObjectUID() const { return m_uid; }

 private:
  unsigned int m_uid;
  vm::Matrix34 m_transform;  // object to parent
};

}  // namespace uic
