#include "core/RWSpinLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(RWSpinLock, ReadersShareAndWriterWaitsForThem) {
  js::RWSpinLock lock;
  lock.ReadLock();
  std::thread second_reader([&] { lock.ReadLock(); });  // must not block behind the first reader
  second_reader.join();

  std::atomic<bool> writer_inside{false};
  std::thread writer([&] {
    lock.WriteLock();
    writer_inside = true;
    lock.WriteUnlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(writer_inside);
  lock.ReadUnlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(writer_inside);  // one reader is still inside
  lock.ReadUnlock();
  writer.join();
  EXPECT_TRUE(writer_inside);
}

TEST(RWSpinLock, ReadersNeverSeeHalfAWrite) {
  js::RWSpinLock lock;
  long a = 0, b = 0;  // a writer changes both; readers must always see them equal
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        if (t == 0 || i % 8 == 0) {
          lock.WriteLock();
          a = a + 1;
          b = b + 1;
          lock.WriteUnlock();
        } else {
          lock.ReadLock();
          if (a != b) torn = true;
          lock.ReadUnlock();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(a, 5000 + 3 * 625);
  EXPECT_EQ(a, b);
}

TEST(RWSpinLock, CopyIsAFreshLock) {
  js::RWSpinLock held;
  held.WriteLock();
  js::RWSpinLock copy(held);
  copy.WriteLock();  // would spin for ever if the state had been copied
  copy.WriteUnlock();
  held = copy;  // assignment changes nothing: still held by us
  held.WriteUnlock();
  held.ReadLock();
  held.ReadUnlock();
}

}  // namespace
