#include "core/LinkedList.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/Logging.h"

LinkedList GlobalLinkedList;

LinkedList::LinkedList() : m_size(1024), m_used(1), m_free_count(0) {
  m_block = static_cast<char*>(std::malloc(m_size));
  if (m_block == nullptr) throw std::bad_alloc();
  Clear();
}

LinkedList::~LinkedList() {
  std::free(m_block);
  m_block = nullptr;
}

void LinkedList::Clear() {
  m_used = 1;
  m_free_count = 0;
  m_deferred = 0;
  link(0)[0] = 0;
  link(0)[1] = 0;
}

void LinkedList::MakeRoom(long bytes) {
  if (m_size >= static_cast<int64_t>(kNodeSize * m_used + 4ul * m_free_count) + bytes) return;
  const int64_t new_size = 2 * m_size;
  char* block = static_cast<char*>(std::realloc(m_block, new_size));
  if (block == nullptr) throw std::bad_alloc();
  // The free stack sits at the end of the block: move it to the new end, keeping its order.
  const size_t stack_bytes = 4ul * m_free_count;
  std::memmove(block + new_size - stack_bytes, block + m_size - stack_bytes, stack_bytes);
  m_block = block;
  m_size = new_size;
}

void* LinkedList::Insert(unsigned int& head, unsigned long payload_size) {
  if (payload_size > kPayloadSize) {
    logging::Message(
        logging::Fatal,
        "LinkedList::Insert: Data storage size (%d) too small (required %lu) - please set "
        "LL_DATA_SIZE appropriately\n",
        static_cast<int>(kPayloadSize / 8), (payload_size + 7) / 8);
    // The log drops a Fatal message below its level and returns; the node cannot hold the payload.
    std::abort();
  }
  unsigned int index;
  if (m_free_count != 0) {
    index = *free_entry(m_free_count);
    --m_free_count;
  } else {
    MakeRoom(kNodeSize);
    index = m_used++;
  }
  link(head)[0] = index;  // node 0 takes this write when the list is empty
  link(index)[0] = 0;
  link(index)[1] = head;
  head = index;
  return GetDataPtr(index);
}

void LinkedList::Remove(unsigned int& head, unsigned long index) {
  if (index == 0 || index >= m_used || IsRemoved(index)) return;
  const unsigned int previous = link(index)[0];
  const unsigned int next = link(index)[1];
  if (head == index) head = next;
  if (previous != 0) link(previous)[1] = next;
  if (next != 0) link(next)[0] = previous;
  if (m_walks != 0) {
    link(index)[0] = kRemovedMark;  // keeps its next link for the walk
    ++m_deferred;
    return;
  }
  push_free(index);
}

void LinkedList::push_free(unsigned long index) {
  MakeRoom(4);
  ++m_free_count;
  *free_entry(m_free_count) = static_cast<unsigned int>(index);
}

void LinkedList::EndWalk() {
  if (m_walks.fetch_sub(1) != 1 || m_deferred == 0) return;
  for (unsigned long i = 1; i < m_used && m_deferred != 0; ++i) {
    if (!IsRemoved(i)) continue;
    link(i)[0] = 0;
    --m_deferred;
    push_free(i);
  }
}
