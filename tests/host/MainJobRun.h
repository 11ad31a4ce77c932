#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "job/MainJob.h"

// The main job run in a child process, as its program runs it: the exit status (-1 when it did not
// exit) and everything it wrote on its two streams.
struct RanJob {
  int status = -1;
  std::string said;
};

inline RanJob run_main_job(const std::string& project, const std::string& build,
                           const std::vector<std::string>& args,
                           const std::string& command = "scripts/main-job") {
  int pipe_fds[2];
  RanJob ran;
  if (::pipe(pipe_fds) != 0) return ran;
  // The child would write out again what the test's own streams still buffer (a log file's are
  // not flushed line by line).
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    job::MainJob job(project, build, args, nullptr, command);
    ::_exit(job.Run());
  }
  ::close(pipe_fds[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    ran.said.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    ran.status = WEXITSTATUS(status);
  return ran;
}
