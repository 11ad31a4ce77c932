/*
 * Checks the unit counts and thread wake-ups of two semaphores. The fast one keeps a count of its
 * own, which goes negative while threads wait, and turns to a platform semaphore only when there
 * are waiters to wake.
 */
#include "core/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/FastSemaphore.h"

namespace {

TEST(Semaphore, CountsUnits) {
  js::Semaphore s(2);
  s.Decrement();
  s.Decrement();
  EXPECT_EQ(s.GetValue(), 0);
  s.Increment(3);
  EXPECT_EQ(s.GetValue(), 3);
  // Zero and negative amounts must leave the count at 3.
  s.Increment(0);
  s.Increment(-5);
  EXPECT_EQ(s.GetValue(), 3);
  // The polling form takes a unit only when there is one.
  EXPECT_TRUE(s.TryDecrement());
  EXPECT_EQ(s.GetValue(), 2);
  s.Decrement();
  s.Decrement();
  EXPECT_FALSE(s.TryDecrement());
  EXPECT_EQ(s.GetValue(), 0);
}

TEST(Semaphore, WakesWaitingThreads) {
  js::Semaphore s(0);
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      s.Decrement();
      ++passed;
    });
  }
  // The result is the same whether a waiter is already blocked or arrives later, because unused
  // units stay in the count.
  s.Increment(3);
  for (auto& w : waiters) w.join();
  EXPECT_EQ(passed, 3);
  EXPECT_EQ(s.GetValue(), 0);
}

TEST(FastSemaphore, UncontendedUseLeavesPlatformSemaphoreAlone) {
  js::FastSemaphore s(0);
  s.Increment(1);
  EXPECT_EQ(s.GetSemaphoreValue(), 0);
  s.Decrement();
  EXPECT_EQ(s.GetCount(), 0);
  EXPECT_EQ(s.GetSemaphoreValue(), 0);

  js::FastSemaphore two(2);
  two.Decrement();
  two.Decrement();
  two.Increment(2);
  EXPECT_EQ(two.GetCount(), 2);
  EXPECT_EQ(two.GetSemaphoreValue(), 0);
}

TEST(FastSemaphore, WaitersCountNegativeAndAreWoken) {
  js::FastSemaphore s(0);
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      s.Decrement();
      ++passed;
    });
  }
  while (s.GetCount() != -2) std::this_thread::yield();
  // A count of -2 shows that both threads have asked for a unit, and neither can pass before one
  // is added. Adding 3 then brings the count to 1.
  EXPECT_EQ(passed, 0);
  s.Increment(3);  // two wake-ups, one free unit left
  for (auto& w : waiters) w.join();
  EXPECT_EQ(passed, 2);
  EXPECT_EQ(s.GetCount(), 1);
  EXPECT_EQ(s.GetSemaphoreValue(), 0);
}

}  // namespace
