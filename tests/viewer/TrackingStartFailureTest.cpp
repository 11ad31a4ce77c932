// A run whose thread cannot be created, in a child process where the system refuses new threads.

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include "model/LogCapture.h"
#include "viewer/TrackerFixture.h"

namespace {

// Makes clone and clone3 fail with EAGAIN in this process, as when the thread limit is reached.
bool refuse_new_threads() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)),
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(TrackingStart, AThreadThatCannotStartEndsTheRunAtOnce) {
  TrackerWithFramesOf<TestTracker> data(3);
  data.tracker.SetEndFrame(2);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child reports through its exit status: one bit per broken promise.
    int failures = refuse_new_threads() ? 0 : 64;
    LogCapture log;
    data.tracker.TrackFPoints2D();
    failures |= data.tracker.IsTracking() ? 1 : 0;
    failures |= data.tracker.HasTrackingThread() ? 2 : 0;
    failures |=
        data.tracker.Drain() != std::vector<int>{uic::MetaCTracker::eTrackingFinished} ? 4 : 0;
    failures |= log.Has("Warning: cannot start the tracking thread") ? 0 : 8;
    failures |= data.tracker.delivered ? 0 : 16;
    _exit(failures);  // no exit handlers: they might want a thread
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
