/*
 * Starts a program in its own process group, hands its output over through two pipes, and stops,
 * pauses or reaps it. One field, m_pid, carries the state between the methods: positive while the
 * program has not been reaped, 0 once its end was seen and its status kept, -1 when nothing is
 * left to wait for. Stop, Pause and Ended may each collect the exit status, so they store it with
 * the resource use for a later Wait. Output still in the pipes after a stop is read by Drain,
 * before the descriptors are closed.
 */
#include "job/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace job {

namespace {

void close_fd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

}  // namespace

// Stop comes first because Wait blocks without a time limit.
ChildProcess::~ChildProcess() {
  Stop();
  Wait(nullptr, nullptr);
  CloseOut();
  CloseErr();
}

void ChildProcess::CloseOut() { close_fd(&m_out); }
void ChildProcess::CloseErr() { close_fd(&m_err); }

bool ChildProcess::Start(const std::vector<std::string>& argv, std::string* error, int pass) {
  int out[2], err[2], report[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    for (int fd : out) ::close(fd);
    return false;
  }
  if (::pipe2(report, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    return false;
  }
  // The argument array is built before the fork, since allocating memory is not async-signal-safe
  // in the child.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on. Caught signals are back to their default on exec;
    // the ones the job blocks or ignores are not, so they are set here.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would come; a changed parent id
    // reveals that.
    if (::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    const int in = ::open("/dev/null", O_RDONLY);
    bool given = in >= 0 && ::dup2(in, 0) >= 0 && ::dup2(out[1], 1) >= 0 && ::dup2(err[1], 2) >= 0;
    // dup2 onto itself keeps close-on-exec: then it is cleared.
    if (given && pass >= 0)
      given = pass == kPassedFd ? ::fcntl(pass, F_SETFD, 0) == 0 : ::dup2(pass, kPassedFd) >= 0;
    if (!given) {
      const int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    ::execv(args[0], args.data());
    const int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  // Saved at once, as the close calls below may overwrite errno.
  const int fork_error = errno;
  ::close(out[1]);
  ::close(err[1]);
  ::close(report[1]);
  if (pid < 0) {
    *error = std::strerror(fork_error);
    ::close(out[0]);
    ::close(err[0]);
    ::close(report[0]);
    return false;
  }
  ::setpgid(pid, pid);
  // Both processes call setpgid, so the group exists by here whichever of them ran first.
  m_pid = pid;
  m_out = out[0];
  m_err = err[0];
  // The report pipe closes on exec: nothing read means the program runs.
  int e = 0;
  ssize_t n;
  while ((n = ::read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof e)) {
    *error = std::strerror(e);
    // The failed child still has to be reaped; this also returns m_pid to -1.
    Wait(nullptr, nullptr);
    CloseOut();
    CloseErr();
    return false;
  }
  return true;
}

void ChildProcess::Stop() {
  if (m_pid <= 0) return;
  const pid_t group = m_pid;
  ::kill(-group, SIGTERM);
  ::kill(-group, SIGCONT);
  // 50 looks, 10 ms apart, give the half second.
  for (int i = 0; i < 50 && m_pid > 0; ++i) {
    if (::wait4(group, &m_status, WNOHANG, &m_usage) == group)
      m_pid = 0;  // ended, its status kept for Wait
    else
      ::poll(nullptr, 0, 10);
  }
  // Whatever is left of the group.
  ::kill(-group, SIGKILL);
}

void ChildProcess::Pause(const Clock& clock, const Poll& poll) {
  if (m_pid <= 0) return;
  const auto now = [&] { return clock ? clock() : std::chrono::steady_clock::now(); };
  ::kill(-m_pid, SIGTSTP);
  const auto end = now() + std::chrono::seconds(2);
  for (;;) {
    int status = 0;
    const pid_t seen = ::wait4(m_pid, &status, WNOHANG | WUNTRACED, &m_usage);
    // A stop is not an end: m_status and m_pid stay as they are, so Wait can still reap the
    // program.
    if (seen == m_pid && WIFSTOPPED(status)) return;
    if (seen == m_pid) {
      m_status = status;  // it ended meanwhile
      m_pid = 0;
      return;
    }
    if (now() >= end) return;
    poll ? poll(nullptr, 0, 10) : ::poll(nullptr, 0, 10);
  }
}

void ChildProcess::Continue() {
  if (m_pid > 0) ::kill(-m_pid, SIGCONT);
}

void ChildProcess::Drain(const Chunk& out, const Chunk& err, const Clock& clock, const Poll& poll) {
  const auto now = [&] { return clock ? clock() : std::chrono::steady_clock::now(); };
  const auto end = now() + std::chrono::seconds(2);
  char buffer[65536];
  while ((m_out >= 0 || m_err >= 0) && now() < end) {
    // poll skips a negative descriptor and leaves its revents at 0, so a closed stream needs no
    // special case.
    pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    const int ready = poll ? poll(fds, 2, 500) : ::poll(fds, 2, 500);
    if (ready < 0 && errno == EINTR) continue;
    // 0 means 500 ms without output or hang-up on either stream.
    if (ready <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        i == 0 ? CloseOut() : CloseErr();
      else
        (i == 0 ? out : err)(buffer, static_cast<size_t>(n));
    }
  }
}

bool ChildProcess::Ended() {
  if (m_pid > 0 && ::wait4(m_pid, &m_status, WNOHANG, &m_usage) == m_pid) m_pid = 0;
  // Also true when no program was started.
  return m_pid <= 0;
}

bool ChildProcess::Wait(int* status, struct rusage* usage) {
  // After Stop or Ended saw the end, m_pid is 0, and the kept status is handed out once without
  // another wait4.
  if (m_pid < 0) return false;
  if (m_pid > 0) {
    pid_t done;
    while ((done = ::wait4(m_pid, &m_status, 0, &m_usage)) < 0 && errno == EINTR) {
    }
    if (done < 0) {
      m_pid = -1;
      return false;
    }
  }
  m_pid = -1;
  if (status != nullptr) *status = m_status;
  if (usage != nullptr) *usage = m_usage;
  return true;
}

}  // namespace job
