#pragma once

#include "core/Atomic.h"
#include "core/SpinLock.h"

namespace js {

// Busy-waiting reader-writer lock: any number of readers or one writer. A reader waiting for a
// writer holds the inner lock, so later readers and writers queue behind it; readers that keep
// arriving can keep a writer waiting. Copying gives a new free lock; assigning changes nothing.
class RWSpinLock {
 public:
  RWSpinLock() = default;
  RWSpinLock(const RWSpinLock&) {}
  RWSpinLock& operator=(const RWSpinLock&) { return *this; }

  void ReadLock() const {
    SpinLock::Guard guard(m_lock);
    while (__atomic_load_n(&m_state, __ATOMIC_ACQUIRE) < 0) spin_pause();
    atomic_increment(&m_state);
  }

  // As ReadLock, but returns false without the lock as soon as give_up is set while a writer is
  // inside: for readers that must not wait out a long write.
  bool ReadLockUnless(const volatile bool& give_up) const {
    SpinLock::Guard guard(m_lock);
    while (__atomic_load_n(&m_state, __ATOMIC_ACQUIRE) < 0) {
      if (__atomic_load_n(&give_up, __ATOMIC_ACQUIRE)) return false;
      spin_pause();
    }
    atomic_increment(&m_state);
    return true;
  }

  void ReadUnlock() const { atomic_decrement(&m_state); }

  void WriteLock() const {
    for (;;) {
      m_lock.Lock();
      if (__atomic_load_n(&m_state, __ATOMIC_ACQUIRE) == 0) break;
      m_lock.Unlock();
      spin_pause();
    }
    atomic_exchange(-1, &m_state);
    m_lock.Unlock();
  }

  void WriteUnlock() const { atomic_exchange(0, &m_state); }

 private:
  SpinLock m_lock;
  mutable long volatile m_state = 0;  // readers inside, or -1 while a writer is inside
};

}  // namespace js
