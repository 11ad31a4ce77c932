#include "job/JobLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "job/ChildProcess.h"

namespace {

TEST(JobLock, NoLockOutlivesItsJobNorPassesToItsPrograms) {
  char name[] = "/tmp/camsolv_lockXXXXXX";
  const std::string folder = mkdtemp(name);
  const std::string path = folder + "/.main-job.lock";
  std::string error;
  // A program the job runs (a shell with a child of its own) while the job holds the lock.
  job::ChildProcess program;
  {
    job::JobLock lock;
    ASSERT_EQ(lock.Take(path, &error), job::JobLock::State::kLocked) << error;
    EXPECT_FALSE(lock.Existed());
    job::JobLock second;
    EXPECT_EQ(second.Take(path, &error), job::JobLock::State::kBusy);
    ASSERT_TRUE(program.Start({"/bin/sh", "-c", "sleep 600 & wait"}, &error)) << error;
  }
  // The job is gone, its program is not: the lock is free.
  job::JobLock next;
  EXPECT_EQ(next.Take(path, &error), job::JobLock::State::kLocked);
  EXPECT_TRUE(next.Existed());
  // A stop ends the program's whole group.
  program.Stop();
  int status = 0;
  ASSERT_TRUE(program.Wait(&status, nullptr));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  std::filesystem::remove_all(folder);
}

TEST(ChildProcess, AProgramThatCannotStartSaysWhy) {
  job::ChildProcess program;
  std::string error;
  EXPECT_FALSE(program.Start({"/nonexistent/program"}, &error));
  EXPECT_EQ(error, "No such file or directory");
}

}  // namespace
