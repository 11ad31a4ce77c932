#pragma once

#include "core/BitMask.h"

namespace uic {

// What a viewer shows.
class ViewOptions {
 public:
  enum ViewingMode : unsigned { eImageView = 0, eSceneView = 1 };

  // One set of view options; copies copy every field.
  struct Parameter {
    unsigned m_viewingMode = eImageView;
    BitMask m_drawFlags = BitMask(0x1F026CF);
    long m_trackPointsBefore = 30;  // track points drawn before the current frame
    long m_trackPointsAfter = 30;   // and after it
  };
};

}  // namespace uic
