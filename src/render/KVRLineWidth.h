#pragma once

// The width of an object's lines in output pixels, whatever their depth.
class KVRLineWidth {
 public:
  explicit KVRLineWidth(float width) : m_width(width) {}

  float GetLineWidth() const { return m_width; }

 private:
  float m_width;
};
