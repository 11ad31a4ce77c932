#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/FixedVector.h"

// One Voronoi cell of the Delaunay triangulation: a convex ring of vertices kept in a reusable,
// index-addressed pool, so that cutting the cell allocates nothing once the pool has grown. The
// edge from each vertex to the next remembers the point whose bisector carries it (its sibling),
// so two consecutive edges name a Delaunay triangle of the cell's point.
//
// The pool is one block of bytes: 32-byte vertex records from the front, and a stack of the
// 32-bit indices of removed records from the back. Record 0 never joins a ring.
class Polygon {
 public:
  // A pool of 1024 bytes, cleared.
  Polygon();
  ~Polygon();
  Polygon(const Polygon&) = delete;
  Polygon& operator=(const Polygon&) = delete;

  // Drops every vertex: no ring, head 0, max radius 0.
  void Clear();
  // The ring a -> b -> c -> a (records 1, 2, 3, head 1) with edges on no bisector (sibling -1);
  // every earlier record is dropped.
  void Init123(const vm::Vector2& a, const vm::Vector2& b, const vm::Vector2& c);
  // Links a new vertex after the vertex `index`; the edge from the new vertex onwards lies on the
  // bisector towards point `sibling`. Returns the new vertex's index, a recycled one first.
  long InsertVertexAfter(long index, const vm::Vector2& position, long sibling);
  // Unlinks the vertex and recycles its index; the head moves on when it is removed. The removed
  // record keeps its successor, so a walk may step on from it.
  void RemoveVertex(long index);
  // Makes sure `bytes` more fit beside the records and the recycled indices, doubling the pool
  // (once for a record or an index) when they do not. Throws std::length_error beyond what 32-bit
  // record indices can address.
  void MakeRoom(long bytes);
  // Sets and returns the max radius: the largest distance from p to a vertex of the ring.
  double CalcBoundingCircle(const vm::Vector2& p);

  double GetMaxR() const { return m_max_r; }
  double GetMaxRQ() const { return m_max_r * m_max_r; }
  long GetHead() const { return static_cast<long>(m_head); }
  long GetNext(long index) const { return Record(index).next; }
  // The point whose bisector carries the edge from this vertex to the next; -1 for none.
  long GetSibling(long index) const { return Record(index).sibling; }
  const vm::Vector2& GetVertex(long index) const { return Record(index).position; }
  // Bytes in the pool.
  long GetCapacity() const { return m_capacity; }

 private:
  struct VertexRecord {
    uint32_t prev;
    uint32_t next;
    int64_t sibling;
    vm::Vector2 position;
  };
  static_assert(sizeof(VertexRecord) == 32, "records are packed 32 to a pool slot");

  VertexRecord& Record(long index) {
    return reinterpret_cast<VertexRecord*>(m_records.get())[index];
  }
  const VertexRecord& Record(long index) const {
    return reinterpret_cast<const VertexRecord*>(m_records.get())[index];
  }
  // Entry k of the stack of recycled indices, counted from the bottom (the pool's end).
  std::byte* StackEntry(uint64_t k) const {
    return m_records.get() + m_capacity - 4 * static_cast<int64_t>(k + 1);
  }

  int64_t m_capacity;     // bytes
  uint64_t m_next_fresh;  // first record never handed out
  uint64_t m_recycled;    // indices on the stack
  uint64_t m_head;
  double m_max_r;
  std::unique_ptr<std::byte[]> m_records;
};
