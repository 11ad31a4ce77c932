#pragma once

#include "core/Semaphore.h"

namespace js {

// Counting semaphore that touches the platform semaphore only when a thread has to wait. A positive
// count is the number of free units; a negative count is minus the number of waiting threads.
class FastSemaphore {
 public:
  explicit FastSemaphore(long initial = 0);
  FastSemaphore(const FastSemaphore&) = delete;
  FastSemaphore& operator=(const FastSemaphore&) = delete;

  // Adds n units, waking one waiting thread per unit while threads wait.
  void Increment(long n = 1) const;
  // Takes one unit, waiting while there is none.
  void Decrement() const;

  // Snapshots for diagnostics and tests: the count, and the value of the platform semaphore.
  long GetCount() const;
  long GetSemaphoreValue() const;

 private:
  Semaphore m_semaphore;
  mutable long volatile m_count;
};

}  // namespace js
