#pragma once

#include <poll.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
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
  // Ends its whole group: TERM (and CONT, should it be paused), then KILL when it has not ended
  // within half a second.
  void Stop();
  using Chunk = std::function<void(const char*, size_t)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Poll = std::function<int(pollfd*, nfds_t, int)>;
  // Pauses its whole group (TSTP, which the host program counts as time stopped), and waits up to
  // two seconds (a busy machine) for the program to stop, so that it stops before the job does;
  // Continue goes on. `clock` and `poll` (its pause between looks) replace the steady clock and
  // ::poll (tests).
  void Pause(const Clock& clock = nullptr, const Poll& poll = nullptr);
  void Continue();
  // Hands what its output still holds once it was stopped (the lines it wrote up to its end, not
  // yet read) to the callbacks, until both streams close. A process that left its group and keeps
  // them open does not hold the stop: the streams are left when quiet for half a second, or after
  // two seconds. `clock` and `poll` replace the steady clock and ::poll (tests).
  void Drain(const Chunk& out, const Chunk& err, const Clock& clock = nullptr,
             const Poll& poll = nullptr);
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
