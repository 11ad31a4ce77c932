/*
 * Starts threads through CreateThread and lets each one write its nice value, its stack size and a
 * changed argument into a Probe owned by the test. The Probe may be read only after CleanupThread
 * has joined the thread.
 */
#include "core/Thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace {

struct Probe {
  int nice = 0;
  size_t stack_bytes = 0;
  int argument = 0;
};

void* probe_thread(void* argument) {
  auto* probe = static_cast<Probe*>(argument);
  // On Linux the nice value belongs to the single thread, so the thread id is passed instead of
  // the process id.
  probe->nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &probe->stack_bytes);
    pthread_attr_destroy(&attributes);
  }
  probe->argument += 1;
  return nullptr;
}

TEST(CreateThread, RunsJoinableThreadWithBigStack) {
  Probe probe;
  probe.argument = 41;
  void* handle = js::CreateThread(probe_thread, &probe, 0);
  ASSERT_NE(handle, nullptr);
  js::CleanupThread(handle);  // joins: the thread's writes are visible now
  EXPECT_EQ(probe.argument, 42);
  EXPECT_GE(probe.stack_bytes, 4194304u);
  js::CleanupThread(nullptr);
  EXPECT_EQ(js::CreateThread(nullptr, nullptr, 0), nullptr);
}

TEST(CreateThread, PriorityShiftsNiceValueWithinLimits) {
  const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  struct Case {
    long priority;
    int nice;
  };
  // The priority is added to the creator's nice value and capped at 19: from 0 a priority of 7
  // gives 7, from 15 it gives 19.
  const Case cases[] = {{0, own}, {7, std::min(own + 7, 19)}, {100, 19}};
  for (const auto& c : cases) {
    Probe probe;
    void* handle = js::CreateThread(probe_thread, &probe, c.priority);
    ASSERT_NE(handle, nullptr);
    js::CleanupThread(handle);
    EXPECT_EQ(probe.nice, c.nice) << "priority " << c.priority;
  }
}

}  // namespace
