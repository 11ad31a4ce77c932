/*
 * Runs job lists on a worker pool with callbacks that leave countable traces, then checks that
 * each index ran exactly once. The context and its counters live on the caller's stack, which
 * works only because DoJobs returns after the last job has ended. The calling thread counts as one
 * of the pool's threads, so 4 threads mean 3 workers. Other tests cover pool sizing, nested lists,
 * several callers at once, exceptions from jobs and workers that could not be created.
 */
#include "core/TaskServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Counts how often each index ran; jobs receive their index as data (index form).
struct IndexCounts {
  // The vector gets its final size here because atomics can be neither copied nor moved, so it
  // could not grow later.
  explicit IndexCounts(long n) : runs(static_cast<size_t>(n)) {}
  std::vector<std::atomic<int>> runs;
  std::atomic<long> finished{0};
};

// A null base with stride 1 makes the data pointer carry the index itself. An index out of range
// throws from at() instead of writing past the vector. Raising finished after the yield means that
// a list which returned too early would show a total below its length.
void count_index(void* context, void* data) {
  auto* counts = static_cast<IndexCounts*>(context);
  const auto i = static_cast<size_t>(reinterpret_cast<uintptr_t>(data));
  counts->runs.at(i).fetch_add(1);
  std::this_thread::yield();  // let the jobs overlap
  counts->finished.fetch_add(1);
}

void expect_each_once(const IndexCounts& counts, const char* what) {
  for (size_t i = 0; i < counts.runs.size(); ++i) {
    EXPECT_EQ(counts.runs[i].load(), 1) << what << ": index " << i;
  }
}

TEST(TaskServer, ThreadCountFollowsRequestAndProcessors) {
  struct Case {
    long request;
    long processors;
    long threads;
  };
  // A negative request is an upper limit cut to the processor count, but at least 1: -4 on 2
  // processors gives 2, on -3 gives 1. A positive request is taken as it stands, so 3 on one
  // processor stays 3.
  const Case cases[] = {{-4, 0, 1},  {-4, 8, 4}, {-4, 2, 2}, {-4, 4, 4}, {-4, -3, 1},
                        {-1, 16, 1}, {0, 8, 1},  {3, 1, 3},  {1, 8, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(js::ThreadCountForRequest(c.request, c.processors), c.threads)
        << c.request << " with " << c.processors << " processors";
  }
}

TEST(TaskServer, SetupCreatesOneWorkerFewerThanThreads) {
  struct Case {
    long processors;
    long threads;
    long workers;
  };
  const Case cases[] = {{0, 1, 0}, {8, 4, 3}, {2, 2, 1}};
  for (const auto& c : cases) {
    js::TaskServer server(0);
    EXPECT_EQ(js::SetupTaskServer(server, -4, c.processors), c.threads) << c.processors;
    EXPECT_EQ(server.GetNumThreads(), c.threads) << c.processors;
    EXPECT_EQ(server.GetNumWorkers(), c.workers) << c.processors;
  }
}

// The returned value and the stored thread count differ here: the call reports 1 both times, while
// the stored count drops to 0 only if there were workers to stop.
TEST(TaskServer, SetupWithZeroStopsWorkers) {
  js::TaskServer server(3);
  EXPECT_EQ(js::SetupTaskServer(server, 0, 8), 1);
  EXPECT_EQ(server.GetNumWorkers(), 0);
  EXPECT_EQ(server.GetNumThreads(), 0);  // workers existed before

  js::TaskServer single(1);
  EXPECT_EQ(js::SetupTaskServer(single, 0, 8), 1);
  EXPECT_EQ(single.GetNumThreads(), 1);  // nothing to stop: the count stays
}

TEST(TaskServer, GlobalPoolIsSizedAndStopped) {
  // hardware_concurrency() may return 0 when the number is unknown, hence the lower limit of 1. On
  // 2 processors this expects 2 threads and so 1 worker.
  const long expected = std::min(4L, std::max(1L, long(std::thread::hardware_concurrency())));
  EXPECT_EQ(js::SetupGlobalTaskServer(-4), expected);
  EXPECT_EQ(js::GlobalTaskServer.GetNumWorkers(), expected - 1);
  IndexCounts counts(50);
  js::GlobalTaskServer.DoJobs(&counts, nullptr, 1, 50, count_index, false);
  expect_each_once(counts, "global");
  js::CleanupGlobalTaskServer();
  EXPECT_EQ(js::GlobalTaskServer.GetNumWorkers(), 0);
  EXPECT_EQ(js::SetupGlobalTaskServer(0), 1);
}

TEST(TaskServer, EveryIndexRunsOnceBeforeReturn) {
  for (long threads : {0L, 1L, 4L}) {
    js::TaskServer server(threads);
    IndexCounts counts(10);
    server.DoJobs(&counts, nullptr, 1, 10, count_index, false);
    EXPECT_EQ(counts.finished.load(), 10) << threads << " threads";
    expect_each_once(counts, "10 jobs");
  }
}

TEST(TaskServer, EmptyListRunsNothingAndKeepsWorkers) {
  for (long threads : {1L, 4L}) {
    js::TaskServer server(threads);
    // One slot, so that a job started by mistake for index 0 is counted rather than thrown out by
    // at().
    IndexCounts none(1);
    server.DoJobs(&none, nullptr, 1, 0, count_index, false);
    server.DoJobs(&none, nullptr, 1, -3, count_index, false);
    EXPECT_EQ(none.runs[0].load(), 0);
    // The workers must still take part: a lost worker would hang this list.
    IndexCounts counts(20);
    server.DoJobs(&counts, nullptr, 1, 20, count_index, false);
    expect_each_once(counts, "after empty list");
    EXPECT_EQ(server.GetNumWorkers(), threads - 1);
  }
}

// With a base pointer, each job receives the address base + i * stride instead of an index. Record
// 36, the last, has input 108 and must end with output 208.
TEST(TaskServer, RecordsAreHandedOutByStride) {
  struct Record {
    long input;
    long output;
    char padding[40];
  };
  static_assert(sizeof(Record) == 56);
  std::vector<Record> records(37);
  for (size_t i = 0; i < records.size(); ++i) records[i].input = long(i) * 3;
  js::TaskServer server(4);
  long bias = 100;
  server.DoJobs(
      &bias, records.data(), sizeof(Record), long(records.size()),
      [](void* context, void* data) {
        auto* r = static_cast<Record*>(data);
        r->output = r->input + *static_cast<long*>(context);
      },
      false);
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].output, long(i) * 3 + 100);
}

