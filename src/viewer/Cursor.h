#pragma once

namespace uic {

// What a viewer asks its host to show as the mouse pointer. The host maps the types to pointers;
// by default nothing changes.
class Cursor {
 public:
  enum CursorType : int {
    eDolly = 3,
    ePan = 4,
    ePanning = 5,
    eRoll = 6,
    eOrbit = 8,
    ePlacePoints = 10,
  };

  virtual ~Cursor() = default;

  virtual void ChangeCursor(CursorType) {}
  virtual void ResetCursor() {}
};

}  // namespace uic
