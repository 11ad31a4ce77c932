#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <istream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

class GeDialog;

namespace host {

// Plays the user against the loaded module: one action per script line, each delivered through the
// callbacks a window gets. Writes a transcript; see docs/host.md for the actions.
class HostScript {
 public:
  explicit HostScript(std::ostream& transcript) : m_out(transcript) {}

  // Runs the script to its end or its first failure: true when every action succeeded.
  bool Run(std::istream& script);
  // Every "${name}" in a later line reads value; a line naming an undefined variable fails.
  void Define(const std::string& name, const std::string& value) { m_variables[name] = value; }
  // The clock the waits read (the steady clock unless a test moves its own).
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  void SetClock(Clock clock) { m_clock = std::move(clock); }

 private:
  bool Action(const std::string& line);
  // The line with its variables replaced; false with the name in *undefined for an unknown one.
  bool Substitute(std::string* line, std::string* undefined) const;
  GeDialog* Dialog();
  // The user-area actions: size, origin, click, drag, wheel, hover, pixel; and keys.
  bool Pointer(GeDialog& dialog, const std::string& verb, std::istringstream& in);
  bool Key(GeDialog& dialog, std::istringstream& in);
  // Delivers queued events and due timers once, then prints the watched gadgets that changed.
  int Deliver();
  void PrintChanges();
  bool Fail(const std::string& why);
  // Fails, quoting it, when the dialog log holds a message from line `first` on that no `expect`
  // awaits; else true. An awaited message is taken (once) and the script goes on.
  bool NoMessageSince(std::size_t first);
  // Fails when a message an `expect` awaited for the last acting action did not come.
  bool ExpectedCame();
  // The end of the script: what was expected came, and no `expect` waits for an action.
  bool Finish();

  std::ostream& m_out;
  Clock m_clock = [] { return std::chrono::steady_clock::now(); };
  std::map<long, std::string> m_watched;  // gadget id: last value printed
  unsigned long long m_changes = 0;       // values of watched gadgets printed so far
  std::map<std::string, std::string> m_variables;
  unsigned long long m_mark = 0;  // gadget writes before the last action but a wait
  std::size_t m_mark_log = 0;     // dialog log lines before it
  // Texts of `expect` lines for the next acting action, and those awaited for the last one (until
  // the action after it, or the end of the script); each is taken by one message that holds it.
  std::vector<std::string> m_next_expected;
  std::vector<std::string> m_expected;
  std::set<std::size_t> m_taken;  // dialog log lines an `expect` took
};

}  // namespace host
