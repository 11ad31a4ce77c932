#pragma once

#include "core/SpinLock.h"

namespace uic {

// A queue of at most 16 items between two threads; a 17th item overwrites the oldest. Both
// operations hold the queue's spin lock throughout.
template <class T>
class FIFOBuffer {
 public:
  static constexpr unsigned kSize = 16;

  void PutItem(T item) {
    js::SpinLock_Lock(&m_lock);
    m_items[m_write] = item;
    m_write = (m_write + 1) % kSize;
    if (m_count < kSize) ++m_count;
    js::SpinLock_Unlock(&m_lock, 1);
  }

  // The oldest item, or T(0) when the queue is empty.
  T GetItem() {
    js::SpinLock_Lock(&m_lock);
    T item = T(0);
    if (m_count > 0) {
      item = m_items[(m_write + kSize - m_count) % kSize];
      --m_count;
    }
    js::SpinLock_Unlock(&m_lock, 1);
    return item;
  }

 private:
  T m_items[kSize] = {};
  long volatile m_lock = 1;  // 1 free
  unsigned m_count = 0;
  unsigned m_write = 0;
};

}  // namespace uic
