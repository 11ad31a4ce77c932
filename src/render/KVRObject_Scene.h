#pragma once

#include "render/KVRObject.h"

class KVRObject_Handle;

// The root of a 3-D scene. Its children are drawn by the traversal; it has no special data.
class KVRObject_Scene : public KVRObject {
 public:
  KVRObject_Scene() : KVRObject(eSceneRoot) {}

  // The selected object's UID; 0 when nothing is selected.
  unsigned GetSelected() const { return m_selected; }
  // The manipulator handle at the selected object (a child of the root), or null.
  KVRObject_Handle* GetHandle() { return m_handle; }

 private:
  KVRObject_Handle* m_handle = nullptr;
  unsigned m_selected = 0;
};
