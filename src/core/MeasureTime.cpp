/*
 * Times frames by wall clock and cycle counter in one process-wide record guarded by a spin lock.
 * ResetTime stores the start, TakeTime derives the elapsed time from it and extends the running
 * sums, and GetTimingStatistics copies the record out.
 */
#include "core/MeasureTime.h"

#include <sys/time.h>

#include "core/SpinLock.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

TimingStatistics s_statistics;
js::SpinLock s_lock;

unsigned long read_cycle_counter() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return 0;
#endif
}

}  // namespace

void ResetTime() {
  timeval now;
  gettimeofday(&now, nullptr);
  const unsigned long cycle = read_cycle_counter();
  js::SpinLock::Guard guard(s_lock);
  s_statistics.start_seconds = now.tv_sec;
  s_statistics.start_microseconds = now.tv_usec;
  s_statistics.start_cycle = cycle;
}

void TakeTime(const char* /*label*/) {
  const unsigned long cycle = read_cycle_counter();
  timeval now;
  gettimeofday(&now, nullptr);
  js::SpinLock::Guard guard(s_lock);
  TimingStatistics& s = s_statistics;
  s.end_cycle = cycle;
  s.end_seconds = now.tv_sec;
  s.end_microseconds = now.tv_usec;
  s.seconds = s.end_seconds - s.start_seconds;
  s.microseconds = s.end_microseconds - s.start_microseconds;
  // Borrows a second: from 1 s 900000 us to 3 s 100000 us gives 2 s and -800000 us, which becomes
  // 1 s and 200000 us.
  if (s.microseconds < 0) {
    s.microseconds += 1000000;
    s.seconds -= 1;
  }
  s.num_cycles = s.end_cycle - s.start_cycle;
  const double elapsed =
      static_cast<double>(s.seconds) + static_cast<double>(s.microseconds) * 1e-6;
  // The first frame stays out of the sums, as does one without positive elapsed time; both still
  // raise frame_count.
  if (s.frame_count != 0 && elapsed > 0.0) {
    s.mean_fps += 1.0 / elapsed;
    s.mean_num_cycles += static_cast<double>(s.num_cycles);
  }
  ++s.frame_count;
}

TimingStatistics GetTimingStatistics() {
  js::SpinLock::Guard guard(s_lock);
  return s_statistics;
}
