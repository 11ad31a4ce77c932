#pragma once

// Integer rectangle used to clip views; the right and bottom ends (x1, y1) are exclusive.
class RectangleArea {
 public:
  RectangleArea() : m_x0(0), m_y0(0), m_width(0), m_height(0) {}
  RectangleArea(int x0, int y0, unsigned width, unsigned height)
      : m_x0(x0), m_y0(y0), m_width(width), m_height(height) {}

  void Set(int x0, int y0, unsigned width, unsigned height) {
    m_x0 = x0;
    m_y0 = y0;
    m_width = width;
    m_height = height;
  }

  int GetX0() const { return m_x0; }
  int GetY0() const { return m_y0; }
  unsigned GetWidth() const { return m_width; }
  unsigned GetHeight() const { return m_height; }
  // Exclusive ends as 32-bit signed values (wrapping like the hardware does).
  int GetX1() const { return static_cast<int>(static_cast<unsigned>(m_x0) + m_width); }
  int GetY1() const { return static_cast<int>(static_cast<unsigned>(m_y0) + m_height); }
  // width x height as a 32-bit product.
  unsigned GetArea() const { return m_width * m_height; }
  bool Empty() const { return m_width == 0 || m_height == 0; }

  // Intersection; rectangles that only touch or do not meet give (0, 0, 0, 0).
  RectangleArea operator&(const RectangleArea& r) const {
    const int left = imax(m_x0, r.m_x0);
    const int top = imax(m_y0, r.m_y0);
    const int right = imin(GetX1(), r.GetX1());
    const int bottom = imin(GetY1(), r.GetY1());
    if (left < right && top < bottom)
      return RectangleArea(left, top, static_cast<unsigned>(right - left),
                           static_cast<unsigned>(bottom - top));
    return RectangleArea(0, 0, 0, 0);
  }

  static int imin(int a, int b) { return a < b ? a : b; }
  static int imax(int a, int b) { return a > b ? a : b; }

 private:
  int m_x0;
  int m_y0;
  unsigned m_width;
  unsigned m_height;
};
