#pragma once

#include <csignal>

namespace job {

// INT, TERM and HUP caught into a pipe, so that a job waiting on its child and its child's output
// sees a stop at once, in any step. A signal ignored when the job started (a job in the background
// of a script) stays ignored, as shells do. One at a time in a process.
class SignalPipe {
 public:
  SignalPipe();
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // Readable once a signal came; -1 when no pipe could be made (signals then only set Caught).
  int ReadFd() const;
  // The first signal caught, 0 for none.
  int Caught() const;
  // Ends the process by that signal's own action, as a calling shell expects of a stopped job.
  [[noreturn]] static void EndBy(int signal);

  // While on, SIGTSTP (Ctrl-Z) is caught into the pipe too, so that the job pauses the program it
  // runs before it stops itself; off, it stops the job as it did. A pause caught but not taken
  // when it goes off stops the job then.
  void CatchPause(bool on);
  // True once for each pause caught; empties the pipe (a stop stays in Caught).
  bool TakePause();
  // Stops the job as SIGTSTP's default does; returns once it is continued: true, or at once,
  // false, where the system discards the stop (a process group that is orphaned, which no shell
  // would continue).
  static bool PauseSelf();

  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
};

}  // namespace job
