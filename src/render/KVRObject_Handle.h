#pragma once

#include "render/KVRObject.h"

// The manipulator handle the scene root shows at its selected object: rotation rings, scale boxes
// and move arrows, each part with a UID of its own that names the handle in the UIDManager. It
// draws at a constant size on screen (100 pixels a unit) in front of everything else, and only
// while its root is a scene root whose selected object exists and is not hidden; its transform
// (set by the root) places it. Stores nothing in the token stream.
class KVRObject_Handle : public KVRObject {
 public:
  static constexpr int kNumParts = 20;

  // Presence of every group (mask 0x1E38E), no highlight, 20 new part UIDs.
  KVRObject_Handle();
  // Gives the part UIDs back.
  ~KVRObject_Handle() override;

  // Replaces the part mask: rings 1-3, boxes 7-9 and 13, arrows 14-16 by group. The highlight
  // stays.
  void SetHandlePresence(bool rotate, bool scale, bool move);
  // The part mask as it is: bit i draws part i. Only here can the spheres 4-6 and the two-axis
  // boxes and arrows 10-12, 17-19 be switched on.
  void SetPresence(unsigned mask) { m_presence = mask; }
  unsigned GetPresence() const { return m_presence; }
  // The part (0 to 19) whose UID is `uid`, which becomes the one highlighted part; 0 and no
  // highlight when no part has it (the handle's own UID, a hit on its circle, included).
  int GetPart(unsigned int uid) const;
  void ClearHighlight() const { m_highlight = 0; }
  unsigned GetHighlight() const { return m_highlight; }
  unsigned GetPartUID(int part) const { return m_partUID[part]; }

  // Draws the present parts at `m` (handle to camera space) with the renderer's focal length
  // multiplied by 256 for the time of the call, restored before it returns.
  void Render(KVRElementRender& render, const vm::Matrix34& m) const override;

 private:
  float m_size = 100.0f;  // pixels a handle unit
  unsigned m_presence = 0;
  mutable unsigned m_highlight = 0;  // GetPart is asked on the GUI thread between frames
  unsigned m_partUID[kNumParts];
};
