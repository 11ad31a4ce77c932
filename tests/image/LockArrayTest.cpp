/*
 * Checks locks named by integer keys: Wait blocks while its key is set, and Unlock frees the key
 * together with all its waiters. Thread starts are not synchronised, so a waiter may reach Wait
 * before or after the Unlock; the expectations hold in both orders. A waiter left blocked shows as
 * a join that does not return.
 */
#include "image/LockArray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "SequenceFiles.h"

namespace {

TEST(LockArray, WaitWithoutLockReturnsAndUnknownUnlockWarns) {
  sequence_files::LogCapture log;
  LockArray locks;
  locks.Wait(5);
  locks.Unlock(5);
  EXPECT_TRUE(log.Contains("Warning: try to unlock non-existent lock 5"));
  locks.SetLock(5);
  EXPECT_EQ(locks.GetNumberOfLocks(), 1);
  locks.Unlock(5);
  EXPECT_EQ(locks.GetNumberOfLocks(), 0);
  locks.Wait(5);  // released: no wait
}

TEST(LockArrayConcurrency, UnlockReleasesEveryWaiterOfItsKeyOnly) {
  LockArray locks;
  locks.SetLock(1);
  locks.SetLock(2);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      locks.Wait(1);
      ++released;
    });
  std::thread other([&] { locks.Wait(2); });
  locks.Unlock(1);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(released.load(), 4);
  // Key 2 is still set, so one lock remains and the other thread cannot finish before Unlock(2).
  EXPECT_EQ(locks.GetNumberOfLocks(), 1);
  locks.Unlock(2);
  other.join();
  EXPECT_EQ(locks.GetNumberOfLocks(), 0);
}

TEST(LockArrayConcurrency, LateWaiterOfAReleasedKeyDoesNotBlock) {
  // A waiter that arrives while the released ones are still waking must not take their units.
  LockArray locks;
  for (int round = 0; round < 20; ++round) {
    locks.SetLock(7);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { locks.Wait(7); });
    std::this_thread::yield();
    // Unlocking from its own thread, started between two groups of three waiters, lets Wait calls
    // fall before, during or after the release.
    threads.emplace_back([&] { locks.Unlock(7); });
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { locks.Wait(7); });
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(locks.GetNumberOfLocks(), 0);
}

}  // namespace
