#pragma once

namespace uic {

// The window area a drag has touched since its last repaint. Radius 0 is a rectangle drag (the box
// covers the start point and the last two positions); a non-zero radius is a moving circle (the
// box covers only the last step, and the repaint grows it by the radius).
class UpdateRect {
 public:
  UpdateRect() { Init(16, 16, 0); }

  // Start point, current point and box all become (x, y).
  void Init(int x, int y, int radius);
  // The box becomes the smallest holding the previous current point, (x, y) and, for radius 0,
  // the start point; then (x, y) is the current point.
  void Update(int x, int y);

  // Box edges plus d, never below 0.
  int GetX0(int d) const { return clamp0(m_x0 + d); }
  int GetY0(int d) const { return clamp0(m_y0 + d); }
  int GetX1(int d) const { return clamp0(m_x1 + d); }
  int GetY1(int d) const { return clamp0(m_y1 + d); }
  int GetRadius() const { return m_radius; }

 private:
  static int clamp0(int v) { return v < 0 ? 0 : v; }

  int m_startX, m_startY;
  int m_x, m_y;  // current point
  int m_x0, m_y0, m_x1, m_y1;
  int m_radius;
};

}  // namespace uic
