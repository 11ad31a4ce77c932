#pragma once

// Atomic counter helpers on plain 64-bit words. Each is one sequentially consistent
// read-modify-write (a full barrier), so the words can be shared with code that only knows their
// address.
namespace js {

// Adds 1 to *word atomically; returns the value before the addition.
inline long atomic_increment(long volatile* word) {
  return __atomic_fetch_add(word, 1L, __ATOMIC_SEQ_CST);
}

// Subtracts 1 from *word atomically; returns the value before the subtraction.
inline long atomic_decrement(long volatile* word) {
  return __atomic_fetch_sub(word, 1L, __ATOMIC_SEQ_CST);
}

// Stores value in *word atomically; returns the value it replaced.
inline long atomic_exchange(long value, long volatile* word) {
  return __atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
}

}  // namespace js
