/*
 * Keeps a circular doubly linked list of vertices inside one byte block, with links stored as
 * indices so that they survive a move of the block. Records grow from the front, the stack of
 * freed indices grows from the back, and MakeRoom keeps the two from meeting. References into the
 * block do not survive a growth, which fixes the order of steps in insertion and removal.
 */
#include "model/Polygon.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

constexpr int64_t kInitialCapacity = 1024;
constexpr int64_t kRecordBytes = 32;
constexpr int64_t kIndexBytes = 4;
// Record indices are 32-bit: the records and the stack never need more than this.
constexpr uint64_t kMaxCapacity = (uint64_t{1} << 32) * (kRecordBytes + kIndexBytes);

}  // namespace

Polygon::Polygon()
    : m_capacity(kInitialCapacity),
      m_next_fresh(1),
      m_recycled(0),
      m_head(0),
      m_max_r(0.0),
      m_records(new std::byte[kInitialCapacity]) {
  Clear();
}

Polygon::~Polygon() = default;

void Polygon::Clear() {
  m_next_fresh = 1;
  m_recycled = 0;
  m_head = 0;
  m_max_r = 0.0;
  // Record 0 links to itself, so a walk from head 0 ends after one step instead of following unset
  // links.
  VertexRecord& r = Record(0);
  r.prev = 0;
  r.next = 0;
  r.sibling = -1;
  r.position.Clear();
}

void Polygon::Init123(const vm::Vector2& a, const vm::Vector2& b, const vm::Vector2& c) {
  // Records 0 to 3 always fit in the initial pool.
  const vm::Vector2* corners[3] = {&a, &b, &c};
  for (uint32_t k = 1; k <= 3; ++k) {
    VertexRecord& r = Record(k);
    r.prev = k == 1 ? 3 : k - 1;
    r.next = k == 3 ? 1 : k + 1;
    r.sibling = -1;
    r.position = *corners[k - 1];
  }
  m_head = 1;
  m_next_fresh = 4;
  m_recycled = 0;
}

long Polygon::InsertVertexAfter(long index, const vm::Vector2& position, long sibling) {
  uint32_t k;
  // The index freed last is reused first. Its record already lies in the part counted by
  // m_next_fresh, so no room is needed.
  if (m_recycled > 0) {
    --m_recycled;
    std::memcpy(&k, StackEntry(m_recycled), sizeof k);
  } else {
    MakeRoom(kRecordBytes);
    k = static_cast<uint32_t>(m_next_fresh++);
  }
  // References only after MakeRoom, which may move the pool.
  VertexRecord& before = Record(index);
  VertexRecord& r = Record(k);
  r.prev = static_cast<uint32_t>(index);
  r.next = before.next;
  r.sibling = sibling;
  r.position = position;
  // Must run before before.next changes, because it reaches the old successor through it.
  Record(before.next).prev = k;
  before.next = k;
  return k;
}

void Polygon::RemoveVertex(long index) {
  VertexRecord& r = Record(index);
  Record(r.prev).next = r.next;
  Record(r.next).prev = r.prev;
  if (m_head == static_cast<uint64_t>(index)) m_head = r.next;
  // r is not used from here on: growing the pool would leave it dangling.
  MakeRoom(kIndexBytes);
  const uint32_t k = static_cast<uint32_t>(index);
  std::memcpy(StackEntry(m_recycled), &k, sizeof k);
  ++m_recycled;
}

void Polygon::MakeRoom(long bytes) {
  if (bytes <= 0) return;
  // At most a few GiB in use, so these sums cannot overflow 64 bits.
  const uint64_t used = m_next_fresh * kRecordBytes + m_recycled * kIndexBytes;
  const uint64_t needed = used + static_cast<uint64_t>(bytes);
  uint64_t capacity = static_cast<uint64_t>(m_capacity);
  // For example, 32 records fill 1024 bytes; one more needs 1056, and the pool becomes 2048.
  if (needed <= capacity) return;
  if (needed > kMaxCapacity) throw std::length_error("Polygon::MakeRoom: pool too large");
  while (capacity < needed) capacity *= 2;
  std::unique_ptr<std::byte[]> pool(new std::byte[capacity]);
  std::memcpy(pool.get(), m_records.get(), m_next_fresh * kRecordBytes);
  // The stack of recycled indices moves to the new end.
  const uint64_t stack_bytes = m_recycled * kIndexBytes;
  // Stack entries are found by their distance from the end: two indices move from offset 1016 to
  // 2040 when 1024 bytes become 2048. m_capacity must still hold the old size here.
  std::memcpy(pool.get() + capacity - stack_bytes, m_records.get() + m_capacity - stack_bytes,
              stack_bytes);
  m_records = std::move(pool);
  m_capacity = static_cast<int64_t>(capacity);
}

double Polygon::CalcBoundingCircle(const vm::Vector2& p) {
  double max_q = 0.0;
  uint64_t v = m_head;
  do {
    const double q = (Record(v).position - p).SquaredLength();
    if (q > max_q) max_q = q;
    v = Record(v).next;
  } while (v != m_head);
  m_max_r = std::sqrt(max_q);
  return m_max_r;
}
