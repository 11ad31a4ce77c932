#include "core/Semaphore.h"

#include <cerrno>
#include <climits>

namespace js {

Semaphore::Semaphore(long initial) {
  if (initial < 0) initial = 0;
  if (initial > SEM_VALUE_MAX) initial = SEM_VALUE_MAX;
  sem_init(&m_semaphore, 0, static_cast<unsigned>(initial));
}

Semaphore::~Semaphore() { sem_destroy(&m_semaphore); }

void Semaphore::Decrement() const {
  // A signal handler may interrupt the wait; the unit has not been taken then.
  while (sem_wait(&m_semaphore) != 0 && errno == EINTR) {
  }
}

bool Semaphore::TryDecrement() const {
  for (;;) {
    if (sem_trywait(&m_semaphore) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void Semaphore::Increment(long n) const {
  for (long i = 0; i < n; ++i) sem_post(&m_semaphore);
}

long Semaphore::GetValue() const {
  int value = 0;
  sem_getvalue(&m_semaphore, &value);
  return value;
}

}  // namespace js
