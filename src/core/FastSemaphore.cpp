/*
 * Atomic updates of m_count decide whether m_semaphore, which starts at 0, is touched at all.
 */
#include "core/FastSemaphore.h"

#include "core/Atomic.h"

namespace js {

FastSemaphore::FastSemaphore(long initial) : m_semaphore(0), m_count(initial) {}

void FastSemaphore::Increment(long n) const {
  for (long i = 0; i < n; ++i) {
    if (atomic_increment(&m_count) < 0) m_semaphore.Increment(1);
  }
}

void FastSemaphore::Decrement() const {
  // From 0 the count drops to -1 and the caller waits until an Increment posts.
  if (atomic_decrement(&m_count) < 1) m_semaphore.Decrement();
}

long FastSemaphore::GetCount() const { return __atomic_load_n(&m_count, __ATOMIC_SEQ_CST); }

long FastSemaphore::GetSemaphoreValue() const { return m_semaphore.GetValue(); }

}  // namespace js
