#pragma once

#include "render/KVRObject.h"

class KVRObject_Handle;

// The root of a 3-D scene. It keeps the one selected object and the manipulator handle shown at
// it, a child of the root. Its children are drawn by the traversal; it has no special data. Used
// on the GUI thread only.
class KVRObject_Scene : public KVRObject {
 public:
  KVRObject_Scene() : KVRObject(eSceneRoot) {}
  // Deselects (removing the handle) before the tree goes.
  ~KVRObject_Scene() override;

  // The selected object's UID; 0 when nothing is selected.
  unsigned GetSelected() const { return m_selected; }
  // The manipulator handle at the selected object (a child of the root), or null.
  KVRObject_Handle* GetHandle() { return m_handle; }

  // Selects the object of `uid` with its subtree and puts the handle at its transform below the
  // root (creating the handle when there is none); 0, or a UID that names no scene object,
  // deselects and removes the handle. The handle itself (or one of its parts) cannot be selected:
  // false, nothing changes. True when the selected UID changed; re-selecting the selected object
  // only moves the handle.
  bool SetSelected(unsigned uid);

 private:
  KVRObject_Handle* m_handle = nullptr;
  unsigned m_selected = 0;
};
