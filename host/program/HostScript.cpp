#include "program/HostScript.h"

#include <chrono>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "sdk/HostApi.h"
#include "sdk/HostControl.h"

namespace host {

namespace {

constexpr long kDefaultWaitMs = 10000;

// Actions that only look or let time pass.
const std::set<std::string> kWatching = {"wait", "wait-new", "show", "print", "pump"};

std::string rest_of(std::istringstream& in) {
  std::string rest;
  std::getline(in >> std::ws, rest);
  return rest;
}

}  // namespace

bool HostScript::Run(std::istream& script) {
  std::string line;
  while (std::getline(script, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::string undefined;
    if (!Substitute(&line, &undefined)) return Fail("undefined variable " + undefined);
    m_out << "> " << line.substr(first) << '\n';
    if (line.compare(first, 4, "quit") == 0) return true;
    // What a wait-new counts as new: values written from the start of the last action that acts
    // on the dialog on.
    std::string verb;
    std::istringstream(line.substr(first)) >> verb;
    if (!kWatching.count(verb)) m_mark = GadgetWrites();
    if (!Action(line.substr(first))) return false;
    Deliver();
    const auto unanswered = TakeUnanswered();
    if (!unanswered.empty()) return Fail("unanswered " + unanswered.front());
  }
  return true;
}

bool HostScript::Substitute(std::string* line, std::string* undefined) const {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = line->find("${", at);
    const std::size_t close = open == std::string::npos ? open : line->find('}', open);
    if (close == std::string::npos) break;
    const std::string name = line->substr(open + 2, close - open - 2);
    const auto it = m_variables.find(name);
    if (it == m_variables.end()) {
      *undefined = name;
      return false;
    }
    out += line->substr(at, open - at) + it->second;
    at = close + 1;
  }
  *line = out + line->substr(at);
  return true;
}

GeDialog* HostScript::Dialog() {
  const auto open = GetOpenDialogs();
  return open.empty() ? nullptr : open.back();
}

int HostScript::Deliver() {
  const int n = Pump();
  PrintChanges();
  return n;
}

void HostScript::PrintChanges() {
  GeDialog* d = Dialog();
  if (!d) return;
  for (auto& [id, last] : m_watched) {
    const std::string now = ShowGadget(*d, id);
    if (now == last) continue;
    last = now;
    m_out << "  " << id << ": " << now << '\n';
  }
}

bool HostScript::Fail(const std::string& why) {
  m_out << "FAILED: " << why << '\n';
  return false;
}

bool HostScript::Action(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "open") {
    long id = 0;
    if (!(in >> id)) return Fail("open needs a command id");
    RegisteredCommand* c = FindCommand(id);
    if (!c) return Fail("no command " + std::to_string(id));
    const bool ok = c->data->Execute(GetActiveDocument());
    m_out << "  Execute: " << (ok ? "true" : "false") << '\n';
    return ok || Fail("the command did not run");
  }
  if (verb == "answer") {
    std::string what;
    in >> what;
    if (what == "yes" || what == "no") {
      QueueAnswer(what == "yes");
    } else if (what == "file") {
      const std::string name = rest_of(in);
      QueueFile(name == "cancel" ? std::string() : name);
    } else {
      return Fail("answer yes, no or file <name>");
    }
    return true;
  }
  if (verb == "save") {
    const std::string file = rest_of(in);
    if (file.empty()) return Fail("save needs a file name");
    return SaveDocument(*GetActiveDocument(), file) || Fail("cannot write " + file);
  }
  GeDialog* d = Dialog();
  if (verb == "pump") {
    long ms = 0;
    in >> ms;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      Deliver();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
    return true;
  }
  if (!d) return Fail("no dialog is open");
  long id = 0;
  if (verb == "close") {
    const bool closed = CloseDialog(*d);
    m_out << "  " << (closed ? "closed" : "stays open") << '\n';
    return true;
  }
  if (verb == "show") {
    while (in >> id) {
      m_watched[id] = ShowGadget(*d, id);
      m_out << "  " << id << ": " << m_watched[id] << '\n';
    }
    return true;
  }
  if (verb != "print" && verb != "press" && verb != "set" && verb != "wait" && verb != "wait-new")
    return Fail("unknown action " + verb);
  if (!(in >> id)) return Fail(verb + " needs a gadget or menu id");
  if (verb == "print") {
    const Gadget* g = FindGadget(*d, id);
    if (!g) return Fail("no gadget " + std::to_string(id));
    m_out << "  " << id << " = " << ShowGadget(*d, id) << (g->enabled ? "" : " (disabled)") << '\n';
    return true;
  }
  if (verb == "press") {
    if (FindMenuEntry(*d, id)) return ChooseMenu(*d, id) || Fail("menu entry disabled");
    return UserPress(*d, id) || Fail("no enabled gadget " + std::to_string(id));
  }
  if (verb == "set") {
    const Gadget* g = FindGadget(*d, id);
    if (!g) return Fail("no gadget " + std::to_string(id));
    GeData value;
    if (g->kind == "check") {
      std::string v;
      in >> v;
      if (v != "on" && v != "off") return Fail("a check box is set on or off");
      value = GeData(v == "on" ? 1L : 0L);
    } else if (g->kind == "combo" || g->kind == "tab") {
      long v;
      if (!(in >> v)) return Fail("an integer is needed");
      value = GeData(v);
    } else if (g->kind == "number" || g->kind == "slider") {
      double v;
      if (!(in >> v)) return Fail("a number is needed");
      value = GeData(v);
    } else if (g->kind == "color") {
      Vector v;
      if (!(in >> v.x >> v.y >> v.z)) return Fail("a colour is three numbers");
      value = GeData(v);
    } else {
      value = GeData(String(rest_of(in)));
    }
    return UserSetGadget(*d, id, value) || Fail("gadget " + std::to_string(id) + " is disabled");
  }
  if (verb == "wait" || verb == "wait-new") {
    std::string text;
    in >> text;
    long ms = kDefaultWaitMs;
    in >> ms;
    const bool fresh_only = verb == "wait-new";
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const std::size_t shown = GetDialogLog().size();
    for (;;) {
      // Checked between deliveries.
      const Gadget* g = FindGadget(*d, id);
      if (ShowGadget(*d, id) == text && (!fresh_only || (g && g->written > m_mark))) return true;
      // A message the dialog shows instead (a failed run) ends the wait: what was awaited will
      // not come while the user reads it.
      const std::vector<std::string> log = GetDialogLog();
      for (std::size_t i = shown; i < log.size(); ++i)
        if (log[i].rfind("message: ", 0) == 0) return Fail("the dialog said: " + log[i].substr(9));
      if (std::chrono::steady_clock::now() >= end)
        return Fail("timeout: " + std::to_string(id) + " shows \"" + ShowGadget(*d, id) + "\"");
      if (Deliver() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      d = Dialog();
      if (!d) return Fail("the dialog closed while waiting");
    }
  }
  return true;
}

}  // namespace host
