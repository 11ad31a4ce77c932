#pragma once

#include <cstring>
#include <type_traits>

#include "core/RectangleArea.h"

// Non-owning 2-D view of elements: data, line stride (elements), width and height. Copying a view
// copies the four fields; the view lives only as long as the memory it points to. No accessor tests
// ranges; IsValidAddress is there for callers that must.
template <class T>
class ArrayMap {
  using Mutable = std::remove_const_t<T>;

 public:
  ArrayMap() : m_data(nullptr), m_stride(0), m_width(0), m_height(0) {}
  ArrayMap(T* data, unsigned long stride, unsigned int width, unsigned int height)
      : m_data(data), m_stride(stride), m_width(width), m_height(height) {}
  // Sub-view at (r.x0, r.y0) of r's size with the parent's stride; no clipping (intersect r with
  // the parent's GetRegion() first).
  ArrayMap(const ArrayMap& parent, const RectangleArea& r)
      : m_data(parent.GetElementPtr(r.GetX0(), r.GetY0())),
        m_stride(parent.m_stride),
        m_width(r.GetWidth()),
        m_height(r.GetHeight()) {}
  ArrayMap(const ArrayMap&) = default;
  ArrayMap& operator=(const ArrayMap&) = default;

  void Set(T* data, unsigned long stride, unsigned int width, unsigned int height) {
    m_data = data;
    m_stride = stride;
    m_width = width;
    m_height = height;
  }

  RectangleArea GetRegion() const { return RectangleArea(0, 0, m_width, m_height); }

  // Lines 0, 2, 4, ... as a view of (height + 1) / 2 lines.
  ArrayMap GetTopField() const {
    return ArrayMap(m_data, 2 * m_stride, m_width, (m_height + 1) >> 1);
  }
  // Lines 1, 3, 5, ... as a view of height / 2 lines.
  ArrayMap GetBottomField() const {
    return ArrayMap(m_data + m_stride, 2 * m_stride, m_width, m_height >> 1);
  }

  T* GetData() const { return m_data; }
  unsigned long GetStride() const { return m_stride; }
  unsigned int GetWidth() const { return m_width; }
  unsigned int GetHeight() const { return m_height; }
  unsigned long GetNumElements() const { return static_cast<unsigned long>(m_width) * m_height; }

  T* GetLine(int y) const { return m_data + static_cast<long>(y) * static_cast<long>(m_stride); }
  T* GetElementPtr(int x, int y) const { return GetLine(y) + x; }
  T GetElementQ(unsigned x, unsigned y) const { return m_data[y * m_stride + x]; }
  void SetElementQ(T value, unsigned x, unsigned y) const requires(!std::is_const_v<T>) {
    m_data[y * m_stride + x] = value;
  }
  bool IsValidAddress(unsigned x, unsigned y) const { return x < m_width && y < m_height; }

  // Sets width elements on every line; the line padding is left alone. Constness protects the
  // view's fields, not the pixels.
  void Fill(T value) const requires(!std::is_const_v<T>) {
    for (unsigned y = 0; y < m_height; ++y) {
      T* line = m_data + y * m_stride;
      if constexpr (sizeof(T) == 1) {
        unsigned char byte;
        std::memcpy(&byte, &value, 1);
        std::memset(line, byte, m_width);
      } else if (value == T(0)) {
        std::memset(static_cast<void*>(line), 0, m_width * sizeof(T));
      } else {
        for (unsigned x = 0; x < m_width; ++x) line[x] = value;
      }
    }
  }

  // Copies the overlapping top-left block of src (the smaller width and height).
  void Copy(const ArrayMap<const T>& src) const requires(!std::is_const_v<T>) {
    const unsigned w = m_width < src.GetWidth() ? m_width : src.GetWidth();
    const unsigned h = m_height < src.GetHeight() ? m_height : src.GetHeight();
    if (w == 0 || h == 0) return;
    if (m_stride == w && src.GetStride() == w) {
      std::memmove(m_data, src.GetData(), static_cast<unsigned long>(w) * h * sizeof(T));
      return;
    }
    for (unsigned y = 0; y < h; ++y)
      std::memmove(m_data + y * m_stride, src.GetData() + y * src.GetStride(), w * sizeof(T));
  }

  // The read-only form is the same object seen through const elements.
  operator const ArrayMap<const T>&() const requires(!std::is_const_v<T>) {
    return *reinterpret_cast<const ArrayMap<const T>*>(this);
  }

 private:
  T* m_data;
  unsigned long m_stride;
  unsigned int m_width;
  unsigned int m_height;
};
