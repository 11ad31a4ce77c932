#pragma once

#include <semaphore.h>

namespace js {

// Counting semaphore of the platform (unnamed, process-private).
class Semaphore {
 public:
  explicit Semaphore(long initial = 0);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits until the value is positive and takes one unit.
  void Decrement() const;
  // Takes one unit if the value is positive, without waiting; false when it is not.
  bool TryDecrement() const;
  // Adds n units by n single posts; nothing for n <= 0.
  void Increment(long n = 1) const;
  // Current value (a snapshot; for diagnostics and tests).
  long GetValue() const;

 private:
  mutable sem_t m_semaphore;
};

}  // namespace js
