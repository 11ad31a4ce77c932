#include "job/JobLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>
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

TEST(JobLock, OnlyARegularFileIsTakenAsTheLock) {
  // Any other entry at the lock's name is the user's: refused, named by its kind, left as it is,
  // and nothing blocks (a FIFO without a reader would hold a blocking open for ever).
  char name[] = "/tmp/camsolv_lockXXXXXX";
  const std::string folder = mkdtemp(name);
  const std::string path = folder + "/.main-job.lock", outside = folder + "/outside.txt";
  struct Case {
    const char* kind;
    std::function<void()> make;
    const char* said;  // "" when the lock is taken
  };
  const std::vector<Case> cases = {
      {"absent", [] {}, ""},
      {"a file", [&] { std::ofstream(path) << "the user's"; }, ""},
      {"a folder holding a file",
       [&] {
         std::filesystem::create_directory(path);
         std::ofstream(path + "/mine.txt") << "the user's";
       },
       "a folder"},
      {"a link to a file", [&] { std::filesystem::create_symlink(outside, path); },
       "a symbolic link"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }, "a FIFO, socket or device"},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); },
       "a symbolic link"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(path);
    std::ofstream(outside, std::ios::trunc) << "outside";
    c.make();
    job::JobLock lock;
    std::string error;
    const auto state = lock.Take(path, &error);
    if (*c.said == '\0') {
      EXPECT_EQ(state, job::JobLock::State::kLocked) << c.kind << ": " << error;
    } else {
      EXPECT_EQ(state, job::JobLock::State::kNotAFile) << c.kind;
      EXPECT_EQ(error, c.said) << c.kind;
    }
    std::ifstream in(outside);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "outside") << c.kind;
    EXPECT_EQ(std::filesystem::file_size(outside), 7u) << c.kind;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
