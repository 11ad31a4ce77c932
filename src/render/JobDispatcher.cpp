/*
 * Cuts h rows into k segments and hands out single rows under the lock.
 */
#include "render/JobDispatcher.h"

#include "core/SpinLock.h"

void JobDispatcher::Init(long k, long h) {
  m_segments.resize(k);
  for (long i = 0; i < k; ++i) m_segments[i].SetRange(i * h / k, (i + 1) * h / k);
}

long JobDispatcher::GetJob(unsigned long j) {
  js::SpinLock_Lock(&m_lock);
  Segment& own = m_segments[j];
  long row = -1;
  if (own.GetNum() <= 0) {
    Segment* largest = nullptr;
    for (Segment& s : m_segments)
      if (s.GetNum() > 0 && (largest == nullptr || s.GetNum() > largest->GetNum())) largest = &s;
    // With one row [6, 7) left, mid is 6: the thief gets that row, the victim keeps [6, 6).
    if (largest != nullptr) largest->Split(own);
  }
  if (own.GetNum() > 0) row = own.GetNext();
  js::SpinLock_Unlock(&m_lock, 1);
  return row;
}
