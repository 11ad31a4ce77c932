#pragma once

#include <chrono>

namespace host {

// The host program's clock for its script's waits: the steady clock less the time the program
// spent stopped. A main job paused on its terminal (Ctrl-Z) passes SIGTSTP on to the host
// program's process group and continues it when it is itself continued; a wait that gives up when
// nothing changed for a while counts only the time the program ran, so that a pause is no stall.
// One at a time in a process.
class StoppedTime {
 public:
  using Raw = std::chrono::steady_clock::time_point (*)();
  using Halt = void (*)();

  // Takes SIGTSTP from now on: the handler stops the process (SIGSTOP, as TSTP's default does, but
  // also when the process group is orphaned) and adds the time until it is continued to the time
  // stopped. `raw` and `halt` replace the steady clock and the stop (tests); both are called in the
  // signal handler.
  static void Install(Raw raw = nullptr, Halt halt = nullptr);
  // SIGTSTP's handling as before Install.
  static void Uninstall();
  // The raw clock's time less the time stopped so far; never a time taken while a stop is being
  // counted.
  static std::chrono::steady_clock::time_point Now();
};

}  // namespace host
