#include "job/JobLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "job/ChildProcess.h"

namespace {

// A folder held open as the job holds its output folder.
struct HeldFolder {
  int fd;
  explicit HeldFolder(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY)) {}
  ~HeldFolder() { ::close(fd); }
};

TEST(JobLock, NoLockOutlivesItsJobNorPassesToItsPrograms) {
  char name[] = "/tmp/camsolv_lockXXXXXX";
  const std::string folder = mkdtemp(name);
  const std::string path = folder + "/.main-job.lock";
  std::string error;
  // A program the job runs (a shell with a child of its own) while the job holds the lock.
  job::ChildProcess program;
  HeldFolder held(folder);
  {
    job::JobLock lock;
    ASSERT_EQ(lock.Take(held.fd, &error), job::JobLock::State::kLocked) << error;
    EXPECT_FALSE(lock.Existed());
    job::JobLock second;
    EXPECT_EQ(second.Take(held.fd, &error), job::JobLock::State::kBusy);
    ASSERT_TRUE(program.Start({"/bin/sh", "-c", "sleep 600 & wait"}, &error)) << error;
  }
  // The job is gone, its program is not: the lock is free.
  job::JobLock next;
  EXPECT_EQ(next.Take(held.fd, &error), job::JobLock::State::kLocked);
  EXPECT_TRUE(next.Existed());
  // A stop ends the program's whole group.
  program.Stop();
  int status = 0;
  ASSERT_TRUE(program.Wait(&status, nullptr));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  std::filesystem::remove_all(folder);
}

// A job of an earlier version locks only the lock file: a job now does not work beside it.
TEST(JobLock, AnEarlierVersionsLockOnTheFileKeepsTheFolderBusy) {
  char name[] = "/tmp/camsolv_lockXXXXXX";
  const std::string folder = mkdtemp(name);
  HeldFolder held(folder);
  const int earlier = ::open((folder + "/.main-job.lock").c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(earlier, 0);
  ASSERT_EQ(::flock(earlier, LOCK_EX | LOCK_NB), 0);
  std::string error;
  job::JobLock lock;
  EXPECT_EQ(lock.Take(held.fd, &error), job::JobLock::State::kBusy);
  ::close(earlier);
  EXPECT_EQ(lock.Take(held.fd, &error), job::JobLock::State::kLocked) << error;
  lock.Release();
  std::filesystem::remove_all(folder);
}

// The folder a program is given is open in it as descriptor 3, also when the job's own handle is
// descriptor 3 already (closed on exec, as every handle of the job's).
TEST(ChildProcess, TheProgramGetsThePassedFolderAsDescriptorThree) {
  char name[] = "/tmp/camsolv_passXXXXXX";
  const std::string folder = mkdtemp(name);
  std::ofstream(folder + "/marker") << "passed\n";
  const int saved = ::fcntl(job::ChildProcess::kPassedFd, F_DUPFD_CLOEXEC, 10);
  for (const bool at_three : {true, false}) {
    const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(opened, 0);
    int pass = opened;
    if (at_three && opened != job::ChildProcess::kPassedFd) {
      ASSERT_EQ(::dup3(opened, job::ChildProcess::kPassedFd, O_CLOEXEC),
                job::ChildProcess::kPassedFd);
      ::close(opened);
      pass = job::ChildProcess::kPassedFd;
    } else if (!at_three && opened == job::ChildProcess::kPassedFd) {
      pass = ::fcntl(opened, F_DUPFD_CLOEXEC, 10);
      ::close(opened);
    }
    job::ChildProcess program;
    std::string error, said;
    ASSERT_TRUE(program.Start({"/bin/cat", "/proc/self/fd/3/marker"}, &error, pass)) << error;
    char buffer[256];
    for (ssize_t n; (n = ::read(program.OutFd(), buffer, sizeof buffer)) > 0;)
      said.append(buffer, static_cast<size_t>(n));
    int status = 0;
    ASSERT_TRUE(program.Wait(&status, nullptr));
    EXPECT_EQ(said, "passed\n") << (at_three ? "at 3" : "elsewhere");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(pass);
  }
  if (saved >= 0) {
    ::dup2(saved, job::ChildProcess::kPassedFd);
    ::close(saved);
  }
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
    HeldFolder held(folder);
    const auto state = lock.Take(held.fd, &error);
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

// The lock is the folder's: a lock file removed, replaced by a file of another user's or by one
// this user may not write changes nothing, and a second job on the folder is refused.
TEST(JobLock, TheLockFileGoneOrReplacedLetsNoSecondJobIn) {
  char name[] = "/tmp/camsolv_lockXXXXXX";
  const std::string folder = mkdtemp(name);
  const std::string path = folder + "/" + job::JobLock::kFileName;
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"removed", [&] { std::filesystem::remove(path); }},
      {"replaced by another file",
       [&] {
         std::ofstream(folder + "/other") << "";
         std::filesystem::rename(folder + "/other", path);
       }},
      {"replaced by a file nobody may write",
       [&] {
         std::filesystem::remove(path);
         std::ofstream(path) << "";
         ::chmod(path.c_str(), 0);
       }},
  };
  for (const auto& [what, change] : cases) {
    HeldFolder held(folder);
    job::JobLock first;
    std::string error;
    ASSERT_EQ(first.Take(held.fd, &error), job::JobLock::State::kLocked) << what << ": " << error;
    change();
    HeldFolder again(folder);
    job::JobLock second;
    EXPECT_EQ(second.Take(again.fd, &error), job::JobLock::State::kBusy) << what;
  }
  // A lock file of another user's (here one nobody may write) is no reason to stop a job alone.
  {
    HeldFolder held(folder);
    job::JobLock only;
    std::string error;
    EXPECT_EQ(only.Take(held.fd, &error), job::JobLock::State::kLocked) << error;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
