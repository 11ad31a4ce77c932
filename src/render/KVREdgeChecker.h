#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Records undirected edges between vertex indices so that an edge shared by several faces is drawn
// once. An edge (a, b) is kept among the 16 slots of its smaller end as the larger end; a vertex
// can be the smaller end of at most 16 recorded edges.
class KVREdgeChecker {
 public:
  KVREdgeChecker() = default;
  explicit KVREdgeChecker(unsigned n) { Init(n); }

  // Discards every slot and makes 16 free slots for each of n vertices.
  void Init(unsigned n);
  // Records the edge (again, if it is already there); false when min(a, b) is not below n or its
  // slots are full.
  bool Add(unsigned a, unsigned b);
  // True when the edge is new, and records it. Also true, without recording, when min(a, b) is not
  // below n or its slots are all taken by other edges.
  bool CheckAndAdd(unsigned a, unsigned b);
  // How often the edge was recorded; 0 when min(a, b) is not below n.
  int GetCount(unsigned a, unsigned b) const;

 private:
  static constexpr unsigned kSlots = 16;
  static constexpr uint32_t kFree = 0xFFFFFFFFu;

  // The slots of vertex `v`, or null when it has none.
  uint32_t* slots_of(unsigned v) {
    return v < m_num_vertices ? m_slots.data() + static_cast<size_t>(v) * kSlots : nullptr;
  }

  std::vector<uint32_t> m_slots;
  unsigned m_num_vertices = 0;
};
