#pragma once

namespace qelm {

// Integer bounding box that grows point by point.
class Box2D {
 public:
  Box2D(long x, long y, unsigned long w, unsigned long h) { Init(x, y, w, h); }

  // Box from (x, y) to (x + w, y + h).
  void Init(long x, long y, unsigned long w, unsigned long h) {
    m_x0 = x;
    m_y0 = y;
    m_x1 = static_cast<long>(static_cast<unsigned long>(x) + w);
    m_y1 = static_cast<long>(static_cast<unsigned long>(y) + h);
  }

  // Grows the box so that it contains (x, y).
  void Update(long x, long y) {
    if (x < m_x0) m_x0 = x;
    if (y < m_y0) m_y0 = y;
    if (x > m_x1) m_x1 = x;
    if (y > m_y1) m_y1 = y;
  }

  // |x1 - x0| and |y1 - y0|, without signed overflow for extreme corners.
  unsigned long GetWidth() const { return span(m_x0, m_x1); }
  unsigned long GetHeight() const { return span(m_y0, m_y1); }

  long GetX0() const { return m_x0; }
  long GetY0() const { return m_y0; }
  long GetX1() const { return m_x1; }
  long GetY1() const { return m_y1; }

 private:
  static unsigned long span(long a, long b) {
    return a <= b ? static_cast<unsigned long>(b) - static_cast<unsigned long>(a)
                  : static_cast<unsigned long>(a) - static_cast<unsigned long>(b);
  }

  long m_x0;
  long m_y0;
  long m_x1;
  long m_y1;
};

}  // namespace qelm
