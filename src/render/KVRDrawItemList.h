#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/KVRDrawItem.h"

// The draw items of one worker job, packed back to back in one growing byte buffer, and a row
// index over them: for every sub-sampled row, one contiguous run of index entries for its opaque
// items and one for its transparent items, each in the order the items were added. Rows are
// indexed in pairs (2p, 2p + 1), and an item covering both rows of a pair is listed once for both.
// Written by one job, then read by all; the buffers are kept from frame to frame.
class KVRDrawItemList {
 public:
  // Item offsets in the index are 32-bit, so the item buffer stays below 4 GiB.
  static constexpr size_t kMaxItemBytes = 0xFFFFFFF0u;

  KVRDrawItemList() { Initialize(); }
  // A list is never shared: a copy, and a list assigned to, are empty.
  KVRDrawItemList(const KVRDrawItemList&) { Initialize(); }
  KVRDrawItemList& operator=(const KVRDrawItemList&) {
    FreeMem();
    return *this;
  }
  ~KVRDrawItemList() { FreeMem(); }

  // All fields zero; nothing freed.
  void Initialize();
  // Frees both buffers, then Initialize.
  void FreeMem();
  // Forgets the items and the index; the buffers stay for the next frame.
  void Clear() {
    m_used = 0;
    m_indexed_rows = 0;
  }

  // Room for an item of `size` bytes behind the last one, or null when the buffer cannot grow
  // (the caller then drops its element; the list stays valid).
  void* AddBlock(size_t size);
  // Grows the item buffer: 16384 bytes first, then twice the capacity, at most the limit. False
  // when it cannot grow.
  bool MakeRoom();
  // Lowers the item buffer's limit below kMaxItemBytes (for tests of a full list).
  void SetMaxItemBytes(size_t bytes) {
    m_max_item_bytes = bytes < kMaxItemBytes ? bytes : kMaxItemBytes;
  }

  // Indexes the items over rows 0 .. h - 1 (1 <= h <= 32767). An item is listed for the rows
  // [max(y0, 0), min(y1, h)) only. When the index cannot be made (more than 2^30 entries, no
  // memory) it covers no row and the failure is logged.
  void BuildIndex(long h);
  // Rows the last index covers: h, or 0 before the first build and after a failed one.
  long GetIndexedRows() const { return m_indexed_rows; }
  // Index entry i: in the header (4 a row: opaque begin and end, transparent begin and end) a
  // position in the index, in the runs the byte offset of an item.
  uint32_t GetItemIndex(size_t i) const { return m_index[i]; }
  const KVRDrawItem* GetItem(size_t i) const {
    return reinterpret_cast<const KVRDrawItem*>(m_items + m_index[i]);
  }
  // Bytes of items in use.
  size_t GetUsed() const { return m_used; }
  const unsigned char* GetItems() const { return m_items; }

 private:
  unsigned char* m_items;
  uint32_t* m_index;
  size_t m_item_capacity;   // bytes
  size_t m_index_capacity;  // bytes
  size_t m_used;            // bytes
  long m_indexed_rows;
  size_t m_max_item_bytes = kMaxItemBytes;
  std::vector<uint32_t> m_counters;  // six a row pair while the index is built
};
