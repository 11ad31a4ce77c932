#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

// Raw block of n elements of elem_size bytes whose first element lies on a 32-byte boundary; the
// allocator's own address is kept in the 8 bytes in front of it. Throws the constant text "memory
// allocation failed" when the request fails or its byte count does not fit in a size_t.
void* aligned_block_alloc(unsigned long n, std::size_t elem_size);

// Releases a block from aligned_block_alloc, given its first element (null is ignored).
void aligned_block_free(void* first);

// A block of elements starting on a 32-byte boundary that it either owns or borrows from a caller.
template <class T>
class AlignedMemory {
  static_assert(std::is_trivially_copyable_v<T>, "elements are copied bytewise");
  using Mutable = std::remove_const_t<T>;

 public:
  // Wraps p (may be null); p is never released by this object.
  explicit AlignedMemory(T* p = nullptr) : m_data(p), m_owned(0) {}
  // Owned block of n elements, contents unset.
  explicit AlignedMemory(unsigned long n) : m_data(nullptr), m_owned(0) { Alloc(n); }
  // Deep copy of an owned source; a borrowing source gives an empty block (as operator=).
  AlignedMemory(const AlignedMemory& other) : m_data(nullptr), m_owned(0) { *this = other; }
  ~AlignedMemory() { SetExternalMemory(nullptr); }

  // Releases the current block, then owns a fresh one of n elements (contents unset); n = 0 leaves
  // the object empty. Returns n. On failure the old block is gone and the object is empty.
  unsigned long Alloc(unsigned long n) {
    SetExternalMemory(nullptr);
    if (n > 0) {
      m_data = static_cast<T*>(aligned_block_alloc(n, sizeof(T)));
      m_owned = n;
    }
    return n;
  }

  // Same as Alloc: the contents are never kept, even for an equal n.
  unsigned long Resize(unsigned long n) { return Alloc(n); }

  // Releases an owned block, then borrows p.
  void SetExternalMemory(T* p) {
    if (m_owned != 0) aligned_block_free(const_cast<Mutable*>(m_data));
    m_data = p;
    m_owned = 0;
  }

  // Number of owned elements; 0 when empty or borrowing.
  unsigned long GetOwnedCount() const { return m_owned; }

  T* operator()() const { return m_data; }
  T& operator[](unsigned long i) const { return m_data[i]; }

  // Reallocates to the source's owned count and copies that many elements.
  AlignedMemory& operator=(const AlignedMemory& other) {
    if (this == &other) return *this;
    Alloc(other.m_owned);
    if (m_owned != 0) std::memcpy(const_cast<Mutable*>(m_data), other.m_data, m_owned * sizeof(T));
    return *this;
  }

 private:
  T* m_data;
  unsigned long m_owned;
};
