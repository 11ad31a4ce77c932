#pragma once

#include <atomic>
#include <exception>

#include "core/Semaphore.h"
#include "core/SpinLock.h"
#include "core/Thread.h"

namespace js {

// Pool of worker threads that runs lists of equal jobs together with the calling thread. Job i of a
// list receives (context, data + i * stride); with data null and stride 1 each job receives its
// index. Jobs are handed out one at a time by an atomic counter, so the load balances itself.
class TaskServer {
 public:
  using JobFunction = void (*)(void* context, void* data);
  using ThreadCreator = void* (*)(void* (*start)(void*), void* argument, long priority);

  // Starts n - 1 workers (none for n < 2). Workers are created with `create_thread`, whose handles
  // CleanupThread must accept.
  explicit TaskServer(long n, ThreadCreator create_thread = &CreateThread);
  ~TaskServer();
  TaskServer(const TaskServer&) = delete;
  TaskServer& operator=(const TaskServer&) = delete;

  // Stops the workers, then sizes the pool for n threads (the caller included). Only workers that
  // could actually be created take part. Must not be called from a job of this pool.
  void StartThreads(unsigned long n);
  // Ends and joins the workers; without workers nothing happens and the thread count stays.
  void StopThreads();

  // Threads that run a list, the calling thread included (0 after a stop).
  long GetNumThreads() const { return m_num_threads.load(std::memory_order_relaxed); }
  // Worker threads that exist.
  long GetNumWorkers() const { return m_num_workers.load(std::memory_order_relaxed); }

  // Runs jobs 0 .. count - 1 and returns when all have finished. Lists from different threads run
  // one after another. A list started from a job of this pool runs serially on that job's thread,
  // as does a `nested` list while another list with a data base runs. After a job throws, jobs that
  // have not started yet are skipped, the list finishes and the first exception is rethrown here.
  void DoJobs(void* context, void* data, long stride, long count, JobFunction job, bool nested);

 private:
  // What one cycle runs; written by the list's caller before the workers are woken.
  struct Cycle {
    void* context = nullptr;
    void* data = nullptr;
    long stride = 0;
    long count = 0;
    JobFunction function = nullptr;
    long num_threads = 0;  // participants, the caller included
    bool stop = false;     // the workers end after this cycle
  };

  // Waits on `semaphore`, first polling it for up to m_spin_us microseconds: a worker that has
  // just finished a list usually gets the next one within that time, and waking a sleeping
  // thread costs tens of microseconds (more on virtual machines).
  void Wait(const Semaphore& semaphore) const;
  static void RunSerially(void* context, void* data, long stride, long count, JobFunction job);
  // Runs one cycle on the workers and the calling thread; m_free must be held.
  void RunCycle(const Cycle& cycle);
  // Draws and runs jobs until an index beyond the list is drawn; returns that index.
  long EatTaskList(const Cycle& cycle);
  static void* TaskEater(void* server);
  void StopThreadsHoldingFree();

  Semaphore m_start[2];  // wake-up of the workers; cycle r uses m_start[r % 2]
  Semaphore m_done;      // posted by the worker that finishes a cycle last
  Semaphore m_free{1};   // held while a list runs or the pool is resized
  Cycle m_cycle_record;
  std::atomic<void*> m_data{nullptr};  // data base of the running list; null when none runs
  std::atomic<long> m_num_threads{0};
  std::atomic<long> m_num_workers{0};
  std::atomic<long> m_next{0};
  long m_cycle = 0;  // parity of the next cycle
  // How long a wait for a cycle polls before it sleeps: only while every thread of the pool can
  // have a processor of its own, so a polling thread does not keep one of its pool's threads
  // with work from running.
  std::atomic<long> m_spin_us{0};
  void** m_threads = nullptr;
  ThreadCreator m_create_thread;
  SpinLock m_error_lock;
  std::exception_ptr m_error;  // first exception of the running list
  std::atomic<bool> m_failed{false};
};

// The global pool; runs every list on the calling thread until it is sized.
extern TaskServer GlobalTaskServer;

// Thread count for a request: n > 0 as given; n < 0 at most |n| but no more than `processors`, and
// at least 1; n = 0 gives 1.
long ThreadCountForRequest(long n, long processors);

// Sizes `server` for a request as SetupGlobalTaskServer does, with the given processor count.
long SetupTaskServer(TaskServer& server, long n, long processors);

// Sizes the global pool: 0 stops it (result 1); n < 0 asks for at most |n| threads, limited by the
// number of processors; returns the thread count.
long SetupGlobalTaskServer(long n);

// Stops the workers of the global pool.
void CleanupGlobalTaskServer();

}  // namespace js
