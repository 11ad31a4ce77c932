#pragma once

#include <atomic>
#include <cstdint>

// The node pool behind every signal and receiver list: fixed 40-byte nodes (32 bytes of payload, a
// previous and a next index) in one heap block, addressed by 32-bit index, with a stack of free
// indices at the back of the block. A list is only the index of its first node; index 0 means none.
// Not locked: signals are connected on the GUI thread. The walk counts are atomic, as the tracking
// thread emits the tracker's signals at the end of a run while the GUI thread emits its own.
class LinkedList {
 public:
  static constexpr unsigned long kNodeSize = 40;     // bytes per node
  static constexpr unsigned long kPayloadSize = 32;  // bytes of payload per node

  // A block of 1024 bytes, every list empty.
  LinkedList();
  ~LinkedList();
  LinkedList(const LinkedList&) = delete;
  LinkedList& operator=(const LinkedList&) = delete;

  // Forgets every node (every list head held elsewhere becomes invalid).
  void Clear();
  // Doubles the block when `bytes` more would not fit beside the nodes and the free stack.
  void MakeRoom(long bytes);
  // Takes a node (last freed first), links it in front of the list `head`, makes it the head and
  // returns its payload address, valid until the next Insert. A payload above 32 bytes is Fatal.
  void* Insert(unsigned int& head, unsigned long payload_size);
  // Unlinks node `index` from the list `head` and frees it; 0 or an index never handed out is
  // ignored. While a walk is open the index is freed only when the last walk closes.
  void Remove(unsigned int& head, unsigned long index);

  // Payload address of a node, valid until the next Insert.
  void* GetDataPtr(unsigned long index) const { return m_block + kNodeSize * index; }
  // Index of the next (older) node, 0 at the end.
  unsigned int GetNext(unsigned long index) const { return link(index)[1]; }
  // Index of the previous (newer) node, 0 at the front.
  unsigned int GetPrevious(unsigned long index) const { return link(index)[0]; }

  // Walks that call out (signal emission) open a walk first: nodes removed meanwhile keep their
  // links and are not reused until the outermost walk closes, so the walk never reads a reused
  // node.
  void BeginWalk() { m_walks.fetch_add(1); }
  void EndWalk();
  // True for a node unlinked during an open walk; its payload must not be used any more.
  bool IsRemoved(unsigned long index) const { return link(index)[0] == kRemovedMark; }

  // Opens a walk for the lifetime of the scope (also when a callee throws).
  class WalkScope {
   public:
    explicit WalkScope(LinkedList& list) : m_list(list) { m_list.BeginWalk(); }
    ~WalkScope() { m_list.EndWalk(); }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;

   private:
    LinkedList& m_list;
  };

  long GetSize() const { return m_size; }          // bytes in the block
  unsigned int GetUsed() const { return m_used; }  // indices ever handed out, node 0 included
  unsigned int GetFreeCount() const { return m_free_count; }  // indices on the free stack

 private:
  // Marks the previous link of a node removed during a walk (no real index gets this large).
  static constexpr unsigned int kRemovedMark = 0xFFFFFFFFu;

  unsigned int* link(unsigned long index) const {
    return reinterpret_cast<unsigned int*>(m_block + kNodeSize * index + kPayloadSize);
  }
  unsigned int* free_entry(unsigned long k) const {  // k-th free index, counted from 1
    return reinterpret_cast<unsigned int*>(m_block + m_size - 4 * k);
  }
  void push_free(unsigned long index);

  int64_t m_size;
  unsigned int m_used;
  unsigned int m_free_count;
  char* m_block;
  std::atomic<unsigned int> m_walks{0};     // open walks
  std::atomic<unsigned int> m_deferred{0};  // nodes removed during the open walks, not yet freed
};

// The one pool of every signal and receiver.
extern LinkedList GlobalLinkedList;