// Back-to-back lists of varying length: a worker that compared against the count of a later list
// would run an index twice, skip one, or signal the end of a cycle at the wrong time.
TEST(TaskServer, ManyCyclesOfVaryingLengthStayExact) {
  js::TaskServer server(8);  // more threads than a CI machine has cores: workers get preempted
  // The fixed seed gives the same sequence of list lengths on every run; the lengths go from 0 to
  // 11, so empty lists are mixed in.
  std::mt19937 random(12345);
  for (int round = 0; round < 2000; ++round) {
    const long count = long(random() % 12);
    IndexCounts counts(count);
    server.DoJobs(&counts, nullptr, 1, count, count_index, false);
    for (long i = 0; i < count; ++i) ASSERT_EQ(counts.runs[size_t(i)].load(), 1) << round;
  }
}

// Waits first poll for a while and then sleep: lists that come quickly after each other and lists
// after a long pause, with a job that outlasts the polling, all run exactly once.
TEST(TaskServer, ListsAfterShortAndLongPausesRunExactly) {
  js::TaskServer server(2);  // fewer threads than most machines have cores: the waits poll
  // The job for index 0 counts itself first and then keeps the list open for 2 ms more.
  const auto job = [](void* context, void* data) {
    count_index(context, data);
    if (reinterpret_cast<uintptr_t>(data) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  for (int round = 0; round < 20; ++round) {
    IndexCounts counts(3);
    server.DoJobs(&counts, nullptr, 1, 3, job, false);
    expect_each_once(counts, "list");
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Each caller has its own counters, so jobs mixed up between lists would show as a slot that is
// not 1. Wrong slots are added up in an atomic and checked after the joins.
TEST(TaskServer, ListsFromSeveralThreadsRunOneAfterAnother) {
  js::TaskServer server(4);
  std::vector<std::thread> callers;
  std::atomic<int> bad{0};
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&] {
      for (int round = 0; round < 100; ++round) {
        IndexCounts counts(17);
        server.DoJobs(&counts, nullptr, 1, 17, count_index, false);
        for (auto& r : counts.runs) bad += r.load() != 1;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(bad.load(), 0);
}

// Holds 48 slots, one for each pair of outer and inner index: outer 2 with inner 3 lands in slot 2
// * 6 + 3 = 15.
struct NestedContext {
  js::TaskServer* server;
  bool nested;
  std::vector<std::atomic<int>> inner_runs = std::vector<std::atomic<int>>(8 * 6);
};

// Each outer job starts an inner list of 6 on the same pool.
void outer_job(void* context, void* data) {
  auto* c = static_cast<NestedContext*>(context);
  const long outer = long(reinterpret_cast<uintptr_t>(data) % 1000);  // index or record address
  struct Inner {
    NestedContext* c;
    long outer;
  } inner{c, outer};
  // The inner context is a local variable of the outer job, so this call must not return before
  // its 6 jobs are done.
  c->server->DoJobs(
      &inner, nullptr, 1, 6,
      [](void* context, void* data) {
        auto* in = static_cast<Inner*>(context);
        in->c->inner_runs.at(size_t(in->outer * 6 + long(reinterpret_cast<uintptr_t>(data))))++;
      },
      c->nested);
}

TEST(TaskServer, NestedListsRunSeriallyInsteadOfDeadlocking) {
  js::TaskServer server(4);
  // The flag is passed on as the last argument of the inner DoJobs; the outcome must be the same
  // for both values.
  for (bool nested : {false, true}) {
    for (bool with_data : {false, true}) {
      NestedContext context{&server, nested};
      // With data: records whose addresses modulo 1000 are the outer indices 0..7.
      static char base_storage[2000];
      // Moves up to the next multiple of 1000: an address ending in 640 gets 360 added, one ending
      // in 000 gets nothing. The shift is at most 999, so the 8 one-byte records fit into the 2000
      // bytes.
      char* base = base_storage + (1000 - reinterpret_cast<uintptr_t>(base_storage) % 1000) % 1000;
      server.DoJobs(&context, with_data ? base : nullptr, 1, 8, outer_job, false);
      for (size_t i = 0; i < context.inner_runs.size(); ++i) {
        EXPECT_EQ(context.inner_runs[i].load(), 1)
            << "nested " << nested << " data " << with_data << " inner " << i;
      }
    }
  }
}

void throw_on_three_and_five(void* context, void* data) {
  const long i = long(reinterpret_cast<uintptr_t>(data));
  if (i == 3) throw std::runtime_error("job 3 failed");
  if (i == 5) throw std::logic_error("job 5 failed");
  static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

// With several threads either job 3 or job 5 may throw first, so both messages are accepted. A
// second list then shows that no worker was lost and no old exception comes up again.
TEST(TaskServer, FirstExceptionReachesCallerAndPoolSurvives) {
  for (long threads : {1L, 4L}) {
    js::TaskServer server(threads);
    for (int round = 0; round < 20; ++round) {
      std::atomic<int> ran{0};
      try {
        server.DoJobs(&ran, nullptr, 1, 10, throw_on_three_and_five, false);
        ADD_FAILURE() << "no exception with " << threads << " threads";
      } catch (const std::exception& e) {
        const std::string what = e.what();
        EXPECT_TRUE(what == "job 3 failed" || what == "job 5 failed") << what;
      }
      // The pool is free and complete again.
      IndexCounts counts(12);
      server.DoJobs(&counts, nullptr, 1, 12, count_index, false);
      expect_each_once(counts, "after a throwing list");
    }
  }
}

// Lets the second worker creation fail.
std::atomic<int> g_creations{0};
// fetch_add returns the value before the addition, so the call that sees 1 is the second one. The
// counter is never set back here; a test must set it to 0 before building its pool.
void* create_all_but_second(void* (*start)(void*), void* argument, long priority) {
  if (g_creations.fetch_add(1) == 1) return nullptr;
  return js::CreateThread(start, argument, priority);
}

TEST(TaskServer, OnlyCreatedWorkersAreCounted) {
  g_creations = 0;
  // Four threads need three workers; one creation fails, which leaves two workers plus the caller.
  js::TaskServer server(4, create_all_but_second);
  EXPECT_EQ(server.GetNumWorkers(), 2);
  EXPECT_EQ(server.GetNumThreads(), 3);
  for (int round = 0; round < 50; ++round) {
    IndexCounts counts(9);
    server.DoJobs(&counts, nullptr, 1, 9, count_index, false);
    expect_each_once(counts, "with a missing worker");
  }
  server.StopThreads();
  EXPECT_EQ(server.GetNumWorkers(), 0);

  // With no worker at all the caller remains as the only thread and must run the whole list
  // itself.
  auto fail_all = [](void* (*)(void*), void*, long) -> void* { return nullptr; };
  js::TaskServer none(3, fail_all);
  EXPECT_EQ(none.GetNumThreads(), 1);
  IndexCounts counts(5);
  none.DoJobs(&counts, nullptr, 1, 5, count_index, false);
  expect_each_once(counts, "without workers");
}

}  // namespace
