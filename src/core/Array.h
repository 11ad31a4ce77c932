#pragma once

#include <cstdio>
#include <type_traits>

#include "core/AlignedMemory.h"
#include "core/ArrayMap.h"

template <class T, unsigned N>
class Array;

// Read-only form of an array: N planes of equal size in one 32-byte aligned block, with one view
// per plane. Every line is padded to a whole number of 16 bytes (allocated, never initialised), so
// every plane and line starts on a 16-byte boundary. Array<T, N> derives from this form, so it
// converts to it as the same object.
template <class T, unsigned N>
class Array<const T, N> {
 public:
  Array() {}
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  virtual ~Array() {}

  unsigned GetNx() const { return m_maps[0].GetWidth(); }
  unsigned GetNy() const { return m_maps[0].GetHeight(); }
  unsigned GetNz() const { return N; }
  // View of plane i (i < N is the caller's duty).
  const ArrayMap<const T>& GetMap(unsigned i) const { return m_maps[i]; }
  bool HasSameSize(const Array& other) const {
    return GetNx() == other.GetNx() && GetNy() == other.GetNy();
  }

  bool IsValidAddress(unsigned x, unsigned y, unsigned z) const {
    return x < GetNx() && y < GetNy() && z < N;
  }
  const T* GetElementPtr(unsigned x, unsigned y, unsigned z) const {
    return m_maps[z].GetElementPtr(static_cast<int>(x), static_cast<int>(y));
  }
  T GetElementQ(unsigned x, unsigned y, unsigned z) const { return m_maps[z].GetElementQ(x, y); }

  // Range-checked read; throws a char* to "Array::GetElement: x, y, z outside range [nx, ny, nz]".
  T GetElement(unsigned x, unsigned y, unsigned z) const {
    if (!IsValidAddress(x, y, z)) {
      static thread_local char message[256];
      std::snprintf(message, sizeof message,
                    "Array::GetElement: %u, %u, %u outside range [%u, %u, %u]", x, y, z, GetNx(),
                    GetNy(), N);
      throw static_cast<char*>(message);
    }
    return GetElementQ(x, y, z);
  }

 protected:
  AlignedMemory<T> m_storage;
  ArrayMap<T> m_maps[N];
};

// Owning array of N planes of T; see the read-only form above for the layout.
template <class T, unsigned N>
class Array : public Array<const T, N> {
  static constexpr unsigned long kLineAlign = 16 / sizeof(T);  // elements per 16 bytes
  using Base = Array<const T, N>;
  using Base::m_maps;
  using Base::m_storage;

 public:
  Array() {}
  Array(unsigned nx, unsigned ny) { DoAlloc(nx, ny); }
  // Deep copy of the planes' visible elements.
  Array(const Array& other) : Base() { Copy(other); }

  // Deep copy: same element count, padding included; each view keeps the source's shape and offset.
  Array& operator=(const Array& other) {
    if (this == &other) return *this;
    ResetMaps();
    m_storage = other.m_storage;
    for (unsigned i = 0; i < N; ++i) {
      const ArrayMap<T>& src = other.m_maps[i];
      T* data =
          src.GetData() == nullptr ? nullptr : m_storage() + (src.GetData() - other.m_storage());
      m_maps[i].Set(data, src.GetStride(), src.GetWidth(), src.GetHeight());
    }
    return *this;
  }

  // Keeps the contents when the size is unchanged; otherwise reallocates (contents lost).
  void Resize(unsigned nx, unsigned ny) {
    if (nx == this->GetNx() && ny == this->GetNy()) return;
    DoAlloc(nx, ny);
  }

  // Fresh storage for N planes of nx x ny (contents unset). Throws "memory allocation failed" when
  // the block cannot be had; the views are then empty.
  void DoAlloc(unsigned nx, unsigned ny) {
    const unsigned long stride = (nx + kLineAlign - 1) / kLineAlign * kLineAlign;
    unsigned long plane = 0;
    unsigned long total = 0;
    // Sizes come from image headers: a wrapped product would give views past the block's end.
    if (__builtin_mul_overflow(stride, static_cast<unsigned long>(ny), &plane) ||
        __builtin_mul_overflow(plane, static_cast<unsigned long>(N), &total)) {
      ResetMaps();
      m_storage.SetExternalMemory(nullptr);
      throw "memory allocation failed";
    }
    try {
      m_storage.Resize(total);
    } catch (...) {
      ResetMaps();  // the old block is gone; views must not keep pointing into it
      throw;
    }
    for (unsigned i = 0; i < N; ++i) m_maps[i].Set(m_storage() + i * plane, stride, nx, ny);
  }

  // View of plane i (i < N is the caller's duty).
  const ArrayMap<T>& GetMap(unsigned i) const { return m_maps[i]; }

  T* GetElementPtr(unsigned x, unsigned y, unsigned z) const {
    return m_maps[z].GetElementPtr(static_cast<int>(x), static_cast<int>(y));
  }
  void SetElementQ(T value, unsigned x, unsigned y, unsigned z) const {
    m_maps[z].SetElementQ(value, x, y);
  }
  // Range-checked write; throws a char* to "Array::SetElement: x, y, z outside range [nx, ny, nz]".
  void SetElement(T value, unsigned x, unsigned y, unsigned z) const {
    if (!this->IsValidAddress(x, y, z)) {
      static thread_local char message[256];
      std::snprintf(message, sizeof message,
                    "Array::SetElement: %u, %u, %u outside range [%u, %u, %u]", x, y, z,
                    this->GetNx(), this->GetNy(), N);
      throw static_cast<char*>(message);
    }
    SetElementQ(value, x, y, z);
  }

  void Fill(T value) const {
    for (unsigned i = 0; i < N; ++i) m_maps[i].Fill(value);
  }

  // Resizes to the source's size, then copies every plane.
  void Copy(const Array<const T, N>& src) {
    Resize(src.GetNx(), src.GetNy());
    for (unsigned i = 0; i < N; ++i) m_maps[i].Copy(src.GetMap(i));
  }

  // Resizes to the view's size, then copies it into plane 0.
  void CopyMap(const ArrayMap<const T>& src) {
    Resize(src.GetWidth(), src.GetHeight());
    m_maps[0].Copy(src);
  }

 private:
  void ResetMaps() {
    for (unsigned i = 0; i < N; ++i) m_maps[i] = ArrayMap<T>();
  }
};
