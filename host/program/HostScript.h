#pragma once

#include <istream>
#include <map>
#include <ostream>
#include <string>

class GeDialog;

namespace host {

// Plays the user against the loaded module: one action per script line, each delivered through the
// callbacks a window gets. Writes a transcript; see docs/host.md for the actions.
class HostScript {
 public:
  explicit HostScript(std::ostream& transcript) : m_out(transcript) {}

  // Runs the script to its end or its first failure: true when every action succeeded.
  bool Run(std::istream& script);

 private:
  bool Action(const std::string& line);
  GeDialog* Dialog();
  // Delivers queued events and due timers once, then prints the watched gadgets that changed.
  int Deliver();
  void PrintChanges();
  bool Fail(const std::string& why);

  std::ostream& m_out;
  std::map<long, std::string> m_watched;  // gadget id: last value printed
};

}  // namespace host
