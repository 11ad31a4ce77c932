#pragma once

// Rectangular region of interest of an image: columns x .. x + sx and rows y .. y + sy, both ends
// included (sx 0 is one column), and a switch. A default region is (0, 0, 0, 0) and switched on.
class ImageROI {
 public:
  ImageROI() = default;
  // Region (x, y, sx, sy), switched on.
  ImageROI(int x, int y, int sx, int sy) : m_x(x), m_y(y), m_sx(sx), m_sy(sy) {}

  void SetEnabled(bool enabled) { m_enabled = enabled; }
  bool GetEnabled() const { return m_enabled; }
  int GetX() const { return m_x; }
  int GetY() const { return m_y; }
  int GetSx() const { return m_sx; }
  int GetSy() const { return m_sy; }

  // True when any of the five fields differs.
  bool operator!=(const ImageROI& other) const;

  // First and last column and row (inclusive) of the part of a width x height image that the
  // region covers; the whole image when the region is off. A bound outside the image keeps the
  // image's own bound; a region that clips to nothing gives the whole image and a warning.
  void CalcClippedRegion(const unsigned& width, const unsigned& height, unsigned* x1, unsigned* x2,
                         unsigned* y1, unsigned* y2) const;

 private:
  int m_x = 0;
  int m_y = 0;
  int m_sx = 0;
  int m_sy = 0;
  bool m_enabled = true;
};
