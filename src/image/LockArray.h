#pragma once

#include "core/Semaphore.h"
#include "core/SpinLock.h"

// Waits of threads for keyed events (a frame being decoded): SetLock opens a wait for a key, Wait
// blocks until that wait is released, Unlock releases it. All operations are const and thread-safe.
class LockArray {
 public:
  LockArray() = default;
  ~LockArray();
  LockArray(const LockArray&) = delete;
  LockArray& operator=(const LockArray&) = delete;

  // Opens a wait for `key` (one per key at a time is the caller's duty).
  void SetLock(unsigned long key) const;
  // Blocks until the wait for `key` is released; returns at once when there is none.
  void Wait(unsigned long key) const;
  // Releases every thread waiting for `key` and closes the wait; a key without wait is logged.
  void Unlock(unsigned long key) const;

  // Number of open waits (for diagnostics and tests).
  long GetNumberOfLocks() const;

 private:
  struct WaitingThread {
    unsigned long key = kFree;
    long waiters = 0;
    bool released = false;  // unlocked while threads still wake up; no new waiter joins
    js::Semaphore semaphore{0};
    WaitingThread* next = nullptr;
  };
  static constexpr unsigned long kFree = ~0ul;

  // Under the spin lock: the open (not released) wait of `key`, or null.
  WaitingThread* Find(unsigned long key) const;
  // Under the spin lock: unlinks `entry` from the lock list and puts it on the free list.
  void Retire(WaitingThread* entry) const;

  js::SpinLock m_lock;
  mutable WaitingThread* m_locks = nullptr;
  mutable WaitingThread* m_free = nullptr;
};
