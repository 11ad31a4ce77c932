/*
 * Keeps one row of slots per vertex and files an edge under its smaller index, so (5, 2) and (2,
 * 5) reach the same row. Rows fill from the front and entries leave only through Init, so the
 * first free slot ends a row. Until Init has run with a non-zero n, no vertex has a row.
 */
#include "render/KVREdgeChecker.h"

#include <algorithm>

void KVREdgeChecker::Init(unsigned n) {
  m_slots.assign(static_cast<size_t>(n) * kSlots, kFree);
  m_num_vertices = n;
}

bool KVREdgeChecker::Add(unsigned a, unsigned b) {
  uint32_t* s = slots_of(std::min(a, b));
  if (s == nullptr) return false;
  for (unsigned i = 0; i < kSlots; ++i) {
    if (s[i] == kFree) {
      s[i] = std::max(a, b);
      return true;
    }
  }
  return false;
}

bool KVREdgeChecker::CheckAndAdd(unsigned a, unsigned b) {
  uint32_t* s = slots_of(std::min(a, b));
  if (s == nullptr) return true;
  const uint32_t other = std::max(a, b);
  for (unsigned i = 0; i < kSlots; ++i) {
    if (s[i] == other) return false;
    if (s[i] == kFree) {
      s[i] = other;
      return true;
    }
  }
  return true;
}

int KVREdgeChecker::GetCount(unsigned a, unsigned b) const {
  const unsigned lo = std::min(a, b);
  if (lo >= m_num_vertices) return 0;
  const uint32_t* s = m_slots.data() + static_cast<size_t>(lo) * kSlots;
  const uint32_t other = std::max(a, b);
  int count = 0;
  // Counts repeats: Add(2, 5) twice gives 2, while CheckAndAdd leaves an edge it finds as it is.
  for (unsigned i = 0; i < kSlots && s[i] != kFree; ++i) count += s[i] == other;
  return count;
}
