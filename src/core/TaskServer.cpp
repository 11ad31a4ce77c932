#include "core/TaskServer.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <new>
#include <thread>

namespace js {

TaskServer GlobalTaskServer(0);

namespace {

// The pool whose list the current thread is running (workers: always their own pool). A list
// started on that pool from inside one of its jobs would wait for ever for the pool, so it runs
// serially.
thread_local const TaskServer* t_running_pool = nullptr;

class RunningPoolMark {
 public:
  explicit RunningPoolMark(const TaskServer* pool) : m_previous(t_running_pool) {
    t_running_pool = pool;
  }
  ~RunningPoolMark() { t_running_pool = m_previous; }

 private:
  const TaskServer* m_previous;
};

// Computed on integers: the index form has a null data base, where pointer arithmetic is undefined.
void* job_data(void* data, long stride, long i) {
  return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(data) +
                                 static_cast<uintptr_t>(i) * static_cast<uintptr_t>(stride));
}

// One pause of a polling loop: lets the other hardware thread of the core run meanwhile.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// How long a wait for a cycle polls before it sleeps, in microseconds: covers the gap between
// the lists of one frame and the usual spread of a list's last jobs.
constexpr long kSpinMicroseconds = 100;

}  // namespace

TaskServer::TaskServer(long n, ThreadCreator create_thread)
    : m_create_thread(create_thread != nullptr ? create_thread : &CreateThread) {
  StartThreads(n < 0 ? 0 : static_cast<unsigned long>(n));
}

TaskServer::~TaskServer() { StopThreads(); }

void TaskServer::StartThreads(unsigned long n) {
  StopThreads();
  m_free.Decrement();
  m_num_threads = static_cast<long>(n);
  if (n >= 2) {
    const unsigned long wanted = n - 1;
    m_threads = new (std::nothrow) void*[wanted];
    long created = 0;
    for (unsigned long i = 0; m_threads != nullptr && i < wanted; ++i) {
      void* handle = m_create_thread(&TaskEater, this, 0);
      if (handle != nullptr) m_threads[created++] = handle;
    }
    // Every cycle waits for all participants, so only threads that exist may be counted.
    if (created == 0) {
      delete[] m_threads;
      m_threads = nullptr;
    }
    m_num_threads = created + 1;
    m_num_workers = created;
    const unsigned processors = std::thread::hardware_concurrency();
    m_spin_us.store(
        processors != 0 && created + 1 <= static_cast<long>(processors) ? kSpinMicroseconds : 0,
        std::memory_order_relaxed);
  }
  m_free.Increment(1);
}

void TaskServer::StopThreads() {
  if (GetNumWorkers() == 0) return;
  m_free.Decrement();
  StopThreadsHoldingFree();
  m_free.Increment(1);
}

void TaskServer::StopThreadsHoldingFree() {
  const long workers = GetNumWorkers();
  if (workers == 0) return;
  Cycle stop;
  stop.num_threads = workers + 1;
  stop.stop = true;
  RunCycle(stop);
  for (long i = 0; i < workers; ++i) CleanupThread(m_threads[i]);
  delete[] m_threads;
  m_threads = nullptr;
  m_num_workers = 0;
  m_num_threads = 0;
  m_cycle = 0;
}

void TaskServer::Wait(const Semaphore& semaphore) const {
  const long spin = m_spin_us.load(std::memory_order_relaxed);
  if (spin > 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(spin);
    do {
      for (int i = 0; i < 32; ++i) {
        if (semaphore.TryDecrement()) return;
        cpu_relax();
      }
    } while (std::chrono::steady_clock::now() < end);
  }
  semaphore.Decrement();
}

void TaskServer::RunSerially(void* context, void* data, long stride, long count, JobFunction job) {
  for (long i = 0; i < count; ++i) job(context, job_data(data, stride, i));
}

void TaskServer::DoJobs(void* context, void* data, long stride, long count, JobFunction job,
                        bool nested) {
  // An empty list is no cycle: the workers take a cycle of count 0 as the order to end.
  if (count <= 0 || job == nullptr) return;
  if (GetNumWorkers() == 0 || t_running_pool == this ||
      (nested && m_data.load(std::memory_order_relaxed) != nullptr)) {
    RunSerially(context, data, stride, count, job);
    return;
  }
  m_free.Decrement();
  if (GetNumWorkers() == 0) {  // stopped while this caller waited
    m_free.Increment(1);
    RunSerially(context, data, stride, count, job);
    return;
  }
  Cycle cycle;
  cycle.context = context;
  cycle.data = data;
  cycle.stride = stride;
  cycle.count = count;
  cycle.function = job;
  cycle.num_threads = GetNumThreads();
  m_data.store(data, std::memory_order_relaxed);
  RunCycle(cycle);
  m_data.store(nullptr, std::memory_order_relaxed);
  std::exception_ptr error;
  {
    SpinLock::Guard guard(m_error_lock);
    error = std::move(m_error);
    m_error = nullptr;
  }
  m_failed.store(false, std::memory_order_relaxed);
  m_free.Increment(1);
  if (error) std::rethrow_exception(error);
}

void TaskServer::RunCycle(const Cycle& cycle) {
  m_cycle_record = cycle;
  m_next.store(0);
  const long parity = m_cycle;
  m_cycle ^= 1;
  m_start[parity].Increment(cycle.num_threads - 1);
  long last;
  {
    RunningPoolMark mark(this);
    last = EatTaskList(cycle);
  }
  if (last < cycle.count + cycle.num_threads - 1) Wait(m_done);
}

long TaskServer::EatTaskList(const Cycle& cycle) {
  for (;;) {
    const long i = m_next.fetch_add(1);
    if (i >= cycle.count) return i;
    if (m_failed.load(std::memory_order_relaxed)) continue;  // a job threw: start no more
    try {
      cycle.function(cycle.context, job_data(cycle.data, cycle.stride, i));
    } catch (...) {
      SpinLock::Guard guard(m_error_lock);
      if (!m_error) m_error = std::current_exception();
      m_failed.store(true, std::memory_order_relaxed);
    }
  }
}

void* TaskServer::TaskEater(void* argument) {
  auto* server = static_cast<TaskServer*>(argument);
  RunningPoolMark mark(server);
  long parity = 0;
  for (;;) {
    server->Wait(server->m_start[parity]);
    // The record stays unchanged until every participant has drawn its last index, which this
    // worker has not yet done; the copy keeps a later list from changing what this cycle compares
    // against.
    const Cycle cycle = server->m_cycle_record;
    const long last = server->EatTaskList(cycle);
    if (last == cycle.count + cycle.num_threads - 1) server->m_done.Increment(1);
    if (cycle.stop) return nullptr;
    parity ^= 1;
  }
}

long ThreadCountForRequest(long n, long processors) {
  if (n > 0) return n;
  if (n == 0) return 1;
  const long wanted = n == LONG_MIN ? LONG_MAX : -n;
  if (processors < wanted) return processors > 0 ? processors : 1;
  return wanted;
}

long SetupTaskServer(TaskServer& server, long n, long processors) {
  if (n == 0) {
    server.StopThreads();
    return 1;
  }
  server.StartThreads(static_cast<unsigned long>(ThreadCountForRequest(n, processors)));
  return server.GetNumThreads();
}

long SetupGlobalTaskServer(long n) {
  return SetupTaskServer(GlobalTaskServer, n,
                         static_cast<long>(std::thread::hardware_concurrency()));
}

void CleanupGlobalTaskServer() { GlobalTaskServer.StopThreads(); }

}  // namespace js
