#pragma once

// One triangle of a triangulation: three indices into the point list it was made from.
class Triangle {
 public:
  Triangle() = default;
  Triangle(unsigned int a, unsigned int b, unsigned int c) : m_index{a, b, c} {}

  // Corner k (0, 1 or 2).
  unsigned int operator[](unsigned k) const { return m_index[k]; }
  unsigned int& operator[](unsigned k) { return m_index[k]; }

  bool operator==(const Triangle&) const = default;

 private:
  unsigned int m_index[3] = {0, 0, 0};
};
