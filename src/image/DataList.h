#pragma once

#include <cstdlib>
#include <cstring>
#include <new>

// Variable-size records of type T in one owned heap block: a table of record pointers grows from
// the front of the block, the records from its back towards the front. Records stay where they are
// until the block grows, and are never removed one by one. Records are 8-byte aligned.
template <class T>
class DataList {
 public:
  DataList() = default;
  DataList(const DataList&) = delete;
  DataList& operator=(const DataList&) = delete;
  ~DataList() { std::free(m_block); }

  // A new, uninitialised record of `size` bytes (rounded up to 8) appended to the table. Throws
  // std::bad_alloc when the block cannot grow; the list is unchanged then.
  T* AddNewDataBlock(unsigned long size) {
    if (size > kMaxRecord) throw std::bad_alloc();
    const unsigned long rounded = (size + 7) & ~7ul;
    while (FreeBytes() < rounded + sizeof(T*)) Grow();
    m_low -= rounded;
    T* record = reinterpret_cast<T*>(m_block + m_low);
    Table()[m_count++] = record;
    return record;
  }

  unsigned long GetNumberOfItems() const { return m_count; }
  // The i-th record in table order; null when i is not below the count.
  T* GetData(unsigned long i) const { return i < m_count ? Table()[i] : nullptr; }
  // The pointer table; callers may reorder it in place.
  T** GetItemList() const { return m_block == nullptr ? nullptr : Table(); }

 private:
  static constexpr unsigned long kFirstBlock = 8192;
  static constexpr unsigned long kMaxRecord = 1ul << 40;

  T** Table() const { return reinterpret_cast<T**>(m_block); }
  unsigned long FreeBytes() const { return m_low - m_count * sizeof(T*); }

  // Doubles the block; the records keep their distance from the end of the block.
  void Grow() {
    const unsigned long size = m_size == 0 ? kFirstBlock : 2 * m_size;
    char* block = static_cast<char*>(std::malloc(size));
    if (block == nullptr) throw std::bad_alloc();
    const unsigned long used = m_size - m_low;
    const unsigned long low = size - used;
    if (m_block != nullptr) {
      std::memcpy(block + low, m_block + m_low, used);
      T** table = reinterpret_cast<T**>(block);
      for (unsigned long i = 0; i < m_count; ++i)
        table[i] = reinterpret_cast<T*>(block + low +
                                        (reinterpret_cast<char*>(Table()[i]) - (m_block + m_low)));
      std::free(m_block);
    }
    m_block = block;
    m_size = size;
    m_low = low;
  }

  char* m_block = nullptr;
  unsigned long m_size = 0;   // bytes in the block
  unsigned long m_low = 0;    // offset of the lowest record (= m_size when there is none)
  unsigned long m_count = 0;  // records
};
