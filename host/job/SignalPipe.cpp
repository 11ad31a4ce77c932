/*
 * Turns signals into something a waiting loop can see: one handler notes the signal in file-level
 * state and writes a byte to a non-blocking pipe whose read end is handed out. The constructor
 * saves the earlier actions and installs the handler; the destructor puts them back and closes the
 * pipe. A pause takes its own path through the same handler: CatchPause turns it on, TakePause
 * empties the pipe and reports it, and PauseSelf does the real stop.
 */
#include "job/SignalPipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace job {

namespace {

volatile sig_atomic_t g_caught = 0;
std::atomic<int> g_paused{0};  // a TSTP caught, not yet taken
bool g_catching_pause = false;
struct sigaction g_pause_before;
int g_pipe[2] = {-1, -1};
struct sigaction g_before[3];

void on_signal(int signal) {
  // The write below may change errno, and the code interrupted here may be about to read its own.
  const int saved = errno;
  if (signal == SIGTSTP)
    g_paused = 1;
  else if (g_caught == 0)
    g_caught = signal;
  const char byte = 1;
  // When the pipe is full the write fails without blocking, and nothing is lost: the pipe is
  // readable already.
  if (g_pipe[1] >= 0) (void)!::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

SignalPipe::SignalPipe() {
  g_caught = 0;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) {
    ::sigaction(kSignals[i], nullptr, &g_before[i]);
    if (g_before[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
  }
}

SignalPipe::~SignalPipe() {
  CatchPause(false);
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &g_before[i], nullptr);
  for (int& fd : g_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

int SignalPipe::ReadFd() const { return g_pipe[0]; }

int SignalPipe::Caught() const { return g_caught; }

void SignalPipe::EndBy(int signal) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  // A blocked signal would only stay pending after raise, and the process would not end by it.
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  // Reached only if the signal did not end the process; the status is then the shells' form, 143
  // for SIGTERM (15).
  std::_Exit(128 + signal);
}

void SignalPipe::CatchPause(bool on) {
  if (on == g_catching_pause) return;
  g_catching_pause = on;
  if (on) {
    g_paused = 0;
    // Ignored when the job started (a job in the background of a script): it stays ignored.
    ::sigaction(SIGTSTP, nullptr, &g_pause_before);
    if (g_pause_before.sa_handler == SIG_IGN) return;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTSTP, &action, nullptr);
    return;
  }
  ::sigaction(SIGTSTP, &g_pause_before, nullptr);
  // Raised only after the earlier action is back, so that action gets the pause instead of
  // on_signal.
  if (g_paused.exchange(0) != 0) ::raise(SIGTSTP);
}

bool SignalPipe::TakePause() {
  char bytes[64];
  while (g_pipe[0] >= 0 && ::read(g_pipe[0], bytes, sizeof bytes) > 0) {
  }
  return g_paused.exchange(0) != 0;
}

bool SignalPipe::PauseSelf() {
  struct sigaction action = {}, before;
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  // The CONT that ends the stop waits, blocked, for the look below (it continues the job all the
  // same); a handler of its own has it once the mask is back.
  sigset_t cont, mask, pending;
  sigemptyset(&cont);
  sigaddset(&cont, SIGCONT);
  ::sigprocmask(SIG_BLOCK, &cont, &mask);
  ::sigaction(SIGTSTP, &action, &before);
  ::raise(SIGTSTP);
  ::sigaction(SIGTSTP, &before, nullptr);
  sigemptyset(&pending);
  const bool continued = ::sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  return continued;
}

}  // namespace job
