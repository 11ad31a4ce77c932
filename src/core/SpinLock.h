#pragma once

#include "core/Atomic.h"

namespace js {

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Takes the lock word (1 free, 0 held), busy-waiting; never sleeps or yields.
inline void SpinLock_Lock(long volatile* word) {
  do {
    while (__atomic_load_n(word, __ATOMIC_RELAXED) == 0) spin_pause();
  } while (atomic_exchange(0, word) == 0);
}

inline void SpinLock_Unlock(long volatile* word, long value) { atomic_exchange(value, word); }

// Busy-waiting lock for short critical sections (a ring slot, a table entry). Not re-entrant: a
// thread that takes a lock it already holds waits for ever.
class SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void Lock() const { SpinLock_Lock(&m_word); }
  void Unlock() const { SpinLock_Unlock(&m_word, 1); }

  // Holds the lock for its own lifetime.
  class Guard {
   public:
    explicit Guard(const SpinLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~Guard() { m_lock.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    const SpinLock& m_lock;
  };

 private:
  mutable long volatile m_word = 1;
};

}  // namespace js
