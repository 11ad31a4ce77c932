#include "program/StoppedTime.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// The clock the test moves, and a stop that lasts eleven minutes on it.
std::chrono::steady_clock::time_point g_stopped_time_now{std::chrono::hours(5)};
std::chrono::steady_clock::time_point stopped_time_clock() { return g_stopped_time_now; }
void stopped_time_long_stop() { g_stopped_time_now += minutes(11); }

// A paused main job stops its host program with SIGTSTP: the time stopped is no time of the
// script's waits, so that a pause longer than a wait's stall limit is no stall; the time before
// and after it counts.
TEST(StoppedTime, ATimeStoppedBySigtstpIsNotCounted) {
  host::StoppedTime::Install(stopped_time_clock, stopped_time_long_stop);
  const auto start = host::StoppedTime::Now();
  g_stopped_time_now += seconds(3);
  EXPECT_EQ(host::StoppedTime::Now() - start, seconds(3));
  ASSERT_EQ(::raise(SIGTSTP), 0);
  EXPECT_EQ(g_stopped_time_now - start, minutes(11) + seconds(3));
  EXPECT_EQ(host::StoppedTime::Now() - start, seconds(3));
  g_stopped_time_now += seconds(2);
  ASSERT_EQ(::raise(SIGTSTP), 0);
  EXPECT_EQ(host::StoppedTime::Now() - start, seconds(5));
  host::StoppedTime::Uninstall();
  // SIGTSTP is handled as before: ignored here, so that raising it does not stop the test.
  struct sigaction ignore = {}, before;
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTSTP, &ignore, &before);
  host::StoppedTime::Install(stopped_time_clock, stopped_time_long_stop);
  host::StoppedTime::Uninstall();
  struct sigaction after;
  ::sigaction(SIGTSTP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  ::sigaction(SIGTSTP, &before, nullptr);
}

}  // namespace
