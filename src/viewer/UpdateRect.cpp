/*
 * Keeps the box a drag must repaint by remembering the previous position.
 */
#include "viewer/UpdateRect.h"

#include <algorithm>

namespace uic {

void UpdateRect::Init(int x, int y, int radius) {
  m_startX = m_x = m_x0 = m_x1 = x;
  m_startY = m_y = m_y0 = m_y1 = y;
  m_radius = radius;
}

// A circle going from x 10 to 14, then 12, ends with edges 12 and 14.
void UpdateRect::Update(int x, int y) {
  m_x0 = std::min(m_x, x);
  m_x1 = std::max(m_x, x);
  m_y0 = std::min(m_y, y);
  m_y1 = std::max(m_y, y);
  if (m_radius == 0) {
    m_x0 = std::min(m_x0, m_startX);
    m_x1 = std::max(m_x1, m_startX);
    m_y0 = std::min(m_y0, m_startY);
    m_y1 = std::max(m_y1, m_startY);
  }
  m_x = x;
  m_y = y;
}

}  // namespace uic
