/*
 * Checks that a guard on the spin lock turns an unprotected read and write into one step: 4
 * threads times 20000 increments must give exactly 80000.
 */
#include "core/SpinLock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(SpinLock, SerialisesReadModifyWrite) {
  js::SpinLock lock;
  long counter = 0;  // plain on purpose: only the lock protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        js::SpinLock::Guard guard(lock);
        counter = counter + 1;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 80000);
}

}  // namespace
