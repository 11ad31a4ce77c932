/*
 * Stores the fields common to the draw items, clamping both rows to +-32767 because a bare 16-bit
 * cast would turn 40000 into -25536.
 */
#include "render/KVRDrawItem.h"

KVRDrawItem::KVRDrawItem(unsigned size, long y0, long y1, unsigned long long colour)
    : m_size(size),
      m_y0(static_cast<int16_t>(y0 < -kMaxRows  ? -kMaxRows
                                : y0 > kMaxRows ? kMaxRows
                                                : y0)),
      m_y1(static_cast<int16_t>(y1 < -kMaxRows  ? -kMaxRows
                                : y1 > kMaxRows ? kMaxRows
                                                : y1)),
      m_color(colour) {}
