/*
 * Appends draw items to a byte buffer and sorts them into a row index by counting. AddBlock hands
 * out space and grows the buffer through MakeRoom; BuildIndex then walks the items twice by their
 * recorded sizes, first counting the entries of the runs, then writing item offsets into runs
 * whose starts came from those counts. Items must be complete before BuildIndex, and items added
 * afterwards need a new build.
 */
#include "render/KVRDrawItemList.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/Logging.h"

void KVRDrawItemList::Initialize() {
  m_items = nullptr;
  m_index = nullptr;
  m_item_capacity = 0;
  m_index_capacity = 0;
  m_used = 0;
  m_indexed_rows = 0;
}

void KVRDrawItemList::FreeMem() {
  std::free(m_items);
  std::free(m_index);
  Initialize();
}

bool KVRDrawItemList::MakeRoom() {
  size_t capacity = m_item_capacity == 0 ? 16384 : 2 * m_item_capacity;
  if (capacity > m_max_item_bytes) capacity = m_max_item_bytes;
  // At the limit the capacity no longer rises, and this return ends the loop in AddBlock.
  if (capacity <= m_item_capacity) return false;
  // realloc may move the buffer, so pointers from earlier AddBlock calls do not outlive it; on
  // failure the old block and its items remain.
  void* p = std::realloc(m_items, capacity);
  if (p == nullptr) return false;
  m_items = static_cast<unsigned char*>(p);
  m_item_capacity = capacity;
  return true;
}

void* KVRDrawItemList::AddBlock(size_t size) {
  while (m_item_capacity - m_used < size)
    if (!MakeRoom()) return nullptr;
  void* p = m_items + m_used;
  // The next item starts here, so size must equal the GetSize() of the item built at p, or
  // BuildIndex steps to a wrong address.
  m_used += size;
  return p;
}

namespace {

// Classes of index runs within a row pair, opaque ones first.
enum Run { eEvenOnly = 0, eBoth = 1, eOddOnly = 2, eTransparent = 3 };

// Calls visit(pair, run) for every index entry of an item over rows [c, d) of class offset o.
template <class Visit>
inline void for_each_entry(long c, long d, int o, Visit visit) {
  // Rows [1, 5) give an odd-only entry in pair 0, a shared one in pair 1 and an even-only one in
  // pair 2.
  long f = c >> 1;
  if (c & 1) visit(f++, o + eOddOnly);
  for (; f < (d >> 1); ++f) visit(f, o + eBoth);
  if (d & 1) visit(d >> 1, o + eEvenOnly);
}

}  // namespace

void KVRDrawItemList::BuildIndex(long h) {
  if (h < 1) h = 1;
  const long pairs = (h + 1) >> 1;
  m_counters.assign(static_cast<size_t>(pairs) * 6, 0);
  uint32_t* counters = m_counters.data();

  // First pass: count the entries of every run.
  uint64_t entries = 0;
  for (size_t at = 0; at < m_used;
       at += reinterpret_cast<const KVRDrawItem*>(m_items + at)->GetSize()) {
    const KVRDrawItem* item = reinterpret_cast<const KVRDrawItem*>(m_items + at);
    const long c = item->GetY0() > 0 ? item->GetY0() : 0;
    const long d = item->GetY1() < h ? item->GetY1() : h;
    if (c >= d) continue;
    for_each_entry(c, d, item->IsTransparent() ? eTransparent : 0, [&](long p, int run) {
      ++counters[6 * p + run];
      ++entries;
    });
  }

  // Positions are 32-bit: an index that would not fit (or cannot be allocated) lists nothing
  // rather than wrong items.
  m_indexed_rows = 0;
  const uint64_t needed = 8 * uint64_t(pairs) + entries;
  if (needed > 0xFFFFFFFFu / 4) {
    logging::Message(logging::Warning,
                     "KVRDrawItemList::BuildIndex: %llu index entries do not fit, items dropped",
                     static_cast<unsigned long long>(entries));
    return;
  }
  if (4 * needed > m_index_capacity) {
    // Rounding down to a power of two and doubling leaves spare room: 100 bytes become 2 * 64 =
    // 128.
    const size_t capacity = 2 * std::bit_floor(static_cast<size_t>(4 * needed));
    std::free(m_index);
    m_index = static_cast<uint32_t*>(std::malloc(capacity));
    m_index_capacity = m_index != nullptr ? capacity : 0;
    if (m_index == nullptr) {
      logging::Message(logging::Warning,
                       "KVRDrawItemList::BuildIndex: no memory for the row index, items dropped");
      return;
    }
  }
  m_indexed_rows = h;

  // Header and run starts; the counters become each run's next free position.
  uint32_t pos = static_cast<uint32_t>(8 * pairs);
  for (long p = 0; p < pairs; ++p) {
    uint32_t start[7];
    // Counts 2, 1, 3 from pos 8 become starts 8, 10, 11, and pos moves on to 14.
    for (int run = 0; run < 6; ++run) {
      start[run] = pos;
      pos += counters[6 * p + run];
      counters[6 * p + run] = start[run];
    }
    start[6] = pos;
    uint32_t* even = m_index + 8 * p;
    uint32_t* odd = even + 4;
    // The shared run lies between the two single-row runs, so the even row reads runs 0 and 1, the
    // odd row runs 1 and 2, and both ranges stay contiguous.
    even[0] = start[eEvenOnly];
    even[1] = start[eOddOnly];
    even[2] = start[eTransparent + eEvenOnly];
    even[3] = start[eTransparent + eOddOnly];
    odd[0] = start[eBoth];
    odd[1] = start[eTransparent + eEvenOnly];
    odd[2] = start[eTransparent + eBoth];
    odd[3] = start[6];
  }

  // Second pass: the item offsets.
  for (size_t at = 0; at < m_used;
       at += reinterpret_cast<const KVRDrawItem*>(m_items + at)->GetSize()) {
    const KVRDrawItem* item = reinterpret_cast<const KVRDrawItem*>(m_items + at);
    const long c = item->GetY0() > 0 ? item->GetY0() : 0;
    const long d = item->GetY1() < h ? item->GetY1() : h;
    if (c >= d) continue;
    // Clipping and class must match the first pass exactly, or entries spill into the next run.
    for_each_entry(c, d, item->IsTransparent() ? eTransparent : 0, [&](long p, int run) {
      m_index[counters[6 * p + run]++] = static_cast<uint32_t>(at);
    });
  }
}
