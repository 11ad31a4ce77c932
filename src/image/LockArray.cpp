/*
 * Blocks threads until a keyed event is released. Entries move between a list of waits and a free
 * list, both guarded by one spin lock, while the blocking itself happens on the entry's semaphore
 * outside that lock. SetLock has to come before Wait, which otherwise returns at once.
 */
#include "image/LockArray.h"

#include <initializer_list>

#include "core/Logging.h"

// Takes no lock: no thread may still be using the object.
LockArray::~LockArray() {
  for (WaitingThread* list : {m_locks, m_free}) {
    while (list != nullptr) {
      WaitingThread* next = list->next;
      delete list;
      list = next;
    }
  }
}

LockArray::WaitingThread* LockArray::Find(unsigned long key) const {
  for (WaitingThread* e = m_locks; e != nullptr; e = e->next)
    if (e->key == key && !e->released) return e;
  return nullptr;
}

void LockArray::Retire(WaitingThread* entry) const {
  for (WaitingThread** link = &m_locks; *link != nullptr; link = &(*link)->next) {
    if (*link == entry) {
      *link = entry->next;
      break;
    }
  }
  // The semaphore needs no reset, because every unit issued has been consumed by the time an entry
  // retires.
  entry->key = kFree;
  entry->released = false;
  entry->next = m_free;
  m_free = entry;
}

void LockArray::SetLock(unsigned long key) const {
  WaitingThread* entry = nullptr;
  {
    js::SpinLock::Guard guard(m_lock);
    if (m_free != nullptr) {
      entry = m_free;
      m_free = entry->next;
    }
  }
  // Entries are made outside the spin lock: creating a semaphore may take a while.
  if (entry == nullptr) entry = new WaitingThread;
  js::SpinLock::Guard guard(m_lock);
  entry->key = key;
  entry->waiters = 0;
  entry->released = false;
  entry->next = m_locks;
  m_locks = entry;
}

void LockArray::Wait(unsigned long key) const {
  m_lock.Lock();
  WaitingThread* entry = Find(key);
  if (entry == nullptr) {
    m_lock.Unlock();
    return;
  }
  // Counted before the spin lock is dropped, so an Unlock that runs before Decrement still issues
  // a unit for this thread.
  ++entry->waiters;
  m_lock.Unlock();
  entry->semaphore.Decrement();
  js::SpinLock::Guard guard(m_lock);
  if (--entry->waiters == 0) Retire(entry);
}

void LockArray::Unlock(unsigned long key) const {
  m_lock.Lock();
  WaitingThread* entry = Find(key);
  if (entry == nullptr) {
    m_lock.Unlock();
    logging::Message(logging::Warning, "LockArray::Unlock try to unlock non-existent lock %lu",
                     key);
    return;
  }
  const long waiters = entry->waiters;
  if (waiters == 0) {
    Retire(entry);
    m_lock.Unlock();
    return;
  }
  // Later arrivals must not join: exactly the counted waiters get a unit, the last one retires it.
  entry->released = true;
  m_lock.Unlock();
  // The last waiter may retire the entry during this call, so it is not touched afterwards; its
  // memory lasts until the destructor.
  entry->semaphore.Increment(waiters);
}

long LockArray::GetNumberOfLocks() const {
  js::SpinLock::Guard guard(m_lock);
  long n = 0;
  for (WaitingThread* e = m_locks; e != nullptr; e = e->next)
    if (!e->released) ++n;
  return n;
}
