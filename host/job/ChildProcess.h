#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace job {

// A program the job runs: in a process group of its own, ended with the job however the job ends
// (the parent-death signal), with no descriptor of the job's but the ones given. Its standard
// output and error come to the job through pipes.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The descriptor a program is given a folder as (see Start): it reaches the folder as
  // /proc/self/fd/3, whatever the folder's name is by then.
  static constexpr int kPassedFd = 3;

  // Starts argv[0] (a path) with standard input from /dev/null. False, with *error, when it cannot
  // be started. `pass` (>= 0) is a descriptor the program gets as kPassedFd.
  bool Start(const std::vector<std::string>& argv, std::string* error, int pass = -1);
  // The read ends of its standard output and error; -1 once closed.
  int OutFd() const { return m_out; }
  int ErrFd() const { return m_err; }
  void CloseOut();
  void CloseErr();
  // Ends its whole group: TERM, then KILL when it has not ended within half a second.
  void Stop();
  // True once it has ended (its status kept for Wait); does not wait.
  bool Ended();
  // Waits for it to end (Stop may have seen it end): its wait status and resource use (peak
  // memory). False when none was started, or when it was waited for already.
  bool Wait(int* status, struct rusage* usage);

 private:
  pid_t m_pid = -1;  // 0: ended, not yet waited for
  int m_out = -1, m_err = -1;
  int m_status = 0;
  struct rusage m_usage = {};
};

}  // namespace job
