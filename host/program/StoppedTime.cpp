/*
 * Keeps a clock that stands still while the process is stopped. on_stop times each SIGTSTP stop
 * with the raw clock and adds it to g_stopped_ns, and Now subtracts that total from the raw time.
 * They share g_generation, which tells Now whether a stop was counted while it read the two
 * values.
 */
#include "program/StoppedTime.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace host {

namespace {

std::chrono::steady_clock::time_point steady() { return std::chrono::steady_clock::now(); }
void stop_self() { ::kill(::getpid(), SIGSTOP); }

std::atomic<StoppedTime::Raw> g_raw{steady};
std::atomic<StoppedTime::Halt> g_halt{stop_self};
std::atomic<std::int64_t> g_stopped_ns{0};
// Odd while the handler counts a stop: Now takes no time then, nor across a change.
std::atomic<std::uint64_t> g_generation{0};
struct sigaction g_before;
bool g_installed = false;

// The handler can interrupt a thread in the middle of an atomic operation; with a lock inside, it
// could wait forever on the thread it interrupted.
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

void on_stop(int) {
  const int saved = errno;
  g_generation.fetch_add(1);
  const StoppedTime::Raw raw = g_raw.load();
  const auto start = raw();
  g_halt.load()();
  g_stopped_ns.fetch_add(
      std::chrono::duration_cast<std::chrono::nanoseconds>(raw() - start).count());
  g_generation.fetch_add(1);
  errno = saved;
}

}  // namespace

void StoppedTime::Install(Raw raw, Halt halt) {
  g_raw = raw != nullptr ? raw : steady;
  g_halt = halt != nullptr ? halt : stop_self;
  g_stopped_ns = 0;
  struct sigaction action = {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  struct sigaction before;
  ::sigaction(SIGTSTP, &action, &before);
  // Only the first Install saves the old handling. A second one would get on_stop back here, and
  // Uninstall would then restore that.
  if (!g_installed) g_before = before;
  g_installed = true;
}

void StoppedTime::Uninstall() {
  if (g_installed) ::sigaction(SIGTSTP, &g_before, nullptr);
  g_installed = false;
  g_raw = steady;
  g_halt = stop_self;
  g_stopped_ns = 0;
}

std::chrono::steady_clock::time_point StoppedTime::Now() {
  for (;;) {
    const std::uint64_t generation = g_generation.load();
    if (generation % 2 != 0) {
      // Another thread is counting a stop the process has just come back from.
      ::sched_yield();
      continue;
    }
    const auto now = g_raw.load()();
    const std::int64_t stopped = g_stopped_ns.load();
    // An unchanged generation means both values belong together: raw 100 s with 20 s stopped gives
    // 80 s. Otherwise both are read again.
    if (g_generation.load() == generation) return now - std::chrono::nanoseconds(stopped);
  }
}

}  // namespace host
